#include "VideoSurface.h"

#include <QEvent>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QPainter>
#include <QRubberBand>
#include <QWheelEvent>

VideoSurface::VideoSurface(QWidget* player, bool bNativeWindow)
    : QWidget(player)
    , m_bNative(bNativeWindow)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (m_bNative) {
        // GStreamer draws; Qt must neither paint nor clear this window.
        setAttribute(Qt::WA_NativeWindow);
        setAttribute(Qt::WA_PaintOnScreen);
        setAttribute(Qt::WA_DontCreateNativeAncestors);
    }
    setAutoFillBackground(false);
}

quintptr VideoSurface::windowHandle()
{
    return m_bNative ? quintptr(winId()) : 0;
}

void VideoSurface::setKeepAspect(bool bKeep)
{
    m_bKeepAspect = bKeep;
    update();
    emit exposed();
}

QPaintEngine* VideoSurface::paintEngine() const
{
    return m_bNative ? nullptr : QWidget::paintEngine();
}

void VideoSurface::paintEvent(QPaintEvent*)
{
    if (m_bNative) {
        emit exposed();
        return;
    }
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    QMutexLocker lock(&m_pPicture->mutex);
    const QImage& image = m_pPicture->image;
    if (image.isNull())
        return;
    QRect target = rect();
    if (m_bKeepAspect) {
        const QSize fitted = image.size().scaled(size(), Qt::KeepAspectRatio);
        target = QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image);
}

void VideoSurface::resizeEvent(QResizeEvent*)
{
    emit exposed();
}

bool VideoSurface::event(QEvent* event)
{
    if (event->type() == QEvent::WinIdChange && m_bNative && internalWinId())
        emit windowChanged();
    return QWidget::event(event);
}

void VideoSurface::setZoomMode(bool bOn)
{
    m_bZoomMode = bOn;
    if (!bOn && m_pBand)
        m_pBand->hide();
    setCursor(bOn ? Qt::CrossCursor : Qt::ArrowCursor);
}

void VideoSurface::setDrawMode(bool bOn)
{
    m_bDrawMode = bOn;
    setMouseTracking(bOn);
    setCursor(bOn ? Qt::CrossCursor : m_bZoomMode ? Qt::CrossCursor : Qt::ArrowCursor);
}

void VideoSurface::setFisheyeMode(bool bOn)
{
    m_bFisheyeMode = bOn;
    m_bFisheyeDrag = false;
    if (!m_bDrawMode && !m_bZoomMode)
        setCursor(bOn ? Qt::OpenHandCursor : Qt::ArrowCursor);
}

void VideoSurface::mouseDoubleClickEvent(QMouseEvent* event)
{
    emit pointer(Pointer::DoubleClick, event->pos(), event->button());
    if (m_bDrawMode)
        event->accept();
    else
        QWidget::mouseDoubleClickEvent(event);
}

void VideoSurface::mousePressEvent(QMouseEvent* event)
{
    emit pointer(Pointer::Press, event->pos(), event->button());
    if (m_bDrawMode) {
        event->accept();
        return;
    }
    if (!m_bZoomMode && m_bFisheyeMode && event->button() == Qt::LeftButton) {
        m_bFisheyeDrag = true;
        m_dragStart = m_lastDrag = event->pos();
        QWidget::mousePressEvent(event); // the player selects the sub-window as well
        return;
    }
    if (!m_bZoomMode || event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event); // to the player: selection
        return;
    }
    m_dragStart = event->pos();
    if (!m_pBand) {
        m_pBand = new QRubberBand(QRubberBand::Rectangle, this);
        // Above the video, which the sink draws into this window.
        m_pBand->setAttribute(Qt::WA_NativeWindow);
    }
    m_pBand->setGeometry(QRect(m_dragStart, QSize()));
    m_pBand->show();
    event->accept();
}

void VideoSurface::mouseMoveEvent(QMouseEvent* event)
{
    if (m_bDrawMode) {
        emit pointer(Pointer::Move, event->pos(), Qt::NoButton);
        event->accept();
        return;
    }
    if (!m_bZoomMode && m_bFisheyeDrag) {
        if (event->pos() != m_lastDrag)
            emit fisheyeDragged(m_dragStart, m_lastDrag, event->pos());
        m_lastDrag = event->pos();
        event->accept();
        return;
    }
    // The band counts as shown on this surface whether or not the player is
    // on screen (a page-rendered player never is).
    if (!m_bZoomMode || !m_pBand || !m_pBand->isVisibleTo(this)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    m_pBand->setGeometry(QRect(m_dragStart, event->pos()).normalized().intersected(rect()));
    event->accept();
}

void VideoSurface::mouseReleaseEvent(QMouseEvent* event)
{
    emit pointer(Pointer::Release, event->pos(), event->button());
    if (m_bDrawMode) {
        event->accept();
        return;
    }
    if (!m_bZoomMode && m_bFisheyeDrag && event->button() == Qt::LeftButton) {
        if (event->pos() != m_lastDrag)
            emit fisheyeDragged(m_dragStart, m_lastDrag, event->pos());
        m_bFisheyeDrag = false;
        event->accept();
        return;
    }
    if (!m_bZoomMode || !m_pBand || !m_pBand->isVisibleTo(this) || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_pBand->hide();
    const QRect area = QRect(m_dragStart, event->pos()).normalized().intersected(rect());
    // A click is not a rectangle.
    if (area.width() >= 4 && area.height() >= 4)
        emit zoomDragged(area);
    event->accept();
}

void VideoSurface::wheelEvent(QWheelEvent* event)
{
    if (!m_bZoomMode && !m_bFisheyeMode) {
        QWidget::wheelEvent(event);
        return;
    }
    m_nWheelDelta += event->angleDelta().y();
    const int steps = m_nWheelDelta / 120; // notches of 15 degrees
    m_nWheelDelta -= steps * 120;
    if (steps != 0 && m_bZoomMode)
        emit zoomWheel(event->position().toPoint(), steps);
    else if (steps != 0)
        emit fisheyeWheel(event->position().toPoint(), steps);
    event->accept();
}
