#include "AudioRecorder.h"

#include "GstRuntime.h"

#include <QLoggingCategory>

#include <gst/gst.h>

Q_LOGGING_CATEGORY(lcAudioRecord, "porthole.video.audiorecord", QtWarningMsg)

namespace {

constexpr guint64 kLevelInterval = 500 * GST_MSECOND;

// Counts the samples (16-bit mono) on their way into the encoder.
GstPadProbeReturn onSamples(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info))
        **static_cast<std::shared_ptr<std::atomic<quint64>>*>(data) += gst_buffer_get_size(buffer) / 2;
    return GST_PAD_PROBE_OK;
}

} // namespace

AudioRecorder::AudioRecorder(const QString& filePath, Format format, QObject* parent)
    : AudioPipeline(parent)
    , m_strPath(filePath)
    , m_format(format)
    , m_nRate(format == Format::Wav ? 16000 : 48000)
{
}

AudioRecorder::~AudioRecorder()
{
    retire();
    if (m_pMicrophone)
        gst_object_unref(m_pMicrophone);
}

QString AudioRecorder::suffix(Format format)
{
    return format == Format::Wav ? QStringLiteral(".wav") : QStringLiteral(".ogg");
}

QJsonObject AudioRecorder::start()
{
    QStringList missing;
    const bool bWav = m_format == Format::Wav;
    GstElement* microphone = makeMicrophone(&missing);
    GstElement* queue = GstRuntime::make("queue", &missing);
    GstElement* convert = GstRuntime::make("audioconvert", &missing);
    GstElement* resample = GstRuntime::make("audioresample", &missing);
    GstElement* level = GstRuntime::make("level", &missing);
    GstElement* filter = GstRuntime::make("capsfilter", &missing);
    GstElement* encoder = GstRuntime::make(bWav ? "wavenc" : "opusenc", &missing);
    GstElement* mux = bWav ? nullptr : GstRuntime::make("oggmux", &missing);
    GstElement* sink = GstRuntime::make("filesink", &missing);
    if (!missing.isEmpty()) {
        for (GstElement* e : {microphone, queue, convert, resample, level, filter, encoder, mux, sink})
            if (e)
                gst_object_unref(gst_object_ref_sink(e));
        return VcResult::failure(VcResult::MissingElement, QStringLiteral("missing GStreamer elements: ") + missing.join(", "));
    }
    g_object_set(level, "post-messages", TRUE, "interval", kLevelInterval, nullptr);
    GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT, m_nRate,
                                        "channels", G_TYPE_INT, 1, nullptr);
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    g_object_set(sink, "location", m_strPath.toUtf8().constData(), "async", FALSE, nullptr);

    GstElement* pipeline = gst_pipeline_new("audio-record");
    const bool bLinked = ManagedPipeline::addChain(pipeline, {microphone, queue, convert, resample, level, filter, encoder, mux, sink}, false);
    GstPad* counted = gst_element_get_static_pad(filter, "src");
    gst_pad_add_probe(counted, GST_PAD_PROBE_TYPE_BUFFER, onSamples, new std::shared_ptr<std::atomic<quint64>>(m_pSamples),
                      [](gpointer p) { delete static_cast<std::shared_ptr<std::atomic<quint64>>*>(p); });
    gst_object_unref(counted);
    m_pMicrophone = GST_ELEMENT(gst_object_ref(microphone));
    adopt(pipeline);
    if (!bLinked) {
        retire();
        return VcResult::failure(VcResult::MissingElement, QStringLiteral("the recording's elements do not fit together"));
    }
    launch();
    qCDebug(lcAudioRecord) << "recording the microphone into" << m_strPath;
    return VcResult::ok({{QStringLiteral("filepath"), m_strPath},
                         {QStringLiteral("format"), bWav ? QStringLiteral("wav") : QStringLiteral("opus")}});
}

QJsonObject AudioRecorder::stop()
{
    if (m_bStopping || m_bEnded)
        return VcResult::failure(VcResult::WrongState, QStringLiteral("the recording is ending already"));
    m_bStopping = true;
    // The microphone ends its stream: the encoder and the muxer finish the file.
    sendEvent(gst_event_new_eos());
    return VcResult::ok({{QStringLiteral("filepath"), m_strPath}});
}

qint64 AudioRecorder::recordedMs() const
{
    return qint64(m_pSamples->load() * 1000 / quint64(m_nRate));
}

void AudioRecorder::finish(const QString& event, QJsonObject extra)
{
    if (m_bEnded)
        return;
    m_bEnded = true;
    retire();
    extra.insert(QStringLiteral("event"), event);
    extra.insert(QStringLiteral("filepath"), m_strPath);
    extra.insert(QStringLiteral("duration"), double(recordedMs()));
    emit recordEvent(extra);
    emit finished();
}

void AudioRecorder::onBusMessage(GstMessage* message)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ELEMENT:
        if (const QJsonObject level = levelEvent(message, QStringLiteral("record")); !level.isEmpty())
            emit recordEvent(level);
        break;
    case GST_MESSAGE_EOS:
        finish(QStringLiteral("audioRecorded"), {});
        break;
    case GST_MESSAGE_ERROR: {
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        qCDebug(lcAudioRecord) << "recording error" << (error ? error->message : "") << debug;
        const bool bMicrophone = comesFrom(message, m_pMicrophone);
        const QString text = QString::fromUtf8(error ? error->message : "the recording failed");
        finish(QStringLiteral("audioRecordError"),
               {{QStringLiteral("errorCode"), int(bMicrophone ? VcResult::NoMicrophone : VcResult::RecordError)},
                {QStringLiteral("message"), bMicrophone ? QStringLiteral("the microphone cannot be opened: ") + text : text}});
        g_clear_error(&error);
        g_free(debug);
        break;
    }
    default:
        break;
    }
}
