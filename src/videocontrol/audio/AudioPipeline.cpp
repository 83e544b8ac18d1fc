#include "AudioPipeline.h"

#include "GstRuntime.h"
#include "PlayerMailbox.h"

#include <gst/gst.h>

#include <cmath>

namespace {

double firstChannel(const GValue* value)
{
    if (!value)
        return -100.0;
    double db = -100.0;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS // GStreamer 1.22's level element posts GValueArrays
    if (GST_VALUE_HOLDS_ARRAY(value) && gst_value_array_get_size(value) > 0) {
        db = g_value_get_double(gst_value_array_get_value(value, 0));
    } else if (G_VALUE_HOLDS(value, g_value_array_get_type())) {
        const auto* array = static_cast<const GValueArray*>(g_value_get_boxed(value));
        if (array && array->n_values > 0)
            db = g_value_get_double(g_value_array_get_nth(const_cast<GValueArray*>(array), 0));
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    // Silence is minus infinity: pages get a number.
    return std::isfinite(db) ? qBound(-100.0, db, 0.0) : -100.0;
}

} // namespace

AudioPipeline::AudioPipeline(QObject* parent)
    : QObject(parent)
{
}

AudioPipeline::~AudioPipeline() = default;

GstElement* AudioPipeline::makeMicrophone(QStringList* missing)
{
    const QByteArray wanted = qgetenv("PORTHOLE_AUDIO_SOURCE");
    if (wanted == "test") {
        GstElement* tone = GstRuntime::make("audiotestsrc", missing);
        if (tone)
            g_object_set(tone, "is-live", TRUE, "freq", 440.0, "volume", 0.5, "samplesperbuffer", 320, nullptr);
        return tone;
    }
    const char* name = wanted == "pulse" ? "pulsesrc"
        : wanted == "alsa"               ? "alsasrc"
        : wanted == "auto"               ? "autoaudiosrc"
        : GstRuntime::hasElement("pulsesrc") ? "pulsesrc"
                                             : "autoaudiosrc";
    return GstRuntime::make(name, missing);
}

void AudioPipeline::adopt(GstElement* pipeline)
{
    m_pipeline.adopt(pipeline, PlayerMailbox::instance().enroll([this](GstMessage* message) { onBusMessage(message); }),
                     // Besides what every pipeline reports: the microphone's level.
                     [](GstMessage* message) {
                         return GST_MESSAGE_TYPE(message) == GST_MESSAGE_ELEMENT && gst_message_has_name(message, "level");
                     });
}

QJsonObject AudioPipeline::levelEvent(GstMessage* message, const QString& source)
{
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ELEMENT || !gst_message_has_name(message, "level"))
        return {};
    const GstStructure* s = gst_message_get_structure(message);
    return {{QStringLiteral("event"), QStringLiteral("level")},
            {QStringLiteral("source"), source},
            {QStringLiteral("rms"), firstChannel(gst_structure_get_value(s, "rms"))},
            {QStringLiteral("peak"), firstChannel(gst_structure_get_value(s, "peak"))}};
}

bool AudioPipeline::comesFrom(GstMessage* message, GstElement* element)
{
    return element && GST_MESSAGE_SRC(message)
        && gst_object_has_as_ancestor(GST_MESSAGE_SRC(message), GST_OBJECT(element));
}
