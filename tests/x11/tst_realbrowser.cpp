// The whole service with a real browser on a real X server: Xvfb, openbox,
// Porthole on the xcb platform and Chromium showing a camera page
// (page/camera-page.html), served over http from 127.0.0.1 as a camera
// serves its pages (its origin is admitted by default). The page connects to Porthole by WebSocket, puts
// its uuid into its title and asks for a plugin window over its video
// element, with the rectangle measured as pages do on X11. The test drives
// the page through Chromium's debugging interface and checks the screen by
// pixels, on screenshots of the root window: the plugin window covers the
// element exactly, embedded and following; it follows the browser window when
// that moves; a hole shows the page through it; destroying it shows the page
// again; the service quits in order while its window lives in the browser's;
// and a browser window closed under an embedded plugin window leaves the
// service running and serving. Screenshots and the logs of the service
// and the browser are kept in the build's test-artifacts folder.
// Skips only when Xvfb is not installed.

#include "DevToolsPage.h"
#include "ForeignClient.h"
#include "Screenshot.h"
#include "StaticPageServer.h"
#include "XServerSession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>
#include <QWebSocket>

#include <memory>

namespace {

const QColor kPage(0x00, 0xC8, 0x00); // the page's video element
const QColor kPlugin(0xFF, 0x00, 0xFF); // the plugin window's players
const QSize kScreen(1280, 1024);
// How far, in pixels, an edge of the plugin window may lie from the element's.
constexpr int kEdgeTolerance = 2;

bool sameWithin(const QRect& a, const QRect& b, int tolerance)
{
    return !a.isEmpty() && !b.isEmpty() && qAbs(a.left() - b.left()) <= tolerance
        && qAbs(a.top() - b.top()) <= tolerance && qAbs(a.right() - b.right()) <= tolerance
        && qAbs(a.bottom() - b.bottom()) <= tolerance;
}

QString describe(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

void stop(QProcess* process)
{
    if (!process || process->state() == QProcess::NotRunning)
        return;
    process->terminate();
    if (!process->waitForFinished(10000)) {
        process->kill();
        process->waitForFinished(5000);
    }
}

quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

} // namespace

class TestRealBrowser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void pluginWindowOverThePage_data();
    void pluginWindowOverThePage();
    void serviceQuitsInOrderWithAPluginWindowEmbedded();
    void browserWindowClosedUnderThePluginWindow();

private:
    bool startService();
    Screenshot shoot(const QString& name = QString());
    QRect browserOrigin() { return m_client->screenRect(m_browser); }
    QJsonValue evaluate(const QString& expression);
    bool moveBrowserBy(const QPoint& delta);
    bool serviceAnswers();

    XServerSession m_server;
    std::unique_ptr<ForeignClient> m_client;
    QTemporaryDir m_home;
    QProcessEnvironment m_env;
    QString m_artifacts;
    quint16 m_port = 0;
    std::unique_ptr<QProcess> m_service;
    std::unique_ptr<QProcess> m_browserProcess;
    DevToolsPage m_page;
    StaticPageServer m_pages{QFileInfo(QStringLiteral(PORTHOLE_PAGE)).absolutePath()};
    QString m_uuid;
    xcb_window_t m_browser = 0;
    int m_shot = 0;
};

void TestRealBrowser::initTestCase()
{
    if (!XServerSession::xvfbInstalled())
        QSKIP("Xvfb is not installed (scripts/install-e2e-deps.sh installs it)");
    for (const char* tool : {"openbox", "chromium", "xdotool"})
        QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(),
                 qPrintable(QStringLiteral("%1 is not installed (scripts/install-e2e-deps.sh installs it)").arg(tool)));
    QVERIFY(m_home.isValid());
    m_artifacts = QStringLiteral(PORTHOLE_ARTIFACTS_DIR);
    QDir(m_artifacts).removeRecursively();
    QVERIFY(QDir().mkpath(m_artifacts));
    qInfo("screenshots and logs: %s", qPrintable(m_artifacts));

    QVERIFY2(m_server.start(kScreen), qPrintable(m_server.error()));
    QVERIFY2(m_server.startWindowManager(), qPrintable(m_server.error()));
    m_client = std::make_unique<ForeignClient>(m_server.display());
    QVERIFY(m_client->connected());

    m_env = QProcessEnvironment::systemEnvironment();
    m_env.insert("DISPLAY", m_server.display());
    m_env.insert("HOME", m_home.path());
    m_env.insert("XDG_CONFIG_HOME", m_home.filePath("config"));
    QDir().mkpath(m_home.filePath("runtime"));
    QFile::setPermissions(m_home.filePath("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_env.insert("XDG_RUNTIME_DIR", m_home.filePath("runtime"));

    // The service, from a folder of its own with its configuration beside it.
    m_port = freePort();
    QVERIFY(m_port);
    QVERIFY(QFile::copy(QStringLiteral(PORTHOLE_EXECUTABLE), m_home.filePath("porthole")));
    QFile config(m_home.filePath("LocalServiceConfig.json"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(QStringLiteral(R"({"ServicePortStart":%1,"ServicePortEnd":%2,"SingleInstance":"porthole-e2e-%3"})")
                     .arg(m_port)
                     .arg(m_port + 1)
                     .arg(QUuid::createUuid().toString(QUuid::Id128))
                     .toUtf8());
    config.close();
    QVERIFY2(startService(), "the service does not answer");

    // The browser, on the page, with a debugging port of its own choosing.
    const QString profile = m_home.filePath("chromium-profile");
    QVERIFY(m_pages.listen());
    QUrl page(m_pages.url(QFileInfo(QStringLiteral(PORTHOLE_PAGE)).fileName()));
    page.setQuery(QStringLiteral("port=%1").arg(m_port));
    m_browserProcess = std::make_unique<QProcess>();
    m_browserProcess->setProcessEnvironment(m_env);
    m_browserProcess->setStandardOutputFile(QDir(m_artifacts).filePath("chromium.log"));
    m_browserProcess->setStandardErrorFile(QDir(m_artifacts).filePath("chromium.log"), QIODevice::Append);
    m_browserProcess->start(QStringLiteral("chromium"),
                            {"--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                             "--disable-component-update", "--disable-sync", "--disable-quic", "--test-type",
                             "--no-default-browser-check", "--password-store=basic", "--ozone-platform=x11",
                             "--user-data-dir=" + profile, "--remote-debugging-port=0",
                             "--window-position=60,40", "--window-size=1000,720", page.toString()});
    QVERIFY(m_browserProcess->waitForStarted(10000));
    quint16 debugPort = 0;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     QFile active(profile + "/DevToolsActivePort");
                     if (active.open(QIODevice::ReadOnly))
                         debugPort = quint16(active.readLine().trimmed().toUInt());
                     return debugPort != 0;
                 },
                 30000),
             "the browser opened no debugging port");
    QVERIFY2(m_page.attach(debugPort, 20000), qPrintable(m_page.lastError()));
    // A browser starting on a loaded machine (a build beside the tests) has
    // been seen to take more than 20 s for its first page: the waits are long,
    // and end as soon as the page is there.
    QTRY_COMPARE_WITH_TIMEOUT(evaluate("document.readyState").toString(), QStringLiteral("complete"), 60000);
    // The first document may still be the empty one the browser starts with.
    QTRY_COMPARE_WITH_TIMEOUT(evaluate("typeof porthole").toString(), QStringLiteral("object"), 60000);

    // The page connects and carries its uuid in its title.
    m_uuid = evaluate("porthole.connect()").toString();
    QVERIFY2(m_uuid.startsWith('{') && m_uuid.size() == 38, qPrintable(m_page.lastError()));
    QCOMPARE(evaluate("document.title").toString(), m_uuid);
    QTRY_VERIFY_WITH_TIMEOUT((m_browser = m_client->findTitled(m_uuid)) != 0, 10000);

    // Page authors' convention, proven by pixels: the rectangle the page
    // computes, taken from the browser window's corner, is where the element is.
    QTRY_VERIFY_WITH_TIMEOUT(!shoot().boxOf(kPage).isEmpty(), 10000);
    const QJsonObject rect = evaluate("porthole.windowRect(document.getElementById('video'))").toObject();
    const QRect computed(browserOrigin().topLeft() + QPoint(rect.value("left").toInt(), rect.value("top").toInt()),
                         QSize(rect.value("width").toInt(), rect.value("height").toInt()));
    const Screenshot shot = shoot("page");
    const QRect element = shot.boxOf(kPage);
    QVERIFY2(sameWithin(element, computed, kEdgeTolerance),
             qPrintable(QStringLiteral("element on screen %1, computed %2").arg(describe(element), describe(computed))));
    QVERIFY(shot.filled(element, kPage));
}

void TestRealBrowser::cleanupTestCase()
{
    stop(m_browserProcess.get());
    const bool serviceRan = m_service && m_service->state() == QProcess::Running;
    stop(m_service.get());
    m_client.reset();
    m_server.stop();
    if (serviceRan) {
        // Told to quit, it quits in order.
        QCOMPARE(m_service->exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_service->exitCode(), 0);
    }
}

bool TestRealBrowser::startService()
{
    QProcessEnvironment env = m_env;
    env.insert("QT_QPA_PLATFORM", "xcb");
    m_service = std::make_unique<QProcess>();
    m_service->setProcessEnvironment(env);
    m_service->setStandardOutputFile(QDir(m_artifacts).filePath("porthole.log"), QIODevice::Append);
    m_service->setStandardErrorFile(QDir(m_artifacts).filePath("porthole.log"), QIODevice::Append);
    // Its whole log, debug lines included, stays with the screenshots.
    m_service->start(m_home.filePath("porthole"), QStringList{QStringLiteral("--verbose")});
    return m_service->waitForStarted(10000) && QTest::qWaitFor([&] { return serviceAnswers(); }, 15000);
}

Screenshot TestRealBrowser::shoot(const QString& name)
{
    const Screenshot shot(m_client->grab());
    if (!name.isEmpty())
        shot.save(m_artifacts, QStringLiteral("%1-%2").arg(++m_shot, 2, 10, QLatin1Char('0')).arg(name));
    return shot;
}

QJsonValue TestRealBrowser::evaluate(const QString& expression)
{
    return m_page.evaluate(expression, 15000);
}

bool TestRealBrowser::moveBrowserBy(const QPoint& delta)
{
    const QPoint from = browserOrigin().topLeft();
    // As a user would drag it: through the window manager.
    QProcess xdotool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", m_server.display());
    xdotool.setProcessEnvironment(env);
    const QPoint to = from + delta;
    xdotool.start(QStringLiteral("xdotool"), {"windowmove", QString::number(m_browser), QString::number(to.x()),
                                             QString::number(to.y())});
    if (!xdotool.waitForFinished(10000) || xdotool.exitCode() != 0)
        return false;
    return QTest::qWaitFor([&] { return browserOrigin().topLeft() != from; }, 5000);
}

bool TestRealBrowser::serviceAnswers()
{
    QWebSocket socket;
    socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_port)));
    if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 2000))
        return false;
    QString answer;
    connect(&socket, &QWebSocket::textMessageReceived, [&](const QString& text) { answer = text; });
    socket.sendTextMessage(QStringLiteral(R"({"cmd":"system.webconnect"})"));
    const bool answered = QTest::qWaitFor([&] { return !answer.isEmpty(); }, 5000);
    socket.close();
    return answered && QJsonDocument::fromJson(answer.toUtf8()).object().value("uuid").toString().size() == 38;
}

void TestRealBrowser::pluginWindowOverThePage_data()
{
    QTest::addColumn<bool>("embed");
    QTest::newRow("embedded in the browser window") << true;
    QTest::newRow("following the browser window") << false;
}

void TestRealBrowser::pluginWindowOverThePage()
{
    QFETCH(bool, embed);
    const QString mode = embed ? QStringLiteral("embedded") : QStringLiteral("following");

    QRect element;
    QTRY_VERIFY_WITH_TIMEOUT(!(element = shoot().boxOf(kPage)).isEmpty(), 5000);
    const QPoint origin = browserOrigin().topLeft();

    // The page asks for a plugin window over its element.
    const QJsonObject created = evaluate(QStringLiteral("porthole.createWnd(%1)").arg(embed ? "true" : "false")).toObject();
    QCOMPARE(created.value("reply").toObject().value("errorCode").toInt(-1), 0);

    // It covers the element, all of it and no more.
    QTRY_VERIFY_WITH_TIMEOUT(sameWithin(shoot().boxOf(kPlugin), element, kEdgeTolerance), 5000);
    Screenshot shot = shoot(mode + "-covering");
    qInfo("%s: element at %s, plugin window at %s", qPrintable(mode), qPrintable(describe(element)),
          qPrintable(describe(shot.boxOf(kPlugin))));
    QVERIFY2(sameWithin(shot.boxOf(kPlugin), element, kEdgeTolerance),
             qPrintable(QStringLiteral("plugin %1, element %2").arg(describe(shot.boxOf(kPlugin)), describe(element))));
    QVERIFY2(shot.count(kPage, element) <= (element.width() + element.height()) * 2 * kEdgeTolerance,
             "the element still shows beside the plugin window");

    // The browser window moves; the plugin window follows within a second.
    QVERIFY(moveBrowserBy(QPoint(90, 60)));
    QElapsedTimer followed;
    followed.start();
    const QRect moved = element.translated(browserOrigin().topLeft() - origin);
    QTRY_VERIFY_WITH_TIMEOUT(sameWithin(shoot().boxOf(kPlugin), moved, kEdgeTolerance), 1000);
    qInfo("%s: the plugin window was over the moved element after %lld ms", qPrintable(mode),
          qint64(followed.elapsed()));
    shot = shoot(mode + "-moved");
    QVERIFY(sameWithin(shot.boxOf(kPlugin), moved, kEdgeTolerance));

    // A hole in the plugin window shows the page.
    const QRect hole(40, 30, 160, 90);
    const QJsonObject cut = evaluate(QStringLiteral("porthole.send('cuttingPartWindow', {rect: {left: %1, top: %2, "
                                                    "width: %3, height: %4}})")
                                         .arg(hole.x())
                                         .arg(hole.y())
                                         .arg(hole.width())
                                         .arg(hole.height()))
                                .toObject();
    QCOMPARE(cut.value("errorCode").toInt(-1), 0);
    const QRect holeOnScreen = hole.translated(shot.boxOf(kPlugin).topLeft());
    QTRY_VERIFY_WITH_TIMEOUT(shoot().filled(holeOnScreen, kPage), 5000);
    shot = shoot(mode + "-hole");
    QVERIFY(shot.filled(holeOnScreen, kPage));
    QVERIFY(shot.filled(QRect(moved.left() + 2, holeOnScreen.bottom() + 3, moved.width() - 4, 20), kPlugin));

    // Destroyed, it leaves the page as it was.
    QCOMPARE(evaluate("porthole.send('destroyWnd')").toObject().value("errorCode").toInt(-1), 0);
    QTRY_VERIFY_WITH_TIMEOUT(shoot().boxOf(kPlugin).isEmpty(), 5000);
    shot = shoot(mode + "-destroyed");
    QVERIFY(shot.filled(moved, kPage));
}

void TestRealBrowser::serviceQuitsInOrderWithAPluginWindowEmbedded()
{
    QRect element;
    QTRY_VERIFY_WITH_TIMEOUT(!(element = shoot().boxOf(kPage)).isEmpty(), 5000);
    QCOMPARE(evaluate("porthole.createWnd(true)").toObject().value("reply").toObject().value("errorCode").toInt(-1), 0);
    QTRY_VERIFY_WITH_TIMEOUT(sameWithin(shoot().boxOf(kPlugin), element, kEdgeTolerance), 5000);

    // Told to quit while its window lives in the browser's, it quits in order
    // and takes the window along.
    m_service->terminate();
    QVERIFY(m_service->waitForFinished(10000));
    QCOMPARE(m_service->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_service->exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(shoot().filled(element, kPage), 5000);
    QVERIFY(m_client->exists(m_browser));

    // Started again, it serves the page, which connects anew.
    QVERIFY(startService());
    m_uuid = evaluate("porthole.connect()").toString();
    QVERIFY2(m_uuid.startsWith('{') && m_uuid.size() == 38, qPrintable(m_page.lastError()));
    QTRY_COMPARE(m_client->findTitled(m_uuid), m_browser);
}

void TestRealBrowser::browserWindowClosedUnderThePluginWindow()
{
    QRect element;
    QTRY_VERIFY_WITH_TIMEOUT(!(element = shoot().boxOf(kPage)).isEmpty(), 5000);
    QCOMPARE(evaluate("porthole.createWnd(true)").toObject().value("reply").toObject().value("errorCode").toInt(-1), 0);
    QTRY_VERIFY_WITH_TIMEOUT(sameWithin(shoot().boxOf(kPlugin), element, kEdgeTolerance), 5000);

    // The browser's window is destroyed under the embedded plugin window.
    QProcess xdotool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", m_server.display());
    xdotool.setProcessEnvironment(env);
    xdotool.start(QStringLiteral("xdotool"), {"windowclose", QString::number(m_browser)});
    QVERIFY(xdotool.waitForFinished(10000));
    QTRY_VERIFY_WITH_TIMEOUT(!m_client->exists(m_browser), 5000);
    shoot("browser-closed");

    // The service lives on and serves pages; nothing of the plugin window is left on screen.
    QVERIFY(serviceAnswers());
    QCOMPARE(m_service->state(), QProcess::Running);
    QTRY_VERIFY_WITH_TIMEOUT(shoot().boxOf(kPlugin).isEmpty(), 5000);
    stop(m_browserProcess.get());
    QVERIFY(serviceAnswers());
    QCOMPARE(m_service->state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(TestRealBrowser)

#include "tst_realbrowser.moc"
