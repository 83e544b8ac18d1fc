// Process entry of Porthole: a GUI process without a main window that serves
// the pages of this machine until it is told to quit.

#include "AccessPolicy.h"
#include "CommandLine.h"
#include "LogCategories.h"
#include "QuitSignalHandler.h"
#include "SimulatedDesktop.h"
#include "SingleInstanceGuard.h"
#include "StartupConfig.h"
#include "WebServer.h"
#include "X11WindowSystem.h"
#include "video_control.h"

#include <QApplication>
#include <QJsonDocument>

#include <sys/resource.h>
#include <xcb/xcb.h>

namespace {

// Exit code when no port of the range could be taken.
constexpr int kExitNoPort = 3;

// Every page connection costs descriptors: allow as many as the system lets us.
void raiseDescriptorLimit()
{
    struct rlimit limit = {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// The service needs no window of its own. Plugin windows need an X server;
// where there is none to talk to (a Wayland session without XWayland, no
// display at all) it runs on Qt's offscreen platform and serves pages that
// render the video themselves. A platform chosen by the user is kept.
void choosePlatform()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return;
    bool bX = false;
    if (!qEnvironmentVariableIsEmpty("DISPLAY")) {
        xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
        bX = connection && !xcb_connection_has_error(connection);
        if (connection)
            xcb_disconnect(connection);
    }
    // On X the xcb platform, even where Qt's Wayland platform is installed:
    // the plugin windows are X windows.
    qputenv("QT_QPA_PLATFORM", bX ? "xcb" : "offscreen");
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("porthole"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PORTHOLE_VERSION));
    CommandLine commandLine;
    {
        // Help, version and mistakes need no display: a plain application reads them.
        QCoreApplication reader(argc, argv);
        commandLine = CommandLine::read(QCoreApplication::arguments());
    }
    if (commandLine.finished())
        return commandLine.exitCode();
    commandLine.applyLogRules();

    raiseDescriptorLimit();
    choosePlatform();
    QApplication app(argc, argv);
    // Taken before anything listens: a SIGTERM that comes as soon as the port
    // answers must quit in order (releasing the single-instance lock), not
    // end the process the default way. A signal that comes before the event
    // loop runs waits in the handler's socket and quits it at once.
    QuitSignalHandler quitOnSignal;
    // On an X11 desktop the plugin windows deal with the real windows of the
    // session; elsewhere they keep the default native-window backend.
    if (X11WindowSystem::isAvailable()) {
        NativeWindowSystem::install(std::make_unique<X11WindowSystem>());
    } else {
        auto desktop = std::make_unique<SimulatedDesktop>();
        desktop->setHostsBrowserWindows(false);
        NativeWindowSystem::install(std::move(desktop));
    }

    if (QJsonDocument* result = VC_Initialize(nullptr))
        VC_Release(result);

    const StartupConfig config =
        StartupConfig::load(QCoreApplication::applicationDirPath() + QStringLiteral("/LocalServiceConfig.json"));

    if (!SingleInstanceGuard::acquire(config.strLockName.toLocal8Bit()))
        return -1;

    qCDebug(lcApp) << config.nPortStart;
    int exitCode = 0;
    {
        WebServer server;
        if (config.bHasAllowedOrigins) {
            QStringList rejected;
            server.setAccessPolicy(AccessPolicy::fromPatterns(config.lstAllowedOrigins, &rejected));
            for (const QString& pattern : rejected)
                qCWarning(lcApp).noquote() << "AllowedOrigins: not an origin pattern, left out:" << pattern;
        }
        qCDebug(lcApp) << "server start begin";
        // Running without listening would only hold the single-instance lock.
        if (server.startServer(config.nPortStart, config.effectivePortEnd())) {
            qCDebug(lcApp) << "server start end";
            WebServer::publish(&server);
            QApplication::setQuitOnLastWindowClosed(false);
            exitCode = QApplication::exec();
        } else {
            exitCode = kExitNoPort;
        }
    }
    SingleInstanceGuard::release();
    // The backend holds Qt windows: it goes while the application still exists.
    NativeWindowSystem::install(nullptr);
    return exitCode;
}
