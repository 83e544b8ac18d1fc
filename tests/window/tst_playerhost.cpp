// The player host of a plugin window: the player widget and its set-up in
// the video library, its full screen (by command, by the library's toggle
// event, left by command, toggle or Escape), the player events that become
// page notifications, and the library's file dialogs opened in front.

#include "ErrorCodes.h"
#include "MainWindow.h"
#include "SimulatedDesktop.h"
#include "VcFake.h"
#include "WebClientComponents.h"
#include "WindowBench.h"
#include "WindowControl.h"
#include "WindowControlManager.h"
#include "video_control.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <memory>

using NEVER_USE_ME::MainWindow;

namespace {

const QString kUuid = QStringLiteral("{9a7b6c5d-3333-4e2f-8a1b-2c3d4e5f6a01}");

QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

QJsonObject parsed(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

} // namespace

class TestPlayerHost : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<WindowBench> bench;
    NativeHandle hBrowser = 0;
    WindowControl* w = nullptr;
    MainWindow* player = nullptr;
    SimulatedDesktop& desktop() { return bench->desktop(); }
    QStringList functions(const QString& prefix)
    {
        QStringList out;
        for (const QString& f : VcFake::functionsCalled())
            if (f.startsWith(prefix))
                out.append(f);
        return out;
    }
    QList<QJsonObject> notifications()
    {
        QList<QJsonObject> out;
        for (const auto& item : bench->emitted()) {
            const QJsonObject o = parsed(item.second);
            if (o.contains("cmd"))
                out.append(o);
        }
        return out;
    }

private slots:
    void init()
    {
        bench = std::make_unique<WindowBench>();
        hBrowser = bench->addBrowser(kUuid, "MozillaWindowClass", QRect(100, 50, 1200, 800), false);
        const QJsonObject args{{"rect", QJsonObject{{"left", 10}, {"top", 20}, {"width", 400}, {"height", 300}}}};
        QCOMPARE(bench->command("createWnd", kUuid, args).value("errorCode"), 0);
        w = bench->window(kUuid);
        player = bench->player(kUuid);
        QVERIFY(player);
        desktop().setForegroundWindow(hBrowser);
        desktop().clearLogs();
        bench->clearEmitted();
    }
    void cleanup() { bench.reset(); }

    void playerSetUp();
    void fullScreenByCommand_data();
    void fullScreenByCommand();
    void fullScreenCommandTwiceToggles();
    void escape_data();
    void escape();
    void setVideoGeometryIgnoredInFullScreen();
    void toggleEvent_data();
    void toggleEvent();
    void toggleEventFromALibraryThread();
    void fullScreenCapability_data();
    void fullScreenCapability();
    void eventNotifications_data();
    void eventNotifications();
    void eventsFromALibraryThreadReachThePage();
    void fileDialogsOpenInFront_data();
    void fileDialogsOpenInFront();
};

void TestPlayerHost::playerSetUp()
{
    // A second window, to watch its set-up from the start.
    const QString uuid = QStringLiteral("{9a7b6c5d-3333-4e2f-8a1b-2c3d4e5f6a02}");
    bench->addBrowser(uuid);
    VcFake::clearCalls();
    QCOMPARE(bench->command("createWnd", uuid).value("errorCode"), 0);
    MainWindow* p = bench->player(uuid);
    QStringList expected{"VC_SetWndColor", "VC_Initialize"};
    for (int i = 0; i < 13; ++i)
        expected.append("VC_InstallEventCallback");
    expected.append("VC_SetLayout");
    QCOMPARE(VcFake::functionsCalled(), expected);
    QCOMPARE(VcFake::callsOf("VC_Initialize").at(0).widget, p);
    const VcFake::Call layout = VcFake::callsOf("VC_SetLayout").at(0);
    QCOMPARE(layout.widget, p);
    QCOMPARE(layout.args, QJsonDocument::fromJson("[[{}]]"));
    for (int type = 0; type < 12; ++type)
        QCOMPARE(VcFake::hasHandler(type), type != 6);

    QCOMPARE(p->objectName(), uuid);
    QCOMPARE(p->parentWidget(), bench->window(uuid));
    QVERIFY(!p->isWindow());
    QCOMPARE(p->windowFlags() & ~Qt::WindowType_Mask, Qt::FramelessWindowHint);
    QVERIFY(!p->testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(p->testAttribute(Qt::WA_OpaquePaintEvent));
    QVERIFY(p->testAttribute(Qt::WA_NoSystemBackground));
    QVERIFY(!p->autoFillBackground());
    QCOMPARE(p->dblClickFullScreen(), true);
    QCOMPARE(p->fullScreenKind(), int(MainWindow::ByToggleEvent));
    QCOMPARE(p->playGroup(), -1);

    WindowControl* pw = bench->window(uuid);
    QCOMPARE(pw->windowFlags(), Qt::Tool | Qt::FramelessWindowHint);
    QVERIFY(pw->testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(!pw->testAttribute(Qt::WA_QuitOnClose));
    QCOMPARE(pw->windowTitle(), "WindowControl");
}

void TestPlayerHost::fullScreenByCommand_data()
{
    QTest::addColumn<bool>("embedded");
    QTest::newRow("embedded") << true;
    QTest::newRow("following") << false;
}

void TestPlayerHost::fullScreenByCommand()
{
    QFETCH(bool, embedded);
    if (!embedded) {
        bench.reset();
        bench = std::make_unique<WindowBench>();
        hBrowser = bench->addBrowser(kUuid, "MozillaWindowClass", QRect(100, 50, 1200, 800), false);
        desktop().setExStyle(hBrowser, NativeWindowSystem::ExStyleNoRedirectionBitmap);
        const QJsonObject args{{"rect", QJsonObject{{"left", 10}, {"top", 20}, {"width", 400}, {"height", 300}}}};
        QCOMPARE(bench->command("createWnd", kUuid, args).value("errorCode"), 0);
        w = bench->window(kUuid);
        player = bench->player(kUuid);
        desktop().setForegroundWindow(hBrowser);
        desktop().clearLogs();
        bench->clearEmitted();
    }
    const NativeHandle hSelf = w->nativeHandle();
    const QRect windowBefore = bench->screenRect(kUuid);

    const QJsonObject reply = parsed(w->setFullScreen(json(R"({"cmd":"video.fullScreen","sequence":7,"uuid":"u"})")));
    QCOMPARE(reply, (QJsonObject{{"sequence", 7}, {"uuid", "u"}, {"errorCode", 0}, {"errorModule", ""}}));
    QVERIFY(player->isFullScreen());
    QVERIFY(player->isWindow());
    QVERIFY(w->isFullScreen());
    if (embedded) {
        // Out of the browser, in the topmost band, shown.
        QCOMPARE(desktop().parent(hSelf), NativeHandle(0));
        QVERIFY(desktop().isTopmost(hSelf));
        QCOMPARE(desktop().positionCalls().first().flags, quint32(NativeWindowSystem::ShowWindowFlag));
    } else {
        QVERIFY(desktop().positionCalls().isEmpty());
    }
    // The foreground window was remembered, with its thread's input attached
    // around taking the focus.
    const auto attachments = desktop().threadAttachments();
    QCOMPARE(attachments.size(), 2);
    QVERIFY(attachments.at(0).attach && !attachments.at(1).attach);
    QCOMPARE(attachments.at(0).toThread, SimulatedDesktop::GuiThreadId);

    // The page leaves full screen.
    desktop().setForegroundWindow(desktop().createWindow("Other", "Other", QRect(0, 0, 10, 10)));
    w->setFullScreen(json(R"({"full":false})"));
    QVERIFY(!player->isFullScreen());
    QCOMPARE(player->parentWidget(), w);
    QCOMPARE(player->geometry(), QRect(0, 0, 400, 300));
    QCOMPARE(desktop().foregroundWindow(), embedded ? hSelf : hBrowser);
    // Back in place in its browser.
    QCOMPARE(desktop().parent(hSelf), embedded ? hBrowser : NativeHandle(0));
    QCOMPARE(bench->screenRect(kUuid), windowBefore);
    QVERIFY(desktop().isWindowVisible(hSelf));
    const auto sent = notifications();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.at(0), (QJsonObject{{"cmd", "window.onFullScreenChange"}, {"errorCode", 0}, {"errorModule", ""},
                                      {"uuid", kUuid}, {"full", false}}));
    QCOMPARE(bench->emitted().at(0).first, kUuid);
}

void TestPlayerHost::fullScreenCommandTwiceToggles()
{
    w->setFullScreen(QJsonObject());
    QVERIFY(player->isFullScreen());
    QCOMPARE(player->fullScreenKind(), int(MainWindow::ByCommand));
    w->setFullScreen(json(R"({"full":"false"})")); // not a boolean: reads as true, and toggles
    QVERIFY(!player->isFullScreen());
    w->setFullScreen(json(R"({"full":true})"));
    QVERIFY(player->isFullScreen());
    w->setFullScreen(json(R"({"full":1})"));
    QVERIFY(!player->isFullScreen());
    QCOMPARE(notifications().size(), 2);
}

void TestPlayerHost::escape_data()
{
    QTest::addColumn<QString>("fullScreen"); // "none", "command", "toggle"
    QTest::newRow("not full screen") << "none";
    QTest::newRow("full screen by command") << "command";
    QTest::newRow("full screen by toggle") << "toggle";
}

void TestPlayerHost::escape()
{
    QFETCH(QString, fullScreen);
    VcFake::setWindowCount(player, 4);
    VcFake::setWindowPlaying(player, 2, true);
    if (fullScreen == "command")
        w->setFullScreen(QJsonObject());
    else if (fullScreen == "toggle")
        VcFake::raiseEvent(1, player, QJsonDocument(QJsonObject{{"wndIndex", 2}}));
    QCOMPARE(player->isFullScreen(), fullScreen != "none");
    VcFake::clearCalls();
    bench->clearEmitted();

    QTest::keyClick(player, Qt::Key_Escape);
    QVERIFY(!player->isFullScreen());
    if (fullScreen == "none") {
        QVERIFY(VcFake::calls().isEmpty());
        QVERIFY(bench->emitted().isEmpty());
        return;
    }
    QCOMPARE(functions("VC_ShowWindow"), (QStringList{"VC_ShowWindow", "VC_ShowWindow", "VC_ShowWindow", "VC_ShowWindow"}));
    for (int i = 0; i < 4; ++i)
        QVERIFY(!VC_IsWindowHidden(player, i));
    QCOMPARE(notifications().size(), 1);
    QCOMPARE(notifications().at(0).value("cmd"), "window.onFullScreenChange");
    QCOMPARE(notifications().at(0).value("full"), false);
    // Re-embedded in the browser window.
    QCOMPARE(desktop().parent(w->nativeHandle()), hBrowser);
    QCOMPARE(bench->localRect(kUuid), QRect(10, 20, 400, 300));

    // Other keys are swallowed and do nothing.
    VcFake::clearCalls();
    QTest::keyClick(player, Qt::Key_A);
    QTest::keyClick(player, Qt::Key_Escape);
    QVERIFY(VcFake::calls().isEmpty());
}

void TestPlayerHost::setVideoGeometryIgnoredInFullScreen()
{
    w->setFullScreen(QJsonObject());
    const QRect full = player->geometry();
    w->components()->setVideoGeometry(5, 5, 50, 50);
    QCOMPARE(player->geometry(), full);
    QCOMPARE(bench->command("setWndGeometry", kUuid,
                            {{"rect", QJsonObject{{"left", 0}, {"top", 0}, {"width", 90}, {"height", 80}}}})
                 .value("errorCode"),
             0);
    QCOMPARE(player->geometry(), full);
    QVERIFY(player->isFullScreen());
    w->setFullScreen(QJsonObject());
    // Back with the geometry it had before full screen, then placed again.
    QCOMPARE(player->geometry(), QRect(0, 0, 90, 80));
}

void TestPlayerHost::toggleEvent_data()
{
    // Four sub-windows; the toggle is for sub-window 1.
    QTest::addColumn<bool>("dblClick");
    QTest::addColumn<bool>("playing");
    QTest::addColumn<QString>("before");       // "normal", "command", "toggle"
    QTest::addColumn<QString>("hiddenBefore"); // sub-windows hidden before the event, e.g. "02"
    QTest::addColumn<bool>("fullAfter");
    QTest::addColumn<QString>("hiddenAfter");
    QTest::addColumn<bool>("notified");

    QTest::newRow("enter") << true << true << "normal" << "" << true << "023" << false;
    QTest::newRow("not playing") << true << false << "normal" << "" << false << "" << false;
    QTest::newRow("leave toggle full screen") << true << true << "toggle" << "023" << false << "" << true;
    QTest::newRow("command full screen: single") << true << true << "command" << "" << true << "023" << false;
    QTest::newRow("command full screen: whole") << true << true << "command" << "023" << true << "" << false;
    QTest::newRow("mode 0, normal") << false << true << "normal" << "" << false << "" << false;
    QTest::newRow("mode 0, leaves full screen") << false << false << "command" << "" << false << "" << true;
}

void TestPlayerHost::toggleEvent()
{
    QFETCH(bool, dblClick);
    QFETCH(bool, playing);
    QFETCH(QString, before);
    QFETCH(QString, hiddenBefore);
    QFETCH(bool, fullAfter);
    QFETCH(QString, hiddenAfter);
    QFETCH(bool, notified);

    VcFake::setWindowCount(player, 4);
    VcFake::setWindowPlaying(player, 1, true);
    if (before == "command") {
        w->setFullScreen(QJsonObject());
    } else if (before == "toggle") {
        VcFake::raiseEvent(1, player, QJsonDocument(QJsonObject{{"wndIndex", 1}}));
        QCOMPARE(player->fullScreenKind(), int(MainWindow::ByToggleEvent));
    }
    for (int i = 0; i < 4; ++i)
        VcFake::setWindowHidden(player, i, hiddenBefore.contains(QString::number(i)));
    VcFake::setWindowPlaying(player, 1, playing);
    player->setDblClickFullScreen(dblClick);
    bench->clearEmitted();

    QVERIFY(VcFake::raiseEvent(1, player, QJsonDocument(QJsonObject{{"wndIndex", 1}})));
    QCOMPARE(player->isFullScreen(), fullAfter);
    QString hidden;
    for (int i = 0; i < 4; ++i)
        if (VC_IsWindowHidden(player, i))
            hidden += QString::number(i);
    QCOMPARE(hidden, hiddenAfter);
    QCOMPARE(notifications().size(), notified ? 1 : 0);
}

void TestPlayerHost::toggleEventFromALibraryThread()
{
    VcFake::setWindowPlaying(player, 0, true);
    std::unique_ptr<QThread> thread(QThread::create(
        [p = player] { VcFake::raiseEvent(1, p, QJsonDocument(QJsonObject{{"wndIndex", 0}})); }));
    thread->start();
    QVERIFY(thread->wait(5000));
    // The widget changes on the GUI thread, once its event loop runs.
    QVERIFY(!player->isFullScreen());
    QTRY_VERIFY(player->isFullScreen());
}

void TestPlayerHost::fullScreenCapability_data()
{
    QTest::addColumn<QJsonValue>("mode");
    QTest::addColumn<bool>("flag");
    QTest::newRow("1") << QJsonValue(1) << true;
    QTest::newRow("-3") << QJsonValue(-3) << true;
    QTest::newRow("huge whole") << QJsonValue(1e20) << true;
    QTest::newRow("0") << QJsonValue(0) << false;
    QTest::newRow("2.5") << QJsonValue(2.5) << false;
    QTest::newRow("string 0 leaves it") << QJsonValue("0") << true;
    QTest::newRow("missing leaves it") << QJsonValue(QJsonValue::Undefined) << true;
    QTest::newRow("bool leaves it") << QJsonValue(false) << true;
}

void TestPlayerHost::fullScreenCapability()
{
    QFETCH(QJsonValue, mode);
    QFETCH(bool, flag);
    QJsonObject request{{"sequence", "9"}, {"uuid", kUuid}};
    if (!mode.isUndefined())
        request.insert("mode", mode);
    const QJsonObject reply = parsed(w->components()->setFullScreenCapability(request));
    QCOMPARE(reply, (QJsonObject{{"sequence", "9"}, {"uuid", kUuid}, {"errorCode", 0}, {"errorModule", ""}}));
    QCOMPARE(player->dblClickFullScreen(), flag);
}

void TestPlayerHost::eventNotifications_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QJsonObject>("event");
    QTest::addColumn<QJsonObject>("expected"); // "uuid" "<uuid>" stands for the page uuid
    QTest::addColumn<QString>("addressedTo");

    const QJsonObject e{{"wndIndex", 3}, {"errorCode", VcResult::StreamLost}, {"uuid", "lib"}};
    const QJsonObject env{{"errorCode", 0}, {"errorModule", ""}};
    auto merged = [&](const char* cmd, bool uuid) {
        QJsonObject o = env;
        o.insert("cmd", cmd);
        if (uuid)
            o.insert("uuid", "<uuid>");
        for (auto it = e.begin(); it != e.end(); ++it)
            o.insert(it.key(), it.value());
        return o;
    };
    auto wrapped = [&](const char* cmd, const char* key) {
        QJsonObject o = env;
        o.insert("cmd", cmd);
        o.insert("uuid", "<uuid>");
        o.insert(key, e);
        return o;
    };
    QTest::newRow("0 selected") << 0 << e << merged("window.onGetSelectWndInfo", true) << "lib";
    QJsonObject draw = wrapped("video.onDrawCallback", "shapeInfo");
    draw.insert("type", "ended");
    QTest::newRow("2 draw ended") << 2 << e << draw << "<uuid>";
    QTest::newRow("3 stream") << 3 << e << merged("window.onPluginEventHandler", true) << "lib";
    QTest::newRow("4 fisheye") << 4 << e << merged("window.onFisheyePTZInfo", true) << "lib";
    QTest::newRow("5 mouse") << 5 << e << wrapped("window.onMouseEvent", "mouseInfo") << "<uuid>";
    QTest::newRow("7 draw") << 7 << e << merged("video.onDrawEvent", true) << "lib";
    QTest::newRow("8 draw, same as 7") << 8 << e << merged("video.onDrawEvent", true) << "lib";
    QTest::newRow("9 voice") << 9 << e << merged("video.onGetVoiceInfo", false) << "lib";
    QTest::newRow("10 audio") << 10 << e << merged("window.onPluginEventHandler", false) << "lib";
    QTest::newRow("11 alarm") << 11 << e << merged("window.onUploadAlarmInfo", false) << "lib";
    const QJsonObject bare{{"a", 1}};
    QJsonObject noUuid = env;
    noUuid.insert("cmd", "video.onGetVoiceInfo");
    noUuid.insert("a", 1);
    QTest::newRow("9 without uuid goes to the empty uuid") << 9 << bare << noUuid << "";
    QJsonObject emptyMouse = env;
    emptyMouse.insert("cmd", "window.onMouseEvent");
    emptyMouse.insert("uuid", "<uuid>");
    emptyMouse.insert("mouseInfo", QJsonObject());
    QTest::newRow("5 with an array document") << 5 << QJsonObject{{"<array>", true}} << emptyMouse << "<uuid>";
}

void TestPlayerHost::eventNotifications()
{
    QFETCH(int, type);
    QFETCH(QJsonObject, event);
    QFETCH(QJsonObject, expected);
    QFETCH(QString, addressedTo);
    if (expected.value("uuid") == "<uuid>")
        expected.insert("uuid", kUuid);
    if (addressedTo == "<uuid>")
        addressedTo = kUuid;
    const QJsonDocument document = event.contains("<array>") ? QJsonDocument(QJsonArray{1, 2}) : QJsonDocument(event);

    QVERIFY(VcFake::raiseEvent(type, player, document));
    QCOMPARE(bench->emitted().size(), 1);
    QCOMPARE(bench->emitted().at(0).first, addressedTo);
    const QString text = bench->emitted().at(0).second;
    QVERIFY(text.contains('\n')); // notifications are indented
    QCOMPARE(parsed(text), expected);

    // An event for a widget that is not a player is dropped.
    QWidget stranger;
    QVERIFY(VcFake::raiseEvent(type, &stranger, document));
    QCOMPARE(bench->emitted().size(), 1);
}

void TestPlayerHost::eventsFromALibraryThreadReachThePage()
{
    QSignalSpy selected(WindowControlManager::instance(), &WindowControlManager::sigWindowSelected);
    std::unique_ptr<QThread> thread(QThread::create([p = player] {
        VcFake::raiseEvent(0, p, QJsonDocument(QJsonObject{{"wndIndex", 1}}));
        VcFake::raiseEvent(4, p, QJsonDocument(QJsonObject{{"x", 1}}));
    }));
    thread->start();
    QVERIFY(thread->wait(5000));
    QTRY_COMPARE(bench->emitted().size(), 2);
    QCOMPARE(selected.count(), 1);
    QCOMPARE(parsed(bench->emitted().at(0).second).value("cmd"), "window.onGetSelectWndInfo");
    QCOMPARE(parsed(bench->emitted().at(1).second).value("cmd"), "window.onFisheyePTZInfo");
    QCOMPARE(bench->emitted().at(1).first, kUuid);
}

void TestPlayerHost::fileDialogsOpenInFront_data()
{
    QTest::addColumn<QString>("function");
    QTest::newRow("open file browser") << "VC_OpenFileBrowser";
    QTest::newRow("change save file path") << "VC_ChangeSaveFilePath2";
}

void TestPlayerHost::fileDialogsOpenInFront()
{
    QFETCH(QString, function);
    VcFake::setResult(function, QJsonObject{{"filepath", "/home/user/a.mp4"}, {"errorCode", VcResult::FileError}});
    const QJsonObject request = json(R"({"cmd":"video.browseFilePath","sequence":4,"uuid":"x","type":1})");
    VcFake::clearCalls();
    const QString text = function == "VC_OpenFileBrowser" ? WindowControl::openFileBrowser(request)
                                                          : WindowControl::changeSaveFilePath(request);
    QCOMPARE(VcFake::functionsCalled(), QStringList{function});
    QCOMPARE(VcFake::calls().at(0).args.object(), request);
    QCOMPARE(VcFake::outstandingDocuments(), 0);
    QCOMPARE(parsed(text), (QJsonObject{{"sequence", 4}, {"uuid", "x"}, {"errorCode", VcResult::FileError}, {"errorModule", ""},
                                        {"filepath", "/home/user/a.mp4"}}));

    // A window of ours, never shown, went right behind the taskbar for the
    // call and is gone again.
    const auto calls = desktop().positionCalls();
    QCOMPARE(calls.size(), 2);
    QCOMPARE(calls.at(0).insertAfter, NativeWindowSystem::InsertNoTopMost);
    QCOMPARE(calls.at(1).insertAfter, desktop().findWindow("Shell_TrayWnd"));
    QCOMPARE(calls.at(1).flags, quint32(NativeWindowSystem::NoMove | NativeWindowSystem::NoSize));
    QVERIFY(calls.at(0).window != w->nativeHandle());
    QVERIFY(!desktop().isWindow(calls.at(0).window));
}

QTEST_MAIN(TestPlayerHost)
#include "tst_playerhost.moc"
