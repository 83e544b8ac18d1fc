#include "WindowBench.h"

#include "MainWindow.h"
#include "MessageDispatch.h"
#include "SimulatedDesktop.h"
#include "VcFake.h"
#include "WebClientComponents.h"
#include "WindowControl.h"
#include "WindowControlManager.h"

#include <QApplication>
#include <QEvent>
#include <QJsonDocument>
#include <QObject>
#include <QTimerEvent>

const QMargins WindowBench::kBrowserFrame(8, 31, 8, 8);
const QPoint WindowBench::kRenderOffset(0, 60);
const QRect WindowBench::kPrimary(0, 0, 1920, 1080);
const QRect WindowBench::kSecondary(1920, 0, 1920, 1080);

WindowBench::WindowBench()
{
    auto desktop = std::make_unique<SimulatedDesktop>();
    desktop->addMonitor(kPrimary, true);
    desktop->addMonitor(kSecondary, false);
    desktop->addTaskbars();
    m_pDesktop = desktop.get();
    NativeWindowSystem::install(std::move(desktop));
    VcFake::reset();
    m_pDispatch = new MessageDispatch();
    QObject::connect(m_pDispatch, &MessageDispatch::messageResponse,
                     [this](const QString& strUUID, const QString& text) { m_emitted.append({strUUID, text}); });
}

WindowBench::~WindowBench()
{
    delete m_pDispatch;
    WindowControlManager::destroyInstance();
    // Windows a test made unreachable (a uuid registered twice) are still open.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<WindowControl*>(widget))
            delete widget;
    flushDeletions();
    NativeWindowSystem::install(nullptr);
}

NativeHandle WindowBench::addBrowser(const QString& strTitle, const QString& strClass, const QRect& rect,
                                     bool bChromeChildren)
{
    const NativeHandle hBrowser = m_pDesktop->createWindow(strTitle, strClass, rect, 0, kBrowserFrame);
    if (bChromeChildren) {
        const QSize client = rect.size().shrunkBy(kBrowserFrame);
        m_pDesktop->createWindow(QString(), QStringLiteral("Intermediate D3D Window"), QRect(QPoint(0, 0), client),
                                 hBrowser);
        m_pDesktop->createWindow(QString(), QStringLiteral("Chrome_RenderWidgetHostHWND"),
                                 QRect(kRenderOffset, client - QSize(0, kRenderOffset.y())), hBrowser);
    }
    return hBrowser;
}

NativeHandle WindowBench::renderWindowOf(NativeHandle hBrowser) const
{
    for (NativeHandle h : m_pDesktop->children(hBrowser))
        if (m_pDesktop->className(h) == QLatin1String("Chrome_RenderWidgetHostHWND"))
            return h;
    return 0;
}

NativeHandle WindowBench::compositorWindowOf(NativeHandle hBrowser) const
{
    for (NativeHandle h : m_pDesktop->children(hBrowser))
        if (m_pDesktop->className(h).contains(QLatin1String("D3D Window")))
            return h;
    return 0;
}

QList<QPair<QString, QString>> WindowBench::send(const QString& strText)
{
    const int nBefore = m_emitted.size();
    m_pDispatch->dispatchMessage(strText);
    return m_emitted.mid(nBefore);
}

QJsonObject WindowBench::command(const QString& strCommand, const QString& strUUID, const QJsonObject& args)
{
    QJsonObject request = args;
    request.insert(QStringLiteral("cmd"), QStringLiteral("window.") + strCommand);
    request.insert(QStringLiteral("sequence"), QString::number(++m_nSequence));
    request.insert(QStringLiteral("uuid"), strUUID);
    const auto out = send(QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)));
    for (const auto& item : out) {
        const QJsonObject reply = QJsonDocument::fromJson(item.second.toUtf8()).object();
        if (!reply.contains(QStringLiteral("cmd")))
            return reply;
    }
    return QJsonObject();
}

void WindowBench::closePage(const QString& strUUID)
{
    m_pDispatch->closePageWindow(strUUID);
}

WindowControl* WindowBench::window(const QString& strUUID) const
{
    return WindowControlManager::instance()->findWindow(strUUID);
}

NEVER_USE_ME::MainWindow* WindowBench::player(const QString& strUUID) const
{
    WindowControl* w = window(strUUID);
    return w && w->components() ? w->components()->videoWidget() : nullptr;
}

QRect WindowBench::localRect(const QString& strUUID) const
{
    WindowControl* w = window(strUUID);
    return w ? w->geometry() : QRect();
}

QRect WindowBench::screenRect(const QString& strUUID) const
{
    QRect rect;
    if (WindowControl* w = window(strUUID))
        m_pDesktop->windowRect(w->nativeHandle(), &rect);
    return rect;
}

void WindowBench::followTick()
{
    WindowControlManager* manager = WindowControlManager::instance();
    QTimerEvent tick(manager->followTimerId());
    QCoreApplication::sendEvent(manager, &tick);
}

void WindowBench::zOrderTick()
{
    WindowControlManager* manager = WindowControlManager::instance();
    QTimerEvent tick(manager->zOrderTimerId());
    QCoreApplication::sendEvent(manager, &tick);
}

void WindowBench::flushDeletions()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
