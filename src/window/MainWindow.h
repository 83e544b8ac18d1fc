#pragma once

// The player widget inside a plugin window: the widget that every
// window-bound call of the video library takes and into which the library
// draws. It switches itself between its place in the plugin window and full
// screen, and re-emits the player's events (built by PlayerEventHandlers) as
// signals. Object name: the page uuid. GUI thread, where the product's
// library raises its events; the event handlers do not rely on that and only
// emit its signals or queue work to it.

#include "NativeWindowSystem.h"

#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

namespace NEVER_USE_ME {

class MainWindow : public QWidget
{
    Q_OBJECT

public:
    // Full screen by the page's command remembers the foreground window and
    // gives the foreground back to it on leaving; the other switches do not.
    enum class Foreground { Keep, Restore };
    // How the current full screen was entered.
    enum FullScreenKind { ByCommand = 0, ByToggleEvent = 1 };

    explicit MainWindow(QWidget* parent = nullptr);

    void setFullScreenState(bool bOn, Foreground foreground = Foreground::Keep);
    // The library's sub-window toggle (its "wndIndex"); GUI thread.
    void onFullScreenToggle(int nWndIndex);

    bool dblClickFullScreen() const { return m_bDblClickFullScreen; }
    void setDblClickFullScreen(bool bOn) { m_bDblClickFullScreen = bOn; }
    int fullScreenKind() const { return m_nFullScreenKind; }
    void setFullScreenKind(int nKind) { m_nFullScreenKind = nKind; }
    // A page-rendered player is never shown: the page goes full screen itself.
    bool isPageRendered() const { return m_bPageRendered; }
    void setPageRendered(bool bOn) { m_bPageRendered = bOn; }
    int playGroup() const { return m_nPlayGroup; }
    void setPlayGroup(int nGroup) { m_nPlayGroup = nGroup; }

signals:
    void sigWindowSelected(QString strRet);
    void sigQuitedFullScreen();
    void sigDrawEnd(QString graphicsDescriptor);
    void sigNetStreamEvent(QString descriptor);
    void sigFisheyePTZEvent(QString descriptor);
    void sigMouseEvent(QString descriptor);
    void sigFullScreenChange(QString descriptor);
    void sigVoiceInfo(QString descriptor);
    void sigAudioInfoEvent(QString descriptor);
    void sigUploadAlarmInfo(QString descriptor);
    // Page rendering: a delivery's signalling or what the page draws around its videos.
    void sigPageEvent(QString descriptor);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void enterFullScreen(Foreground foreground);
    void leaveFullScreen();
    void showAllSubWindows();

    QPointer<QWidget> m_pSavedParent;
    QRect m_rcSaved;
    bool m_bDblClickFullScreen = true;
    int m_nFullScreenKind = ByToggleEvent;
    int m_nPlayGroup = -1;
    NativeHandle m_hPrevForeground = 0;
    bool m_bPageRendered = false;
};

} // namespace NEVER_USE_ME
