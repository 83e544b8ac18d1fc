#include "SoakOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void usageError(const QCommandLineParser& parser, const QString& message)
{
    std::fprintf(stderr, "porthole_soak: %s\n\n%s", qPrintable(message), qPrintable(parser.helpText()));
    std::exit(2);
}

// The option's value when it was given, else `fallback`; at least `minimum`.
int intOption(const QCommandLineParser& parser, const QString& name, int fallback, int minimum)
{
    if (!parser.isSet(name))
        return fallback;
    bool ok = false;
    const int value = parser.value(name).toInt(&ok);
    if (!ok || value < minimum)
        usageError(parser, QStringLiteral("--%1 wants a whole number of at least %2").arg(name).arg(minimum));
    return value;
}

QCommandLineOption numberOption(const QString& name, const QString& description, int defaultValue)
{
    return QCommandLineOption(
        name, description + QStringLiteral(" (default %1).").arg(defaultValue), QStringLiteral("n"));
}

} // namespace

SoakOptions SoakOptions::parse(const QCoreApplication& app)
{
    SoakOptions o;
    // Run from the build tree: <build>/bench/porthole_soak next to <build>/porthole.
    const QString defaultService
        = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../porthole"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Soak run of Porthole. Starts the service as a child process with a port and lock of its own, then:\n"
        "1. opens and closes WebSocket connections in waves (each connection: system.webconnect and one\n"
        "   window.getLocalServiceVersion, then it closes);\n"
        "2. drives WebSocket pages with pipelined requests (a bounded number in flight per page), every\n"
        "   request with a sequence of its own and the page's uuid, while HTTP pages send requests as POST\n"
        "   bodies and through the image transport (several packages per request, answered as bitmaps),\n"
        "   each HTTP page also holding a long poll (system.get) until it leaves (system.disconnect);\n"
        "3. after every wave and after the mixed load, waits for the service to be idle and reads its\n"
        "   threads, descriptors and resident memory from /proc.\n"
        "Checks, each reported PASS or FAIL: every request answered once, at the page that sent it, with\n"
        "the reply its command gives; threads and descriptors back at the idle baseline within --settle-ms\n"
        "after every wave and phase; VmRSS of the idle service after every wave and phase at most the\n"
        "baseline + %1 MiB + %2 KiB for every connection that was open at once (with waves of 250:\n"
        "%3 MiB), and at most %4 MiB more after the last wave than after the middle one. The baseline is the\n"
        "idle service after one use of every command and transport. Every open connection costs the\n"
        "service about 60 KiB, which stays with the process for reuse once it closes: measured, waves of\n"
        "100 level off at +6.8 MiB, waves of 250 at +15.1 MiB, waves of 500 at +28.5 MiB (see\n"
        "docs/PERFORMANCE.md).\n"
        "Exit code 0 when every check passed, 1 when one failed, 2 for a bad command line, 3 when the\n"
        "service did not start or warm up.")
                                         .arg(kRssMarginMiB)
                                         .arg(kRssPerConnectionKiB)
                                         .arg(double(kRssMarginMiB) + 250.0 * kRssPerConnectionKiB / 1024.0, 0, 'f', 1)
                                         .arg(kRssLateGrowthMiB));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("service"), QStringLiteral("Porthole executable (default %1).").arg(defaultService),
            QStringLiteral("path"), defaultService},
        {QStringLiteral("origin"),
            QStringLiteral("Origin of the mixed load's pages: Origin of the WebSocket handshakes and POST requests, "
                           "Referer of the image requests; \"\" for none (default %1).")
                .arg(o.origin),
            QStringLiteral("origin")},
        {QStringLiteral("port-start"),
            QStringLiteral("First loopback port to try for the service (default: a free port the system picks)."),
            QStringLiteral("port")},
        numberOption(QStringLiteral("waves"), QStringLiteral("Waves of WebSocket connections"), o.waves),
        numberOption(QStringLiteral("wave-size"),
            QStringLiteral("Connections open at once in a wave, at most %1").arg(kMaxWaveSize), o.waveSize),
        numberOption(QStringLiteral("pages"), QStringLiteral("WebSocket pages of the mixed load"), o.pages),
        numberOption(QStringLiteral("requests"), QStringLiteral("Requests per WebSocket page"), o.requests),
        numberOption(QStringLiteral("window"), QStringLiteral("Requests in flight per WebSocket page"), o.window),
        numberOption(QStringLiteral("post-pages"), QStringLiteral("HTTP pages sending POST bodies"), o.postPages),
        numberOption(QStringLiteral("image-pages"), QStringLiteral("HTTP pages on the image transport"), o.imagePages),
        numberOption(QStringLiteral("image-packages"), QStringLiteral("Image packages per request"), o.imagePackages),
        numberOption(QStringLiteral("settle-ms"),
            QStringLiteral("Longest wait for threads and descriptors to return to idle"), o.settleMs),
        {QStringLiteral("rss-bound"),
            QStringLiteral("MiB of VmRSS allowed above the baseline after any wave or phase, instead of the rule "
                           "above."),
            QStringLiteral("n")},
        {QStringLiteral("quick"),
            QStringLiteral("A smoke run: 4 waves of 50, 8 pages of 500 requests, one HTTP page per transport; "
                           "options given as well still apply.")},
    });
    parser.process(app);

    o.quick = parser.isSet(QStringLiteral("quick"));
    if (o.quick) {
        o.waves = 4;
        o.waveSize = 50;
        o.pages = 8;
        o.requests = 500;
        o.postPages = 1;
        o.imagePages = 1;
    }
    if (parser.isSet(QStringLiteral("origin")))
        o.origin = parser.value(QStringLiteral("origin"));
    o.service = QFileInfo(parser.value(QStringLiteral("service"))).absoluteFilePath();
    o.portStart = intOption(parser, QStringLiteral("port-start"), o.portStart, 1);
    if (o.portStart > 65000)
        usageError(parser, QStringLiteral("--port-start must leave room below 65535"));
    o.waves = intOption(parser, QStringLiteral("waves"), o.waves, 0);
    o.waveSize = intOption(parser, QStringLiteral("wave-size"), o.waveSize, 1);
    if (o.waveSize > kMaxWaveSize)
        usageError(parser, QStringLiteral("--wave-size may not exceed %1").arg(kMaxWaveSize));
    o.pages = intOption(parser, QStringLiteral("pages"), o.pages, 1);
    o.requests = intOption(parser, QStringLiteral("requests"), o.requests, 1);
    o.window = intOption(parser, QStringLiteral("window"), o.window, 1);
    o.postPages = intOption(parser, QStringLiteral("post-pages"), o.postPages, 0);
    o.imagePages = intOption(parser, QStringLiteral("image-pages"), o.imagePages, 0);
    o.imagePackages = intOption(parser, QStringLiteral("image-packages"), o.imagePackages, 1);
    o.settleMs = intOption(parser, QStringLiteral("settle-ms"), o.settleMs, 0);
    o.rssBoundMiB = intOption(parser, QStringLiteral("rss-bound"), o.rssBoundMiB, 0);
    return o;
}

qint64 SoakOptions::rssBoundKiB(int connectionsAtOnce) const
{
    if (rssBoundMiB >= 0)
        return qint64(rssBoundMiB) * 1024;
    return qint64(kRssMarginMiB) * 1024 + qint64(kRssPerConnectionKiB) * connectionsAtOnce;
}
