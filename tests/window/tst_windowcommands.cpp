// The window module's commands, sent as request texts through the real
// message dispatcher, against the simulated desktop and the library fake.

#include "ErrorCodes.h"
#include "MainWindow.h"
#include "SimulatedDesktop.h"
#include "VcFake.h"
#include "WebClientComponents.h"
#include "WindowBench.h"
#include "WindowControl.h"
#include "WindowControlManager.h"

#include <QAbstractEventDispatcher>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimerEvent>

#include <algorithm>
#include <memory>

namespace {

const QString kUuid = QStringLiteral("{6f1c2b9e-0d4a-4c3e-9a51-2f7d8e6b1a01}");
const QString kOtherUuid = QStringLiteral("{6f1c2b9e-0d4a-4c3e-9a51-2f7d8e6b1a02}");

QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

QJsonObject rectArg(int left, int top, int width, int height)
{
    return QJsonObject{{"rect", QJsonObject{{"left", left}, {"top", top}, {"width", width}, {"height", height}}}};
}

QJsonObject withRect(QJsonObject args, int left = 10, int top = 20, int width = 400, int height = 300)
{
    args.insert("rect", rectArg(left, top, width, height).value("rect"));
    return args;
}

QJsonObject ok(const QJsonObject& reply)
{
    QJsonObject keys;
    keys.insert("errorModule", reply.value("errorModule"));
    keys.insert("errorCode", reply.value("errorCode"));
    return keys;
}

const QJsonObject kSuccess{{"errorModule", 0}, {"errorCode", 0}};

// Counts the timer events an object receives, by timer id.
class TimerEventCounter : public QObject
{
public:
    explicit TimerEventCounter(QObject* watched) { watched->installEventFilter(this); }
    int count(int timerId) const { return m_counts.value(timerId); }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Timer)
            ++m_counts[static_cast<QTimerEvent*>(event)->timerId()];
        return false;
    }

private:
    QHash<int, int> m_counts;
};

} // namespace

class TestWindowCommands : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<WindowBench> bench;

private slots:
    void init() { bench = std::make_unique<WindowBench>(); }
    void cleanup() { bench.reset(); }

    void createWndResults_data();
    void createWndResults();
    void renderChoice_data();
    void renderChoice();
    void pageWindowStaysOutOfTheDesktop();
    void colorDefaults_data();
    void colorDefaults();
    void placement_data();
    void placement();
    void unknownUuidReplies_data();
    void unknownUuidReplies();
    void versionReplyShape();
    void createWndTwiceReplacesTheWindow();
    void closingThePageReleasesReplacedWindows_data();
    void closingThePageReleasesReplacedWindows();
    void showWndAfterNoBrowserAdoptsForeground();
    void fullScreenGuardsShowAndHide_data();
    void fullScreenGuardsShowAndHide();
    void releaseSequence_data();
    void releaseSequence();
    void setWndGeometryReshowsOnTop();
    void setWndGeometryOnHiddenWindowMovesOnly();
    void setWndZOrderChangesNothing_data();
    void setWndZOrderChangesNothing();
    void setWindowSelectedPassesTheRequest();
    void badInputNeverCrashes_data();
    void badInputNeverCrashes();
    void signalsReachTheRegistry_data();
    void signalsReachTheRegistry();
    void timersRunOnlyWhileAWindowIsOpen_data();
    void timersRunOnlyWhileAWindowIsOpen();
};

void TestWindowCommands::createWndResults_data()
{
    QTest::addColumn<bool>("browser");
    QTest::addColumn<QString>("parentWnd"); // "<browser>" stands for the browser's handle
    QTest::addColumn<int>("errorModule");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<bool>("visible");

    QTest::newRow("browser found") << true << QString() << 0 << 0 << true;
    const int noBrowser = WindowControl::InitNoBrowser;
    QTest::newRow("no browser window") << false << QString() << 5 << noBrowser << false;
    QTest::newRow("parentWnd 0") << true << "0" << 5 << noBrowser << false;
    QTest::newRow("parentWnd abc") << true << "abc" << 5 << noBrowser << false;
    QTest::newRow("parentWnd negative") << true << "-12" << 5 << noBrowser << false;
    QTest::newRow("parentWnd names no window") << true << "987654321" << 5 << noBrowser << false;
    QTest::newRow("parentWnd given") << true << "<browser>" << 0 << 0 << true;
}

void TestWindowCommands::createWndResults()
{
    QFETCH(bool, browser);
    QFETCH(QString, parentWnd);
    QFETCH(int, errorModule);
    QFETCH(int, errorCode);
    QFETCH(bool, visible);

    const NativeHandle hBrowser = browser ? bench->addBrowser("Page " + kUuid + " - Browser") : 0;
    QJsonObject args = withRect({});
    if (parentWnd == "<browser>")
        parentWnd = QString::number(hBrowser);
    if (!parentWnd.isNull())
        args.insert("parentWnd", parentWnd);

    QJsonObject reply = bench->command("createWnd", kUuid, args);
    // A failure says why in words.
    QCOMPARE(reply.take("message").toString().isEmpty(), errorCode == 0);
    QCOMPARE(reply, (QJsonObject{{"sequence", "1"}, {"uuid", kUuid}, {"errorModule", errorModule},
                                 {"errorCode", errorCode}, {"render", "native"}}));
    // Registered either way (InitNoBrowser too), so that later commands find it.
    WindowControl* w = bench->window(kUuid);
    QVERIFY(w);
    QCOMPARE(w->isVisible(), visible);
    QCOMPARE(bench->desktop().isWindowVisible(w->nativeHandle()), visible);
    QCOMPARE(w->parentWnd(), errorCode == 0 ? hBrowser : NativeHandle(0));
}

void TestWindowCommands::renderChoice_data()
{
    QTest::addColumn<bool>("display");   // the service has windows of other programs to look at (X)
    QTest::addColumn<bool>("browser");   // the page's browser window is among them
    QTest::addColumn<QJsonValue>("render");
    QTest::addColumn<QJsonValue>("delivery");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<QString>("rendered"); // the reply's "render"; empty: none
    QTest::addColumn<bool>("registered");

    const QJsonValue absent = QJsonValue::Undefined;
    QTest::newRow("nothing asked, browser found") << true << true << absent << absent << 0 << "native" << true;
    QTest::newRow("native, browser found") << true << true << QJsonValue("native") << absent << 0 << "native" << true;
    QTest::newRow("native, browser not an X window") << true << false << QJsonValue("native") << absent << 5001
                                                     << "native" << true;
    QTest::newRow("native, no display") << false << false << QJsonValue("native") << absent << 5002 << "" << false;
    QTest::newRow("nothing asked, no display") << false << false << absent << absent << 5002 << "" << false;
    QTest::newRow("auto, browser found") << true << true << QJsonValue("auto") << absent << 0 << "native" << true;
    QTest::newRow("auto, browser not an X window") << true << false << QJsonValue("auto") << absent << 0 << "page"
                                                   << true;
    QTest::newRow("auto, no display") << false << false << QJsonValue("auto") << QJsonValue("mse") << 0 << "page"
                                      << true;
    QTest::newRow("page, browser found") << true << true << QJsonValue("page") << absent << 0 << "page" << true;
    QTest::newRow("page, no display") << false << false << QJsonValue("page") << QJsonValue("webrtc") << 0 << "page"
                                      << true;
    QTest::newRow("unknown render") << true << true << QJsonValue("overlay") << absent << 5003 << "" << false;
    QTest::newRow("render not a string") << true << true << QJsonValue(1) << absent << 5003 << "" << false;
    QTest::newRow("unknown delivery") << true << true << QJsonValue("page") << QJsonValue("hls") << 5003 << ""
                                      << false;
}

void TestWindowCommands::renderChoice()
{
    QFETCH(bool, display);
    QFETCH(bool, browser);
    QFETCH(QJsonValue, render);
    QFETCH(QJsonValue, delivery);
    QFETCH(int, errorCode);
    QFETCH(QString, rendered);
    QFETCH(bool, registered);

    bench->desktop().setHostsBrowserWindows(display);
    if (browser)
        bench->addBrowser("Page " + kUuid + " - Browser");
    QJsonObject args = withRect({});
    if (!render.isUndefined())
        args.insert("render", render);
    if (!delivery.isUndefined())
        args.insert("delivery", delivery);
    // What the page's browser decodes goes to the library as the page said it.
    const QJsonObject codecs{{"webrtc", QJsonArray{"vp8"}}, {"mse", QJsonArray{"h264"}}};
    args.insert("codecs", codecs);
    VcFake::clearCalls();
    QJsonObject reply = bench->command("createWnd", kUuid, args);
    QCOMPARE(reply.value("errorCode").toInt(), errorCode);
    QCOMPARE(reply.value("render").toString(), rendered);
    // A failure says why in words.
    QCOMPARE(reply.value("message").toString().isEmpty(), errorCode == 0);
    QCOMPARE(bench->window(kUuid) != nullptr, registered);

    // The library learns that the page renders, and with which delivery.
    const QList<VcFake::Call> pageRender = VcFake::callsOf("VC_SetPageRender");
    QCOMPARE(pageRender.size(), rendered == "page" ? 1 : 0);
    if (rendered == "page") {
        QCOMPARE(pageRender.first().args.object().value("render"), QJsonValue("page"));
        // The library's own default stands where the page names none.
        QCOMPARE(pageRender.first().args.object().value("delivery"), delivery);
        QCOMPARE(pageRender.first().args.object().value("codecs"), QJsonValue(codecs));
        QVERIFY(!bench->window(kUuid)->isVisible());
    }
}

void TestWindowCommands::pageWindowStaysOutOfTheDesktop()
{
    bench->desktop().setHostsBrowserWindows(false);
    QCOMPARE(bench->command("createWnd", kUuid, withRect({{"render", "page"}})).value("errorCode"), 0);
    WindowControl* w = bench->window(kUuid);
    QVERIFY(w);
    // Every command about the native window succeeds and leaves it hidden, where the page's videos are the page's.
    const QList<QPair<QString, QJsonObject>> commands{
        {"showWnd", {}},
        {"setWndGeometry", withRect({})},
        {"setWndZOrder", {{"flag", 1}}},
        {"setWndCover", {{"position", "left"}, {"size", 20}}},
        {"updateParentWnd", {}},
        {"cuttingPartWindow", withRect({})},
        {"repairPartWindow", withRect({})},
    };
    for (const auto& [command, args] : commands) {
        QCOMPARE(bench->command(command, kUuid, args).value("errorCode"), 0);
        QVERIFY2(!w->isVisible(), qPrintable(command));
    }
    // Full screen is the page's own (the Fullscreen API): the window stays hidden.
    bench->send(QStringLiteral(R"({"cmd":"video.fullScreen","uuid":"%1","sequence":"9"})").arg(kUuid));
    QVERIFY(!w->isVisible());
    QVERIFY(!bench->player(kUuid)->isVisible());
    // The page's window goes with "destroyWnd" like any other.
    QCOMPARE(bench->command("destroyWnd", kUuid).value("errorCode"), 0);
    QTRY_VERIFY(!bench->window(kUuid));
}

void TestWindowCommands::colorDefaults_data()
{
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<QStringList>("colors");
    const QStringList defaults{"343434", "343434", "171C20", "FFCC00"};

    QTest::newRow("no pluginColor") << QJsonObject() << defaults;
    QTest::newRow("empty pluginColor") << json(R"({"pluginColor":{}})") << defaults;
    QTest::newRow("pluginColor not an object") << json(R"({"pluginColor":"FF0000"})") << defaults;
    QTest::newRow("pluginColor an array") << json(R"({"pluginColor":["FF0000"]})") << defaults;
    QTest::newRow("borderColor empty") << json(R"({"pluginColor":{"borderColor":""}})") << defaults;
    QTest::newRow("member not a string") << json(R"({"pluginColor":{"backgroundColor":123456}})") << defaults;
    QTest::newRow("some given") << json(R"({"pluginColor":{"subBackgroundColor":"101010","selectBorderColor":"00FF00"}})")
                                << QStringList{"343434", "101010", "171C20", "00FF00"};
    QTest::newRow("all given")
        << json(R"({"pluginColor":{"backgroundColor":"000001","subBackgroundColor":"000002","borderColor":"000003","selectBorderColor":"000004"}})")
        << QStringList{"000001", "000002", "000003", "000004"};
}

void TestWindowCommands::colorDefaults()
{
    QFETCH(QJsonObject, args);
    QFETCH(QStringList, colors);
    bench->addBrowser(kUuid);
    QCOMPARE(ok(bench->command("createWnd", kUuid, withRect(args))), kSuccess);
    QCOMPARE(VcFake::windowColors(), colors);
    QCOMPARE(VcFake::callsOf("VC_SetWndColor").size(), 1);
}

void TestWindowCommands::placement_data()
{
    QTest::addColumn<QJsonObject>("args"); // besides "rect" (10, 20, 400 x 300); "parentWnd" is the browser
    QTest::addColumn<bool>("childOfBrowser");
    QTest::addColumn<bool>("embedded");
    QTest::addColumn<QRect>("localRect");

    // The browser (no Chrome rules) sits at (100, 50); its client area starts at (108, 81).
    QTest::newRow("embed missing") << QJsonObject() << true << true << QRect(10, 20, 400, 300);
    QTest::newRow("embed true") << json(R"({"embed":true})") << true << true << QRect(10, 20, 400, 300);
    QTest::newRow("embed false") << json(R"({"embed":false})") << false << false << QRect(110, 70, 400, 300);
    QTest::newRow("embed the string true") << json(R"({"embed":"true"})") << false << false << QRect(110, 70, 400, 300);
    QTest::newRow("embed the number 1") << json(R"({"embed":1})") << false << false << QRect(110, 70, 400, 300);
    QTest::newRow("parentWnd, no bClientUsed") << json(R"({"parentWnd":"<browser>"})") << true << true
                                               << QRect(0, 0, 400, 300);
    QTest::newRow("parentWnd, embed false") << json(R"({"parentWnd":"<browser>","embed":false})") << true << true
                                            << QRect(0, 0, 400, 300);
    QTest::newRow("parentWnd, bClientUsed true") << json(R"({"parentWnd":"<browser>","bClientUsed":true})") << true
                                                 << true << QRect(10, 20, 400, 300);
    QTest::newRow("parentWnd, bClientUsed the string true")
        << json(R"({"parentWnd":"<browser>","bClientUsed":"true"})") << true << true << QRect(0, 0, 400, 300);
}

void TestWindowCommands::placement()
{
    QFETCH(QJsonObject, args);
    QFETCH(bool, childOfBrowser);
    QFETCH(bool, embedded);
    QFETCH(QRect, localRect);

    const NativeHandle hBrowser = bench->addBrowser(kUuid, "MozillaWindowClass", QRect(100, 50, 1200, 800), false);
    if (args.value("parentWnd") == "<browser>")
        args.insert("parentWnd", QString::number(hBrowser));
    QCOMPARE(ok(bench->command("createWnd", kUuid, withRect(args))), kSuccess);

    WindowControl* w = bench->window(kUuid);
    QCOMPARE(bench->desktop().parent(w->nativeHandle()), childOfBrowser ? hBrowser : NativeHandle(0));
    QCOMPARE(w->isEmbed(), embedded);
    QCOMPARE(bench->localRect(kUuid), localRect);
    // The player fills the window.
    QCOMPARE(w->components()->videoGeometry(), QRect(0, 0, 400, 300));
}

void TestWindowCommands::unknownUuidReplies_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QJsonObject>("args");
    const QJsonObject rect = rectArg(1, 2, 30, 40);
    QTest::newRow("showWnd") << "showWnd" << QJsonObject();
    QTest::newRow("hideWnd") << "hideWnd" << QJsonObject();
    QTest::newRow("destroyWnd") << "destroyWnd" << QJsonObject();
    QTest::newRow("setWndGeometry") << "setWndGeometry" << rect;
    QTest::newRow("setWndZOrder") << "setWndZOrder" << json(R"({"flag":3})");
    QTest::newRow("setWndCover") << "setWndCover" << json(R"({"position":"left","size":30})");
    QTest::newRow("updateParentWnd") << "updateParentWnd" << QJsonObject();
    QTest::newRow("cuttingPartWindow") << "cuttingPartWindow" << rect;
    QTest::newRow("repairPartWindow") << "repairPartWindow" << rect;
    QTest::newRow("setWindowSelected") << "setWindowSelected" << json(R"({"wndIndex":1})");
}

void TestWindowCommands::unknownUuidReplies()
{
    QFETCH(QString, command);
    QFETCH(QJsonObject, args);
    bench->addBrowser(kUuid);
    QCOMPARE(ok(bench->command("createWnd", kUuid, withRect({}))), kSuccess);
    const QRect before = bench->localRect(kUuid);
    VcFake::clearCalls();

    const auto out = bench->send(QString::fromUtf8(
        QJsonDocument(QJsonObject{{"cmd", "window." + command}, {"sequence", "s"}, {"uuid", kOtherUuid}})
            .toJson(QJsonDocument::Compact)));
    QCOMPARE(out.size(), 1);
    QCOMPARE(out.at(0).first, kOtherUuid);
    // Compact text with exactly the four keys.
    QVERIFY(!out.at(0).second.contains('\n'));
    QCOMPARE(QJsonDocument::fromJson(out.at(0).second.toUtf8()).object(),
             (QJsonObject{{"sequence", "s"}, {"uuid", kOtherUuid}, {"errorModule", 0}, {"errorCode", 0}}));
    Q_UNUSED(args);
    // Nothing happened to anything.
    QVERIFY(!bench->window(kOtherUuid));
    QVERIFY(VcFake::calls().isEmpty());
    QCOMPARE(bench->localRect(kUuid), before);
    QVERIFY(bench->window(kUuid)->isVisible());
}

void TestWindowCommands::versionReplyShape()
{
    for (const QJsonValue& uuid : {QJsonValue(kUuid), QJsonValue(""), QJsonValue(5)}) {
        const QJsonObject request{{"cmd", "window.getLocalServiceVersion"}, {"sequence", 12}, {"uuid", uuid}};
        const auto out = bench->send(QString::fromUtf8(QJsonDocument(request).toJson()));
        QCOMPARE(out.size(), 1);
        const QString expectedUuid = uuid.isString() ? uuid.toString() : QString();
        QCOMPARE(out.at(0).first, expectedUuid);
        QVERIFY(!out.at(0).second.contains('\n'));
        QCOMPARE(QJsonDocument::fromJson(out.at(0).second.toUtf8()).object(),
                 (QJsonObject{{"sequence", ""}, {"uuid", expectedUuid}, {"errorModule", 0}, {"errorCode", 0},
                              {"localServiceVersion", "1.0.0.114"}}));
    }
}

void TestWindowCommands::createWndTwiceReplacesTheWindow()
{
    bench->addBrowser(kUuid);
    QCOMPARE(ok(bench->command("createWnd", kUuid, withRect({}))), kSuccess);
    QPointer<WindowControl> first = bench->window(kUuid);
    QPointer<NEVER_USE_ME::MainWindow> firstPlayer = bench->player(kUuid);
    const NativeHandle firstHandle = first->nativeHandle();
    // What "destroyWnd" asks of the library for a window.
    const QStringList release{"VC_StopRealPlayAll", "VC_DestroyedWnd", "VC_StopAudioPlay", "VC_StopAlarmChan",
                              "VC_StopVoiceTalk"};
    const auto released = [&release] {
        QStringList called = VcFake::functionsCalled();
        called.erase(std::remove_if(called.begin(), called.end(), [&](const QString& f) { return !release.contains(f); }),
                     called.end());
        return called;
    };
    VcFake::clearCalls();
    QCOMPARE(ok(bench->command("createWnd", kUuid, withRect({}, 50, 60, 200, 100))), kSuccess);
    QPointer<WindowControl> second = bench->window(kUuid);
    QVERIFY(second && second != first);

    // The first window is released as "destroyWnd" releases one: nothing
    // could reach it any more, and its streams would run on.
    QCOMPARE(released(), release);
    QVERIFY(VcFake::callsOf("VC_StopRealPlayAll").at(0).widget == firstPlayer.data());
    WindowBench::flushDeletions();
    QVERIFY(!first);
    QVERIFY(!firstPlayer);
    QVERIFY(!bench->desktop().isWindow(firstHandle));

    // The second one is the page's window.
    QVERIFY(second->isVisible());
    QCOMPARE(ok(bench->command("hideWnd", kUuid)), kSuccess);
    QVERIFY(!second->isVisible());
    VcFake::clearCalls();
    QCOMPARE(ok(bench->command("destroyWnd", kUuid)), kSuccess);
    QCOMPARE(released(), release);
    WindowBench::flushDeletions();
    QVERIFY(!second);
}

void TestWindowCommands::closingThePageReleasesReplacedWindows_data()
{
    QTest::addColumn<QString>("uuid");
    QTest::addColumn<int>("creations");
    QTest::newRow("once") << kUuid << 1;
    QTest::newRow("twice") << kUuid << 2;
    QTest::newRow("three times") << kUuid << 3;
    // Found by fuzzing (fuzz/fuzz_dispatch): two "createWnd" without a uuid
    // left a window that nothing ever closed.
    QTest::newRow("no uuid, twice") << QString() << 2;
}

void TestWindowCommands::closingThePageReleasesReplacedWindows()
{
    QFETCH(QString, uuid);
    QFETCH(int, creations);
    bench->addBrowser(kUuid);
    bench->addBrowser(kOtherUuid);
    QCOMPARE(ok(bench->command("createWnd", kOtherUuid, withRect({}))), kSuccess);
    QPointer<WindowControl> other = bench->window(kOtherUuid);
    QList<QPointer<WindowControl>> windows;
    QList<QPointer<NEVER_USE_ME::MainWindow>> players;
    QList<NativeHandle> handles;
    VcFake::clearCalls();
    for (int i = 0; i < creations; ++i) {
        bench->command("createWnd", uuid, withRect({}));
        windows.append(bench->window(uuid));
        players.append(bench->player(uuid));
        handles.append(windows.last()->nativeHandle());
    }

    bench->closePage(uuid);
    WindowBench::flushDeletions();
    for (int i = 0; i < creations; ++i) {
        QVERIFY(!windows.at(i));
        QVERIFY(!players.at(i));
        QVERIFY(!bench->desktop().isWindow(handles.at(i)));
    }
    // Each player stopped its live views on the way out (a replaced one when
    // it was replaced, the last one with the page).
    QCOMPARE(VcFake::callsOf("VC_StopRealPlayAll").size(), creations);
    QCOMPARE(VcFake::outstandingDocuments(), 0);
    // Another page's window is not touched.
    QVERIFY(other);
    QCOMPARE(bench->window(kOtherUuid), other.data());
    QVERIFY(other->isVisible());
}

void TestWindowCommands::showWndAfterNoBrowserAdoptsForeground()
{
    QCOMPARE(bench->command("createWnd", kUuid, withRect({})).value("errorCode"), QJsonValue(WindowControl::InitNoBrowser));
    WindowControl* w = bench->window(kUuid);
    QVERIFY(!w->isVisible());

    // The page's browser shows up without the uuid in its title, in front.
    const NativeHandle hBrowser = bench->addBrowser("Some page", "MozillaWindowClass", QRect(100, 50, 1200, 800), false);
    bench->desktop().setForegroundWindow(hBrowser);
    QCOMPARE(ok(bench->command("showWnd", kUuid)), kSuccess);

    QCOMPARE(w->parentWnd(), hBrowser);
    QCOMPARE(bench->desktop().parent(w->nativeHandle()), hBrowser);
    QVERIFY(w->isVisible());
    QVERIFY(bench->desktop().isWindowVisible(w->nativeHandle()));
    QCOMPARE(bench->localRect(kUuid), QRect(10, 20, 400, 300));
    QCOMPARE(bench->screenRect(kUuid), QRect(118, 101, 400, 300));
}

void TestWindowCommands::fullScreenGuardsShowAndHide_data()
{
    QTest::addColumn<bool>("hiddenBefore");
    QTest::addColumn<QString>("command");
    QTest::newRow("hideWnd on a shown window") << false << "hideWnd";
    QTest::newRow("showWnd on a hidden window") << true << "showWnd";
}

void TestWindowCommands::fullScreenGuardsShowAndHide()
{
    QFETCH(bool, hiddenBefore);
    QFETCH(QString, command);
    bench->addBrowser(kUuid);
    QCOMPARE(ok(bench->command("createWnd", kUuid, withRect({}))), kSuccess);
    if (hiddenBefore)
        QCOMPARE(ok(bench->command("hideWnd", kUuid)), kSuccess);
    WindowControl* w = bench->window(kUuid);

    // The library's toggle event puts a playing sub-window in full screen.
    NEVER_USE_ME::MainWindow* player = bench->player(kUuid);
    VcFake::setWindowPlaying(player, 0, true);
    QVERIFY(VcFake::raiseEvent(1, player, QJsonDocument(QJsonObject{{"wndIndex", 0}})));
    QVERIFY(w->isFullScreen());

    QCOMPARE(ok(bench->command(command, kUuid)), kSuccess);
    QCOMPARE(w->isVisible(), !hiddenBefore);
    QVERIFY(w->isFullScreen());
}

void TestWindowCommands::releaseSequence_data()
{
    QTest::addColumn<bool>("byCommand");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("destroyWnd") << true
                                << QStringList{"VC_StopRealPlayAll", "VC_DestroyedWnd", "VC_StopAudioPlay",
                                               "VC_StopAlarmChan", "VC_StopVoiceTalk"};
    QTest::newRow("page closed") << false
                                 << QStringList{"VC_StopRealPlayAll", "VC_StopAudioPlay", "VC_StopAlarmChan",
                                                "VC_StopVoiceTalk"};
}

void TestWindowCommands::releaseSequence()
{
    QFETCH(bool, byCommand);
    QFETCH(QStringList, calls);
    bench->addBrowser(kUuid);
    QCOMPARE(ok(bench->command("createWnd", kUuid, withRect({}))), kSuccess);
    QPointer<WindowControl> w = bench->window(kUuid);
    QPointer<NEVER_USE_ME::MainWindow> player = bench->player(kUuid);
    const NativeHandle hSelf = w->nativeHandle();
    // The library answers every call with a document, each to be handed back.
    for (const QString& f : calls)
        VcFake::setResult(f, QJsonObject{{"errorCode", VcResult::NoStream}});
    // The player is in full screen: it leaves it before its live views stop.
    VcFake::setWindowPlaying(player, 0, true);
    VcFake::raiseEvent(1, player, QJsonDocument(QJsonObject{{"wndIndex", 0}}));
    QVERIFY(player->isFullScreen());
    VcFake::clearCalls();
    bench->clearEmitted();

    if (byCommand)
        QCOMPARE(ok(bench->command("destroyWnd", kUuid)), kSuccess);
    else
        bench->closePage(kUuid);

    QStringList called;
    for (const VcFake::Call& c : VcFake::calls())
        if (c.function.startsWith("VC_Stop") || c.function == "VC_DestroyedWnd")
            called.append(c.function);
    QCOMPARE(called, calls);
    for (const VcFake::Call& c : VcFake::calls()) {
        if (c.function == "VC_StopRealPlayAll" || c.function == "VC_DestroyedWnd")
            QCOMPARE(c.widget, player.data());
        if (c.function == "VC_StopAudioPlay" || c.function == "VC_StopAlarmChan" || c.function == "VC_StopVoiceTalk")
            QCOMPARE(c.args.object(), (QJsonObject{{"uuid", kUuid}}));
    }
    QCOMPARE(VcFake::outstandingDocuments(), 0);
    // Leaving full screen told the page.
    QCOMPARE(bench->emitted().first().first, kUuid);
    QCOMPARE(QJsonDocument::fromJson(bench->emitted().first().second.toUtf8()).object().value("cmd"),
             "window.onFullScreenChange");

    QVERIFY(!bench->window(kUuid));
    WindowBench::flushDeletions();
    QVERIFY(!w);
    QVERIFY(!player);
    QVERIFY(!bench->desktop().isWindow(hSelf));
    // A second release of the same uuid finds nothing.
    VcFake::clearCalls();
    bench->closePage(kUuid);
    QVERIFY(VcFake::calls().isEmpty());
}

void TestWindowCommands::setWndGeometryReshowsOnTop()
{
    const NativeHandle hBrowser = bench->addBrowser(kUuid, "MozillaWindowClass", QRect(100, 50, 1200, 800), true);
    QCOMPARE(ok(bench->command("createWnd", kUuid, withRect({}))), kSuccess);
    WindowControl* w = bench->window(kUuid);
    // Something else of the browser got above the plugin window.
    bench->desktop().setWindowPos(bench->renderWindowOf(hBrowser), NativeWindowSystem::InsertTop, 0, 0, 0, 0,
                                  NativeWindowSystem::NoMove | NativeWindowSystem::NoSize);
    QVERIFY(bench->desktop().children(hBrowser).first() != w->nativeHandle());
    bench->desktop().clearLogs();

    QCOMPARE(ok(bench->command("setWndGeometry", kUuid, rectArg(30, 40, 640, 480))), kSuccess);
    QCOMPARE(bench->localRect(kUuid), QRect(30, 40, 640, 480));
    QVERIFY(w->isVisible());
    QCOMPARE(bench->desktop().children(hBrowser).first(), w->nativeHandle());
    const auto calls = bench->desktop().positionCalls();
    QCOMPARE(calls.size(), 2);
    QCOMPARE(calls.at(0).window, w->nativeHandle());
    QCOMPARE(calls.at(0).insertAfter, NativeWindowSystem::InsertTop);
    QCOMPARE(calls.at(0).flags, 0x93u);
    QCOMPARE(calls.at(1).flags, 0x53u);
    QCOMPARE(w->components()->videoGeometry(), QRect(0, 0, 640, 480));
}

void TestWindowCommands::setWndGeometryOnHiddenWindowMovesOnly()
{
    bench->addBrowser(kUuid);
    QCOMPARE(ok(bench->command("createWnd", kUuid, withRect({}))), kSuccess);
    QCOMPARE(ok(bench->command("hideWnd", kUuid)), kSuccess);
    bench->desktop().clearLogs();
    QCOMPARE(ok(bench->command("setWndGeometry", kUuid, rectArg(5, 6, 70, 80))), kSuccess);
    QVERIFY(!bench->window(kUuid)->isVisible());
    QCOMPARE(bench->window(kUuid)->wndRect(), QRect(5, 6, 70, 80));
    QVERIFY(bench->desktop().positionCalls().isEmpty());
}

void TestWindowCommands::setWndZOrderChangesNothing_data()
{
    QTest::addColumn<QJsonValue>("flag");
    QTest::newRow("0") << QJsonValue(0);
    QTest::newRow("1") << QJsonValue(1);
    QTest::newRow("-1") << QJsonValue(-1);
    QTest::newRow("string") << QJsonValue("top");
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined);
}

void TestWindowCommands::setWndZOrderChangesNothing()
{
    QFETCH(QJsonValue, flag);
    const NativeHandle hBrowser = bench->addBrowser(kUuid);
    QCOMPARE(ok(bench->command("createWnd", kUuid, withRect({}))), kSuccess);
    const auto topLevel = bench->desktop().topLevelWindows();
    const auto children = bench->desktop().children(hBrowser);
    const QRect rect = bench->screenRect(kUuid);
    bench->desktop().clearLogs();
    QJsonObject args;
    if (!flag.isUndefined())
        args.insert("flag", flag);
    QCOMPARE(ok(bench->command("setWndZOrder", kUuid, args)), kSuccess);
    QCOMPARE(bench->desktop().topLevelWindows(), topLevel);
    QCOMPARE(bench->desktop().children(hBrowser), children);
    QCOMPARE(bench->screenRect(kUuid), rect);
    QVERIFY(bench->desktop().positionCalls().isEmpty());
}

void TestWindowCommands::setWindowSelectedPassesTheRequest()
{
    bench->addBrowser(kUuid);
    QCOMPARE(ok(bench->command("createWnd", kUuid, withRect({}))), kSuccess);
    VcFake::setResult("VC_SelectPlayWindow", QJsonObject{{"errorCode", VcResult::WindowOutOfRange}});
    VcFake::clearCalls();
    const QJsonObject reply = bench->command("setWindowSelected", kUuid, json(R"({"wndIndex":2,"extra":[1,2]})"));
    QCOMPARE(ok(reply), kSuccess); // the library's answer is not the page's
    const auto calls = VcFake::callsOf("VC_SelectPlayWindow");
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.at(0).widget, bench->player(kUuid));
    const QJsonObject args = calls.at(0).args.object();
    QCOMPARE(args.value("cmd"), "window.setWindowSelected");
    QCOMPARE(args.value("uuid"), kUuid);
    QCOMPARE(args.value("wndIndex"), 2);
    QCOMPARE(args.value("extra"), QJsonArray({1, 2}));
    QCOMPARE(VcFake::outstandingDocuments(), 0);
}

void TestWindowCommands::badInputNeverCrashes_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QJsonObject>("args");
    QTest::newRow("rect not an object") << "setWndGeometry" << json(R"({"rect":"10,20,30,40"})");
    QTest::newRow("rect an array") << "setWndGeometry" << json(R"({"rect":[10,20,30,40]})");
    QTest::newRow("rect members strings") << "setWndGeometry" << json(R"({"rect":{"left":"1","width":"30"}})");
    QTest::newRow("negative size") << "setWndGeometry" << json(R"({"rect":{"left":5,"top":5,"width":-30,"height":-1}})");
    QTest::newRow("huge rect") << "setWndGeometry"
                               << json(R"({"rect":{"left":2147483647,"top":-2147483648,"width":2147483647,"height":2147483647}})");
    QTest::newRow("beyond int") << "setWndGeometry" << json(R"({"rect":{"left":1e300,"width":1e20,"height":-1e20}})");
    QTest::newRow("fractions") << "setWndGeometry" << json(R"({"rect":{"left":1.5,"width":30.25,"height":40}})");
    QTest::newRow("cover unknown position") << "setWndCover" << json(R"({"position":"middle","size":30})");
    QTest::newRow("cover position a number") << "setWndCover" << json(R"({"position":1,"size":30})");
    QTest::newRow("cover huge") << "setWndCover" << json(R"({"position":"left","size":2147483647})");
    QTest::newRow("cover huge negative") << "setWndCover" << json(R"({"position":"top","size":-2147483648})");
    QTest::newRow("cut huge") << "cuttingPartWindow"
                              << json(R"({"rect":{"left":2147483647,"top":2147483647,"width":2147483647,"height":2147483647},"round":2147483647})");
    QTest::newRow("cut negative") << "cuttingPartWindow" << json(R"({"rect":{"left":-5,"top":-5,"width":-5,"height":9},"round":-3})");
    QTest::newRow("repair rect null") << "repairPartWindow" << json(R"({"rect":null,"round":"5"})");
    QTest::newRow("flag an object") << "setWndZOrder" << json(R"({"flag":{}})");
    QTest::newRow("selected, odd request") << "setWindowSelected" << json(R"({"wndIndex":"x"})");
    QTest::newRow("createWnd odd types")
        << "createWnd" << json(R"({"rect":7,"pluginColor":null,"className":5,"embed":null,"parentWnd":12,"bClientUsed":[]})");
    QTest::newRow("createWnd huge parentWnd") << "createWnd" << json(R"({"parentWnd":"99999999999999999999999"})");
}

void TestWindowCommands::badInputNeverCrashes()
{
    QFETCH(QString, command);
    QFETCH(QJsonObject, args);
    bench->addBrowser(kUuid);
    QCOMPARE(ok(bench->command("createWnd", kUuid, withRect({}))), kSuccess);

    const QJsonObject reply = bench->command(command, kUuid, args);
    QCOMPARE(reply.value("uuid"), kUuid);
    QVERIFY(reply.value("errorModule") == 0 || reply.value("errorModule") == 5);
    WindowControl* w = bench->window(kUuid);
    QVERIFY(w);
    QVERIFY(w->wndRect().width() >= 0 && w->wndRect().height() >= 0);
    QVERIFY(w->width() >= 0 && w->height() >= 0);
    // The window still does what it is told afterwards.
    QCOMPARE(ok(bench->command("setWndGeometry", kUuid, rectArg(1, 2, 30, 40))), kSuccess);
    QCOMPARE(bench->window(kUuid)->wndRect().size(), QSize(30, 40));
}

void TestWindowCommands::signalsReachTheRegistry_data()
{
    QTest::addColumn<QByteArray>("signal");
    for (const char* name : {"sigWindowSelected", "sigDrawEnd", "sigNetStreamEvent", "sigFisheyePTZEvent",
                             "sigMouseEvent", "sigFullScreenChange", "sigVoiceInfo", "sigAudioInfoEvent",
                             "sigUploadAlarmInfo"})
        QTest::newRow(name) << QByteArray(name);
}

void TestWindowCommands::signalsReachTheRegistry()
{
    QFETCH(QByteArray, signal);
    bench->addBrowser(kUuid);
    QCOMPARE(ok(bench->command("createWnd", kUuid, withRect({}))), kSuccess);
    WindowControl* w = bench->window(kUuid);
    const QByteArray signature = QByteArray("2") + signal + "(QString)";
    QSignalSpy spy(WindowControlManager::instance(), signature.constData());
    QVERIFY(spy.isValid());
    bench->clearEmitted();
    // From the player widget, the whole relay: player -> host -> window -> registry.
    const QString text = R"({"cmd":"window.x","uuid":")" + kUuid + "\"}";
    QVERIFY(QMetaObject::invokeMethod(bench->player(kUuid), signal.constData(), Q_ARG(QString, text)));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), text);
    QVERIFY(QMetaObject::invokeMethod(w, signal.constData(), Q_ARG(QString, text)));
    QCOMPARE(spy.count(), 2);
    // And on to the page.
    QCOMPARE(bench->emitted().size(), 2);
    QCOMPARE(bench->emitted().at(0), qMakePair(kUuid, text));
}

void TestWindowCommands::timersRunOnlyWhileAWindowIsOpen_data()
{
    QTest::addColumn<QString>("lastGoes");
    QTest::newRow("destroyWnd") << "destroyWnd";
    QTest::newRow("page closes") << "page closes";
    QTest::newRow("deleted elsewhere") << "deleted elsewhere";
}

void TestWindowCommands::timersRunOnlyWhileAWindowIsOpen()
{
    QFETCH(QString, lastGoes);
    WindowControlManager* manager = WindowControlManager::instance();
    // The intervals of the timers the event loop holds for the registry.
    const auto timers = [manager] {
        QList<int> intervals;
        for (const QAbstractEventDispatcher::TimerInfo& timer :
             QAbstractEventDispatcher::instance()->registeredTimers(manager))
            intervals.append(timer.interval);
        std::sort(intervals.begin(), intervals.end());
        return intervals;
    };
    const QList<int> kNone;
    const QList<int> kBoth{15, 100};

    // No window to keep in step: nothing wakes the process, and a stray tick
    // changes nothing.
    QCOMPARE(timers(), kNone);
    QCOMPARE(manager->followTimerId(), 0);
    QCOMPARE(manager->zOrderTimerId(), 0);
    WindowBench::followTick();
    WindowBench::zOrderTick();
    QCOMPARE(timers(), kNone);

    // The first window starts both; a second one shares them.
    bench->addBrowser(kUuid);
    bench->addBrowser(kOtherUuid);
    QCOMPARE(ok(bench->command("createWnd", kUuid, withRect({}))), kSuccess);
    QCOMPARE(timers(), kBoth);
    QVERIFY(manager->followTimerId() > 0);
    QVERIFY(manager->zOrderTimerId() > 0);
    QVERIFY(manager->followTimerId() != manager->zOrderTimerId());
    QCOMPARE(ok(bench->command("createWnd", kOtherUuid, withRect({}))), kSuccess);
    QCOMPARE(timers(), kBoth);

    // Their ticks reach the registry.
    TimerEventCounter ticks(manager);
    QTRY_VERIFY(ticks.count(manager->followTimerId()) > 0 && ticks.count(manager->zOrderTimerId()) > 0);

    // One window going leaves them running for the other.
    QCOMPARE(ok(bench->command("destroyWnd", kUuid)), kSuccess);
    QCOMPARE(timers(), kBoth);

    // The last one going stops them.
    if (lastGoes == "destroyWnd") {
        QCOMPARE(ok(bench->command("destroyWnd", kOtherUuid)), kSuccess);
    } else if (lastGoes == "page closes") {
        bench->closePage(kOtherUuid);
    } else {
        delete bench->window(kOtherUuid);
        WindowBench::followTick(); // the registry notices at the next tick
    }
    QCOMPARE(timers(), kNone);
    QCOMPARE(manager->followTimerId(), 0);
    QCOMPARE(manager->zOrderTimerId(), 0);

    // And a new window starts them again.
    QCOMPARE(ok(bench->command("createWnd", kUuid, withRect({}))), kSuccess);
    QCOMPARE(timers(), kBoth);
}

QTEST_MAIN(TestWindowCommands)
#include "tst_windowcommands.moc"
