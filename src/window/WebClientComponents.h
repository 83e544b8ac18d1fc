#pragma once

// The player host of a plugin window: creates the player widget
// (NEVER_USE_ME::MainWindow) as a child of the window, initialises the video
// library for it, installs the player-event handlers, relays the player's
// signals, and makes the window-bound library calls with the player widget.
// Has no parent object; its window schedules it for deletion. GUI thread.

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

class QWidget;
struct VideoCommand;

namespace NEVER_USE_ME {
class MainWindow;
}

class WebClientComponents : public QObject
{
    Q_OBJECT

public:
    WebClientComponents(QWidget* parent, const QString& strUUID);
    ~WebClientComponents() override;

    NEVER_USE_ME::MainWindow* videoWidget() const;

    // Places the player inside its window; ignored while it is full screen.
    void setVideoGeometry(int x, int y, int nWidth, int nHeight);
    QRect videoGeometry() const;
    bool isFullScreen() const;

    // "fullScreen": "full" (a JSON boolean; anything else reads as true)
    // false, or a player already full screen, leaves full screen; otherwise
    // enters it. Both remember and restore the foreground window.
    QString fullScreen(const QJsonObject& request);
    // "setFullScreenCapability": a numeric "mode" decides whether the
    // library's toggle event switches full screen (whole and non-zero: yes).
    QString setFullScreenCapability(const QJsonObject& request);
    // Leaves full screen, then stops every live view of the player.
    void stopRealPlayAll();
    void destroyedWnd();
    void selectPlayWindow(const QJsonObject& request);
    // Makes the player a page-rendered one (before its first stream);
    // `choices`: the page's "delivery" and "codecs", as the library takes
    // them. False when the library refuses.
    bool setPageRender(const QJsonObject& choices);

    // A video command made with this player: the reply text.
    QString videoCommand(const VideoCommand& command, const QJsonObject& request);

signals:
    void sigWindowSelected(QString strRet);
    void sigQuitedFullScreen();
    void sigDrawEnd(QString graphicsDescriptor);
    void sigDrawEvent(QString graphicsDescriptor); // declared for the page protocol; nothing raises it
    void sigNetStreamEvent(QString descriptor);
    void sigFisheyePTZEvent(QString descriptor);
    void sigVoiceInfo(QString descriptor);
    void sigAudioInfoEvent(QString descriptor);
    void sigMouseEvent(QString descriptor);
    void sigFullScreenChange(QString descriptor);
    void sigUploadAlarmInfo(QString descriptor);
    void sigPageEvent(QString descriptor);

private:
    // The player goes with its window as a child widget; the pointer clears then.
    QPointer<NEVER_USE_ME::MainWindow> m_pVideoWidget;
};
