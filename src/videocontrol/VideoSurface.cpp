#include "VideoSurface.h"

#include <QEvent>
#include <QMutexLocker>
#include <QPainter>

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
