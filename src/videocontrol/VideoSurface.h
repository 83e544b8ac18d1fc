#pragma once

// The area of one sub-window that a stream draws into: a child widget of the
// player widget, laid over the inside of the sub-window's cell. With an X
// sink it is a native X window that GStreamer draws into and Qt never paints;
// with the painter sink Qt paints the newest picture into it. Mouse events
// are left to the player widget below, which selects sub-windows. GUI thread.

#include <QImage>
#include <QMutex>
#include <QWidget>

#include <memory>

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

    QPaintEngine* paintEngine() const override;

signals:
    // The surface needs drawing again, or its size changed.
    void exposed();
    // The surface has a new native window (the old one went with a parent
    // window that was destroyed).
    void windowChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    const bool m_bNative;
    bool m_bKeepAspect = true;
    std::shared_ptr<PictureSlot> m_pPicture = std::make_shared<PictureSlot>();
};
