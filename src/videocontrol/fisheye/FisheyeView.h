#pragma once

// What a sub-window shows of a fisheye camera's picture, and the geometry
// behind it: an equidistant lens (a direction at angle θ from the optical
// axis lands at r = f·θ from the lens circle's centre), the circle's centre
// (normalised to the picture's width and height) and radius (a share of the
// picture's shorter side: 0.5 is the inscribed circle), the lens's field of
// view (180° by default), how the camera is mounted, and the view: the
// picture as it is, a panorama, a double panorama, one virtual PTZ camera
// or four in a 2×2.
//
// Directions are in the camera's frame: x to the picture's right, y to its
// bottom, z along the optical axis. Pan and tilt are in degrees:
//   ceiling  pan 0…360, 0 towards the picture's top, clockwise in the
//            picture; tilt 0 (the horizon, the circle's edge) … 90 (straight
//            down, its centre)
//   desk     as ceiling but looking up: pan turns the other way round in the
//            picture (counter-clockwise), tilt 0 (horizon) … 90 (straight up)
//   wall     pan -90 (left) … 90 (right), tilt -90 (down) … 90 (up); 0, 0 is
//            the optical axis
// Zoom is 1…8: the virtual camera's horizontal angle of view is 90°/zoom.
//
// A plain value; the pipeline's filter keeps an immutable copy.

#include <QPointF>
#include <QSize>
#include <QString>

#include <array>

class FisheyeView
{
public:
    enum class Mount { Ceiling, Wall, Desk };
    enum class Kind { Original, Panorama, DoublePanorama, Ptz, QuadPtz };

    struct Ptz {
        double pan = 0;
        double tilt = 45;
        double zoom = 1;
        bool operator==(const Ptz& o) const { return pan == o.pan && tilt == o.tilt && zoom == o.zoom; }
    };
    struct Direction {
        double x = 0, y = 0, z = 1;
    };
    struct Range {
        double low, high;
    };

    static constexpr double kMinZoom = 1.0;
    static constexpr double kMaxZoom = 8.0;
    static constexpr int kViews = 4;

    Mount mount = Mount::Ceiling;
    Kind kind = Kind::Original;
    double centreX = 0.5;
    double centreY = 0.5;
    double radius = 0.5;
    double fieldOfView = 180; // degrees, of the whole circle
    std::array<Ptz, kViews> ptz{};

    FisheyeView() { resetPtz(); }
    bool operator==(const FisheyeView& o) const;
    bool operator!=(const FisheyeView& o) const { return !(*this == o); }

    bool corrects() const { return kind != Kind::Original; }
    // Whether the mount shows that kind of view (a double panorama needs a 360° one).
    static bool fits(Mount mount, Kind kind);
    // The pan and tilt a mount takes; pan wraps around for ceiling and desk.
    static Range panRange(Mount mount);
    static Range tiltRange(Mount mount);
    static bool panWraps(Mount mount) { return mount != Mount::Wall; }
    // A pan and tilt brought into the mount's ranges (wrapped or clamped), zoom into 1…8.
    Ptz normalised(const Ptz& p) const;
    // The sub-views' start positions for the mount.
    void resetPtz();
    // Sub-views the kind shows (PTZ 1, four PTZ 4, others 0).
    int ptzViews() const;
    // The sub-view under a point of the corrected picture (normalised 0…1); -1 outside PTZ views.
    int subViewAt(const QPointF& at) const;

    // The size of the corrected picture for a decoded picture of that size
    // (the circle's diameter D, at most 1080 pixels, decides: panorama 2D×D/2
    // (wall D×D/2), double panorama D×D, PTZ and four PTZ D×3D/4); width a
    // multiple of 8, height of 2. The decoded size itself for the original.
    QSize outputSize(int inWidth, int inHeight) const;
    // The direction seen at a point of the corrected picture (pixels of an output of `out`'s size).
    Direction directionAt(double x, double y, const QSize& out) const;
    // Where a direction lands in the decoded picture (pixels); false outside the lens's circle.
    bool project(const Direction& d, int inWidth, int inHeight, QPointF* source) const;
    // The direction a point of the decoded picture (pixels) sees.
    Direction unproject(const QPointF& source, int inWidth, int inHeight) const;
    // The forward direction of a mount's pan and tilt (degrees).
    Direction lookAt(double pan, double tilt) const;

    static QString mountName(Mount mount);
    static QString kindName(Kind kind);
    static bool mountFromName(const QString& name, Mount* mount);
    static bool kindFromName(const QString& name, Kind* kind);

private:
    Direction perspective(const Ptz& p, double u, double v, double aspect) const;
};
