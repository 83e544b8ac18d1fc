#include "AudioFilePlayer.h"

#include "GstRuntime.h"
#include "SourceSetup.h"
#include "StreamError.h"

#include <QLoggingCategory>

#include <gst/gst.h>

Q_LOGGING_CATEGORY(lcAudioFile, "porthole.video.audiofile", QtWarningMsg)

namespace {

// The first sound on its way into the output: announced once.
GstPadProbeReturn onFirstSound(GstPad*, GstPadProbeInfo*, gpointer pipeline)
{
    ManagedPipeline::postApplication(GST_ELEMENT(pipeline), gst_structure_new_empty("porthole-audio-started"));
    return GST_PAD_PROBE_REMOVE;
}

QString stateName(AudioFilePlayer::State state)
{
    switch (state) {
    case AudioFilePlayer::State::Connecting:
        return QStringLiteral("connecting");
    case AudioFilePlayer::State::Playing:
        return QStringLiteral("playing");
    case AudioFilePlayer::State::Paused:
        return QStringLiteral("paused");
    case AudioFilePlayer::State::Ended:
        return QStringLiteral("ended");
    case AudioFilePlayer::State::Failed:
        return QStringLiteral("failed");
    }
    return QString();
}

} // namespace

AudioFilePlayer::AudioFilePlayer(const StreamSettings& settings, int volume, QObject* parent)
    : AudioPipeline(parent)
    , m_settings(settings)
    , m_nVolume(volume)
{
}

AudioFilePlayer::~AudioFilePlayer() = default;

QJsonObject AudioFilePlayer::start()
{
    QStringList missing;
    GstElement* playbin = GstRuntime::make("playbin", &missing);
    GstElement* output = GstRuntime::make("autoaudiosink", &missing);
    if (!missing.isEmpty()) {
        for (GstElement* e : {playbin, output})
            if (e)
                gst_object_unref(gst_object_ref_sink(e));
        return VcResult::failure(VcResult::MissingElement, QStringLiteral("missing GStreamer elements: ") + missing.join(", "));
    }
    // Sound only: a picture in the file is not decoded.
    gst_util_set_object_arg(G_OBJECT(playbin), "flags", "audio+soft-volume");
    g_object_set(playbin, "uri", m_settings.url.toString(QUrl::FullyEncoded).toUtf8().constData(), "audio-sink", output,
                 "volume", m_nVolume / 100.0, nullptr);
    SourceSetup(m_settings, SourceSetup::Use::SoundFile).applyToSourcesOf(playbin);
    GstPad* sink = gst_element_get_static_pad(output, "sink");
    gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_BUFFER, onFirstSound, playbin, nullptr);
    gst_object_unref(sink);
    adopt(playbin);
    launch();
    qCDebug(lcAudioFile) << "playing" << displayUrl();
    return VcResult::ok({{QStringLiteral("url"), displayUrl()}, {QStringLiteral("volume"), m_nVolume}});
}

QJsonObject AudioFilePlayer::changeState(State from, State to, bool bPaused)
{
    const bool bAllowed = m_state == from || (bPaused && m_state == State::Connecting);
    if (!bAllowed)
        return VcResult::failure(VcResult::WrongState, QStringLiteral("the sound file is %1").arg(stateName(m_state)));
    setPaused(bPaused);
    m_state = to;
    return VcResult::ok({{QStringLiteral("state"), stateName(m_state)}});
}

QJsonObject AudioFilePlayer::pause()
{
    return changeState(State::Playing, State::Paused, true);
}

QJsonObject AudioFilePlayer::resume()
{
    return changeState(State::Paused, State::Playing, false);
}

QJsonObject AudioFilePlayer::setVolume(int volume)
{
    m_nVolume = qBound(0, volume, 100);
    if (pipeline())
        g_object_set(pipeline(), "volume", m_nVolume / 100.0, nullptr);
    return VcResult::ok({{QStringLiteral("volume"), m_nVolume}});
}

qint64 AudioFilePlayer::milliseconds(bool bDuration) const
{
    gint64 ns = -1;
    if (!pipeline()
        || !(bDuration ? gst_element_query_duration(pipeline(), GST_FORMAT_TIME, &ns)
                       : gst_element_query_position(pipeline(), GST_FORMAT_TIME, &ns))
        || ns < 0)
        return -1;
    return ns / GST_MSECOND;
}

QJsonObject AudioFilePlayer::info() const
{
    const qint64 duration = pipeline() ? milliseconds(true) : m_nDurationMs;
    const qint64 position = pipeline() ? milliseconds(false) : m_nEndedAtMs;
    return VcResult::ok({{QStringLiteral("state"), stateName(m_state)},
                         {QStringLiteral("position"), double(position)},
                         {QStringLiteral("duration"), double(duration)},
                         {QStringLiteral("volume"), m_nVolume},
                         {QStringLiteral("url"), displayUrl()}});
}

void AudioFilePlayer::end(State state, const QString& event, QJsonObject extra)
{
    m_nDurationMs = milliseconds(true);
    m_nEndedAtMs = state == State::Ended ? m_nDurationMs : milliseconds(false);
    m_state = state;
    // The sound output is let go at once.
    retire();
    extra.insert(QStringLiteral("event"), event);
    extra.insert(QStringLiteral("url"), displayUrl());
    emit audioEvent(extra);
}

void AudioFilePlayer::onBusMessage(GstMessage* message)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_APPLICATION:
        if (gst_message_has_name(message, "porthole-audio-started") && m_state != State::Ended) {
            if (m_state == State::Connecting)
                m_state = State::Playing;
            emit audioEvent({{QStringLiteral("event"), QStringLiteral("audioStarted")},
                             {QStringLiteral("url"), displayUrl()},
                             {QStringLiteral("duration"), double(milliseconds(true))}});
        }
        break;
    case GST_MESSAGE_EOS:
        end(State::Ended, QStringLiteral("audioEos"), {});
        break;
    case GST_MESSAGE_ERROR: {
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        qCDebug(lcAudioFile) << "sound file error" << displayUrl() << (error ? error->message : "") << debug;
        const VcResult::Code code = StreamError::classify(error, debug, false);
        end(State::Failed, QStringLiteral("audioError"),
            {{QStringLiteral("errorCode"), int(code)},
             {QStringLiteral("message"), QString::fromUtf8(error ? error->message : "the sound file failed")}});
        g_clear_error(&error);
        g_free(debug);
        break;
    }
    default:
        break;
    }
}
