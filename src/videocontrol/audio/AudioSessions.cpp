#include "AudioSessions.h"

#include "AudioFilePlayer.h"
#include "EventHub.h"
#include "GstRuntime.h"
#include "JsonArgs.h"
#include "ManagedPipeline.h"
#include "PipelineReaper.h"
#include "PlayerRegistry.h"
#include "StreamSettings.h"
#include "TalkSession.h"
#include "VcResult.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QUrl>
#include <QWidget>

namespace {

using VcResult::failure;
using VcResult::ok;

AudioSessions* g_pSessions = nullptr; // the one instance, for the end of the application

QString pageOf(const QJsonObject& request)
{
    return request.value(QStringLiteral("uuid")).toString();
}

bool readVolume(const QJsonObject& request, int* volume, QJsonObject* error)
{
    if (JsonArgs::optionalWholeNumber(request.value(QStringLiteral("volume")), 0, 100, volume))
        return true;
    *error = failure(VcResult::BadArgument, QStringLiteral("\"volume\" must be a whole number, 0 to 100"));
    return false;
}

} // namespace

AudioSessions::AudioSessions(EventHub& events, PlayerRegistry& players)
    : m_events(events)
    , m_players(players)
{
    g_pSessions = this;
}

AudioSessions::~AudioSessions()
{
    endAll();
    if (g_pSessions == this)
        g_pSessions = nullptr;
}

void AudioSessions::watchApplicationEnd()
{
    static bool bWatching = false;
    if (bWatching)
        return;
    bWatching = true;
    // Before the application object goes: every session ends, and so does
    // every pipeline (GStreamer may end with the application).
    qAddPostRoutine([] {
        bWatching = false;
        if (g_pSessions)
            g_pSessions->endAll();
        ManagedPipeline::drainLaunches();
        PipelineReaper::drain();
    });
}

void AudioSessions::endAll()
{
    // Also those whose end is already scheduled (deleteLater).
    qDeleteAll(findChildren<AudioPipeline*>(QString(), Qt::FindDirectChildrenOnly));
    m_mapFiles.clear();
    m_mapRecorders.clear();
    m_strTalkPage.clear();
}

void AudioSessions::raise(int type, const QString& page, QWidget* widget, QJsonObject event) const
{
    event.insert(QStringLiteral("uuid"), page);
    if (!event.contains(QStringLiteral("errorCode")))
        event.insert(QStringLiteral("errorCode"), 0);
    m_events.raise(type, widget ? widget : m_players.playerOfPage(page), event);
}

// ---- talk ----

QJsonObject AudioSessions::startTalk(QWidget*, const QJsonObject& request)
{
    if (m_pTalk)
        return failure(VcResult::WrongState,
                       QStringLiteral("a talk to %1 is running: one talk at a time").arg(m_pTalk->displayUrl()));
    StreamSettings settings;
    QString message;
    const VcResult::Code code = StreamSettings::parse(request, &settings, &message);
    if (code != VcResult::Ok)
        return failure(code, message);
    if (!settings.isLiveSource())
        return failure(VcResult::BadUrl, QStringLiteral("\"url\" must be the rtsp:// URL of a camera"));
    const QJsonValue wndIndex = request.value(QStringLiteral("wndIndex"));
    int index = -1;
    if (!JsonArgs::optionalWholeNumber(wndIndex, 0, PlayerRegistry::MaxSubWindows - 1, &index))
        return failure(VcResult::BadArgument, QStringLiteral("\"wndIndex\" must be a whole number, 0 to 63"));

    auto* talk = new TalkSession(settings, this);
    QJsonObject result = talk->start();
    if (!VcResult::succeeded(result)) {
        delete talk;
        return result;
    }
    const QString page = pageOf(request);
    m_pTalk = talk;
    m_strTalkPage = page;
    watchApplicationEnd();
    connect(talk, &TalkSession::talkEvent, this, [this, page, index](QJsonObject event) {
        if (index >= 0)
            event.insert(QStringLiteral("wndIndex"), index);
        raise(VC_EVENT_VOICE_INFO, page, nullptr, event);
    });
    connect(talk, &TalkSession::finished, this, [this, talk] {
        if (m_pTalk == talk)
            m_pTalk = nullptr;
        talk->deleteLater();
    });
    if (index >= 0)
        result.insert(QStringLiteral("wndIndex"), index);
    return result;
}

QJsonObject AudioSessions::stopTalk(QWidget*, const QJsonObject& request)
{
    if (!m_pTalk || m_strTalkPage != pageOf(request))
        return failure(VcResult::WrongState, QStringLiteral("this page holds no talk"));
    const QString url = m_pTalk->displayUrl();
    delete m_pTalk.data();
    return ok({{QStringLiteral("url"), url}});
}

// ---- sound files ----

QJsonObject AudioSessions::audioPlay(QWidget* widget, const QJsonObject& request)
{
    StreamSettings settings;
    QJsonObject error;
    int volume = 100;
    QString message;
    const VcResult::Code code = StreamSettings::parseSoundSource(request, &settings, &message);
    if (code != VcResult::Ok)
        return failure(code, message);
    if (!readVolume(request, &volume, &error))
        return error;
    if (!GstRuntime::hasAudioOutput())
        return failure(VcResult::NoAudioOutput, QStringLiteral("this machine has no sound output"));
    const QString page = pageOf(request);
    // A page plays one sound file: the new one takes the place of the last.
    delete m_mapFiles.take(page).data();
    auto* file = new AudioFilePlayer(settings, volume, this);
    const QJsonObject result = file->start();
    if (!VcResult::succeeded(result)) {
        delete file;
        return result;
    }
    m_mapFiles.insert(page, file);
    watchApplicationEnd();
    QPointer<QWidget> player(widget);
    connect(file, &AudioFilePlayer::audioEvent, this,
            [this, page, player](const QJsonObject& event) { raise(VC_EVENT_AUDIO_INFO, page, player, event); });
    return result;
}

QJsonObject AudioSessions::withFile(const QJsonObject& request,
                                    const std::function<QJsonObject(AudioFilePlayer&)>& operation) const
{
    AudioFilePlayer* file = m_mapFiles.value(pageOf(request));
    return file ? operation(*file) : failure(VcResult::NoStream, QStringLiteral("this page plays no sound file"));
}

QJsonObject AudioSessions::stopAudioPlay(QWidget*, const QJsonObject& request)
{
    return withFile(request, [this, &request](AudioFilePlayer& file) {
        const QString url = file.displayUrl();
        m_mapFiles.remove(pageOf(request));
        delete &file;
        return ok({{QStringLiteral("url"), url}});
    });
}

QJsonObject AudioSessions::pauseAudio(QWidget*, const QJsonObject& request)
{
    return withFile(request, [](AudioFilePlayer& file) { return file.pause(); });
}

QJsonObject AudioSessions::resumeAudio(QWidget*, const QJsonObject& request)
{
    return withFile(request, [](AudioFilePlayer& file) { return file.resume(); });
}

QJsonObject AudioSessions::audioPlayedTime(QWidget*, const QJsonObject& request)
{
    return withFile(request, [](AudioFilePlayer& file) { return file.info(); });
}

QJsonObject AudioSessions::setAudioVolume(QWidget*, const QJsonObject& request)
{
    return withFile(request, [&request](AudioFilePlayer& file) {
        int volume = -1;
        QJsonObject error;
        if (!readVolume(request, &volume, &error))
            return error;
        if (volume < 0)
            return failure(VcResult::BadArgument, QStringLiteral("\"volume\" is missing"));
        return file.setVolume(volume);
    });
}

QJsonObject AudioSessions::setAudioPlayStatus(QWidget* widget, const QJsonObject& request)
{
    const QString status = request.value(QStringLiteral("status")).toString();
    if (status == QLatin1String("pause"))
        return pauseAudio(widget, request);
    if (status == QLatin1String("resume"))
        return resumeAudio(widget, request);
    if (status == QLatin1String("stop"))
        return stopAudioPlay(widget, request);
    return failure(VcResult::BadArgument, QStringLiteral("\"status\" must be \"pause\", \"resume\" or \"stop\""));
}

// ---- recordings ----

QJsonObject AudioSessions::startRecord(const QJsonObject& request, const FileMaker& makeFile)
{
    const QString page = pageOf(request);
    if (m_mapRecorders.value(page))
        return failure(VcResult::WrongState, QStringLiteral("this page is recording already"));
    const QJsonValue formatValue = request.value(QStringLiteral("format"));
    const QString format = formatValue.isUndefined() ? QStringLiteral("wav") : formatValue.toString();
    if (format != QLatin1String("wav") && format != QLatin1String("opus"))
        return failure(VcResult::BadArgument, QStringLiteral("\"format\" must be \"wav\" or \"opus\""));
    const AudioRecorder::Format kind = format == QLatin1String("wav") ? AudioRecorder::Format::Wav : AudioRecorder::Format::Opus;
    QString path;
    QJsonObject error;
    if (!makeFile(AudioRecorder::suffix(kind), &path, &error))
        return error;
    auto* recorder = new AudioRecorder(path, kind, this);
    const QJsonObject result = recorder->start();
    if (!VcResult::succeeded(result)) {
        delete recorder;
        return result;
    }
    m_mapRecorders.insert(page, recorder);
    connect(recorder, &AudioRecorder::recordEvent, this, [this, page](const QJsonObject& event) {
        const bool bLevel = event.value(QStringLiteral("event")) == QLatin1String("level");
        raise(bLevel ? VC_EVENT_VOICE_INFO : VC_EVENT_AUDIO_INFO, page, nullptr, event);
    });
    connect(recorder, &AudioRecorder::finished, this, [this, page, recorder] {
        if (m_mapRecorders.value(page) == recorder)
            m_mapRecorders.remove(page);
        recorder->deleteLater();
    });
    watchApplicationEnd();
    return result;
}

QJsonObject AudioSessions::stopRecord(QWidget*, const QJsonObject& request)
{
    AudioRecorder* recorder = m_mapRecorders.value(pageOf(request));
    if (!recorder)
        return failure(VcResult::WrongState, QStringLiteral("this page is not recording"));
    return recorder->stop();
}
