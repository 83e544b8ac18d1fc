// A page over a real WebSocket connection: its plugin window is created and
// placed by its requests, its player's events reach it as notifications, and
// the end of its connection releases the window.

#include "MainWindow.h"
#include "NativeWindowSystem.h"
#include "PageClient.h"
#include "SimulatedDesktop.h"
#include "VcFake.h"
#include "WebClientComponents.h"
#include "WebServer.h"
#include "WindowControl.h"
#include "WindowControlManager.h"

#include <QJsonDocument>
#include <QPointer>
#include <QTest>

class TestWindowPage : public QObject
{
    Q_OBJECT

private slots:
    void windowLivesWithThePage();
};

void TestWindowPage::windowLivesWithThePage()
{
    auto owned = std::make_unique<SimulatedDesktop>();
    SimulatedDesktop* desktop = owned.get();
    desktop->addMonitor(QRect(0, 0, 1920, 1080), true);
    desktop->addTaskbars();
    NativeWindowSystem::install(std::move(owned));
    VcFake::reset();

    WebServer server;
    server.startServer(45100, 45200);
    QVERIFY(server.isListening());
    PageClient page;
    QVERIFY(page.open(server.serverPort()));
    const QString uuid = page.webconnect();
    QVERIFY(!uuid.isEmpty());

    const NativeHandle hBrowser = desktop->createWindow("Cameras " + uuid + " - Browser", "Chrome_WidgetWin_1",
                                                        QRect(100, 50, 1200, 800), 0, QMargins(8, 31, 8, 8));
    const QJsonObject reply = page.request(QJsonObject{
        {"cmd", "window.createWnd"},
        {"sequence", "1"},
        {"uuid", uuid},
        {"rect", QJsonObject{{"left", 10}, {"top", 20}, {"width", 640}, {"height", 360}}},
    });
    QCOMPARE(reply, (QJsonObject{{"sequence", "1"}, {"uuid", uuid}, {"errorModule", 0}, {"errorCode", 0},
                                 {"render", "native"}}));
    QPointer<WindowControl> window = WindowControlManager::instance()->findWindow(uuid);
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QCOMPARE(desktop->parent(window->nativeHandle()), hBrowser);
    QRect rect;
    QVERIFY(desktop->windowRect(window->nativeHandle(), &rect));
    QCOMPARE(rect, QRect(118, 101, 640, 360));

    // The user clicks a sub-window: the library tells the player, the page hears of it.
    QVERIFY(VcFake::raiseEvent(0, window->components()->videoWidget(), QJsonDocument(QJsonObject{{"wndIndex", 0}})));
    const QJsonObject notification = page.nextObject();
    QCOMPARE(notification.value("cmd"), "window.onGetSelectWndInfo");
    QCOMPARE(notification.value("uuid"), uuid);

    // The page goes away; so does its window, with its playback stopped.
    VcFake::clearCalls();
    page.close();
    QTRY_VERIFY(!WindowControlManager::instance()->findWindow(uuid));
    QTRY_VERIFY(!window);
    QCOMPARE(VcFake::callsOf("VC_StopRealPlayAll").size(), 1);
    QVERIFY(VcFake::callsOf("VC_DestroyedWnd").isEmpty());

    WindowControlManager::destroyInstance();
    NativeWindowSystem::install(nullptr);
}

QTEST_MAIN(TestWindowPage)
#include "tst_windowpage.moc"
