#include "FisheyeControl.h"

#include "VcResult.h"

#include <QtMath>

#include <cmath>

using VcResult::failure;
using VcResult::ok;

namespace {

constexpr int kMaxPreset = 256;
constexpr int kMaxBoxes = 256;
constexpr double kZoomStep = 1.25;
constexpr int kScanIntervalMs = 100;
constexpr int kDefaultDwellMs = 5000;
constexpr double kDefaultScanSpeed = 20;

bool number(const QJsonValue& v, double low, double high, double* out)
{
    if (!v.isDouble() || !std::isfinite(v.toDouble()) || v.toDouble() < low || v.toDouble() > high)
        return false;
    *out = v.toDouble();
    return true;
}

bool present(const QJsonObject& args, const char* key)
{
    const QJsonValue v = args.value(QLatin1String(key));
    return !v.isUndefined() && !v.isNull();
}

QString rangeText(const FisheyeView::Range& r)
{
    return QStringLiteral("%1 to %2").arg(r.low).arg(r.high);
}

} // namespace

FisheyeControl::FisheyeControl(int wndIndex, QObject* parent)
    : QObject(parent)
    , m_nWndIndex(wndIndex)
{
    m_push.setSingleShot(true);
    m_push.setInterval(0);
    connect(&m_push, &QTimer::timeout, this, [this] { emit viewChanged(m_view); });
    connect(&m_cruiseTimer, &QTimer::timeout, this, &FisheyeControl::cruiseStep);
    m_scanTimer.setInterval(kScanIntervalMs);
    connect(&m_scanTimer, &QTimer::timeout, this, &FisheyeControl::scanStep);
}

QJsonObject FisheyeControl::ptzJson(int subView) const
{
    const FisheyeView::Ptz& p = m_view.ptz[size_t(subView)];
    return {{QStringLiteral("subView"), subView},
            {QStringLiteral("pan"), p.pan},
            {QStringLiteral("tilt"), p.tilt},
            {QStringLiteral("zoom"), p.zoom}};
}

QJsonObject FisheyeControl::state() const
{
    QJsonArray views;
    for (int i = 0; i < m_view.ptzViews(); ++i)
        views.append(ptzJson(i));
    QJsonObject s{{QStringLiteral("correctionType"), FisheyeView::kindName(m_view.kind)},
                  {QStringLiteral("placeType"), FisheyeView::mountName(m_view.mount)},
                  {QStringLiteral("centreX"), m_view.centreX},
                  {QStringLiteral("centreY"), m_view.centreY},
                  {QStringLiteral("radius"), m_view.radius},
                  {QStringLiteral("fieldOfView"), m_view.fieldOfView},
                  {QStringLiteral("views"), views},
                  {QStringLiteral("listening"), m_bListening},
                  {QStringLiteral("cruise"), cruising() ? QJsonValue(m_nCruiseView) : QJsonValue()},
                  {QStringLiteral("scan"), scanning() ? QJsonValue(m_nScanView) : QJsonValue()},
                  {QStringLiteral("presets"), m_presets.size()},
                  {QStringLiteral("boxes"), m_boxes.size()}};
    return s;
}

void FisheyeControl::changed()
{
    m_push.start();
}

void FisheyeControl::stopMotionOf(int subView)
{
    if (subView == m_nCruiseView)
        m_cruiseTimer.stop();
    if (subView == m_nScanView)
        m_scanTimer.stop();
}

void FisheyeControl::stopMotion()
{
    m_cruiseTimer.stop();
    m_scanTimer.stop();
}

bool FisheyeControl::subViewOf(const QJsonObject& args, int* index, QJsonObject* error) const
{
    const QJsonValue v = args.value(QStringLiteral("subView"));
    if (v.isUndefined() || v.isNull()) {
        *index = 0;
        return true;
    }
    const int count = qMax(1, m_view.ptzViews());
    if (!v.isDouble() || v.toDouble() != std::floor(v.toDouble()) || v.toDouble() < 0 || v.toDouble() >= count) {
        *error = failure(VcResult::BadArgument,
                         QStringLiteral("\"subView\" must be a PTZ view of the sub-window, 0 to %1").arg(count - 1));
        return false;
    }
    *index = v.toInt();
    return true;
}

bool FisheyeControl::ptzShown(QJsonObject* error) const
{
    if (m_view.ptzViews() > 0)
        return true;
    *error = failure(VcResult::NoFisheyePtz,
                     QStringLiteral("the sub-window shows no fisheye PTZ view (correctionType "
                                    "\"ptz\" or \"quadPtz\")"));
    return false;
}

void FisheyeControl::move(int subView, const FisheyeView::Ptz& to, Cause cause)
{
    m_view.ptz[size_t(subView)] = m_view.normalised(to);
    changed();
    if (!m_bListening)
        return;
    static const char* const kCauses[] = {"command", "mouse", "preset", "cruise", "scan"};
    QJsonObject e = ptzJson(subView);
    e.insert(QStringLiteral("event"), QStringLiteral("ptz"));
    e.insert(QStringLiteral("cause"), QLatin1String(kCauses[int(cause)]));
    e.insert(QStringLiteral("correctionType"), FisheyeView::kindName(m_view.kind));
    e.insert(QStringLiteral("placeType"), FisheyeView::mountName(m_view.mount));
    e.insert(QStringLiteral("wndIndex"), m_nWndIndex);
    emit event(e);
}

QJsonObject FisheyeControl::setCorrectionType(const QJsonObject& args)
{
    FisheyeView::Kind kind;
    if (!FisheyeView::kindFromName(args.value(QStringLiteral("correctionType")).toString(), &kind))
        return failure(VcResult::BadArgument,
                       QStringLiteral("\"correctionType\" must be \"original\", \"panorama\", "
                                      "\"doublePanorama\", \"ptz\" or \"quadPtz\""));
    if (!FisheyeView::fits(m_view.mount, kind))
        return failure(VcResult::BadArgument, QStringLiteral("a double panorama needs a ceiling or desk mount"));
    if (kind != m_view.kind) {
        m_view.kind = kind;
        if (m_nCruiseView >= m_view.ptzViews())
            m_cruiseTimer.stop();
        if (m_nScanView >= m_view.ptzViews())
            m_scanTimer.stop();
        changed();
    }
    return ok({{QStringLiteral("correctionType"), FisheyeView::kindName(kind)},
               {QStringLiteral("placeType"), FisheyeView::mountName(m_view.mount)}});
}

QJsonObject FisheyeControl::setPlaceType(const QJsonObject& args)
{
    FisheyeView::Mount mount;
    if (!FisheyeView::mountFromName(args.value(QStringLiteral("placeType")).toString(), &mount))
        return failure(VcResult::BadArgument,
                       QStringLiteral("\"placeType\" must be \"ceiling\", \"wall\" or \"desk\""));
    if (!FisheyeView::fits(mount, m_view.kind))
        return failure(VcResult::BadArgument, QStringLiteral("a wall mount shows no double panorama"));
    if (mount != m_view.mount) {
        // Positions and presets mean other directions on another mount.
        stopMotion();
        m_view.mount = mount;
        m_view.resetPtz();
        m_presets.clear();
        changed();
    }
    return ok({{QStringLiteral("placeType"), FisheyeView::mountName(mount)},
               {QStringLiteral("correctionType"), FisheyeView::kindName(m_view.kind)}});
}

QJsonObject FisheyeControl::arrangeWindow(const QJsonObject& args)
{
    const QJsonValue layout = args.value(QStringLiteral("layout"));
    if (layout != QJsonValue(1) && layout != QJsonValue(4))
        return failure(VcResult::BadArgument, QStringLiteral("\"layout\" must be 1 (one PTZ view) or 4 (four)"));
    return setCorrectionType({{QStringLiteral("correctionType"), layout == QJsonValue(1) ? "ptz" : "quadPtz"}});
}

QJsonObject FisheyeControl::setWindowProperty(const QJsonObject& args)
{
    struct Key {
        const char* name;
        double low, high;
        double* target;
    };
    FisheyeView next = m_view;
    const Key keys[] = {{"centreX", 0, 1, &next.centreX},
                        {"centreY", 0, 1, &next.centreY},
                        {"radius", 0.05, 1, &next.radius},
                        {"fieldOfView", 90, 270, &next.fieldOfView}};
    bool any = false;
    for (const Key& key : keys) {
        if (!present(args, key.name))
            continue;
        any = true;
        if (!number(args.value(QLatin1String(key.name)), key.low, key.high, key.target))
            return failure(VcResult::BadArgument,
                           QStringLiteral("\"%1\" must be a number, %2 to %3")
                               .arg(QLatin1String(key.name))
                               .arg(key.low)
                               .arg(key.high));
    }
    if (!any)
        return failure(VcResult::BadArgument,
                       QStringLiteral("give at least one of \"centreX\", \"centreY\", \"radius\", \"fieldOfView\""));
    if (next != m_view) {
        m_view = next;
        changed();
    }
    return ok({{QStringLiteral("centreX"), m_view.centreX},
               {QStringLiteral("centreY"), m_view.centreY},
               {QStringLiteral("radius"), m_view.radius},
               {QStringLiteral("fieldOfView"), m_view.fieldOfView}});
}

QJsonObject FisheyeControl::ptz(const QJsonObject& args)
{
    QJsonObject error;
    int subView = 0;
    if (!ptzShown(&error) || !subViewOf(args, &subView, &error))
        return error;
    const QJsonValue relative = args.value(QStringLiteral("relative"));
    if (!relative.isUndefined() && !relative.isBool())
        return failure(VcResult::BadArgument, QStringLiteral("\"relative\" must be true or false"));
    const bool bRelative = relative.toBool(false);
    if (!present(args, "pan") && !present(args, "tilt") && !present(args, "zoom"))
        return failure(VcResult::BadArgument, QStringLiteral("give at least one of \"pan\", \"tilt\", \"zoom\""));
    const FisheyeView::Range pan = FisheyeView::panRange(m_view.mount);
    const FisheyeView::Range tilt = FisheyeView::tiltRange(m_view.mount);
    FisheyeView::Ptz to = m_view.ptz[size_t(subView)];
    double value = 0;
    if (present(args, "pan")) {
        const FisheyeView::Range r = bRelative ? FisheyeView::Range{-360, 360} : pan;
        if (!number(args.value(QStringLiteral("pan")), r.low, r.high, &value))
            return failure(VcResult::BadArgument, QStringLiteral("\"pan\" must be a number, %1").arg(rangeText(r)));
        to.pan = bRelative ? to.pan + value : value;
    }
    if (present(args, "tilt")) {
        const FisheyeView::Range r = bRelative ? FisheyeView::Range{-180, 180} : tilt;
        if (!number(args.value(QStringLiteral("tilt")), r.low, r.high, &value))
            return failure(VcResult::BadArgument, QStringLiteral("\"tilt\" must be a number, %1").arg(rangeText(r)));
        to.tilt = bRelative ? to.tilt + value : value;
    }
    if (present(args, "zoom")) {
        // Relative zoom is a factor.
        const FisheyeView::Range r = bRelative ? FisheyeView::Range{1 / FisheyeView::kMaxZoom, FisheyeView::kMaxZoom}
                                               : FisheyeView::Range{FisheyeView::kMinZoom, FisheyeView::kMaxZoom};
        if (!number(args.value(QStringLiteral("zoom")), r.low, r.high, &value))
            return failure(VcResult::BadArgument, QStringLiteral("\"zoom\" must be a number, %1").arg(rangeText(r)));
        to.zoom = bRelative ? to.zoom * value : value;
    }
    stopMotionOf(subView);
    move(subView, to, Cause::Command);
    return ok({{QStringLiteral("ptz"), ptzJson(subView)}});
}

QJsonObject FisheyeControl::zoomBy(const QJsonObject& args, double direction)
{
    QJsonObject error;
    int subView = 0;
    if (!ptzShown(&error) || !subViewOf(args, &subView, &error))
        return error;
    double step = kZoomStep;
    if (present(args, "step") && !number(args.value(QStringLiteral("step")), 1.01, FisheyeView::kMaxZoom, &step))
        return failure(VcResult::BadArgument, QStringLiteral("\"step\" must be a factor, 1.01 to 8"));
    FisheyeView::Ptz to = m_view.ptz[size_t(subView)];
    const double before = to.zoom;
    to.zoom = qBound(FisheyeView::kMinZoom, direction > 0 ? before * step : before / step, FisheyeView::kMaxZoom);
    if (to.zoom == before)
        return failure(VcResult::NotPossible,
                       QStringLiteral("the view is zoomed %1 already")
                           .arg(direction > 0 ? QStringLiteral("in fully") : QStringLiteral("out fully")));
    stopMotionOf(subView);
    move(subView, to, Cause::Command);
    return ok({{QStringLiteral("ptz"), ptzJson(subView)}});
}

QJsonObject FisheyeControl::zoomIn(const QJsonObject& args)
{
    return zoomBy(args, 1);
}

QJsonObject FisheyeControl::zoomOut(const QJsonObject& args)
{
    return zoomBy(args, -1);
}

QJsonObject FisheyeControl::setPreset(const QJsonObject& args)
{
    int preset = 0;
    const QJsonValue number_ = args.value(QStringLiteral("presetIndex"));
    if (!number_.isDouble() || number_.toDouble() != std::floor(number_.toDouble()) || number_.toDouble() < 1
        || number_.toDouble() > kMaxPreset)
        return failure(VcResult::BadArgument,
                       QStringLiteral("\"presetIndex\" must be a whole number, 1 to %1").arg(kMaxPreset));
    preset = number_.toInt();
    QJsonObject error;
    FisheyeView::Ptz p;
    const bool explicitPosition = present(args, "pan") || present(args, "tilt") || present(args, "zoom");
    if (explicitPosition) {
        const FisheyeView::Range pan = FisheyeView::panRange(m_view.mount);
        const FisheyeView::Range tilt = FisheyeView::tiltRange(m_view.mount);
        if (!number(args.value(QStringLiteral("pan")), pan.low, pan.high, &p.pan)
            || !number(args.value(QStringLiteral("tilt")), tilt.low, tilt.high, &p.tilt)
            || !number(args.value(QStringLiteral("zoom")), FisheyeView::kMinZoom, FisheyeView::kMaxZoom, &p.zoom))
            return failure(VcResult::BadArgument,
                           QStringLiteral("a preset's \"pan\" (%1), \"tilt\" (%2) and \"zoom\" (1 to 8) go together")
                               .arg(rangeText(pan), rangeText(tilt)));
    } else {
        int subView = 0;
        if (!ptzShown(&error) || !subViewOf(args, &subView, &error))
            return error;
        p = m_view.ptz[size_t(subView)];
    }
    p = m_view.normalised(p);
    m_presets.insert(preset, p);
    return ok({{QStringLiteral("presetIndex"), preset},
               {QStringLiteral("pan"), p.pan},
               {QStringLiteral("tilt"), p.tilt},
               {QStringLiteral("zoom"), p.zoom}});
}

QJsonObject FisheyeControl::getPreset(const QJsonObject& args)
{
    if (!present(args, "presetIndex")) {
        QJsonArray list;
        for (auto it = m_presets.cbegin(); it != m_presets.cend(); ++it)
            list.append(QJsonObject{{QStringLiteral("presetIndex"), it.key()},
                                    {QStringLiteral("pan"), it.value().pan},
                                    {QStringLiteral("tilt"), it.value().tilt},
                                    {QStringLiteral("zoom"), it.value().zoom}});
        QJsonArray views;
        for (int i = 0; i < m_view.ptzViews(); ++i)
            views.append(ptzJson(i));
        return ok({{QStringLiteral("presets"), list},
                   {QStringLiteral("views"), views},
                   {QStringLiteral("correctionType"), FisheyeView::kindName(m_view.kind)},
                   {QStringLiteral("placeType"), FisheyeView::mountName(m_view.mount)}});
    }
    const QJsonValue v = args.value(QStringLiteral("presetIndex"));
    if (!v.isDouble() || v.toDouble() != std::floor(v.toDouble()) || v.toDouble() < 1 || v.toDouble() > kMaxPreset)
        return failure(VcResult::BadArgument,
                       QStringLiteral("\"presetIndex\" must be a whole number, 1 to %1").arg(kMaxPreset));
    const int preset = v.toInt();
    if (!m_presets.contains(preset))
        return failure(VcResult::NoPreset, QStringLiteral("preset %1 has not been set").arg(preset));
    QJsonObject error;
    int subView = 0;
    if (!ptzShown(&error) || !subViewOf(args, &subView, &error))
        return error;
    stopMotionOf(subView);
    move(subView, m_presets.value(preset), Cause::Preset);
    QJsonObject reply = ptzJson(subView);
    reply.insert(QStringLiteral("presetIndex"), preset);
    return ok(reply);
}

QJsonObject FisheyeControl::startCruise(const QJsonObject& args)
{
    QJsonObject error;
    int subView = 0;
    if (!ptzShown(&error) || !subViewOf(args, &subView, &error))
        return error;
    double dwell = kDefaultDwellMs;
    if (present(args, "dwellMs") && !number(args.value(QStringLiteral("dwellMs")), 500, 3600000, &dwell))
        return failure(VcResult::BadArgument, QStringLiteral("\"dwellMs\" must be a number of ms, 500 to 3600000"));
    QList<int> presets;
    if (present(args, "presets")) {
        const QJsonValue list = args.value(QStringLiteral("presets"));
        if (!list.isArray() || list.toArray().isEmpty() || list.toArray().size() > kMaxPreset)
            return failure(VcResult::BadArgument, QStringLiteral("\"presets\" must be a list of preset numbers"));
        for (const QJsonValue& v : list.toArray()) {
            if (!v.isDouble() || v.toDouble() != std::floor(v.toDouble()) || v.toDouble() < 1
                || v.toDouble() > kMaxPreset)
                return failure(VcResult::BadArgument, QStringLiteral("\"presets\" must be a list of preset numbers"));
            if (!m_presets.contains(v.toInt()))
                return failure(VcResult::NoPreset, QStringLiteral("preset %1 has not been set").arg(v.toInt()));
            presets.append(v.toInt());
        }
    } else {
        presets = m_presets.keys();
        if (presets.isEmpty())
            return failure(VcResult::NoPreset, QStringLiteral("no preset has been set to cruise through"));
    }
    if (subView == m_nScanView)
        m_scanTimer.stop();
    m_cruisePresets = presets;
    m_nCruiseView = subView;
    m_nCruiseNext = 0;
    m_cruiseTimer.start(int(dwell));
    cruiseStep(); // the first preset at once
    QJsonArray list;
    for (int p : presets)
        list.append(p);
    return ok({{QStringLiteral("subView"), subView},
               {QStringLiteral("presets"), list},
               {QStringLiteral("dwellMs"), int(dwell)}});
}

void FisheyeControl::cruiseStep()
{
    if (m_cruisePresets.isEmpty() || m_nCruiseView >= m_view.ptzViews()) {
        m_cruiseTimer.stop();
        return;
    }
    const int preset = m_cruisePresets.at(m_nCruiseNext % m_cruisePresets.size());
    m_nCruiseNext = (m_nCruiseNext + 1) % m_cruisePresets.size();
    if (m_presets.contains(preset))
        move(m_nCruiseView, m_presets.value(preset), Cause::Cruise);
}

QJsonObject FisheyeControl::stopCruise(const QJsonObject&)
{
    if (!cruising())
        return failure(VcResult::WrongState, QStringLiteral("the sub-window is not cruising"));
    m_cruiseTimer.stop();
    return ok();
}

QJsonObject FisheyeControl::startScan(const QJsonObject& args)
{
    QJsonObject error;
    int subView = 0;
    if (!ptzShown(&error) || !subViewOf(args, &subView, &error))
        return error;
    double speed = kDefaultScanSpeed;
    if (present(args, "speed")
        && (!number(args.value(QStringLiteral("speed")), -180, 180, &speed) || std::abs(speed) < 0.1))
        return failure(VcResult::BadArgument,
                       QStringLiteral("\"speed\" must be degrees a second, -180 to 180, at least 0.1 either way"));
    if (subView == m_nCruiseView)
        m_cruiseTimer.stop();
    m_dScanSpeed = speed;
    m_nScanView = subView;
    m_scanClock.start();
    m_scanTimer.start();
    return ok({{QStringLiteral("subView"), subView}, {QStringLiteral("speed"), speed}});
}

void FisheyeControl::scanStep()
{
    if (m_nScanView >= m_view.ptzViews()) {
        m_scanTimer.stop();
        return;
    }
    const double seconds = m_scanClock.restart() / 1000.0;
    FisheyeView::Ptz to = m_view.ptz[size_t(m_nScanView)];
    to.pan += m_dScanSpeed * seconds;
    if (!FisheyeView::panWraps(m_view.mount)) {
        // A wall mount's scan turns back at the ends.
        const FisheyeView::Range r = FisheyeView::panRange(m_view.mount);
        if (to.pan >= r.high || to.pan <= r.low)
            m_dScanSpeed = -m_dScanSpeed;
    }
    move(m_nScanView, to, Cause::Scan);
}

QJsonObject FisheyeControl::stopScan(const QJsonObject&)
{
    if (!scanning())
        return failure(VcResult::WrongState, QStringLiteral("the sub-window is not scanning"));
    m_scanTimer.stop();
    return ok();
}

QJsonObject FisheyeControl::startListener(const QJsonObject&)
{
    m_bListening = true;
    return ok({{QStringLiteral("listening"), true}});
}

QJsonObject FisheyeControl::stopListener(const QJsonObject&)
{
    m_bListening = false;
    return ok({{QStringLiteral("listening"), false}});
}

QJsonObject FisheyeControl::setBoxList(const QJsonObject& args)
{
    const QJsonValue value = args.value(QStringLiteral("boxList"));
    if (!value.isArray() || value.toArray().size() > kMaxBoxes)
        return failure(VcResult::BadArgument,
                       QStringLiteral("\"boxList\" must be a list of at most %1 boxes").arg(kMaxBoxes));
    for (const QJsonValue& box : value.toArray()) {
        const QJsonObject b = box.toObject();
        double x = 0, y = 0, w = 0, h = 0;
        if (!box.isObject() || !number(b.value(QStringLiteral("x")), 0, 1, &x)
            || !number(b.value(QStringLiteral("y")), 0, 1, &y) || !number(b.value(QStringLiteral("width")), 0, 1, &w)
            || !number(b.value(QStringLiteral("height")), 0, 1, &h) || x + w > 1 + 1e-9 || y + h > 1 + 1e-9)
            return failure(VcResult::BadArgument,
                           QStringLiteral("each box needs \"x\", \"y\", \"width\", \"height\" "
                                          "inside the picture (0…1)"));
    }
    m_boxes = value.toArray();
    return ok({{QStringLiteral("count"), m_boxes.size()}});
}

QJsonObject FisheyeControl::boxList(const QJsonObject&) const
{
    return ok({{QStringLiteral("boxList"), m_boxes}});
}

void FisheyeControl::clearBoxes()
{
    m_boxes = QJsonArray();
}

void FisheyeControl::drag(const QPointF& start, const QPointF& from, const QPointF& to)
{
    const int subView = m_view.subViewAt(start);
    if (subView < 0)
        return;
    // The sub-view's share of the corrected picture.
    const double share = m_view.kind == FisheyeView::Kind::QuadPtz ? 0.5 : 1.0;
    const FisheyeView::Ptz& p = m_view.ptz[size_t(subView)];
    const double across = 90.0 / p.zoom; // the view's horizontal angle
    const double down = across * 3 / 4; // its vertical one (a 4:3 view)
    const double dx = (to.x() - from.x()) / share;
    const double dy = (to.y() - from.y()) / share;
    FisheyeView::Ptz next = p;
    // The picture follows the pointer: dragging right looks further left.
    next.pan -= dx * across;
    next.tilt += (m_view.mount == FisheyeView::Mount::Ceiling ? -dy : dy) * down;
    stopMotionOf(subView);
    move(subView, next, Cause::Mouse);
}

void FisheyeControl::wheel(const QPointF& at, int steps)
{
    const int subView = m_view.subViewAt(at);
    if (subView < 0 || steps == 0)
        return;
    FisheyeView::Ptz next = m_view.ptz[size_t(subView)];
    next.zoom *= std::pow(kZoomStep, steps);
    next = m_view.normalised(next);
    if (next == m_view.ptz[size_t(subView)])
        return;
    stopMotionOf(subView);
    move(subView, next, Cause::Mouse);
}
