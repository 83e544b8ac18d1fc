#include "WindowControlManager.h"

#include "Envelope.h"
#include "LogCategories.h"
#include "VideoCommand.h"
#include "WindowControl.h"

#include <QTimerEvent>

#include <cmath>

namespace {

const QString kVersion = QStringLiteral("1.0.0.114");

struct PageRect {
    int left = 0, top = 0, width = 0, height = 0;
};

// "rect" with "left", "top", "width", "height"; anything missing reads as 0.
PageRect readRect(const QJsonObject& request)
{
    const QJsonObject rect = request.value(QStringLiteral("rect")).toObject();
    PageRect r;
    r.left = Envelope::readInt(rect, QStringLiteral("left"));
    r.top = Envelope::readInt(rect, QStringLiteral("top"));
    r.width = Envelope::readInt(rect, QStringLiteral("width"));
    r.height = Envelope::readInt(rect, QStringLiteral("height"));
    return r;
}

// "viewport": where the page took its viewport to lie in the browser window
// for its "rect", with the viewport's exact size, and from Chromium
// "outerWidth", "outerHeight" (device-independent) and "devicePixelRatio";
// empty when not sent.
WindowControl::PageViewport readViewport(const QJsonObject& request)
{
    const QJsonObject viewport = request.value(QStringLiteral("viewport")).toObject();
    const auto read = [&viewport](const char* key) { return Envelope::readInt(viewport, QLatin1String(key)); };
    WindowControl::PageViewport v;
    v.rcPlace = QRect(read("left"), read("top"), read("width"), read("height"));
    v.outerUnits = QSize(read("outerWidth"), read("outerHeight"));
    const double dRatio = viewport.value(QStringLiteral("devicePixelRatio")).toDouble();
    v.dPixelRatio = std::isfinite(dRatio) && dRatio > 0 && dRatio < 64 ? dRatio : 0;
    return v;
}

// Where a player's pictures go: a plugin window, the page, or the page only
// where no plugin window can be laid over the browser.
enum class Render { Native, Page, Auto };

// "native" when absent; false for anything that is not one of the three.
bool readRender(const QJsonValue& value, Render* render)
{
    static const struct {
        const char* name;
        Render render;
    } kRenders[] = {{"native", Render::Native}, {"page", Render::Page}, {"auto", Render::Auto}};
    if (value.isUndefined()) {
        *render = Render::Native;
        return true;
    }
    for (const auto& row : kRenders)
        if (value == QJsonValue(QLatin1String(row.name))) {
            *render = row.render;
            return true;
        }
    return false;
}

QJsonObject failure(int nErrorCode)
{
    return QJsonObject{{QStringLiteral("errorModule"), 5}, {QStringLiteral("errorCode"), nErrorCode}};
}

} // namespace

WindowControlManager::WindowControlManager()
{
    NativeWindowSystem::setChangeHandler([this] { onDesktopChanged(); });
}

WindowControlManager::~WindowControlManager()
{
    NativeWindowSystem::setChangeHandler({});
    for (WindowControl* pWindow : registeredWindows())
        delete pWindow;
    m_mapWindows.clear();
    for (const QPointer<WindowControl>& pWindow : qAsConst(m_mapReplaced))
        delete pWindow.data();
    m_mapReplaced.clear();
    if (m_nFollowTimerId)
        killTimer(m_nFollowTimerId);
    if (m_nZOrderTimerId)
        killTimer(m_nZOrderTimerId);
}

WindowControl* WindowControlManager::findWindow(const QString& strUUID) const
{
    return m_mapWindows.value(strUUID);
}

void WindowControlManager::addWindow(const QString& strUUID, WindowControl* pWindow)
{
    // A window registered over another one of the same page (createWnd
    // releases the page's window first, so only a caller of its own does
    // this) stays open, unreachable by commands, until the page goes.
    WindowControl* pReplaced = findWindow(strUUID);
    if (pReplaced && pReplaced != pWindow)
        m_mapReplaced.insert(strUUID, pReplaced);
    m_mapWindows.insert(strUUID, pWindow);
    updateTimers();
}

void WindowControlManager::removeWindow(const QString& strUUID)
{
    m_mapWindows.remove(strUUID);
    updateTimers();
}

void WindowControlManager::updateTimers()
{
    // Page-rendered windows follow nothing: only native ones need the passes.
    const QList<WindowControl*> windows = nativeWindows();
    NativeWindowSystem* d = NativeWindowSystem::instance();
    const bool bReported = d->reportsChanges();
    QVector<NativeHandle> browsers;
    bool bSettling = false;
    for (const WindowControl* pWindow : windows) {
        if (pWindow->parentWnd() && !browsers.contains(pWindow->parentWnd()))
            browsers.append(pWindow->parentWnd());
        bSettling = bSettling || pWindow->isSettling();
    }
    // Reported changes stand for the follow timer, and for the stacking
    // timer except while a window settles: settling counts quiet ticks.
    const bool bFollow = !windows.isEmpty() && !bReported;
    const bool bZOrder = !windows.isEmpty() && (!bReported || bSettling);
    if (bFollow && !m_nFollowTimerId) {
        m_nFollowTimerId = startTimer(15, Qt::CoarseTimer);
    } else if (!bFollow && m_nFollowTimerId) {
        killTimer(m_nFollowTimerId);
        m_nFollowTimerId = 0;
    }
    if (bZOrder && !m_nZOrderTimerId) {
        m_nZOrderTimerId = startTimer(100, Qt::CoarseTimer);
    } else if (!bZOrder && m_nZOrderTimerId) {
        killTimer(m_nZOrderTimerId);
        m_nZOrderTimerId = 0;
    }
    if (bReported)
        d->watchWindows(browsers);
}

void WindowControlManager::onDesktopChanged()
{
    if (!nativeWindows().isEmpty()) {
        followParentWnds();
        handleUpdateWndZOrder();
    }
    updateTimers();
}

QList<WindowControl*> WindowControlManager::registeredWindows() const
{
    QList<WindowControl*> windows;
    for (const QPointer<WindowControl>& pWindow : m_mapWindows)
        if (pWindow)
            windows.append(pWindow);
    return windows;
}

QString WindowControlManager::runCommand(const QString& strRequest, Lookup lookup, Operation operation)
{
    QJsonObject request;
    Envelope::parse(strRequest, &request);
    const QString strUUID = Envelope::readString(request, QStringLiteral("uuid"));
    QJsonObject reply{
        {QStringLiteral("sequence"), Envelope::readString(request, QStringLiteral("sequence"))},
        {QStringLiteral("uuid"), strUUID},
        {QStringLiteral("errorModule"), 0},
        {QStringLiteral("errorCode"), 0},
    };
    WindowControl* pWindow = nullptr;
    const bool bRun = lookup == Lookup::None
        || ((pWindow = findWindow(strUUID)) != nullptr
            && !(lookup == Lookup::NativeWindow && pWindow->isPageRendered()));
    if (bRun) {
        const QJsonObject result = (this->*operation)(request, pWindow);
        for (auto it = result.begin(); it != result.end(); ++it)
            reply.insert(it.key(), it.value());
        // The command may have given a window another browser window to watch.
        updateTimers();
    }
    return Envelope::compact(reply);
}

namespace {

// Why a plugin window cannot be laid over the page's browser window.
QString nativeFailureMessage(int nResult)
{
    if (nResult == WindowControl::InitNoNative)
        return QStringLiteral("no plugin window can be laid over the browser here: the service has no X display "
                              "(a Wayland session or no display); use \"render\": \"page\" or \"auto\"");
    if (nResult == WindowControl::InitNoBrowser)
        return QStringLiteral("the browser window was not found among the X windows by the page's title (a "
                              "browser running as a Wayland client has none); use \"render\": \"page\" or \"auto\"");
    return QString();
}

} // namespace

// Whether the page's browser window can be found: a window given by the
// page, or a top-level window whose title holds the page's uuid.
bool WindowControlManager::browserWindowFound(const QString& strUUID, const QString& strClassName,
                                              const QString& strParentWnd)
{
    NativeWindowSystem* d = NativeWindowSystem::instance();
    if (!d->hostsBrowserWindows())
        return false;
    if (!strParentWnd.isEmpty())
        return d->isWindow(NativeHandle(strParentWnd.toULongLong()));
    bool bFound = false;
    d->enumWindows([&](NativeHandle hWnd) {
        bFound = WindowControl::matchParentWnd(hWnd, strUUID, strClassName) != 0;
        return !bFound;
    });
    return bFound;
}

QJsonObject WindowControlManager::createWnd(const QJsonObject& request, WindowControl*)
{
    const QString strUUID = Envelope::readString(request, QStringLiteral("uuid"));
    const PageRect rect = readRect(request);
    const QString strClassName = Envelope::readString(request, QStringLiteral("className"));
    const QString strParentWnd = Envelope::readString(request, QStringLiteral("parentWnd"));

    // "native" by default: pages written before page rendering see no change.
    Render render = Render::Native;
    const QJsonValue delivery = request.value(QStringLiteral("delivery"));
    if (!readRender(request.value(QStringLiteral("render")), &render)
        || !(delivery.isUndefined() || delivery == QJsonValue(QStringLiteral("webrtc"))
             || delivery == QJsonValue(QStringLiteral("mse")))) {
        QJsonObject reply = failure(WindowControl::InitBadRender);
        reply.insert(QStringLiteral("message"),
                     QStringLiteral("\"render\" is \"native\", \"page\" or \"auto\"; \"delivery\" is \"webrtc\" or \"mse\""));
        return reply;
    }
    bool bPage = render == Render::Page;
    if (render == Render::Auto)
        bPage = !browserWindowFound(strUUID, strClassName, strParentWnd);
    else if (render == Render::Native && !NativeWindowSystem::instance()->hostsBrowserWindows()) {
        QJsonObject reply = failure(WindowControl::InitNoNative);
        reply.insert(QStringLiteral("message"), nativeFailureMessage(WindowControl::InitNoNative));
        return reply;
    }

    // A page that creates its window again (reloaded, or making its player
    // anew) gets a new one: the one it had is released as "destroyWnd"
    // releases it (streams, deliveries, sound and talk end), since nothing
    // could reach it any more.
    releaseWindow(strUUID, true);

    auto* pWindow = new WindowControl();
    const QJsonObject colors = request.value(QStringLiteral("pluginColor")).toObject();
    const auto color = [&colors](const char* key, const char* fallback) {
        const QString value = Envelope::readString(colors, QLatin1String(key));
        return value.isEmpty() ? QLatin1String(fallback) : value;
    };
    pWindow->setWndColor(color("backgroundColor", "343434"), color("subBackgroundColor", "343434"),
                         color("borderColor", "171C20"), color("selectBorderColor", "FFCC00"));

    const bool bEmbed = Envelope::readBool(request, QStringLiteral("embed"), true, false);
    const bool bClientUsed = Envelope::readBool(request, QStringLiteral("bClientUsed"), false, false);
    // The page's choices for its deliveries go to the library as they came; it checks them.
    QJsonObject choices;
    for (const QString& key : {QStringLiteral("delivery"), QStringLiteral("codecs")})
        if (request.contains(key))
            choices.insert(key, request.value(key));
    const int nResult = bPage ? pWindow->initPageWindow(strUUID, choices)
                              : pWindow->initWindow(strUUID, strClassName, bEmbed, strParentWnd, bClientUsed);
    if (nResult == WindowControl::InitNoPlayer) {
        pWindow->deleteLater();
        return failure(nResult);
    }

    connect(pWindow, &WindowControl::sigWindowSelected, this, &WindowControlManager::sigWindowSelected);
    connect(pWindow, &WindowControl::sigDrawEnd, this, &WindowControlManager::sigDrawEnd);
    connect(pWindow, &WindowControl::sigNetStreamEvent, this, &WindowControlManager::sigNetStreamEvent);
    connect(pWindow, &WindowControl::sigFisheyePTZEvent, this, &WindowControlManager::sigFisheyePTZEvent);
    connect(pWindow, &WindowControl::sigMouseEvent, this, &WindowControlManager::sigMouseEvent);
    connect(pWindow, &WindowControl::sigFullScreenChange, this, &WindowControlManager::sigFullScreenChange);
    connect(pWindow, &WindowControl::sigVoiceInfo, this, &WindowControlManager::sigVoiceInfo);
    connect(pWindow, &WindowControl::sigAudioInfoEvent, this, &WindowControlManager::sigAudioInfoEvent);
    connect(pWindow, &WindowControl::sigUploadAlarmInfo, this, &WindowControlManager::sigUploadAlarmInfo);
    connect(pWindow, &WindowControl::sigPageEvent, this, &WindowControlManager::sigPageEvent);

    const QJsonObject rendered{{QStringLiteral("render"), bPage ? QStringLiteral("page") : QStringLiteral("native")}};
    if (bPage) {
        addWindow(strUUID, pWindow);
        return rendered;
    }
    // In a page-given parent window the window sits at its corner, unless the
    // page asked for its rectangle to apply.
    const bool bPageOrigin = bClientUsed || strParentWnd.isEmpty();
    const QPoint shift = pWindow->viewportShift(readViewport(request));
    pWindow->setWndGeometry(bPageOrigin ? rect.left + shift.x() : 0, bPageOrigin ? rect.top + shift.y() : 0, rect.width,
                            rect.height, true);
    if (nResult == WindowControl::InitOk) {
        pWindow->show();
        qCDebug(lcWindow) << "createWnd and show";
    }
    addWindow(strUUID, pWindow);
    if (nResult == WindowControl::InitOk)
        return rendered;
    QJsonObject reply = failure(nResult);
    reply.insert(QStringLiteral("render"), QStringLiteral("native"));
    reply.insert(QStringLiteral("message"), nativeFailureMessage(nResult));
    return reply;
}

QJsonObject WindowControlManager::showWnd(const QJsonObject&, WindowControl* pWindow)
{
    if (pWindow->isFullScreen())
        return {};
    if (!pWindow->parentWnd())
        pWindow->findParentWnd(QString(), QString());
    pWindow->show();
    if (pWindow->isEmbed())
        pWindow->activateBrowser();
    else
        pWindow->raiseWnd(true);
    const QRect rc = pWindow->wndRect();
    pWindow->setWndGeometry(rc.left(), rc.top(), rc.width(), rc.height(), true);
    return {};
}

QJsonObject WindowControlManager::hideWnd(const QJsonObject&, WindowControl* pWindow)
{
    if (!pWindow->isFullScreen())
        pWindow->hide();
    return {};
}

QJsonObject WindowControlManager::destroyWnd(const QJsonObject& request, WindowControl*)
{
    releaseWindow(Envelope::readString(request, QStringLiteral("uuid")), true);
    return {};
}

QJsonObject WindowControlManager::setWndGeometry(const QJsonObject& request, WindowControl* pWindow)
{
    const PageRect rect = readRect(request);
    const QPoint shift = pWindow->viewportShift(readViewport(request));
    pWindow->setWndGeometry(rect.left + shift.x(), rect.top + shift.y(), rect.width, rect.height, true);
    if (pWindow->isVisible())
        pWindow->reshowOnTop();
    return {};
}

QJsonObject WindowControlManager::setWndZOrder(const QJsonObject& request, WindowControl* pWindow)
{
    pWindow->setWndZOrder(Envelope::readInt(request, QStringLiteral("flag")));
    return {};
}

QJsonObject WindowControlManager::setWndCover(const QJsonObject& request, WindowControl* pWindow)
{
    pWindow->setWndCover(Envelope::readString(request, QStringLiteral("position")),
                         Envelope::readInt(request, QStringLiteral("size")));
    return {};
}

QJsonObject WindowControlManager::updateParentWnd(const QJsonObject&, WindowControl* pWindow)
{
    pWindow->updateParentWnd();
    return {};
}

QJsonObject WindowControlManager::getLocalServiceVersion(const QJsonObject&, WindowControl*)
{
    return QJsonObject{{QStringLiteral("localServiceVersion"), kVersion}};
}

QJsonObject WindowControlManager::cuttingPartWindow(const QJsonObject& request, WindowControl* pWindow)
{
    const PageRect rect = readRect(request);
    pWindow->cuttingPartWindow(rect.left, rect.top, rect.width, rect.height,
                               Envelope::readInt(request, QStringLiteral("round")));
    return {};
}

QJsonObject WindowControlManager::repairPartWindow(const QJsonObject& request, WindowControl* pWindow)
{
    const PageRect rect = readRect(request);
    pWindow->repairPartWindow(rect.left, rect.top, rect.width, rect.height,
                              Envelope::readInt(request, QStringLiteral("round")));
    return {};
}

QJsonObject WindowControlManager::setWindowSelected(const QJsonObject& request, WindowControl* pWindow)
{
    pWindow->selectPlayWindow(request);
    return {};
}

void WindowControlManager::closePageWindow(const QString& strUUID)
{
    releaseWindow(strUUID, false);
    for (const QPointer<WindowControl>& pWindow : m_mapReplaced.values(strUUID)) {
        if (!pWindow)
            continue;
        pWindow->stopPlayback(false);
        pWindow->close();
        pWindow->deleteLater();
    }
    m_mapReplaced.remove(strUUID);
}

void WindowControlManager::releaseWindow(const QString& strUUID, bool bDestroyedWnd)
{
    WindowControl* pWindow = findWindow(strUUID);
    if (!pWindow)
        return;
    pWindow->stopPlayback(bDestroyedWnd);
    pWindow->close();
    pWindow->deleteLater();
    removeWindow(strUUID);
}

QList<WindowControl*> WindowControlManager::nativeWindows() const
{
    QList<WindowControl*> windows = registeredWindows();
    windows.erase(std::remove_if(windows.begin(), windows.end(),
                                 [](const WindowControl* pWindow) { return pWindow->isPageRendered(); }),
                  windows.end());
    return windows;
}

void WindowControlManager::followParentWnds()
{
    for (WindowControl* pWindow : nativeWindows())
        if (!pWindow->isEmbed())
            pWindow->followParentWnd();
}

void WindowControlManager::handleUpdateWndZOrder()
{
    for (WindowControl* pWindow : nativeWindows()) {
        qCDebug(lcWindow) << "-----------------------:" << "handleUpdateWndZOrder";
        pWindow->updateWndZOrder();
        pWindow->checkBrowserMove();
    }
}

void WindowControlManager::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_nFollowTimerId)
        followParentWnds();
    else if (event->timerId() == m_nZOrderTimerId)
        handleUpdateWndZOrder();
    else
        QObject::timerEvent(event);
    // A window deleted behind the registry's back may have been the last one.
    updateTimers();
}

QString WindowControlManager::videoCommand(const VideoCommand& command, const QString& strRequest)
{
    QJsonObject request;
    if (!Envelope::parse(strRequest, &request))
        return QString();
    if (command.scope == VideoCommand::Scope::WindowFree)
        return WindowControl::libraryCommand(command, request);
    WindowControl* pWindow = findWindow(Envelope::readString(request, QStringLiteral("uuid")));
    return pWindow ? pWindow->videoCommand(command, request) : QString();
}
