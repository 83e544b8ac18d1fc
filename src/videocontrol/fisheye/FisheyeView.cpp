#include "FisheyeView.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kMaxDiameter = 1080;

double radians(double degrees)
{
    return degrees * kPi / 180.0;
}

FisheyeView::Direction cross(const FisheyeView::Direction& a, const FisheyeView::Direction& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

FisheyeView::Direction unit(const FisheyeView::Direction& d)
{
    const double n = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    return n > 0 ? FisheyeView::Direction{d.x / n, d.y / n, d.z / n} : FisheyeView::Direction{};
}

int roundTo(double value, int step, int least)
{
    return std::max(least, int(std::lround(value / step)) * step);
}

} // namespace

bool FisheyeView::operator==(const FisheyeView& o) const
{
    return mount == o.mount && kind == o.kind && centreX == o.centreX && centreY == o.centreY && radius == o.radius
        && fieldOfView == o.fieldOfView && ptz == o.ptz;
}

bool FisheyeView::fits(Mount mount, Kind kind)
{
    return !(mount == Mount::Wall && kind == Kind::DoublePanorama);
}

FisheyeView::Range FisheyeView::panRange(Mount mount)
{
    return mount == Mount::Wall ? Range{-90, 90} : Range{0, 360};
}

FisheyeView::Range FisheyeView::tiltRange(Mount mount)
{
    return mount == Mount::Wall ? Range{-90, 90} : Range{0, 90};
}

FisheyeView::Ptz FisheyeView::normalised(const Ptz& p) const
{
    Ptz out = p;
    const Range pan = panRange(mount);
    const Range tilt = tiltRange(mount);
    if (panWraps(mount)) {
        out.pan = std::fmod(p.pan, 360.0);
        if (out.pan < 0)
            out.pan += 360.0;
        if (out.pan >= 360.0)
            out.pan = 0;
    } else {
        out.pan = qBound(pan.low, p.pan, pan.high);
    }
    out.tilt = qBound(tilt.low, p.tilt, tilt.high);
    out.zoom = qBound(kMinZoom, p.zoom, kMaxZoom);
    return out;
}

void FisheyeView::resetPtz()
{
    if (mount == Mount::Wall) {
        ptz = {Ptz{0, 0, 1}, Ptz{-60, 0, 1}, Ptz{60, 0, 1}, Ptz{0, -45, 1}};
    } else {
        for (int i = 0; i < kViews; ++i)
            ptz[size_t(i)] = Ptz{90.0 * i, 45, 1};
    }
}

int FisheyeView::ptzViews() const
{
    return kind == Kind::Ptz ? 1 : kind == Kind::QuadPtz ? kViews : 0;
}

int FisheyeView::subViewAt(const QPointF& at) const
{
    if (kind == Kind::Ptz)
        return 0;
    if (kind == Kind::QuadPtz)
        return (at.y() >= 0.5 ? 2 : 0) + (at.x() >= 0.5 ? 1 : 0);
    return -1;
}

QSize FisheyeView::outputSize(int inWidth, int inHeight) const
{
    if (!corrects() || inWidth <= 0 || inHeight <= 0)
        return QSize(inWidth, inHeight);
    const double d = std::min(double(kMaxDiameter), std::max(16.0, 2.0 * radius * std::min(inWidth, inHeight)));
    switch (kind) {
    case Kind::Panorama:
        return mount == Mount::Wall ? QSize(roundTo(d, 8, 16), roundTo(d / 2, 2, 2))
                                    : QSize(roundTo(2 * d, 8, 16), roundTo(d / 2, 2, 2));
    case Kind::DoublePanorama:
        return QSize(roundTo(d, 8, 16), roundTo(d, 2, 2));
    case Kind::Ptz:
    case Kind::QuadPtz:
        return QSize(roundTo(d, 8, 16), roundTo(d * 3 / 4, 2, 2));
    case Kind::Original:
        break;
    }
    return QSize(inWidth, inHeight);
}

FisheyeView::Direction FisheyeView::lookAt(double pan, double tilt) const
{
    const double t = radians(tilt);
    if (mount == Mount::Wall) {
        const double p = radians(pan);
        return {std::cos(t) * std::sin(p), -std::sin(t), std::cos(t) * std::cos(p)};
    }
    // Ceiling: clockwise in the picture from its top; desk: the other way round.
    const double psi = mount == Mount::Ceiling ? radians(pan - 90) : radians(-90 - pan);
    return {std::cos(t) * std::cos(psi), std::cos(t) * std::sin(psi), std::sin(t)};
}

FisheyeView::Direction FisheyeView::perspective(const Ptz& p, double u, double v, double aspect) const
{
    const Direction forward = lookAt(p.pan, p.tilt);
    Direction right;
    if (mount == Mount::Wall) {
        const double pan = radians(p.pan);
        right = {std::cos(pan), 0, -std::sin(pan)};
    } else if (mount == Mount::Ceiling) {
        const double psi = radians(p.pan - 90);
        right = {-std::sin(psi), std::cos(psi), 0};
    } else {
        const double psi = radians(-90 - p.pan);
        right = {std::sin(psi), -std::cos(psi), 0};
    }
    const Direction up = cross(right, forward);
    const double half = std::tan(radians(90.0 / qBound(kMinZoom, p.zoom, kMaxZoom)) / 2);
    const double x = u * half;
    const double y = -v * half * aspect;
    return unit(
        {forward.x + x * right.x + y * up.x, forward.y + x * right.y + y * up.y, forward.z + x * right.z + y * up.z});
}

FisheyeView::Direction FisheyeView::directionAt(double x, double y, const QSize& out) const
{
    const double w = out.width();
    const double h = out.height();
    switch (kind) {
    case Kind::Panorama:
    case Kind::DoublePanorama: {
        double fx = x / w;
        double fy = y / h;
        double panStart = 0;
        double panSpan = mount == Mount::Wall ? 180 : 360;
        if (kind == Kind::DoublePanorama) {
            // Two halves of 180° stacked: 0…180 above, 180…360 below.
            const int half = fy < 0.5 ? 0 : 1;
            fy = fy * 2 - half;
            panStart = 180.0 * half;
            panSpan = 180;
        }
        if (mount == Mount::Wall)
            return lookAt(-90 + 180 * fx, 45 - 90 * fy);
        const double pan = panStart + panSpan * fx;
        return lookAt(pan, mount == Mount::Ceiling ? 90 * fy : 90 * (1 - fy));
    }
    case Kind::Ptz:
        return perspective(ptz[0], 2 * x / w - 1, 2 * y / h - 1, h / w);
    case Kind::QuadPtz: {
        const int col = x < w / 2 ? 0 : 1;
        const int row = y < h / 2 ? 0 : 1;
        const double tw = w / 2;
        const double th = h / 2;
        return perspective(ptz[size_t(row * 2 + col)], 2 * (x - col * tw) / tw - 1, 2 * (y - row * th) / th - 1,
                           th / tw);
    }
    case Kind::Original:
        break;
    }
    return Direction{};
}

bool FisheyeView::project(const Direction& direction, int inWidth, int inHeight, QPointF* source) const
{
    const Direction d = unit(direction);
    const double theta = std::acos(qBound(-1.0, d.z, 1.0));
    const double halfField = radians(fieldOfView) / 2;
    if (theta > halfField + 1e-9)
        return false;
    const double radiusPx = radius * std::min(inWidth, inHeight);
    const double r = radiusPx * theta / halfField;
    const double psi = std::atan2(d.y, d.x);
    const QPointF at(centreX * inWidth + r * std::cos(psi), centreY * inHeight + r * std::sin(psi));
    if (at.x() < 0 || at.y() < 0 || at.x() > inWidth || at.y() > inHeight)
        return false;
    *source = at;
    return true;
}

FisheyeView::Direction FisheyeView::unproject(const QPointF& source, int inWidth, int inHeight) const
{
    const double radiusPx = radius * std::min(inWidth, inHeight);
    const double dx = source.x() - centreX * inWidth;
    const double dy = source.y() - centreY * inHeight;
    const double theta = std::hypot(dx, dy) / radiusPx * radians(fieldOfView) / 2;
    const double psi = std::atan2(dy, dx);
    return {std::sin(theta) * std::cos(psi), std::sin(theta) * std::sin(psi), std::cos(theta)};
}

QString FisheyeView::mountName(Mount mount)
{
    switch (mount) {
    case Mount::Ceiling:
        return QStringLiteral("ceiling");
    case Mount::Wall:
        return QStringLiteral("wall");
    case Mount::Desk:
        return QStringLiteral("desk");
    }
    return QString();
}

QString FisheyeView::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Original:
        return QStringLiteral("original");
    case Kind::Panorama:
        return QStringLiteral("panorama");
    case Kind::DoublePanorama:
        return QStringLiteral("doublePanorama");
    case Kind::Ptz:
        return QStringLiteral("ptz");
    case Kind::QuadPtz:
        return QStringLiteral("quadPtz");
    }
    return QString();
}

bool FisheyeView::mountFromName(const QString& name, Mount* mount)
{
    for (Mount m : {Mount::Ceiling, Mount::Wall, Mount::Desk})
        if (mountName(m) == name) {
            *mount = m;
            return true;
        }
    return false;
}

bool FisheyeView::kindFromName(const QString& name, Kind* kind)
{
    for (Kind k : {Kind::Original, Kind::Panorama, Kind::DoublePanorama, Kind::Ptz, Kind::QuadPtz})
        if (kindName(k) == name) {
            *kind = k;
            return true;
        }
    return false;
}
