#pragma once

// The digital zoom of a sub-window: the region of the picture shown
// (normalised: the whole picture is 0, 0, 1, 1) and how points of the
// sub-window's surface map to the picture and back: for the region a page
// names, the rectangle the user drags and the wheel turned over the picture.
//
// Plain values on the GUI thread. The streaming threads never see this
// object: the player hands the region to its VideoOutput, which passes it on
// to the pipeline under that element's own guard.

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>

class ZoomGeometry
{
public:
    // The smallest region shown: a 64th of the picture each way.
    static constexpr double kMinSide = 1.0 / 64;

    QRectF region() const { return m_region; }
    // Shows that region if it lies in the picture and is not below the
    // smallest; false leaves the region as it was.
    bool setRegion(const QRectF& region);

    // Where the shown region lies on a surface of that size: with the aspect
    // kept, the region of a picture of that size (the decoded or corrected
    // one), fitted into the surface and centred; otherwise, or while the
    // picture's size is unknown (empty), the whole surface.
    QRectF shownArea(const QSizeF& surface, const QSizeF& picture, bool bKeepAspect) const;
    // A point of the surface in picture coordinates (0…1 inside the
    // picture), given where the shown region lies; (-1, -1) when nowhere.
    QPointF pictureAt(const QRectF& shown, const QPointF& at) const;
    // Surface pixels per picture unit: the whole picture's size on the screen.
    QSizeF pictureScale(const QRectF& shown) const;

    // The region that makes what a rectangle dragged over the surface
    // covers of the shown region fill the sub-window; none when it misses.
    std::optional<QRectF> regionOfArea(const QRectF& shown, const QRectF& area) const;
    // The region after turning the wheel `steps` notches at a point of the
    // surface (closer for positive steps): the picture's point under the
    // pointer stays under it. None when nothing is shown.
    std::optional<QRectF> regionAbout(const QRectF& shown, const QPointF& at, int steps) const;

    // A picture of that size fitted into an area of that size and centred.
    static QRectF fitted(const QSizeF& picture, const QSizeF& area);

private:
    // Moves a region (of at most the whole picture's size) back into the picture.
    static QRectF keptInside(QRectF region);

    QRectF m_region{0, 0, 1, 1};
};
