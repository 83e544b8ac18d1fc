// Talk, sound files and microphone recordings of the product's video
// library, for real: the service in this process with the library, on Xvfb
// (the pages' plugin windows carry their events), pages on real WebSockets,
// the project's RTSP test camera with ONVIF back channels that counts what it
// receives, and a PulseAudio server of the test's own whose null sink is
// listened to. The microphone is the library's stand-in (a 440 Hz tone at
// half scale, PORTHOLE_AUDIO_SOURCE=test) or the sound server's own source.
// Files are decoded back with GStreamer, which is never replaced by anything.
// Skips when Xvfb is not installed; the sound tests skip without PulseAudio.

#include "CameraProcess.h"
#include "ErrorCodes.h"
#include "EventPage.h"
#include "LoopbackHttpServer.h"
#include "MediaFiles.h"
#include "SoundServer.h"
#include "X11ServiceBench.h"
#include "XServerSession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <cmath>

namespace {

const QString kPassword = QStringLiteral("pw-5c1d08");
// The stand-in microphone and the test's tone files: a sine at half scale,
// RMS 11585 on the 16-bit scale; G.711 and Opus keep it within a few percent.
constexpr double kToneRms = 11585;
constexpr int kQuiet = 300;
constexpr int kLoud = 3000;

// What a sound file decodes to: its length and its loudness.
struct Decoded {
    qint64 ms = -1;
    double rms = 0;
};

Decoded decode(const QString& path)
{
    Decoded result;
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(
        "filesrc name=file ! decodebin ! audioconvert ! audioresample"
        " ! audio/x-raw,format=S16LE,channels=1,rate=16000 ! appsink name=out sync=false",
        &error);
    if (!pipeline) {
        g_clear_error(&error);
        return result;
    }
    GstElement* file = gst_bin_get_by_name(GST_BIN(pipeline), "file");
    g_object_set(file, "location", path.toUtf8().constData(), nullptr);
    gst_object_unref(file);
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    quint64 samples = 0;
    double squares = 0;
    // Null at the end, or when nothing comes for a long time (a file that does not decode).
    while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(out), 10 * GST_SECOND)) {
        GstMapInfo map;
        if (gst_buffer_map(gst_sample_get_buffer(sample), &map, GST_MAP_READ)) {
            const auto* s = reinterpret_cast<const qint16*>(map.data);
            for (gsize i = 0; i < map.size / 2; ++i)
                squares += double(s[i]) * s[i];
            samples += map.size / 2;
            gst_buffer_unmap(gst_sample_get_buffer(sample), &map);
        }
        gst_sample_unref(sample);
    }
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* failure = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    if (!failure && samples > 0) {
        result.ms = qint64(samples * 1000 / 16000);
        result.rms = std::sqrt(squares / double(samples));
    }
    if (failure)
        gst_message_unref(failure);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(out);
    gst_object_unref(pipeline);
    return result;
}

// A notification of the library's sound work: cmd, and its "event".
std::function<bool(const QJsonObject&)> soundEvent(const QString& cmd, const QString& event)
{
    return [cmd, event](const QJsonObject& n) {
        return n.value(QStringLiteral("cmd")).toString() == cmd && n.value(QStringLiteral("event")).toString() == event;
    };
}

const QString kVoice = QStringLiteral("video.onGetVoiceInfo");
const QString kAudio = QStringLiteral("window.onPluginEventHandler");

} // namespace

class TestAudioTalk : public QObject
{
    Q_OBJECT

public:
    TestAudioTalk(XServerSession* server, SoundServer* sound)
        : m_server(server)
        , m_sound(sound)
    {
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void talkReachesTheCamera_data();
    void talkReachesTheCamera();
    void talkFailuresComeAsEvents_data();
    void talkFailuresComeAsEvents();
    void oneTalkAtATimeAndThePageEndsIt();
    void soundFilePlaysToItsEnd_data();
    void soundFilePlaysToItsEnd();
    void soundFilePausesResumesAndChangesVolume();
    void recordingDecodesToItsLength_data();
    void recordingDecodesToItsLength();
    void recordingWithoutMicrophoneIsItsOwnError();
    void soundTrackInStepWithAFile();
    void soundTrackWithALiveCamera();
    void soundTrackRefusals_data();
    void soundTrackRefusals();
    void refusalsAreDocumentedErrors_data();
    void refusalsAreDocumentedErrors();

private:
    // A page with a plugin window (which carries its events) over a browser window of its own.
    bool openPlayer(EventPage* page);
    // A tone of that many seconds in the test's folder (its path).
    QString writeTone(int seconds);
    // Where the tests that play a long tone start: skipped without the sound
    // server, the 30-second tone written (`tone`), the page open. False when
    // the test cannot go on (skipped or failed).
    bool openPageWithTone(EventPage* page, QString* tone);
    // A silent H.264 video of that many seconds in MP4 in the test's folder (its path).
    QString writeClip(int seconds);
    // What getSycVAStatus says of sub-window 0.
    QJsonObject syncStatus(EventPage* page);
    // What the camera's back channel on that mount has received: samples and RMS.
    QPair<qint64, qint64> received(const QString& mount);
    // Whether the back channel receives nothing for that long (a talk sends 8000 samples a second).
    bool silentFor(const QString& mount, int ms);
    QJsonObject talkArgs(const QString& mount) const;

    XServerSession* m_server;
    SoundServer* m_sound;
    X11ServiceBench m_bench;
    CameraProcess m_camera;         // back channels on /mu (PCMU) and /a (PCMA), none on /plain
    CameraProcess m_lenientCamera;  // takes a back channel request, but has none
    QTemporaryDir m_files;
    QByteArray m_pulseServer; // the test's own sound server
};

void TestAudioTalk::initTestCase()
{
    if (!XServerSession::xvfbInstalled())
        QSKIP("Xvfb is not installed (scripts/install-e2e-deps.sh installs it)");
    QString error;
    QVERIFY2(m_bench.start(m_server, &error), qPrintable(error));
    QVERIFY2(m_camera.start(QStringLiteral(TESTCAMERA_EXECUTABLE),
                            {"--size", "160x120", "--no-clock", "--user", "admin", "--password", kPassword,
                             "--stream", "mu=h264,FF0000,none", "--backchannel", "mu=pcmu",
                             "--stream", "a=h264,00FF00,pcma", "--backchannel", "a=pcma",
                             "--stream", "plain=h264,0000FF,aac"}),
             qPrintable(m_camera.error()));
    QVERIFY2(m_lenientCamera.start(QStringLiteral(TESTCAMERA_EXECUTABLE),
                                   {"--size", "160x120", "--no-clock", "--ignore-require", "--stream", "plain=h264,0000FF,pcmu"}),
             qPrintable(m_lenientCamera.error()));
    m_pulseServer = qgetenv("PULSE_SERVER");
}

void TestAudioTalk::cleanupTestCase()
{
    m_bench.stop();
    m_camera.stop();
    m_lenientCamera.stop();
}

void TestAudioTalk::init()
{
    qputenv("PORTHOLE_AUDIO_SOURCE", "test");
    qputenv("PULSE_SERVER", m_pulseServer);
}

void TestAudioTalk::cleanup()
{
    m_bench.cleanup();
}

bool TestAudioTalk::openPlayer(EventPage* page)
{
    return m_bench.openPage(page, QStringLiteral("Talk"), QRect(100, 80, 600, 400), QRect(20, 20, 320, 240),
                            QColor(0x30, 0x30, 0x30));
}

QString TestAudioTalk::writeTone(int seconds)
{
    const QString path = m_files.filePath(QStringLiteral("tone-%1s.wav").arg(seconds));
    if (QFileInfo::exists(path))
        return path;
    const bool bWritten = X11ServiceBench::gstLaunch(
        {"audiotestsrc", QStringLiteral("num-buffers=%1").arg(seconds * 10), "samplesperbuffer=4410", "freq=440",
         "volume=0.5", "!", "audio/x-raw,format=S16LE,rate=44100,channels=1", "!", "wavenc", "!", "filesink",
         "location=" + path});
    return bWritten && QFileInfo(path).size() > 0 ? path : QString();
}

bool TestAudioTalk::openPageWithTone(EventPage* page, QString* tone)
{
    if (!m_sound->running()) {
        QTest::qSkip("PulseAudio is not installed (scripts/install-deps.sh installs it)", __FILE__, __LINE__);
        return false;
    }
    *tone = writeTone(30);
    if (tone->isEmpty()) {
        QTest::qFail("the tone could not be written", __FILE__, __LINE__);
        return false;
    }
    if (!openPlayer(page)) {
        QTest::qFail("the page did not open", __FILE__, __LINE__);
        return false;
    }
    return true;
}

QString TestAudioTalk::writeClip(int seconds)
{
    return MediaFiles::clip(m_files.path(), seconds, QSize(160, 120), QColor(0x00, 0xFF, 0x00));
}

QJsonObject TestAudioTalk::syncStatus(EventPage* page)
{
    return page->call("video.getSycVAStatus", {{"wndIndex", 0}});
}

QPair<qint64, qint64> TestAudioTalk::received(const QString& mount)
{
    if (!m_camera.command("backchannel " + mount))
        return {-1, -1};
    // "OK backchannel <mount> <samples> <rms>"
    const QStringList words = m_camera.answer().split(QLatin1Char(' '));
    return {words.value(3).toLongLong(), words.value(4).toLongLong()};
}

bool TestAudioTalk::silentFor(const QString& mount, int ms)
{
    const qint64 before = received(mount).first;
    QTest::qWait(ms);
    return before >= 0 && received(mount).first == before;
}

QJsonObject TestAudioTalk::talkArgs(const QString& mount) const
{
    return {{"url", m_camera.url(mount)}, {"username", "admin"}, {"password", kPassword}};
}

// ---- talk -----------------------------------------------------------------------------------

void TestAudioTalk::talkReachesTheCamera_data()
{
    QTest::addColumn<QString>("mount");
    QTest::addColumn<QString>("transport"); // empty: the default (TCP)
    QTest::addColumn<QString>("codec");
    QTest::newRow("G.711 µ-law") << "mu" << QString() << "PCMU";
    QTest::newRow("G.711 A-law") << "a" << QString() << "PCMA";
    QTest::newRow("G.711 µ-law over UDP") << "mu" << "udp" << "PCMU";
}

void TestAudioTalk::talkReachesTheCamera()
{
    QFETCH(QString, mount);
    QFETCH(QString, transport);
    QFETCH(QString, codec);
    EventPage page;
    QVERIFY(openPlayer(&page));
    const qint64 before = received(mount).first;
    QVERIFY(before >= 0);
    QJsonObject args = talkArgs(mount);
    if (!transport.isEmpty())
        args.insert("transport", transport);
    args.insert("wndIndex", 0);
    const QJsonObject reply = page.call("video.startTalk", args);
    QCOMPARE(reply.value("errorCode").toInt(-1), 0);
    QCOMPARE(reply.value("url").toString(), m_camera.url(mount));
    const QJsonObject started = page.waitFor(soundEvent(kVoice, "talkStarted"), 20000);
    QVERIFY2(!started.isEmpty(), "no talkStarted event");
    QCOMPARE(started.value("codec").toString(), codec);
    QCOMPARE(started.value("uuid").toString(), page.uuid());
    QCOMPARE(started.value("wndIndex").toInt(-1), 0);
    // The microphone's level twice a second: the stand-in's tone, about -9 dBFS.
    const QJsonObject level = page.waitFor(soundEvent(kVoice, "level"), 5000);
    QCOMPARE(level.value("source").toString(), QStringLiteral("talk"));
    QVERIFY2(level.value("rms").toDouble() > -20 && level.value("rms").toDouble() < 0,
             qPrintable(QJsonDocument(level).toJson(QJsonDocument::Compact)));

    // The camera hears the tone: two seconds of it at 8 kHz, and more.
    QTRY_VERIFY_WITH_TIMEOUT(received(mount).first - before >= 16000, 15000);
    const qint64 rms = received(mount).second;
    QVERIFY2(rms > 0.8 * kToneRms && rms < 1.2 * kToneRms, qPrintable(QString::number(rms)));

    QCOMPARE(page.call("video.stopTalk").value("errorCode").toInt(-1), 0);
    QCOMPARE(errorCodeOf(page.call("video.stopTalk")), VcResult::WrongState);
    // Nothing more arrives once the talk has gone.
    QTRY_VERIFY_WITH_TIMEOUT(silentFor(mount, 1000), 10000);
    // The password appears in no reply, event or log line.
    QVERIFY(!QJsonDocument(reply).toJson().contains(kPassword.toUtf8()));
    for (const QJsonObject& n : page.notifications())
        QVERIFY(!QJsonDocument(n).toJson().contains(kPassword.toUtf8()));
    QVERIFY(X11ServiceBench::logged(m_camera.url(mount))); // the log does speak of the talk
    QVERIFY(!X11ServiceBench::logged(kPassword));
    page.close();
}

void TestAudioTalk::talkFailuresComeAsEvents_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("password");
    QTest::addColumn<VcResult::Code>("code");
    QTest::newRow("camera refuses the back channel") << m_camera.url("plain") << kPassword << VcResult::NoBackchannel;
    QTest::newRow("camera describes no back channel") << m_lenientCamera.url("plain") << QString() << VcResult::NoBackchannel;
    QTest::newRow("wrong password") << m_camera.url("mu") << QStringLiteral("pw-wrong-77e1") << VcResult::Unauthorized;
    QTest::newRow("refused port") << QStringLiteral("rtsp://127.0.0.1:%1/mu").arg(X11ServiceBench::closedPort()) << QString() << VcResult::Refused;
}

void TestAudioTalk::talkFailuresComeAsEvents()
{
    QFETCH(QString, url);
    QFETCH(QString, password);
    QFETCH(VcResult::Code, code);
    EventPage page;
    QVERIFY(openPlayer(&page));
    QJsonObject args{{"url", url}};
    if (!password.isEmpty()) {
        args.insert("username", "admin");
        args.insert("password", password);
    }
    QElapsedTimer replyTime;
    replyTime.start();
    QCOMPARE(page.call("video.startTalk", args).value("errorCode").toInt(-1), 0);
    QVERIFY(replyTime.elapsed() < 2000); // nothing waits on the camera
    const QJsonObject error = page.waitFor(soundEvent(kVoice, "talkError"), 30000);
    QVERIFY2(errorCodeOf(error) == code, qPrintable(QJsonDocument(error).toJson(QJsonDocument::Compact)));
    QVERIFY(!error.value("message").toString().isEmpty());
    QVERIFY(page.waitFor(soundEvent(kVoice, "talkStarted"), 0).isEmpty());
    // The talk is over: the page may start another one.
    QCOMPARE(errorCodeOf(page.call("video.stopTalk")), VcResult::WrongState);
    QVERIFY(X11ServiceBench::logged(url)); // the log does speak of the talk
    QVERIFY(!X11ServiceBench::logged(QStringLiteral("pw-")));
    page.close();
}

void TestAudioTalk::oneTalkAtATimeAndThePageEndsIt()
{
    EventPage page;
    EventPage other;
    QVERIFY(openPlayer(&page));
    QVERIFY(openPlayer(&other));
    QCOMPARE(page.call("video.startTalk", talkArgs("mu")).value("errorCode").toInt(-1), 0);
    QVERIFY(!page.waitFor(soundEvent(kVoice, "talkStarted"), 20000).isEmpty());
    // A second talk, of this page or another, is refused; the first goes on.
    QCOMPARE(errorCodeOf(page.call("video.startTalk", talkArgs("a"))), VcResult::WrongState);
    QCOMPARE(errorCodeOf(other.call("video.startTalk", talkArgs("a"))), VcResult::WrongState);
    QCOMPARE(errorCodeOf(other.call("video.stopTalk")), VcResult::WrongState);
    const qint64 talking = received("mu").first;
    QTRY_VERIFY_WITH_TIMEOUT(received("mu").first > talking, 10000);

    // The page goes: its talk ends with it, and the other page may talk.
    page.close();
    QTRY_VERIFY_WITH_TIMEOUT(silentFor("mu", 1000), 10000);
    QCOMPARE(other.call("video.startTalk", talkArgs("a")).value("errorCode").toInt(-1), 0);
    QVERIFY(!other.waitFor(soundEvent(kVoice, "talkStarted"), 20000).isEmpty());
    QCOMPARE(other.call("video.stopTalk").value("errorCode").toInt(-1), 0);
    other.close();
}

// ---- sound files ----------------------------------------------------------------------------

void TestAudioTalk::soundFilePlaysToItsEnd_data()
{
    QTest::addColumn<QString>("how"); // "filepath", "file URL", "HTTP"
    for (const char* how : {"filepath", "file URL", "HTTP"})
        QTest::newRow(how) << QString::fromLatin1(how);
}

void TestAudioTalk::soundFilePlaysToItsEnd()
{
    QFETCH(QString, how);
    if (!m_sound->running())
        QSKIP("PulseAudio is not installed (scripts/install-deps.sh installs it)");
    const QString tone = writeTone(3);
    QVERIFY(!tone.isEmpty());
    LoopbackHttpServer http;
    http.setMediaFolder(m_files.path());
    QVERIFY(http.listen());
    const QJsonObject args = how == "filepath" ? QJsonObject{{"filepath", tone}}
        : how == "file URL"                    ? QJsonObject{{"url", QUrl::fromLocalFile(tone).toString()}}
                                               : QJsonObject{{"url", http.url("/files/" + QFileInfo(tone).fileName())}};
    EventPage page;
    QVERIFY(openPlayer(&page));
    QVERIFY2(m_sound->peak(400) < kQuiet, "sound before any was played");
    QCOMPARE(page.call("video.audioPlay", args).value("errorCode").toInt(-1), 0);
    const QJsonObject started = page.waitFor(soundEvent(kAudio, "audioStarted"), 10000);
    QVERIFY2(!started.isEmpty(), "no audioStarted event");
    QCOMPARE(started.value("uuid").toString(), page.uuid());
    QVERIFY(!started.contains("wndIndex")); // not a stream event of a sub-window
    QTRY_VERIFY_WITH_TIMEOUT(m_sound->peak(300) > kLoud, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(page.call("video.getAudioPlayedTime").value("position").toDouble() > 0, 5000);

    QVERIFY(!page.waitFor(soundEvent(kAudio, "audioEos"), 10000).isEmpty());
    const QJsonObject ended = page.call("video.getAudioPlayedTime");
    QCOMPARE(ended.value("state").toString(), QStringLiteral("ended"));
    QVERIFY2(qAbs(ended.value("duration").toDouble() - 3000) < 200, qPrintable(QString::number(ended.value("duration").toDouble())));
    QCOMPARE(ended.value("position").toDouble(), ended.value("duration").toDouble());
    QTRY_VERIFY_WITH_TIMEOUT(m_sound->peak(300) < kQuiet, 5000);
    QCOMPARE(errorCodeOf(page.call("video.audioPlayPasue")), VcResult::WrongState); // it has ended
    QCOMPARE(page.call("video.stopAudioPlay").value("errorCode").toInt(-1), 0);
    QCOMPARE(errorCodeOf(page.call("video.getAudioPlayedTime")), VcResult::NoStream);
    page.close();
}

void TestAudioTalk::soundFilePausesResumesAndChangesVolume()
{
    EventPage page;
    QString tone;
    if (!openPageWithTone(&page, &tone))
        return;
    QCOMPARE(page.call("video.audioPlay", {{"filepath", tone}, {"volume", 80}}).value("volume").toInt(), 80);
    QVERIFY(!page.waitFor(soundEvent(kAudio, "audioStarted"), 10000).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(m_sound->peak(300) > kLoud, 5000);

    const QJsonObject paused = page.call("video.audioPlayPasue");
    QCOMPARE(paused.value("state").toString(), QStringLiteral("paused"));
    QTRY_VERIFY_WITH_TIMEOUT(m_sound->peak(300) < kQuiet, 5000);
    const double at = page.call("video.getAudioPlayedTime").value("position").toDouble();
    QTest::qWait(1000);
    QCOMPARE(page.call("video.getAudioPlayedTime").value("position").toDouble(), at);
    QCOMPARE(errorCodeOf(page.call("video.audioPlayPasue")), VcResult::WrongState); // paused already

    QCOMPARE(page.call("video.audioPlayResume").value("state").toString(), QStringLiteral("playing"));
    QTRY_VERIFY_WITH_TIMEOUT(m_sound->peak(300) > kLoud, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(page.call("video.getAudioPlayedTime").value("position").toDouble() > at + 300, 5000);

    QCOMPARE(page.call("video.setAudioVolume", {{"volume", 0}}).value("volume").toInt(-1), 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_sound->peak(300) < kQuiet, 5000);
    QCOMPARE(page.call("video.setAudioPlayStatus", {{"status", "pause"}}).value("state").toString(), QStringLiteral("paused"));
    QCOMPARE(page.call("video.setAudioPlayStatus", {{"status", "resume"}}).value("state").toString(), QStringLiteral("playing"));
    QCOMPARE(page.call("video.setAudioVolume", {{"volume", 100}}).value("volume").toInt(), 100);
    QTRY_VERIFY_WITH_TIMEOUT(m_sound->peak(300) > kLoud, 5000);
    QVERIFY(qAbs(page.call("video.getAudioPlayedTime").value("duration").toDouble() - 30000) < 100);

    QCOMPARE(page.call("video.setAudioPlayStatus", {{"status", "stop"}}).value("errorCode").toInt(-1), 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_sound->peak(300) < kQuiet, 5000);
    QCOMPARE(errorCodeOf(page.call("video.getAudioPlayedTime")), VcResult::NoStream);
    QVERIFY(page.waitFor(soundEvent(kAudio, "audioEos"), 0).isEmpty());
    page.close();
}

// ---- recordings -----------------------------------------------------------------------------

void TestAudioTalk::recordingDecodesToItsLength_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QByteArray>("microphone"); // PORTHOLE_AUDIO_SOURCE
    QTest::newRow("WAV, stand-in microphone") << "wav" << ".wav" << QByteArray("test");
    QTest::newRow("Ogg Opus, stand-in microphone") << "opus" << ".ogg" << QByteArray("test");
    // The sound server's source: the monitor of its null sink, on which a tone file plays.
    QTest::newRow("WAV, sound server") << "wav" << ".wav" << QByteArray("pulse");
}

void TestAudioTalk::recordingDecodesToItsLength()
{
    QFETCH(QString, format);
    QFETCH(QString, suffix);
    QFETCH(QByteArray, microphone);
    if (microphone == "pulse" && !m_sound->running())
        QSKIP("PulseAudio is not installed (scripts/install-deps.sh installs it)");
    qputenv("PORTHOLE_AUDIO_SOURCE", microphone);
    EventPage page;
    QVERIFY(openPlayer(&page));
    if (microphone == "pulse") {
        QCOMPARE(page.call("video.audioPlay", {{"filepath", writeTone(30)}}).value("errorCode").toInt(-1), 0);
        QVERIFY(!page.waitFor(soundEvent(kAudio, "audioStarted"), 10000).isEmpty());
    }
    const QJsonObject started = page.call("video.startAudioRecord", {{"format", format}});
    QElapsedTimer recording;
    recording.start();
    QCOMPARE(started.value("errorCode").toInt(-1), 0);
    const QString path = started.value("filepath").toString();
    QVERIFY2(path.startsWith(QDir::homePath() + "/Porthole/AudioRecord/") && path.endsWith(suffix), qPrintable(path));
    QCOMPARE(errorCodeOf(page.call("video.startAudioRecord")), VcResult::WrongState); // recording already
    // The first level comes after half a second of sound: a microphone may
    // take a while to deliver its first (the sound server's takes about a second).
    const QJsonObject level = page.waitFor(soundEvent(kVoice, "level"), 5000);
    const qint64 sounding = recording.elapsed() - 500;
    QCOMPARE(level.value("source").toString(), QStringLiteral("record"));
    QTest::qWait(3000);
    // A loaded machine stretches the wait: the recording is measured against
    // the time that really passed, from its first sound (less half a second
    // for the last sound the microphone still held) to the stop's reply.
    const qint64 minimum = recording.elapsed() - sounding - 500;
    QCOMPARE(page.call("video.stopAudioSave").value("filepath").toString(), path);
    const qint64 maximum = recording.elapsed();
    const QJsonObject recorded = page.waitFor(soundEvent(kAudio, "audioRecorded"), 10000);
    QVERIFY2(!recorded.isEmpty(), "no audioRecorded event");
    QCOMPARE(recorded.value("filepath").toString(), path);
    QCOMPARE(errorCodeOf(page.call("video.stopAudioSave")), VcResult::WrongState);

    const Decoded decoded = decode(path);
    QVERIFY2(decoded.ms >= minimum && decoded.ms <= maximum + 500,
             qPrintable(QStringLiteral("%1 ms decoded from a recording of %2..%3 ms").arg(decoded.ms).arg(minimum).arg(maximum)));
    QVERIFY2(qAbs(recorded.value("duration").toDouble() - decoded.ms) < 100,
             qPrintable(QString::number(recorded.value("duration").toDouble())));
    QVERIFY2(decoded.rms > 0.8 * kToneRms && decoded.rms < 1.2 * kToneRms, qPrintable(QString::number(decoded.rms)));
    page.call("video.stopAudioPlay");
    page.close();
}

void TestAudioTalk::recordingWithoutMicrophoneIsItsOwnError()
{
    // No sound server to be found: the microphone cannot be opened (init() brings the server back).
    qputenv("PULSE_SERVER", "unix:/nonexistent/porthole-no-sound");
    qputenv("PORTHOLE_AUDIO_SOURCE", "pulse");
    EventPage page;
    QVERIFY(openPlayer(&page));
    const QList<QPair<QString, QString>> uses{{"video.startAudioRecord", "audioRecordError"},
                                              {"video.startTalk", "talkError"}};
    for (const auto& use : uses) {
        const QJsonObject args = use.first == "video.startTalk" ? talkArgs("mu") : QJsonObject();
        QCOMPARE(page.call(use.first, args).value("errorCode").toInt(-1), 0);
        const QJsonObject error = page.waitFor([&](const QJsonObject& n) { return n.value("event") == use.second; }, 20000);
        QVERIFY2(errorCodeOf(error) == VcResult::NoMicrophone, qPrintable(QJsonDocument(error).toJson(QJsonDocument::Compact)));
    }
    QCOMPARE(errorCodeOf(page.call("video.stopAudioSave")), VcResult::WrongState);
    page.close();
}

// ---- refusals -------------------------------------------------------------------------------

// ---- a sound track in step with the video --------------------------------------------------------

void TestAudioTalk::soundTrackInStepWithAFile()
{
    if (!m_sound->running())
        QSKIP("PulseAudio is not installed (scripts/install-deps.sh installs it)");
    const QString clip = writeClip(20);
    const QString tone = writeTone(30);
    QVERIFY(!clip.isEmpty() && !tone.isEmpty());
    EventPage page;
    QVERIFY(openPlayer(&page));
    QCOMPARE(page.call("video.startPlay", {{"url", QUrl::fromLocalFile(clip).toString()}}).value("errorCode").toInt(-1), 0);
    QVERIFY(!page.waitStreamEvent("playing", 0).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(page.call("video.getPlayInfo").value("position").toDouble() > 1500, 10000);
    QVERIFY2(m_sound->peak(300) < kQuiet, "sound before the track");

    // Started a second and a half into the video, the sound is lined up with it.
    const QJsonObject started = page.call("video.startSycAudioPlay", {{"filepath", tone}, {"wndIndex", 0}});
    QCOMPARE(started.value("errorCode").toInt(-1), 0);
    QCOMPARE(started.value("soundUrl").toString(), QUrl::fromLocalFile(tone).toString());
    QTRY_VERIFY_WITH_TIMEOUT(m_sound->peak(300) > kLoud, 10000);
    QJsonObject status;
    const auto inStep = [&](double lowMs) {
        status = syncStatus(&page);
        const double video = status.value("videoPosition").toDouble();
        const double audio = status.value("audioPosition").toDouble();
        return status.value("synced").toBool() && video >= lowMs && qAbs(audio - video) < 300;
    };
    // A loaded machine (the sanitizers, other tests beside) may take a while
    // to get the two in step: the clip is long enough for that.
    QTRY_VERIFY2_WITH_TIMEOUT(inStep(1500), qPrintable(QJsonDocument(status).toJson()), 20000);
    QVERIFY(qAbs(status.value("audioDuration").toDouble() - 30000) < 100);

    // A pause of the video pauses the sound; a resume resumes both.
    QCOMPARE(page.call("video.pause").value("errorCode").toInt(-1), 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_sound->peak(300) < kQuiet, 5000);
    const double pausedAt = syncStatus(&page).value("audioPosition").toDouble();
    QTest::qWait(800);
    QVERIFY(qAbs(syncStatus(&page).value("audioPosition").toDouble() - pausedAt) < 50);
    QCOMPARE(page.call("video.resume").value("errorCode").toInt(-1), 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_sound->peak(300) > kLoud, 5000);

    // A seek of the video takes the sound along: back to the first second,
    // from well past it, so that only the seek can bring either there.
    QTRY_VERIFY_WITH_TIMEOUT(syncStatus(&page).value("videoPosition").toDouble() > 6000, 20000);
    const double before = syncStatus(&page).value("videoPosition").toDouble();
    QElapsedTimer sinceSeek;
    sinceSeek.start();
    QCOMPARE(page.call("video.setTrsPlayBackParam", {{"position", 1}}).value("errorCode").toInt(-1), 0);
    QTRY_VERIFY2_WITH_TIMEOUT(inStep(1000) && status.value("videoPosition").toDouble() < before,
                              qPrintable(QJsonDocument(status).toJson()), 20000);
    QVERIFY2(status.value("audioPosition").toDouble() < 1000 + sinceSeek.elapsed() + 500,
             qPrintable(QJsonDocument(status).toJson()));
    // The track plays at the normal rate only: other rates are refused while it plays.
    QCOMPARE(errorCodeOf(page.call("video.fast")), VcResult::NotPossible);
    QCOMPARE(errorCodeOf(page.call("video.reversePlay")), VcResult::NotPossible);
    QCOMPARE(page.call("video.getPlayInfo").value("rate").toDouble(), 1.0);

    // Stopped: silence, the video plays on.
    QCOMPARE(page.call("video.stopSycAudioPlay", {{"wndIndex", 0}}).value("errorCode").toInt(-1), 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_sound->peak(300) < kQuiet, 5000);
    QCOMPARE(syncStatus(&page).value("synced").toBool(true), false);
    QCOMPARE(page.call("video.getPlayInfo").value("errorCode").toInt(-1), 0);
    QCOMPARE(errorCodeOf(page.call("video.stopSycVA", {{"wndIndex", 0}})), VcResult::WrongState);
    page.close();
}

void TestAudioTalk::soundTrackWithALiveCamera()
{
    EventPage page;
    QString tone;
    if (!openPageWithTone(&page, &tone))
        return;
    QJsonObject camera = talkArgs("mu"); // a camera without sound
    QCOMPARE(page.call("video.startPlay", camera).value("errorCode").toInt(-1), 0);
    QVERIFY(!page.waitStreamEvent("playing", 0).isEmpty());
    QTest::qWait(1000);

    // The page's own call: the sound starts where the camera's video is.
    QElapsedTimer sinceStart;
    sinceStart.start();
    QCOMPARE(page.call("video.startSycVA", {{"filepath", tone}, {"wndIndex", 0}}).value("errorCode").toInt(-1), 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_sound->peak(300) > kLoud, 10000);
    const double first = syncStatus(&page).value("audioPosition").toDouble();
    // From its beginning, not from the video's running time.
    QVERIFY2(first <= sinceStart.elapsed() + 300, qPrintable(QString::number(first)));
    QTRY_VERIFY_WITH_TIMEOUT(syncStatus(&page).value("audioPosition").toDouble() > first + 500, 5000);
    QCOMPARE(errorCodeOf(page.call("video.startSycVA", {{"filepath", tone}, {"wndIndex", 0}})), VcResult::WrongState);

    // The video's stop ends the sound too, as asked: no event for it.
    QCOMPARE(page.call("video.stop", {{"wndIndex", 0}}).value("errorCode").toInt(-1), 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_sound->peak(300) < kQuiet, 5000);
    QVERIFY(page.waitFor(soundEvent(kAudio, "syncedSoundEnded"), 500).isEmpty());
    page.close();
}

void TestAudioTalk::soundTrackRefusals_data()
{
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<VcResult::Code>("code");        // of the reply
    QTest::addColumn<VcResult::Code>("eventCode");   // of the syncedSoundError event; Ok: none
    QTest::newRow("no source") << QJsonObject() << VcResult::BadArgument << VcResult::Ok;
    QTest::newRow("missing file") << QJsonObject{{"filepath", "/nonexistent/tone.wav"}} << VcResult::FileError << VcResult::Ok;
    QTest::newRow("unknown scheme") << QJsonObject{{"url", "gopher://x/y"}} << VcResult::BadUrl << VcResult::Ok;
    QTest::newRow("a file URL of nothing") << QJsonObject{{"url", "file:///nonexistent/tone.wav"}} << VcResult::Ok << VcResult::NotFound;
}

void TestAudioTalk::soundTrackRefusals()
{
    QFETCH(QJsonObject, args);
    QFETCH(VcResult::Code, code);
    QFETCH(VcResult::Code, eventCode);
    if (!m_sound->running())
        QSKIP("PulseAudio is not installed (scripts/install-deps.sh installs it)");
    EventPage page;
    QVERIFY(openPlayer(&page));
    QCOMPARE(page.call("video.startPlay", talkArgs("mu")).value("errorCode").toInt(-1), 0);
    QVERIFY(!page.waitStreamEvent("playing", 0).isEmpty());
    args.insert("wndIndex", 0);
    const QJsonObject reply = page.call("video.startSycAudioPlay", args);
    QCOMPARE(errorCodeOf(reply), code);
    if (eventCode != VcResult::Ok) {
        // The track fails on its own; the camera's video goes on.
        const QJsonObject failed = page.waitFor(soundEvent(kAudio, "syncedSoundError"), 10000);
        QVERIFY2(errorCodeOf(failed) == eventCode, qPrintable(QJsonDocument(failed).toJson()));
    } else {
        QVERIFY(!reply.value("errorMessage").toString().isEmpty());
    }
    QCOMPARE(syncStatus(&page).value("synced").toBool(true), false);
    QCOMPARE(page.call("video.getPlayInfo").value("state").toString(), QStringLiteral("playing"));
    page.close();
}

void TestAudioTalk::refusalsAreDocumentedErrors_data()
{
    QTest::addColumn<QString>("cmd");
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<VcResult::Code>("code");
    QTest::newRow("talk without url") << "video.startTalk" << QJsonObject() << VcResult::BadArgument;
    QTest::newRow("talk to an HTTP URL") << "video.startTalk" << QJsonObject{{"url", "http://127.0.0.1/x"}} << VcResult::BadUrl;
    QTest::newRow("talk, window not a number") << "video.startTalk" << QJsonObject{{"url", "rtsp://127.0.0.1/x"}, {"wndIndex", "one"}} << VcResult::BadArgument;
    QTest::newRow("no talk to stop") << "video.stopTalk" << QJsonObject() << VcResult::WrongState;
    QTest::newRow("sound file without url") << "video.audioPlay" << QJsonObject() << VcResult::BadArgument;
    QTest::newRow("sound file, unknown scheme") << "video.audioPlay" << QJsonObject{{"url", "gopher://x/y"}} << VcResult::BadUrl;
    QTest::newRow("sound file missing") << "video.audioPlay" << QJsonObject{{"filepath", "/nonexistent/tone.wav"}} << VcResult::FileError;
    QTest::newRow("sound file, relative path") << "video.audioPlay" << QJsonObject{{"filepath", "tone.wav"}} << VcResult::BadArgument;
    QTest::newRow("sound file, volume") << "video.audioPlay" << QJsonObject{{"url", "file:///x.wav"}, {"volume", 101}} << VcResult::BadArgument;
    QTest::newRow("no sound file: time") << "video.getAudioPlayedTime" << QJsonObject() << VcResult::NoStream;
    QTest::newRow("no sound file: pause") << "video.audioPlayPasue" << QJsonObject() << VcResult::NoStream;
    QTest::newRow("no sound file: resume") << "video.audioPlayResume" << QJsonObject() << VcResult::NoStream;
    QTest::newRow("no sound file: volume") << "video.setAudioVolume" << QJsonObject{{"volume", 5}} << VcResult::NoStream;
    QTest::newRow("no sound file: stop") << "video.stopAudioPlay" << QJsonObject() << VcResult::NoStream;
    QTest::newRow("unknown play status") << "video.setAudioPlayStatus" << QJsonObject{{"status", "rewind"}} << VcResult::BadArgument;
    QTest::newRow("unknown recording format") << "video.startAudioRecord" << QJsonObject{{"format", "mp3"}} << VcResult::BadArgument;
    QTest::newRow("recording file name") << "video.startAudioRecord" << QJsonObject{{"fileName", "../up.wav"}} << VcResult::BadArgument;
    QTest::newRow("no recording to stop") << "video.stopAudioSave" << QJsonObject() << VcResult::WrongState;
    QTest::newRow("sound in step, nothing plays") << "video.startSycAudioPlay" << QJsonObject{{"url", "file:///x.wav"}} << VcResult::NoStream;
    QTest::newRow("sound and video in step, nothing plays") << "video.startSycVA" << QJsonObject{{"url", "file:///x.wav"}} << VcResult::NoStream;
    QTest::newRow("sound in step, no sub-window") << "video.startSycVA" << QJsonObject{{"url", "file:///x.wav"}, {"wndIndex", 9}} << VcResult::WindowOutOfRange;
    QTest::newRow("status of sound in step, nothing plays") << "video.getSycVAStatus" << QJsonObject() << VcResult::NoStream;
    QTest::newRow("window of a sound file") << "video.setAudioPlayWin" << QJsonObject{{"wndIndex", 0}} << VcResult::NotSupported;
}

void TestAudioTalk::refusalsAreDocumentedErrors()
{
    QFETCH(QString, cmd);
    QFETCH(QJsonObject, args);
    QFETCH(VcResult::Code, code);
    EventPage page;
    QVERIFY(openPlayer(&page));
    const QJsonObject reply = page.call(cmd, args);
    QCOMPARE(errorCodeOf(reply), code);
    QVERIFY(!reply.value("errorMessage").toString().isEmpty());
    // Nothing was started: no sound file and no recording of this page.
    QCOMPARE(errorCodeOf(page.call("video.getAudioPlayedTime")), VcResult::NoStream);
    QCOMPARE(errorCodeOf(page.call("video.stopAudioSave")), VcResult::WrongState);
    QCOMPARE(errorCodeOf(page.call("video.stopTalk")), VcResult::WrongState);
    page.close();
}

int main(int argc, char* argv[])
{
    return X11ServiceBench::main(argc, argv, QSize(1024, 768), [](XServerSession* server, SoundServer* sound) {
        return std::make_unique<TestAudioTalk>(server, sound);
    });
}

#include "tst_audiotalk.moc"
