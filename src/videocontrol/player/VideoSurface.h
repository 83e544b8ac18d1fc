#pragma once

// The area of one sub-window that a stream draws into: a child widget of the
// player widget, laid over the inside of the sub-window's cell. With an X
// sink it is a native X window that GStreamer draws into and Qt never paints;
// with the painter sink Qt paints the newest picture into it. Mouse events
// are left to the player widget below, which selects sub-windows — except in
// zoom mode, where a dragged rectangle (shown by a rubber band) and the wheel
// ask for a zoom, draw mode, where every press, move, release and double
// click goes to the shapes being drawn, and fisheye mode, where a drag moves
// a fisheye PTZ view and the wheel zooms it. GUI thread.

#include <QImage>
#include <QMutex>
#include <QWidget>

#include <memory>

class QRubberBand;

class VideoSurface final : public QWidget
{
    Q_OBJECT

public:
    // The newest picture for the painter sink, written by a streaming thread.
    struct PictureSlot {
        QMutex mutex;
        QImage image;
    };

    VideoSurface(QWidget* player, bool bNativeWindow);

    bool isNative() const { return m_bNative; }
    // The X window to draw into (native surfaces; realises it on first call).
    quintptr windowHandle();
    std::shared_ptr<PictureSlot> pictureSlot() const { return m_pPicture; }

    void setKeepAspect(bool bKeep);
    bool keepAspect() const { return m_bKeepAspect; }

    void setZoomMode(bool bOn);
    bool zoomMode() const { return m_bZoomMode; }
    void setDrawMode(bool bOn);
    bool drawMode() const { return m_bDrawMode; }
    // Fisheye mode (a PTZ view is shown; draw and zoom mode go first): a
    // drag with the left button moves the view, the wheel zooms it.
    void setFisheyeMode(bool bOn);
    bool fisheyeMode() const { return m_bFisheyeMode; }

    enum class Pointer { Press, Move, Release, DoubleClick };

    QPaintEngine* paintEngine() const override;

signals:
    // The surface needs drawing again, or its size changed.
    void exposed();
    // The surface has a new native window (the old one went with a parent
    // window that was destroyed).
    void windowChanged();
    // Zoom mode: a rectangle was dragged (surface pixels), or the wheel
    // turned by `steps` notches (positive: closer) at a point.
    void zoomDragged(const QRect& area);
    void zoomWheel(const QPoint& at, int steps);
    // Fisheye mode: the pointer was dragged from one point to another
    // (surface pixels; `start` where the drag began), or the wheel turned.
    void fisheyeDragged(const QPoint& start, const QPoint& from, const QPoint& to);
    void fisheyeWheel(const QPoint& at, int steps);
    // A mouse action over the surface (surface pixels): in draw mode every
    // one, otherwise clicks only.
    void pointer(VideoSurface::Pointer kind, const QPoint& at, Qt::MouseButton button);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    const bool m_bNative;
    bool m_bKeepAspect = true;
    bool m_bZoomMode = false;
    bool m_bDrawMode = false;
    bool m_bFisheyeMode = false;
    bool m_bFisheyeDrag = false;
    QPoint m_lastDrag;
    QRubberBand* m_pBand = nullptr;
    QPoint m_dragStart;
    int m_nWheelDelta = 0; // eighths of a degree not yet a whole notch
    std::shared_ptr<PictureSlot> m_pPicture = std::make_shared<PictureSlot>();
};
