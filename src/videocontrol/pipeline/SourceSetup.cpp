#include "SourceSetup.h"

#include <gst/gst.h>

namespace {

// What a bin's "source-setup" handler needs; it lives as long as the signal.
struct SourceHook {
    SourceSetup setup;
    std::function<void(GstElement*)> then;
};

void onSourceSetup(GstElement*, GstElement* source, gpointer data)
{
    const auto* hook = static_cast<const SourceHook*>(data);
    hook->setup.apply(source);
    if (hook->then)
        hook->then(source);
}

} // namespace

SourceSetup::SourceSetup(const StreamSettings& settings, Use use)
    : m_settings(settings)
    , m_use(use)
{
}

void SourceSetup::apply(GstElement* source) const
{
    GObjectClass* klass = G_OBJECT_GET_CLASS(source);
    const auto has = [klass](const char* property) { return g_object_class_find_property(klass, property) != nullptr; };
    if (!m_settings.username.isEmpty() && has("user-id"))
        g_object_set(source, "user-id", m_settings.username.toUtf8().constData(), "user-pw",
                     m_settings.password.toUtf8().constData(), nullptr);
    if (m_use == Use::SoundFile)
        return;
    if (has("latency"))
        g_object_set(source, "latency", guint(m_settings.latencyMs), nullptr);
    if (has("protocols"))
        g_object_set(source, "protocols", guint(protocols()), nullptr);
    if (has("tcp-timeout"))
        g_object_set(source, "tcp-timeout", guint64(10) * G_USEC_PER_SEC, nullptr);
    // "timeout" is a guint64 of microseconds on rtspsrc (no UDP data that
    // long: try TCP), a guint of seconds on souphttpsrc (a blocking read).
    if (GParamSpec* timeout = g_object_class_find_property(klass, "timeout")) {
        if (timeout->value_type == G_TYPE_UINT64 && m_use == Use::Talk)
            g_object_set(source, "timeout", guint64(0), nullptr); // no waiting for UDP data that never comes
        else if (timeout->value_type == G_TYPE_UINT64 && m_settings.transport == StreamSettings::Transport::Auto)
            g_object_set(source, "timeout", guint64(3) * G_USEC_PER_SEC, nullptr);
        else if (timeout->value_type == G_TYPE_UINT && has("location"))
            g_object_set(source, "timeout", guint(10), nullptr);
    }
    if (has("ssl-strict"))
        g_object_set(source, "ssl-strict", FALSE, nullptr); // cameras mostly carry their own certificates
}

unsigned SourceSetup::protocols() const
{
    constexpr unsigned kUdp = 1, kUdpMulticast = 2, kTcp = 4;
    if (m_use == Use::Talk)
        return m_settings.transport == StreamSettings::Transport::Udp ? kUdp : kTcp;
    switch (m_settings.transport) {
    case StreamSettings::Transport::Tcp:
        return kTcp;
    case StreamSettings::Transport::Udp:
        return kUdp | kUdpMulticast;
    case StreamSettings::Transport::Auto:
        break;
    }
    return kUdp | kUdpMulticast | kTcp;
}

void SourceSetup::applyToSourcesOf(GstElement* bin, std::function<void(GstElement* source)> then) const
{
    g_signal_connect_data(bin, "source-setup", G_CALLBACK(onSourceSetup), new SourceHook{*this, std::move(then)},
                          [](gpointer p, GClosure*) { delete static_cast<SourceHook*>(p); }, GConnectFlags(0));
}
