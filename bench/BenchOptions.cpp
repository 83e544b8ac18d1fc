#include "BenchOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void usageError(const QCommandLineParser& parser, const QString& message)
{
    std::fprintf(stderr, "porthole_bench: %s\n\n%s", qPrintable(message), qPrintable(parser.helpText()));
    std::exit(2);
}

int positiveInt(const QCommandLineParser& parser, const QString& name, int minimum)
{
    bool ok = false;
    const int value = parser.value(name).toInt(&ok);
    if (!ok || value < minimum)
        usageError(parser, QStringLiteral("--%1 wants a whole number of at least %2").arg(name).arg(minimum));
    return value;
}

QList<int> positiveIntList(const QCommandLineParser& parser, const QString& name)
{
    QList<int> values;
    for (const QString& item : parser.value(name).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int n = item.trimmed().toInt(&ok);
        if (!ok || n < 1)
            usageError(parser, QStringLiteral("--%1 wants positive whole numbers, e.g. 1,8,64").arg(name));
        values.append(n);
    }
    return values;
}

} // namespace

BenchOptions BenchOptions::parse(const QCoreApplication& app)
{
    BenchOptions o;
    // Run from the build tree: <build>/bench/porthole_bench next to <build>/porthole.
    const QString defaultExecutable =
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../porthole"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Load benchmark of Porthole: WebSocket round-trip latency and throughput against a bare "
        "QtWebSockets echo server, the service's memory and threads with idle pages, and the "
        "latency and throughput of its HTTP transports (POST and image), a connection per request."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("exe"), QStringLiteral("Porthole executable (default %1).").arg(defaultExecutable),
         QStringLiteral("path"), defaultExecutable},
        {QStringLiteral("requests"),
         QStringLiteral("Timed round trips per page and server, over all rounds (default %1).").arg(o.requests),
         QStringLiteral("n"), QString::number(o.requests)},
        {QStringLiteral("rounds"),
         QStringLiteral("Rounds per page count, alternating Porthole and baseline, and per HTTP client count, "
                        "alternating POST and image (default %1).")
             .arg(o.rounds),
         QStringLiteral("n"), QString::number(o.rounds)},
        {QStringLiteral("warmup"),
         QStringLiteral("Untimed round trips per page or HTTP client at the start of each round (default %1).")
             .arg(o.warmup),
         QStringLiteral("n"), QString::number(o.warmup)},
        {QStringLiteral("pages"), QStringLiteral("Comma-separated concurrent page counts (default 1,8,64)."),
         QStringLiteral("list"), QStringLiteral("1,8,64")},
        {QStringLiteral("idle-pages"), QStringLiteral("Idle pages for the memory figures (default %1).").arg(o.idlePages),
         QStringLiteral("n"), QString::number(o.idlePages)},
        {QStringLiteral("idle-rounds"),
         QStringLiteral("Times the idle pages are opened and closed again (default %1).").arg(o.idleRounds),
         QStringLiteral("n"), QString::number(o.idleRounds)},
        {QStringLiteral("http-requests"),
         QStringLiteral("Timed HTTP requests per transport and client count, over all rounds and clients; "
                        "0 leaves HTTP out (default %1).")
             .arg(o.httpRequests),
         QStringLiteral("n"), QString::number(o.httpRequests)},
        {QStringLiteral("http-clients"),
         QStringLiteral("Comma-separated concurrent HTTP client counts (default 1,16)."), QStringLiteral("list"),
         QStringLiteral("1,16")},
        {QStringLiteral("port-base"), QStringLiteral("First loopback port to try (default: any free port)."),
         QStringLiteral("port"), QStringLiteral("0")},
        // Internal: how the bench starts its own baseline server.
        {QStringLiteral("echo-server"), QStringLiteral("Run as the baseline echo server (used by the bench itself).")},
        {QStringLiteral("port"), QStringLiteral("Port of --echo-server."), QStringLiteral("port"), QStringLiteral("0")},
    });
    parser.process(app);

    o.echoServer = parser.isSet(QStringLiteral("echo-server"));
    o.echoPort = quint16(positiveInt(parser, QStringLiteral("port"), 0));
    o.executable = QFileInfo(parser.value(QStringLiteral("exe"))).absoluteFilePath();
    o.requests = positiveInt(parser, QStringLiteral("requests"), 1);
    o.rounds = positiveInt(parser, QStringLiteral("rounds"), 1);
    if (o.rounds > o.requests)
        usageError(parser, QStringLiteral("--rounds may not exceed --requests"));
    o.warmup = positiveInt(parser, QStringLiteral("warmup"), 0);
    o.idlePages = positiveInt(parser, QStringLiteral("idle-pages"), 0);
    o.idleRounds = positiveInt(parser, QStringLiteral("idle-rounds"), 1);
    o.portBase = positiveInt(parser, QStringLiteral("port-base"), 0);
    if (o.portBase > 65000)
        usageError(parser, QStringLiteral("--port-base must leave room below 65535"));
    o.pageCounts = positiveIntList(parser, QStringLiteral("pages"));
    o.httpRequests = positiveInt(parser, QStringLiteral("http-requests"), 0);
    o.httpClients = positiveIntList(parser, QStringLiteral("http-clients"));
    return o;
}
