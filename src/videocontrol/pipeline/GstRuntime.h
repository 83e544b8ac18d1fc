#pragma once

// GStreamer for the product's video library: initialised once, the choices
// made once per process (which video sink draws into the sub-windows, whether
// there is a sound output) and the questions about installed elements that
// getEngineSupport answers. Thread-safe after the first call, which the
// library makes on the GUI thread.

#include <QJsonArray>
#include <QString>
#include <QStringList>

#include <functional>

typedef struct _GstElement GstElement;

class GstRuntime
{
public:
    // How decoded pictures reach a sub-window.
    enum class SinkKind {
        Xv,      // xvimagesink into the sub-window's X window: the X server scales and converts
        Gl,      // glimagesink into the sub-window's X window: OpenGL scales and converts
        X,       // videoscale + ximagesink into the X window: scaled on the CPU, for servers without Xv
        Painter, // appsink, painted by Qt: platforms without native X windows (offscreen, Wayland)
        Page,    // appsink, the pictures delivered into the page: page-rendered players (never the process's choice)
    };

    // Initialises GStreamer (once); false when it cannot be.
    static bool ensure();
    // Initialises GStreamer, makes the process's choices and loads the
    // plugins of a live view on a thread of its own, so that neither the
    // start-up nor the first pictures wait for them. Called once at start-up
    // (GUI thread); joined before the application ends.
    static void warmUp();

    // The sink kind for this process: PORTHOLE_VIDEO_SINK ("xv", "gl", "x",
    // "painter") when set and usable; on Qt's xcb platform Xv when the X
    // server offers an Xv port, else the plain X sink; elsewhere the painter.
    static SinkKind sinkKind();
    static QString sinkName(SinkKind kind);

    // Whether a sound output can be opened (PulseAudio/PipeWire or ALSA), asked once.
    static bool hasAudioOutput();

    static bool hasElement(const char* factoryName);
    // Makes an element or answers null; `missing` collects the names of those not installed.
    static GstElement* make(const char* factoryName, QStringList* missing = nullptr);

    // The codecs this machine can decode: for each, the decoders by rank
    // with whether they run on hardware.
    static QJsonArray decoders();

    // The live profile's sound output (a sink, or autoaudiosink, which makes
    // its sink when it starts): a short buffer, so that sound kept to the
    // pipeline's clock lags pictures shown as they come as little as it can.
    static void shortenSoundBuffer(GstElement* soundSink);

    // Calls `sized` on the streaming thread with the width and height of the
    // pictures that reach the element's sink pad, each time their caps arrive.
    static void onPictureSize(GstElement* element, std::function<void(int width, int height)> sized);
};
