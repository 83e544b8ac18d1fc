#include "VideoBenchOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void usageError(const QCommandLineParser& parser, const QString& message)
{
    std::fprintf(stderr, "porthole_video_bench: %s\n\n%s", qPrintable(message), qPrintable(parser.helpText()));
    std::exit(2);
}

int wholeNumber(const QCommandLineParser& parser, const QString& name, int minimum, int maximum)
{
    bool ok = false;
    const int value = parser.value(name).toInt(&ok);
    if (!ok || value < minimum || value > maximum)
        usageError(parser, QStringLiteral("--%1 wants a whole number from %2 to %3").arg(name).arg(minimum).arg(maximum));
    return value;
}

} // namespace

VideoBenchOptions VideoBenchOptions::parse(const QCoreApplication& app)
{
    VideoBenchOptions o;
    // Run from the build tree: <build>/bench/porthole_video_bench next to <build>/porthole.
    const QString buildDir = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
    const QString defaultExecutable = buildDir + QStringLiteral("/porthole");
    const QString defaultCamera = buildDir + QStringLiteral("/testcamera");

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Video benchmark of Porthole. On an Xvfb of its own, with the RTSP test camera serving 16 streams of "
        "1280x720 H.264 at 25 fps, it plays N streams in a 4x4 layout of a 1280x720 plugin window and, as the "
        "baseline, the same N streams with one gst-launch-1.0 each (same decoder and sink, windows of the same "
        "size at the same places). For each N and both sides: time to the first picture, CPU and memory per "
        "stream, and the latency from a colour switch at the camera to the changed pixel on the screen. "
        "Prints figures; asserts nothing."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("exe"), QStringLiteral("Porthole executable (default %1).").arg(defaultExecutable),
         QStringLiteral("path"), defaultExecutable},
        {QStringLiteral("camera"), QStringLiteral("RTSP test camera (default %1).").arg(defaultCamera),
         QStringLiteral("path"), defaultCamera},
        {QStringLiteral("streams"), QStringLiteral("Comma-separated stream counts N, each 1..16 (default 1,4,16)."),
         QStringLiteral("list"), QStringLiteral("1,4,16")},
        {QStringLiteral("duration"),
         QStringLiteral("Seconds of the CPU window once all N streams play (default %1).").arg(o.durationS),
         QStringLiteral("s"), QString::number(o.durationS)},
        {QStringLiteral("settle"),
         QStringLiteral("Milliseconds between the last first picture and the CPU window (default %1).").arg(o.settleMs),
         QStringLiteral("ms"), QString::number(o.settleMs)},
        {QStringLiteral("starts"),
         QStringLiteral("Starts of all N streams per stream count and side, each timed to the first pictures; "
                        "Porthole stops its streams between starts, gst-launch its processes (default %1).")
             .arg(o.starts),
         QStringLiteral("n"), QString::number(o.starts)},
        {QStringLiteral("switches"),
         QStringLiteral("Timed colour switches per stream count and side (default %1).").arg(o.switches),
         QStringLiteral("n"), QString::number(o.switches)},
        {QStringLiteral("sink"),
         QStringLiteral("PORTHOLE_VIDEO_SINK for Porthole: xv, gl or x (default: Porthole's own choice). "
                        "The baseline uses the sink Porthole reports."),
         QStringLiteral("kind"), QString()},
        {QStringLiteral("no-baseline"), QStringLiteral("Measure Porthole only.")},
        {QStringLiteral("overlays"),
         QStringLiteral("Porthole's sides, comma-separated: none (plain playback), shapes (20 shapes over every "
                        "stream), zoom (a digital zoom on every stream), fisheye (every stream corrected as a fisheye picture "
                        "into a 360° panorama). Default: none."),
         QStringLiteral("list")},
        {QStringLiteral("baseline-chain"),
         QStringLiteral("The baseline's elements: direct (rtspsrc ! rtph264depay ! h264parse ! decoder ! ...; the "
                        "default) or autoplug (rtspsrc ! parsebin ! tee ! queue ! decodebin ! ..., as Porthole "
                        "chains them)."),
         QStringLiteral("chain"), QStringLiteral("direct")},
        {QStringLiteral("profile"),
         QStringLiteral("Porthole's play profile, live (its default) or smooth; the baseline gets the same settings "
                        "(live: rtspsrc latency=0, sink sync=false, decoder thread-type=slice; smooth: latency=200)."),
         QStringLiteral("name"), QStringLiteral("live")},
        {QStringLiteral("profile-rows"),
         QStringLiteral("The latency rows instead: for each stream count (default 1,16) the floor pipeline "
                        "(rtspsrc latency=0 ! depay ! parse ! decoder ! videoconvert ! sink sync=false), then "
                        "Porthole and gst-launch in the live and in the smooth profile; colour-switch latency "
                        "(default 20 switches), pictures sent and shown, the longest stall. Defaults: 1 start, "
                        "a 1 s CPU window.")},
        {QStringLiteral("disturbed"),
         QStringLiteral("The disturbed rows instead: one stream in Porthole's live and smooth profiles over UDP and "
                        "TCP, on a clean network, with 20 +/- 10 ms delay variation, with 1 % packet loss and with "
                        "one 500 ms stall (the test camera's net commands); colour-switch latency, pictures sent "
                        "and shown, the longest gap between pictures, the recovery after the stall.")},
        {QStringLiteral("count"),
         QStringLiteral("Seconds the pictures of stream 0 are counted on the screen, with --profile-rows, or "
                        "seconds per row with --disturbed (default %1).")
             .arg(o.countS),
         QStringLiteral("s"), QString::number(o.countS)},
        {QStringLiteral("thread-cpu"),
         QStringLiteral("Also report the CPU of the players' threads in the CPU window, by thread name.")},
    });
    parser.process(app);

    o.executable = QFileInfo(parser.value(QStringLiteral("exe"))).absoluteFilePath();
    o.camera = QFileInfo(parser.value(QStringLiteral("camera"))).absoluteFilePath();
    o.streamCounts.clear();
    for (const QString& item : parser.value(QStringLiteral("streams")).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int n = item.trimmed().toInt(&ok);
        if (!ok || n < 1 || n > 16)
            usageError(parser, QStringLiteral("--streams wants numbers from 1 to 16, e.g. 1,4,16"));
        o.streamCounts.append(n);
    }
    if (o.streamCounts.isEmpty())
        usageError(parser, QStringLiteral("--streams is empty"));
    o.durationS = wholeNumber(parser, QStringLiteral("duration"), 1, 600);
    o.settleMs = wholeNumber(parser, QStringLiteral("settle"), 0, 60000);
    o.starts = wholeNumber(parser, QStringLiteral("starts"), 1, 100);
    o.switches = wholeNumber(parser, QStringLiteral("switches"), 0, 1000);
    o.portholeSink = parser.value(QStringLiteral("sink"));
    if (!o.portholeSink.isEmpty() && o.portholeSink != QLatin1String("xv") && o.portholeSink != QLatin1String("gl")
        && o.portholeSink != QLatin1String("x"))
        usageError(parser, QStringLiteral("--sink wants xv, gl or x"));
    o.baseline = !parser.isSet(QStringLiteral("no-baseline"));
    if (parser.isSet(QStringLiteral("overlays"))) {
        o.overlays = parser.value(QStringLiteral("overlays")).split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (const QString& overlay : o.overlays)
            if (overlay != QLatin1String("none") && overlay != QLatin1String("shapes") && overlay != QLatin1String("zoom")
                && overlay != QLatin1String("fisheye"))
                usageError(parser, QStringLiteral("--overlays wants none, shapes, zoom and fisheye"));
        if (o.overlays.isEmpty())
            usageError(parser, QStringLiteral("--overlays wants at least one of none, shapes, zoom, fisheye"));
    }
    o.baselineChain = parser.value(QStringLiteral("baseline-chain"));
    if (o.baselineChain != QLatin1String("direct") && o.baselineChain != QLatin1String("autoplug"))
        usageError(parser, QStringLiteral("--baseline-chain wants direct or autoplug"));
    o.threadCpu = parser.isSet(QStringLiteral("thread-cpu"));
    o.profile = parser.value(QStringLiteral("profile"));
    if (o.profile != QLatin1String("live") && o.profile != QLatin1String("smooth"))
        usageError(parser, QStringLiteral("--profile wants live or smooth"));
    o.profileRows = parser.isSet(QStringLiteral("profile-rows"));
    o.disturbed = parser.isSet(QStringLiteral("disturbed"));
    if (o.profileRows && o.disturbed)
        usageError(parser, QStringLiteral("--profile-rows and --disturbed are runs of their own: one at a time"));
    o.countS = wholeNumber(parser, QStringLiteral("count"), 1, 600);
    if (o.profileRows) {
        if (!parser.isSet(QStringLiteral("streams")))
            o.streamCounts = {1, 16};
        if (!parser.isSet(QStringLiteral("starts")))
            o.starts = 1;
        if (!parser.isSet(QStringLiteral("duration")))
            o.durationS = 1;
        if (!parser.isSet(QStringLiteral("switches")))
            o.switches = 20;
    }
    return o;
}
