#include "X11ServiceBench.h"

#include "EventPage.h"
#include "ForeignClient.h"
#include "ServerFixture.h"
#include "SoundServer.h"
#include "WebServer.h"
#include "WindowControlManager.h"
#include "X11WindowSystem.h"
#include "XServerSession.h"
#include "video_control.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMutex>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <utility>

#include <gst/gst.h>

namespace {

// Lines come from the GUI thread and from GStreamer's streaming threads.
QMutex g_logMutex;
QStringList g_logLines;
int g_testStartLine = 0; // where the running test function's lines begin
QtMessageHandler g_previousHandler = nullptr;
// GLib's warnings and criticals (a property set with a wrong type or out
// of its range, say) since the last cleanup(): each is a fault.
QStringList g_glibWarnings;
const bool g_printDebug = qEnvironmentVariableIsSet("PORTHOLE_TEST_VERBOSE");

// Keeps every line and hands all but debug lines on to QtTest's own
// handler: debug lines are many (a few thousand a test function, past
// QtTest's -maxwarnings), and a failure's lines would drown in them; a
// failing test function prints its last debug lines instead (cleanup()).
void keepLogLine(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        QMutexLocker lock(&g_logMutex);
        g_logLines.append(QStringLiteral("%1: %2").arg(QLatin1String(context.category ? context.category : "default"), message));
    }
    if (g_previousHandler && (type != QtDebugMsg || g_printDebug))
        g_previousHandler(type, context, message);
}

void keepGLibWarning(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer)
{
    if (level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL)) {
        QMutexLocker lock(&g_logMutex);
        g_glibWarnings.append(QStringLiteral("%1: %2").arg(QLatin1String(domain ? domain : "?"), QString::fromUtf8(message)));
    }
    g_log_default_handler(domain, level, message, nullptr);
}

} // namespace

X11ServiceBench::X11ServiceBench() = default;

X11ServiceBench::~X11ServiceBench()
{
    stop();
}

int X11ServiceBench::main(int argc, char* argv[], const QSize& screen, const TestMaker& make)
{
    XServerSession server;
    QTemporaryDir home; // the product library keeps its settings and files under HOME
    // A sound output of the test's own, before GStreamer looks for one.
    SoundServer sound;
    QTemporaryDir soundFolder;
    if (SoundServer::installed())
        sound.start(soundFolder.path());
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
    qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home.path() + "/no-bus").toLocal8Bit());
    if (XServerSession::xvfbInstalled() && server.start(screen)) {
        qputenv("DISPLAY", server.display().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen"); // every test skips in initTestCase
    }
    qputenv("GST_TRACERS", "leaks(filters=GstPipeline)");
    gst_init(&argc, &argv);
    g_log_set_default_handler(keepGLibWarning, nullptr);
    int result = 0;
    {
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        // Everything the video library can say, so that the log checks see it all.
        QLoggingCategory::setFilterRules(QStringLiteral("porthole.*.debug=true"));
        const std::unique_ptr<QObject> test = make(&server, &sound);
        result = QTest::qExec(test.get(), argc, argv);
    }
    // Every pipeline has ended with the application; GStreamer's leak tracer
    // reports here what is still alive.
    gst_deinit();
    return result;
}

bool X11ServiceBench::start(XServerSession* server, QString* error)
{
    if (!server->running()) {
        *error = server->error();
        return false;
    }
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        *error = QStringLiteral("the platform is %1, not xcb").arg(QGuiApplication::platformName());
        return false;
    }
    NativeWindowSystem::install(std::make_unique<X11WindowSystem>());
    m_pClient = std::make_unique<ForeignClient>(server->display());
    if (!m_pClient->connected()) {
        *error = QStringLiteral("the browser stand-in cannot connect to the X server");
        return false;
    }
    // Taken here, inside QTest::qExec: QtTest puts a handler of its own in
    // place when it starts, which does not pass lines on to an earlier one.
    g_previousHandler = qInstallMessageHandler(keepLogLine);
    if (QJsonDocument* result = VC_Initialize(nullptr))
        VC_Release(result);
    m_pServer = new WebServer();
    m_nPort = listenOnFreePort(m_pServer);
    if (m_nPort == 0)
        *error = QStringLiteral("the service does not listen");
    return m_nPort != 0;
}

void X11ServiceBench::cleanup()
{
    QStringList lines;
    QStringList glibWarnings;
    {
        QMutexLocker lock(&g_logMutex);
        lines = g_logLines.mid(g_testStartLine);
        g_testStartLine = g_logLines.size();
        glibWarnings.swap(g_glibWarnings);
    }
    if (!glibWarnings.isEmpty())
        QTest::qFail(qPrintable(QStringLiteral("GLib warned: ") + glibWarnings.join(QStringLiteral("; "))), __FILE__, __LINE__);
    if (QTest::currentTestFailed() && !g_printDebug) {
        // The last lines, a run of equal lines as one with its count.
        constexpr int kShown = 60;
        QStringList shown;
        for (int i = lines.size() - 1; i >= 0 && shown.size() < kShown;) {
            int first = i;
            while (first > 0 && lines.at(first - 1) == lines.at(i))
                --first;
            const int count = i - first + 1;
            shown.prepend(count > 1 ? QStringLiteral("%1 (%2 times)").arg(lines.at(i)).arg(count) : lines.at(i));
            i = first - 1;
        }
        std::fprintf(stderr, "--- the last lines logged by %s%s%s\n", QTest::currentTestFunction(),
                     QTest::currentDataTag() ? " " : "", QTest::currentDataTag() ? QTest::currentDataTag() : "");
        for (const QString& line : qAsConst(shown))
            std::fprintf(stderr, "    %s\n", qPrintable(line));
        std::fflush(stderr);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (m_pClient)
        m_pClient->destroyAll();
}

void X11ServiceBench::stop()
{
    if (!m_pClient)
        return;
    delete std::exchange(m_pServer, nullptr);
    WindowControlManager::destroyInstance();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_pClient.reset();
    NativeWindowSystem::install(nullptr);
    if (g_previousHandler)
        qInstallMessageHandler(std::exchange(g_previousHandler, nullptr));
}

bool X11ServiceBench::openPage(EventPage* page, const QString& title, const QRect& browser, const QRect& area,
                               const QColor& colour)
{
    if (!page->open(m_nPort))
        return false;
    m_pClient->createTitled(title + QLatin1Char(' ') + page->uuid(), browser, colour);
    const QJsonObject reply = page->call(
        "window.createWnd", {{"rect", QJsonObject{{"left", area.x()}, {"top", area.y()}, {"width", area.width()},
                                                   {"height", area.height()}}},
                             {"className", "Chrome"},
                             {"embed", true}});
    return reply.value("errorCode").toInt(-1) == 0;
}

bool X11ServiceBench::logged(const QString& text)
{
    QMutexLocker lock(&g_logMutex);
    for (const QString& line : qAsConst(g_logLines))
        if (line.contains(text))
            return true;
    return false;
}

quint16 X11ServiceBench::closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort(); // free again once the probe goes
}

bool X11ServiceBench::gstLaunch(const QStringList& arguments)
{
    QProcess launch;
    launch.start(QStringLiteral("gst-launch-1.0"), QStringList{QStringLiteral("-q")} + arguments);
    return launch.waitForFinished(60000) && launch.exitStatus() == QProcess::NormalExit && launch.exitCode() == 0;
}
