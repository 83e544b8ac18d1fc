#pragma once

// A plugin window: the frameless native tool window laid over a page's video
// area, holding the player host. It finds the browser window by the page
// uuid in its title and either lives inside it (embedded) or follows it as a
// top-level window just above it; keeps its stacking order, hides the taskbar
// over a full-screen browser, cuts holes into its region and shrinks by
// cover margins. It survives the destruction of the window it is embedded
// in. GUI thread; every native call goes through NativeWindowSystem.

#include "NativeWindowSystem.h"

#include <QJsonObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

class QJsonDocument;
class WebClientComponents;
struct VideoCommand;

class WindowControl : public QWidget
{
    Q_OBJECT

public:
    // Results of initWindow and initPageWindow. InitNoNative: no browser
    // window can be found where the service runs (no X display), so no
    // plugin window can be laid over one.
    enum InitResult { InitOk = 0, InitNoPlayer = 5000, InitNoBrowser = 5001, InitNoNative = 5002, InitBadRender = 5003 };

    explicit WindowControl(QWidget* parent = nullptr);
    ~WindowControl() override;

    void setWndColor(const QString& strBackground, const QString& strSubBackground, const QString& strBorder,
                     const QString& strSelectBorder);
    int initWindow(const QString& strUUID, const QString& strClassName, bool bEmbed, const QString& strParentWnd,
                   bool bClientUsed);
    // A window whose pictures the page renders: it holds the player but is
    // never shown and follows no browser; `choices` holds the page's
    // "delivery" ("webrtc" or "mse") and "codecs" (what its browser decodes).
    int initPageWindow(const QString& strUUID, const QJsonObject& choices);
    bool isPageRendered() const { return m_bPageRendered; }

    // ---- browser tracking ----
    void findParentWnd(const QString& strTitleKey, const QString& strClassName);
    static bool enumWindowsProc(NativeHandle hWnd, WindowControl* pWindow);
    static NativeHandle matchParentWnd(NativeHandle hWnd, const QString& strTitleKey, const QString& strClassName);
    void findRenderHwnd();
    void findD3dHwnd();
    // Places the window at a rectangle of the page.
    void setWndGeometry(int x, int y, int nWidth, int nHeight, bool bResizeVideo);
    // What a page tells of its viewport with a rectangle: where it took it to
    // lie in the browser window and its exact size (device pixels); from
    // Chromium also the window's outer size in device-independent pixels
    // and the page's devicePixelRatio (empty and 0 when not sent).
    struct PageViewport {
        QRect rcPlace;
        QSize outerUnits;
        double dPixelRatio = 0;
    };
    // How far to move a page's rectangle so that it counts from where the
    // viewport really lies in the browser window; (0, 0) when unknown.
    QPoint viewportShift(const PageViewport& viewport) const;
    void updateVideoGeometry();
    // The registry's passes (see WindowControlManager): on each reported
    // change of the browser window, or every 15 ms and 100 ms on a desktop
    // that reports none.
    void followParentWnd();  // windows not embedded
    void checkBrowserMove(); // after updateWndZOrder
    void updateWndZOrder();
    // The browser window has moved and the window waits for it to stay
    // still (quiet checkBrowserMove ticks) before laying itself out again.
    bool isSettling() const { return m_bBrowserMoved; }
    void raiseWnd(bool bForce);
    bool setBrowserPrev();
    void activateBrowser();
    void updateParentWnd();
    // Hides and shows the native window, which ends at the top of the z-order.
    void reshowOnTop();
    // Kept for the "setWndZOrder" command; the flag has no meaning.
    void setWndZOrder(int nFlag);

    // ---- partial covering ----
    void setWndCover(const QString& strDirection, int nValue);
    void cuttingPartWindow(int x, int y, int nWidth, int nHeight, int nRound);
    void repairPartWindow(int x, int y, int nWidth, int nHeight, int nRound);

    // ---- player ----
    // "fullScreen": an embedded window first leaves its browser window as a
    // topmost window, then the player switches.
    QString setFullScreen(const QJsonObject& request);
    // The player's components with their signals relayed; false when no player could be made.
    bool createComponents(const QString& strUUID);
    void selectPlayWindow(const QJsonObject& request);
    // Stops what the player and the page's audio, alarm and talk sessions do;
    // with bDestroyedWnd also tells the library the player goes away.
    void stopPlayback(bool bDestroyedWnd);
    // A video command for this window: the reply text, empty when the window
    // has no player and the command needs one.
    QString videoCommand(const VideoCommand& command, const QJsonObject& request);
    // A video command that needs no window.
    static QString libraryCommand(const VideoCommand& command, const QJsonObject& request);

    // The library's file dialogs, opened in front of everything.
    static QString openFileBrowser(const QJsonObject& request);
    static QString changeSaveFilePath(const QJsonObject& request);

    bool isEmbed() const { return m_bEmbed; }
    NativeHandle parentWnd() const { return m_hParentHwnd; }
    QRect wndRect() const { return m_rcWnd; }
    bool isFullScreen() const;
    NativeHandle nativeHandle() const { return m_hSelfHwnd; }
    WebClientComponents* components() const { return m_pComponents; }
    bool isHiddenByDestroy() const { return m_bHiddenByDestroy; }
    bool isBrowserFullScreen() const { return m_bBrowserFullScreen; }
    bool parentChanged() const { return m_bParentChange; }

signals:
    void sigWindowSelected(QString strRet);
    void sigDrawEnd(QString strRet);
    void sigNetStreamEvent(QString strRet);
    void sigFisheyePTZEvent(QString strRet);
    void sigMouseEvent(QString strRet);
    void sigFullScreenChange(QString strRet);
    void sigVoiceInfo(QString strRet);
    void sigAudioInfoEvent(QString descriptor);
    void sigPageEvent(QString descriptor);
    void sigUploadAlarmInfo(QString descriptor);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, long* result) override;

private slots:
    void onQuitedFullScreen();

private:
    void setupForm();
    bool isChrome() const;
    // Shape of a cut or repair: the rectangle with corners rounded by an
    // ellipse of nRound x nRound; non-positive values count as 0. Exact
    // within rcBounds, the area the window region can cover.
    static QRegion partShape(int x, int y, int nWidth, int nHeight, int nRound, const QRect& rcBounds);
    QRect regionBounds(const QRegion& current) const;
    void applyTaskbarRule(const QRect& rcParent, const QRect* pRender);
    static QString withDialogInFront(const QJsonObject& request, QJsonDocument* (*libraryCall)(const QJsonDocument*));

    NativeHandle m_hRenderHwnd = 0;
    NativeHandle m_hD3DHwnd = 0;
    NativeHandle m_hParentHwnd = 0;
    NativeHandle m_hTrayWnd = 0;
    NativeHandle m_hSecondaryTrayWnd = 0;
    NativeHandle m_hSelfHwnd = 0;
    QRect m_rcWnd{0, 0, 0, 0};
    int m_nCoverLeft = 0;
    int m_nCoverTop = 0;
    int m_nCoverRight = 0;
    int m_nCoverBottom = 0;
    WebClientComponents* m_pComponents = nullptr;
    QString m_strUuid;
    QString m_strClassName;
    bool m_bEmbed = true;
    bool m_bPageRendered = false;
    bool m_bOnTop = false;
    int m_nSettleTicks = -1;
    bool m_bBrowserMoved = false;
    QRect m_rcBrowser{0, 0, 0, 0};
    bool m_bParentChange = false;
    bool m_bHiddenByDestroy = false;
    bool m_bFixedToParent = false;
    QPoint m_ptParentLast{0, 0};
    bool m_bBrowserFullScreen = false;
    QString m_strBackgroundColor;
    QString m_strSubBackgroundColor;
    QString m_strBorderColor;
    QString m_strSelectBorderColor;
};
