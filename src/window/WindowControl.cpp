#include "WindowControl.h"

#include "LogCategories.h"
#include "LogText.h"
#include "NativeMessage.h"
#include "VideoCommand.h"
#include "VideoReply.h"
#include "WebClientComponents.h"
#include "video_control.h"

#include <algorithm>
#include <cmath>

#include <QSet>
#include <QEvent>
#include <QJsonDocument>
#include <QPainterPath>
#include <QPolygon>
#include <QRegion>

namespace {

const QString kChrome = QStringLiteral("Chrome");
const QString kTrayClass = QStringLiteral("Shell_TrayWnd");
const QString kSecondaryTrayClass = QStringLiteral("Shell_SecondaryTrayWnd");
const QString kStartButtonClass = QStringLiteral("Button");

// Pages send whatever numbers they like; a window can be no larger than this,
// and keeping coordinates within it keeps every sum below within int.
constexpr int kMaxExtent = QWIDGETSIZE_MAX;

int clampCoordinate(int value)
{
    return qBound(-kMaxExtent, value, kMaxExtent);
}

int clampSize(int value)
{
    return qBound(0, value, kMaxExtent);
}

constexpr quint32 kNoSizeMoveActivate =
    NativeWindowSystem::NoSize | NativeWindowSystem::NoMove | NativeWindowSystem::NoActivate;

NativeWindowSystem* desktop()
{
    return NativeWindowSystem::instance();
}

} // namespace

WindowControl::WindowControl(QWidget* parent)
    : QWidget(parent)
{
    setupForm();
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_QuitOnClose, false);
    setAttribute(Qt::WA_DeleteOnClose, true);
    setAttribute(Qt::WA_NoSystemBackground, true);
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setAutoFillBackground(false);
    installEventFilter(this);

    m_hTrayWnd = desktop()->findWindow(kTrayClass);
    m_hSecondaryTrayWnd = desktop()->findWindow(kSecondaryTrayClass);
    m_hSelfHwnd = desktop()->handleOf(this);
}

void WindowControl::setupForm()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("WindowControl"));
    resize(400, 300);
    setWindowTitle(QStringLiteral("WindowControl"));
    QMetaObject::connectSlotsByName(this);
}

WindowControl::~WindowControl()
{
    if (!m_pComponents)
        return;
    NativeWindowSystem* d = desktop();
    if (m_hTrayWnd && !d->isWindowVisible(m_hTrayWnd)) {
        d->showWindow(m_hTrayWnd, NativeWindowSystem::Show);
        d->showWindow(d->findWindow(kStartButtonClass), NativeWindowSystem::Show);
    }
    if (m_hSecondaryTrayWnd && !d->isWindowVisible(m_hSecondaryTrayWnd))
        d->showWindow(m_hSecondaryTrayWnd, NativeWindowSystem::Show);
    m_pComponents->deleteLater();
    m_pComponents = nullptr;
}

void WindowControl::setWndColor(const QString& strBackground, const QString& strSubBackground,
                                const QString& strBorder, const QString& strSelectBorder)
{
    m_strBackgroundColor = strBackground;
    m_strSubBackgroundColor = strSubBackground;
    m_strBorderColor = strBorder;
    m_strSelectBorderColor = strSelectBorder;
    VC_SetWndColor(strBackground, strSubBackground, strBorder, strSelectBorder);
}

int WindowControl::initWindow(const QString& strUUID, const QString& strClassName, bool bEmbed,
                              const QString& strParentWnd, bool bClientUsed)
{
    m_strUuid = strUUID;
    m_bEmbed = bEmbed;
    if (!bClientUsed && !strParentWnd.isEmpty())
        m_bFixedToParent = true;
    qCDebug(lcWindow) << "m_bEmbed = " << m_bEmbed;

    createComponents(strUUID);

    if (!strParentWnd.isEmpty()) {
        if (!bClientUsed)
            m_bEmbed = true;
        bool bNumber = false;
        const qulonglong nHandle = strParentWnd.toULongLong(&bNumber, 10);
        m_hParentHwnd = bNumber ? NativeHandle(nHandle) : 0;
        // A handle that names no window is no browser window either.
        if (m_hParentHwnd && !desktop()->isWindow(m_hParentHwnd))
            m_hParentHwnd = 0;
        desktop()->setParent(m_hSelfHwnd, m_hParentHwnd);
    } else {
        findParentWnd(strUUID, strClassName);
    }
    qCDebug(lcWindow) << "m_hParentHwnd = " << m_hParentHwnd;

    if (!m_hParentHwnd)
        return InitNoBrowser;
    if (!m_pComponents)
        return InitNoPlayer;
    return InitOk;
}

bool WindowControl::createComponents(const QString& strUUID)
{
    m_pComponents = new WebClientComponents(this, strUUID);
    connect(m_pComponents, &WebClientComponents::sigWindowSelected, this, &WindowControl::sigWindowSelected);
    connect(m_pComponents, &WebClientComponents::sigDrawEnd, this, &WindowControl::sigDrawEnd);
    connect(m_pComponents, &WebClientComponents::sigNetStreamEvent, this, &WindowControl::sigNetStreamEvent);
    connect(m_pComponents, &WebClientComponents::sigFisheyePTZEvent, this, &WindowControl::sigFisheyePTZEvent);
    connect(m_pComponents, &WebClientComponents::sigFullScreenChange, this, &WindowControl::sigFullScreenChange);
    connect(m_pComponents, &WebClientComponents::sigMouseEvent, this, &WindowControl::sigMouseEvent);
    connect(m_pComponents, &WebClientComponents::sigVoiceInfo, this, &WindowControl::sigVoiceInfo);
    connect(m_pComponents, &WebClientComponents::sigAudioInfoEvent, this, &WindowControl::sigAudioInfoEvent);
    connect(m_pComponents, &WebClientComponents::sigUploadAlarmInfo, this, &WindowControl::sigUploadAlarmInfo);
    connect(m_pComponents, &WebClientComponents::sigPageEvent, this, &WindowControl::sigPageEvent);
    connect(m_pComponents, &WebClientComponents::sigQuitedFullScreen, this, &WindowControl::onQuitedFullScreen);
    return m_pComponents->videoWidget() != nullptr;
}

int WindowControl::initPageWindow(const QString& strUUID, const QJsonObject& choices)
{
    m_strUuid = strUUID;
    m_bPageRendered = true;
    m_bEmbed = false;
    if (!createComponents(strUUID) || !m_pComponents->setPageRender(choices))
        return InitNoPlayer;
    return InitOk;
}

bool WindowControl::isChrome() const
{
    return m_strClassName == kChrome;
}

bool WindowControl::isFullScreen() const
{
    return m_pComponents && m_pComponents->isFullScreen();
}

// ---- finding the browser window ------------------------------------------------

void WindowControl::findParentWnd(const QString& strTitleKey, const QString& strClassName)
{
    NativeWindowSystem* d = desktop();
    if (!strTitleKey.isEmpty()) {
        m_strClassName = strClassName;
        d->enumWindows([this](NativeHandle hWnd) { return enumWindowsProc(hWnd, this); });
    } else {
        m_hParentHwnd = d->foregroundWindow();
        if (m_hParentHwnd && (d->exStyle(m_hParentHwnd) & NativeWindowSystem::ExStyleNoRedirectionBitmap)) {
            qCDebug(lcWindow) << "WS_EX_NOREDIRECTIONBITMAP set m_bEmbed false";
            m_bEmbed = false;
        }
        if (m_hParentHwnd && m_bEmbed)
            d->setParent(m_hSelfHwnd, m_hParentHwnd);
        qCDebug(lcWindow) << "::GetForegroundWindow = " << m_hParentHwnd;
    }
    findRenderHwnd();
    findD3dHwnd();
}

bool WindowControl::enumWindowsProc(NativeHandle hWnd, WindowControl* pWindow)
{
    if (!matchParentWnd(hWnd, pWindow->m_strUuid, pWindow->m_strClassName))
        return true;
    NativeWindowSystem* d = desktop();
    pWindow->m_hParentHwnd = hWnd;
    qCDebug(lcWindow) << "enumWindowsProc = " << hWnd;
    if (d->exStyle(hWnd) & NativeWindowSystem::ExStyleNoRedirectionBitmap) {
        // Such a browser composes its window without a redirection surface:
        // a child window would not show, so the plugin window follows it instead.
        qCDebug(lcWindow) << "WS_EX_NOREDIRECTIONBITMAP set m_bEmbed false";
        pWindow->m_bEmbed = false;
    }
    if (pWindow->m_bEmbed)
        d->setParent(pWindow->m_hSelfHwnd, hWnd);
    return false;
}

NativeHandle WindowControl::matchParentWnd(NativeHandle hWnd, const QString& strTitleKey,
                                           const QString& strClassName)
{
    NativeWindowSystem* d = desktop();
    if (!d->windowText(hWnd).left(259).contains(strTitleKey, Qt::CaseSensitive))
        return 0;
    if (strClassName.isEmpty() || strClassName == kChrome)
        return hWnd;
    return d->className(hWnd).left(259) == strClassName ? hWnd : 0;
}

void WindowControl::findRenderHwnd()
{
    if (!m_hParentHwnd || !isChrome() || m_hRenderHwnd)
        return;
    NativeWindowSystem* d = desktop();
    for (NativeHandle hChild = d->relative(m_hParentHwnd, NativeWindowSystem::Relation::FirstChild); hChild;
         hChild = d->relative(hChild, NativeWindowSystem::Relation::NextSibling)) {
        const QString strClass = d->className(hChild).left(99);
        if (strClass.contains(QLatin1String("Qt5QWindow")) || strClass.contains(QLatin1String("D3D Window")))
            continue;
        m_hRenderHwnd = hChild;
        return;
    }
}

void WindowControl::findD3dHwnd()
{
    if (!m_hParentHwnd || !isChrome() || !m_bEmbed)
        return;
    NativeWindowSystem* d = desktop();
    for (NativeHandle hChild = d->relative(m_hParentHwnd, NativeWindowSystem::Relation::FirstChild); hChild;
         hChild = d->relative(hChild, NativeWindowSystem::Relation::NextSibling)) {
        const QString strClass = d->className(hChild).left(259);
        if (strClass.contains(QLatin1String("D3D Window")) || strClass.contains(QLatin1String("Software Window"))) {
            m_hD3DHwnd = hChild;
            qCDebug(lcWindow) << "findD3dHwnd" << hChild;
            // The compositor window would paint over its sibling, the plugin window.
            d->setStyle(hChild, d->style(hChild) | NativeWindowSystem::StyleClipSiblings);
            return;
        }
    }
}

// ---- placing --------------------------------------------------------------------

namespace {

// Chromium's device scale for a window whose client area is `client` device
// pixels and `outer` of Chromium's device-independent units. The outer size
// encloses the client area in whole units, so it is up to two units larger,
// and a pixel either way where the window manager placed the window on a
// half unit. The page's devicePixelRatio is the scale at a page zoom of
// 100 %, any scale; at other zooms the scale is taken as the simplest
// fraction that fits (the scales in use are: 1.25, 1.5, 1.75, 2, dpi/96).
// 0 when none fits.
float chromiumScale(const QSize& client, const QSize& outer, double dPixelRatio)
{
    if (outer.width() <= 2 || outer.height() <= 2 || client.isEmpty())
        return 0;
    const double dLow = std::max((client.width() - 1.0) / outer.width(), (client.height() - 1.0) / outer.height());
    const double dHigh =
        std::min((client.width() + 1.0) / (outer.width() - 2), (client.height() + 1.0) / (outer.height() - 2));
    if (dPixelRatio >= dLow && dPixelRatio <= dHigh)
        return float(dPixelRatio);
    for (int nBelow = 1; nBelow <= 128; ++nBelow) {
        const double dAbove = std::ceil(dLow * nBelow);
        if (dAbove / nBelow <= dHigh)
            return float(dAbove) / float(nBelow);
    }
    return 0;
}

// Where Chromium's viewport lies in its client area: it lays its window out
// from the top-left in whole device-independent units (its own frame as wide
// left, right and below; tab strip and toolbar above) and rounds each view's
// corner to device pixels on its own, as a float scale times whole units,
// halves away from zero; a view's size goes up to whole pixels. At scale 1.5
// a toolbar 143 units high starts the page at pixel 215, one below where the
// page's bottom edge and a border of 4 units (6 pixels) would put it.
bool chromiumViewport(const WindowControl::PageViewport& viewport, const QSize& client, QPoint* pPlace)
{
    const float fScale = chromiumScale(client, viewport.outerUnits, viewport.dPixelRatio);
    if (!(fScale >= 0.25f)) // none smaller in use
        return false;
    // The viewport in units: the most whose pixels, rounded up, are its size.
    const double dWidth = std::floor(viewport.rcPlace.width() / double(fScale) + 1e-4);
    const double dHeight = std::floor(viewport.rcPlace.height() / double(fScale) + 1e-4);
    if (dWidth > viewport.outerUnits.width() || dHeight > viewport.outerUnits.height())
        return false;
    const float fBorder = (viewport.outerUnits.width() - float(dWidth)) / 2.0f;
    const float fTop = viewport.outerUnits.height() - float(dHeight) - fBorder;
    if (fTop < 0)
        return false;
    *pPlace = QPoint(int(std::lround(fBorder * fScale)), int(std::lround(fTop * fScale)));
    return true;
}

} // namespace

QPoint WindowControl::viewportShift(const PageViewport& viewport) const
{
    // A page sees its own viewport's size exactly, but the browser window's
    // only in units of the browser's choosing: Firefox counts the window
    // manager's frame into its outer size, Chromium counts device-independent
    // pixels, and at a page zoom other than 100 % neither converts exactly.
    // The client area's size is known here to the pixel.
    const QRect& rcPage = viewport.rcPlace;
    QRect rcClient;
    if (rcPage.isEmpty() || !m_hParentHwnd || !desktop()->clientRect(m_hParentHwnd, &rcClient))
        return {};
    QPoint place;
    if (!viewport.outerUnits.isEmpty() && chromiumViewport(viewport, rcClient.size(), &place))
        return place - rcPage.topLeft();
    // Otherwise (Firefox) the viewport fills the bottom of the client area,
    // between equal borders the browser may draw left, right and below (an
    // odd pixel to the left).
    const int nSpare = rcClient.width() - rcPage.width();
    const int nTop = rcClient.height() - rcPage.height() - nSpare / 2;
    if (nSpare < 0 || nTop < 0)
        return {}; // not this window's viewport: the page's own reckoning stands
    return QPoint(nSpare - nSpare / 2 - rcPage.left(), nTop - rcPage.top());
}

void WindowControl::setWndGeometry(int x, int y, int nWidth, int nHeight, bool bResizeVideo)
{
    NativeWindowSystem* d = desktop();
    x = clampCoordinate(x);
    y = clampCoordinate(y);
    nWidth = clampSize(nWidth);
    nHeight = clampSize(nHeight);
    if (m_bFixedToParent)
        x = y = 0;

    QRect rcParent(0, 0, 0, 0);
    QRect rcParentClient(0, 0, 0, 0);
    QPoint ptClient(0, 0);
    d->windowRect(m_hParentHwnd, &rcParent);
    d->clientRect(m_hParentHwnd, &rcParentClient);
    d->clientToScreen(m_hParentHwnd, &ptClient);
    qCDebug(lcWindow) << "rcParent " << rcParent.top();
    qCDebug(lcWindow) << "rcParentClient " << rcParentClient.top();
    qCDebug(lcWindow) << "rcParent " << ptClient.y();

    if (!m_hRenderHwnd || !d->isWindow(m_hRenderHwnd)) {
        m_hRenderHwnd = 0;
        findRenderHwnd();
    }
    QRect rcRender(0, 0, 0, 0);
    if (m_hRenderHwnd)
        d->windowRect(m_hRenderHwnd, &rcRender);

    if (nWidth != m_rcWnd.width() || nHeight != m_rcWnd.height()) {
        // A new size refills the region: cut-outs do not survive a resize.
        QRegion current;
        if (d->windowRegion(m_hSelfHwnd, &current))
            d->setWindowRegion(m_hSelfHwnd, current.united(QRegion(0, 0, nWidth, nHeight)), true);
        qCDebug(lcWindow) << "repairPartWindow";
    }
    m_rcWnd = QRect(x, y, nWidth, nHeight);

    if (!m_bEmbed) {
        // A top-level window lives in screen coordinates.
        const QPoint origin = isChrome() ? ptClient : rcParent.topLeft();
        x += origin.x();
        y += origin.y();
    }
    // An embedded window is placed in the browser's client area; in Chrome the
    // page starts at the render window's corner.
    QRect rcTarget(x, y, nWidth, nHeight);
    if (isChrome() && m_hRenderHwnd)
        rcTarget.translate(rcRender.left() - ptClient.x(), rcRender.top() - ptClient.y());
    setGeometry(rcTarget);

    if (bResizeVideo && m_pComponents)
        m_pComponents->setVideoGeometry(0, 0, nWidth, nHeight);
    updateVideoGeometry();

    applyTaskbarRule(rcParent, m_hRenderHwnd ? &rcRender : nullptr);
}

void WindowControl::applyTaskbarRule(const QRect& rcParent, const QRect* pRender)
{
    NativeWindowSystem* d = desktop();
    const NativeWindowSystem::Monitor monitor = d->monitorFromWindow(m_hParentHwnd);
    // With a page-render window, a page that starts at the browser's top edge
    // while the browser spans its monitor is full screen. Without one (a
    // browser that draws everything in one window) a maximised browser at the
    // top of its monitor would look the same, so only a browser that covers
    // the whole monitor counts.
    const bool bFullScreen = monitor.valid
        && (pRender ? (rcParent.height() == monitor.rect.height() || rcParent.width() == monitor.rect.width())
                          && pRender->top() == rcParent.top()
                    : rcParent == monitor.rect);
    m_bBrowserFullScreen = bFullScreen;
    const NativeHandle hTray = monitor.primary ? m_hTrayWnd : m_hSecondaryTrayWnd;
    if (!hTray)
        return;
    const bool bTrayVisible = d->isWindowVisible(hTray);
    if (bFullScreen && bTrayVisible && isChrome()) {
        d->showWindow(hTray, NativeWindowSystem::Hide);
        if (monitor.primary)
            d->showWindow(d->findWindow(kStartButtonClass), NativeWindowSystem::Hide);
    } else if (!bFullScreen && !bTrayVisible) {
        d->showWindow(hTray, NativeWindowSystem::Show);
        if (monitor.primary)
            d->showWindow(d->findWindow(kStartButtonClass), NativeWindowSystem::Show);
    }
}

void WindowControl::updateVideoGeometry()
{
    if (m_bFixedToParent || !m_pComponents)
        return;
    // Covered strips are cut off the window; the video keeps its place on screen.
    const int nLeft = qMax(0, m_nCoverLeft);
    const int nTop = qMax(0, m_nCoverTop);
    const int nRight = qMax(0, m_nCoverRight);
    const int nBottom = qMax(0, m_nCoverBottom);
    m_pComponents->setVideoGeometry(-nLeft, -nTop, m_rcWnd.width() + nLeft + nRight,
                                    m_rcWnd.height() + nTop + nBottom);
}

void WindowControl::reshowOnTop()
{
    NativeWindowSystem* d = desktop();
    constexpr quint32 kKeep = NativeWindowSystem::NoActivate | NativeWindowSystem::NoMove | NativeWindowSystem::NoSize;
    d->setWindowPos(m_hSelfHwnd, NativeWindowSystem::InsertTop, 0, 0, 0, 0, NativeWindowSystem::HideWindowFlag | kKeep);
    d->setWindowPos(m_hSelfHwnd, NativeWindowSystem::InsertTop, 0, 0, 0, 0, NativeWindowSystem::ShowWindowFlag | kKeep);
}

void WindowControl::setWndZOrder(int nFlag)
{
    Q_UNUSED(nFlag);
}

// ---- following the browser ---------------------------------------------------------

void WindowControl::followParentWnd()
{
    if (!m_hParentHwnd || !isVisible())
        return;
    if (!m_bEmbed) {
        QRect rcParent(0, 0, 0, 0);
        desktop()->windowRect(m_hParentHwnd, &rcParent);
        if (rcParent.topLeft() == m_ptParentLast)
            return;
        m_ptParentLast = rcParent.topLeft();
    }
    setWndGeometry(m_rcWnd.left(), m_rcWnd.top(), m_rcWnd.width(), m_rcWnd.height(), false);
    if (!m_bEmbed)
        raiseWnd(true);
}

void WindowControl::checkBrowserMove()
{
    if (!m_bEmbed || !isVisible())
        return;
    NativeWindowSystem* d = desktop();
    QRect rcBrowser;
    if (!d->windowRect(m_hParentHwnd, &rcBrowser))
        return;
    const bool bMoved = rcBrowser.topLeft() != m_rcBrowser.topLeft();
    m_rcBrowser = rcBrowser;
    if (bMoved) {
        m_nSettleTicks = 0;
        m_bBrowserMoved = true;
        return;
    }
    if (!m_bBrowserMoved)
        return;
    if (m_nSettleTicks != 5) {
        ++m_nSettleTicks;
        return;
    }

    qCDebug(lcWindow) << "checkBrowserMove";
    QRect rcTarget = m_rcWnd;
    if (isChrome() && m_hRenderHwnd) {
        if (!d->isWindow(m_hRenderHwnd)) {
            m_hRenderHwnd = 0;
            findRenderHwnd();
        }
        QRect rcRender;
        // Without a render window the page starts at the client area, as in setWndGeometry.
        if (m_hRenderHwnd && d->windowRect(m_hRenderHwnd, &rcRender)) {
            QPoint ptClient(0, 0);
            d->clientToScreen(m_hParentHwnd, &ptClient);
            rcTarget.translate(rcRender.left() - ptClient.x(), rcRender.top() - ptClient.y());
        }
    }
    // Growing by a pixel and back makes the native window lay itself out again.
    setGeometry(rcTarget.adjusted(0, 0, 1, 1));
    setGeometry(rcTarget);
    m_bBrowserMoved = false;
}

// ---- stacking order --------------------------------------------------------------------

void WindowControl::updateWndZOrder()
{
    if (!isVisible())
        return;
    NativeWindowSystem* d = desktop();
    const NativeHandle hForeground = d->foregroundWindow();
    NativeHandle hAncestor = m_hParentHwnd;
    for (NativeHandle h = d->parent(hAncestor); h; h = d->parent(h))
        hAncestor = h;

    if (hForeground == m_hParentHwnd || hForeground == m_hSelfHwnd || hForeground == hAncestor) {
        if (!m_bEmbed)
            raiseWnd(false);
        return;
    }
    if (m_bEmbed)
        return;
    qCDebug(lcWindow) << "m_bEmbed false";
    if (setBrowserPrev()) {
        if (hForeground)
            d->setForegroundWindow(hForeground);
        else
            qCDebug(lcWindow) << "GetForegroundWindow=NULL";
    }
}

void WindowControl::raiseWnd(bool bForce)
{
    if (m_bOnTop && !bForce)
        return;
    NativeWindowSystem* d = desktop();
    d->setWindowPos(m_hSelfHwnd, NativeWindowSystem::InsertNoTopMost, 0, 0, 0, 0, kNoSizeMoveActivate);
    if (m_bBrowserFullScreen) {
        d->setWindowPos(m_hSelfHwnd, NativeWindowSystem::InsertTopMost, 0, 0, 0, 0, kNoSizeMoveActivate);
        m_bOnTop = true;
    } else if (m_bEmbed) {
        d->setWindowPos(m_hSelfHwnd, m_hTrayWnd, 0, 0, 0, 0, NativeWindowSystem::NoSize | NativeWindowSystem::NoMove);
        m_bOnTop = false;
    } else {
        setBrowserPrev();
        m_bOnTop = false;
    }
}

bool WindowControl::setBrowserPrev()
{
    NativeWindowSystem* d = desktop();
    // Without a browser window there is nothing to stay above.
    if (!m_hParentHwnd || !d->isWindow(m_hParentHwnd))
        return false;
    const NativeHandle hAbove = d->relative(m_hParentHwnd, NativeWindowSystem::Relation::PreviousInZOrder);
    if (hAbove == m_hSelfHwnd)
        return false;
    qCDebug(lcWindow) << "Set Browser Prev";
    d->setWindowPos(m_hSelfHwnd, NativeWindowSystem::InsertNoTopMost, 0, 0, 0, 0, kNoSizeMoveActivate);
    d->setWindowPos(m_hSelfHwnd, hAbove, 0, 0, 0, 0, kNoSizeMoveActivate);
    m_bOnTop = false;
    return true;
}

void WindowControl::activateBrowser()
{
    if (!m_bEmbed)
        return;
    qCDebug(lcWindow).noquote() << LogText::safe(m_strUuid) << "Browser Activate";
    desktop()->setWindowPos(m_hParentHwnd, NativeWindowSystem::InsertNoTopMost, 0, 0, 0, 0, kNoSizeMoveActivate);
}

void WindowControl::updateParentWnd()
{
    NativeWindowSystem* d = desktop();
    const NativeHandle hOld = m_hParentHwnd;
    m_hParentHwnd = d->foregroundWindow();
    qCDebug(lcWindow) << "updateParentWnd hParentWnd = " << m_hParentHwnd;
    if (m_hParentHwnd == hOld) {
        m_bParentChange = false;
    } else {
        m_bParentChange = true;
        if (m_bEmbed) {
            d->setParent(m_hSelfHwnd, m_hParentHwnd);
            if (m_bHiddenByDestroy) {
                m_bHiddenByDestroy = false;
                show();
            }
            findD3dHwnd();
        }
    }
    qCDebug(lcWindow) << "updateParentWnd m_bParentChange = " << m_bParentChange;
}

// ---- partial covering ------------------------------------------------------------------

void WindowControl::setWndCover(const QString& strDirection, int nValue)
{
    if (m_bFixedToParent)
        return;
    // Each side: its margin, and how a change of it moves and sizes the window.
    struct CoverSide {
        const char* name;
        int WindowControl::*margin;
        int moveX, moveY, growWidth, growHeight;
    };
    static const CoverSide kSides[] = {
        {"left", &WindowControl::m_nCoverLeft, 1, 0, 1, 0},
        {"right", &WindowControl::m_nCoverRight, 0, 0, 1, 0},
        {"top", &WindowControl::m_nCoverTop, 0, 1, 0, 1},
        {"bottom", &WindowControl::m_nCoverBottom, 0, 0, 0, 1},
    };
    nValue = clampCoordinate(nValue);
    int x = m_rcWnd.x();
    int y = m_rcWnd.y();
    int nWidth = m_rcWnd.width();
    int nHeight = m_rcWnd.height();
    for (const CoverSide& side : kSides) {
        if (strDirection != QLatin1String(side.name))
            continue;
        const int nOld = this->*side.margin;
        this->*side.margin = nValue;
        x += side.moveX * (nValue - nOld);
        y += side.moveY * (nValue - nOld);
        nWidth += side.growWidth * (nOld - nValue);
        nHeight += side.growHeight * (nOld - nValue);
        break;
    }
    setWndGeometry(x, y, nWidth, nHeight, true);
}

QRegion WindowControl::partShape(int x, int y, int nWidth, int nHeight, int nRound, const QRect& rcBounds)
{
    x = qBound(0, x, kMaxExtent);
    y = qBound(0, y, kMaxExtent);
    nWidth = clampSize(nWidth);
    nHeight = clampSize(nHeight);
    nRound = qBound(0, nRound, kMaxExtent);
    if (nWidth == 0 || nHeight == 0)
        return QRegion();
    if (nRound == 0)
        return QRegion(x, y, nWidth, nHeight);
    // Only the part near the window matters. A side further out than two
    // corner radii is brought in to that distance: its corners stay outside
    // the window, the other corners keep their size, and the outline to
    // trace stays small whatever the page sent.
    const int nRadius = qMin(nRound, qMin(nWidth, nHeight)) / 2;
    const int nMargin = 2 * nRadius;
    const QRect rcShape =
        QRect(x, y, nWidth, nHeight).intersected(rcBounds.adjusted(-nMargin, -nMargin, nMargin, nMargin));
    if (rcShape.isEmpty())
        return QRegion();
    QPainterPath path;
    path.addRoundedRect(QRectF(rcShape), nRadius, nRadius);
    return QRegion(path.toFillPolygon().toPolygon(), Qt::WindingFill);
}

QRect WindowControl::regionBounds(const QRegion& current) const
{
    return current.boundingRect().united(QRect(0, 0, m_rcWnd.width(), m_rcWnd.height())).united(rect());
}

void WindowControl::cuttingPartWindow(int x, int y, int nWidth, int nHeight, int nRound)
{
    NativeWindowSystem* d = desktop();
    QRegion current;
    if (!d->windowRegion(m_hSelfHwnd, &current))
        current = QRegion(0, 0, m_rcWnd.width(), m_rcWnd.height());
    const QRegion shape = partShape(x, y, nWidth, nHeight, nRound, regionBounds(current));
    d->setWindowRegion(m_hSelfHwnd, current.subtracted(shape), true);
    qCDebug(lcWindow) << "cuttingPartWindow";
}

void WindowControl::repairPartWindow(int x, int y, int nWidth, int nHeight, int nRound)
{
    NativeWindowSystem* d = desktop();
    QRegion current;
    // A window without a region is whole already.
    if (d->windowRegion(m_hSelfHwnd, &current)) {
        const QRegion shape = partShape(x, y, nWidth, nHeight, nRound, regionBounds(current));
        d->setWindowRegion(m_hSelfHwnd, current.united(shape), true);
    }
    qCDebug(lcWindow) << "repairPartWindow";
}

// ---- player -------------------------------------------------------------------------------

QString WindowControl::setFullScreen(const QJsonObject& request)
{
    if (!m_pComponents)
        return QString();
    if (m_bEmbed) {
        // The player's full screen must not be clipped by the browser window.
        NativeWindowSystem* d = desktop();
        d->setParent(m_hSelfHwnd, 0);
        d->setWindowPos(m_hSelfHwnd, NativeWindowSystem::InsertTopMost, 0, 0, 0, 0, NativeWindowSystem::ShowWindowFlag);
    }
    return m_pComponents->fullScreen(request);
}

void WindowControl::onQuitedFullScreen()
{
    qCDebug(lcWindow) << "Quited FullScreen";
    if (m_bEmbed) {
        desktop()->setParent(m_hSelfHwnd, m_hParentHwnd);
        // Full screen left the window as a topmost 0 x 0 window at (0, 0):
        // put it back where the page had it.
        setWndGeometry(m_rcWnd.left(), m_rcWnd.top(), m_rcWnd.width(), m_rcWnd.height(), true);
    } else {
        raiseWnd(true);
    }
}

void WindowControl::selectPlayWindow(const QJsonObject& request)
{
    if (m_pComponents)
        m_pComponents->selectPlayWindow(request);
}

void WindowControl::stopPlayback(bool bDestroyedWnd)
{
    if (m_pComponents) {
        m_pComponents->stopRealPlayAll();
        if (bDestroyedWnd)
            m_pComponents->destroyedWnd();
    }
    const QJsonDocument args(QJsonObject{{QStringLiteral("uuid"), m_strUuid}});
    if (m_pComponents) {
        VideoReply::release(VC_StopAudioPlay(&args));
        VideoReply::release(VC_StopAlarmChan(&args));
    }
    VideoReply::release(VC_StopVoiceTalk(&args));
}

QString WindowControl::withDialogInFront(const QJsonObject& request,
                                         QJsonDocument* (*libraryCall)(const QJsonDocument*))
{
    QJsonDocument* result = nullptr;
    {
        // A window of ours right behind the taskbar, so that the library's
        // dialog, owned by the active window of this process, opens in front.
        WindowControl temporary;
        NativeWindowSystem* d = desktop();
        constexpr quint32 kKeep = NativeWindowSystem::NoMove | NativeWindowSystem::NoSize;
        d->setWindowPos(temporary.m_hSelfHwnd, NativeWindowSystem::InsertNoTopMost, 0, 0, 0, 0, kKeep);
        d->setWindowPos(temporary.m_hSelfHwnd, temporary.m_hTrayWnd, 0, 0, 0, 0, kKeep);
        const QJsonDocument args(request);
        result = libraryCall(&args);
    }
    return VideoReply::build(request, result);
}

namespace {

// Commands whose forwarding is logged under the window's name.
bool logsItsName(const char* name)
{
    static const QSet<QByteArray> logged{"audioPlay",        "getEngineSupport", "getLocalConfig", "startAlarmChan",
                                         "startAudioRecord", "stopAudioPlay",    "stopAudioSave"};
    return logged.contains(QByteArray(name));
}

} // namespace

QString WindowControl::videoCommand(const VideoCommand& command, const QJsonObject& request)
{
    if (logsItsName(command.name))
        qCDebug(lcWindow).noquote() << QStringLiteral("WindowControl::") + QLatin1String(command.name);
    // The page shows its own videos full screen (the Fullscreen API).
    if (command.special == VideoCommand::Special::FullScreen && !m_bPageRendered)
        return setFullScreen(request);
    if (command.special == VideoCommand::Special::FullScreen)
        return VideoReply::build(request, nullptr);
    if (m_pComponents)
        return m_pComponents->videoCommand(command, request);
    if (command.scope == VideoCommand::Scope::WindowNoPlayer) {
        const QJsonDocument args(request);
        return VideoReply::build(request, command.call.invoke(nullptr, &args));
    }
    return QString();
}

QString WindowControl::libraryCommand(const VideoCommand& command, const QJsonObject& request)
{
    if (logsItsName(command.name))
        qCDebug(lcWindow).noquote() << QStringLiteral("WindowControl::") + QLatin1String(command.name);
    switch (command.special) {
    case VideoCommand::Special::BrowseFilePath:
        return openFileBrowser(request);
    case VideoCommand::Special::BrowseFilePathV2:
        return changeSaveFilePath(request);
    default:
        break;
    }
    const QJsonDocument args(request);
    return VideoReply::build(request, command.call.invoke(nullptr, &args));
}

QString WindowControl::openFileBrowser(const QJsonObject& request)
{
    return withDialogInFront(request, &VC_OpenFileBrowser);
}

QString WindowControl::changeSaveFilePath(const QJsonObject& request)
{
    return withDialogInFront(request, &VC_ChangeSaveFilePath2);
}

// ---- events ---------------------------------------------------------------------------------

bool WindowControl::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this) {
        if (event->type() == QEvent::WindowActivate)
            qCDebug(lcWindow) << "WindowActivate";
        else if (event->type() == QEvent::WindowDeactivate)
            qCDebug(lcWindow) << "WindowDeactivate";
        return false;
    }
    qCDebug(lcWindow) << "QWidget::eventFilter";
    return QWidget::eventFilter(watched, event);
}

bool WindowControl::nativeEvent(const QByteArray& eventType, void* message, long* result)
{
    if (eventType == NativeMessage::eventType() && message) {
        const auto* nativeMessage = static_cast<const NativeMessage*>(message);
        if (nativeMessage->message == NativeMessage::Destroy && m_bEmbed) {
            // The window we live in goes away: leave it and wait, hidden, for
            // updateParentWnd to give us a new one.
            desktop()->setParent(m_hSelfHwnd, 0);
            if (isVisible()) {
                m_bHiddenByDestroy = true;
                hide();
            }
            if (result)
                *result = 0;
            return true;
        }
    }
    return QWidget::nativeEvent(eventType, message, result);
}
