#include "CameraStream.h"

#include <gst/video/video.h>

#include <algorithm>
#include <sstream>

namespace {

// Element names inside every pipeline; the payloader names are what
// gst-rtsp-server looks for.
const char kVideoSource[] = "vsrc";
const char kVideoEncoder[] = "venc";

bool haveElement(const char* name)
{
    GstElementFactory* factory = gst_element_factory_find(name);
    if (!factory)
        return false;
    gst_object_unref(factory);
    return true;
}

// The AAC encoder that is installed: libav's, else VisualOn's.
const char* aacEncoder()
{
    if (haveElement("avenc_aac"))
        return "avenc_aac";
    if (haveElement("voaacenc"))
        return "voaacenc";
    return nullptr;
}

GstElement* mediaChild(GstRTSPMedia* media, const char* name)
{
    GstElement* top = gst_rtsp_media_get_element(media);
    if (!top)
        return nullptr;
    GstElement* child = GST_IS_BIN(top) ? gst_bin_get_by_name(GST_BIN(top), name) : nullptr;
    gst_object_unref(top);
    return child;
}

} // namespace

CameraStream::CameraStream(const CameraOptions::Stream& stream, const CameraOptions& options)
    : m_name(stream.name)
    , m_solid(stream.solid)
    , m_color(stream.color)
    , m_pattern(stream.pattern)
{
    m_factory = gst_rtsp_media_factory_new();
    gst_rtsp_media_factory_set_launch(m_factory, launchLine(stream, options).c_str());
    gst_rtsp_media_factory_set_shared(m_factory, TRUE);
    g_signal_connect(m_factory, "media-configure", G_CALLBACK(onMediaConfigure), this);
}

CameraStream::~CameraStream()
{
    g_signal_handlers_disconnect_by_data(m_factory, this);
    std::vector<GstRTSPMedia*> media;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        media.swap(m_media);
    }
    for (GstRTSPMedia* m : media) {
        g_signal_handlers_disconnect_by_data(m, this);
        g_object_unref(m);
    }
    g_object_unref(m_factory);
}

std::string CameraStream::missingElements(const CameraOptions::Stream& stream, const CameraOptions& options)
{
    std::vector<const char*> needed = {"videotestsrc"};
    if (options.clock)
        needed.push_back("clockoverlay");
    if (stream.codec == CameraOptions::Codec::H264) {
        needed.push_back("x264enc");
        needed.push_back("rtph264pay");
    } else {
        needed.push_back("x265enc");
        needed.push_back("rtph265pay");
    }
    switch (stream.audio) {
    case CameraOptions::Audio::None:
        break;
    case CameraOptions::Audio::Aac:
        needed.push_back("audiotestsrc");
        needed.push_back(aacEncoder() ? aacEncoder() : "avenc_aac or voaacenc");
        needed.push_back("rtpmp4gpay");
        break;
    case CameraOptions::Audio::Pcma:
        needed.push_back("audiotestsrc");
        needed.push_back("alawenc");
        needed.push_back("rtppcmapay");
        break;
    case CameraOptions::Audio::Pcmu:
        needed.push_back("audiotestsrc");
        needed.push_back("mulawenc");
        needed.push_back("rtppcmupay");
        break;
    }
    std::string missing;
    for (const char* name : needed) {
        if (!haveElement(name))
            missing += (missing.empty() ? "" : ", ") + std::string(name);
    }
    return missing;
}

std::string CameraStream::launchLine(const CameraOptions::Stream& stream, const CameraOptions& options)
{
    // The picture (pattern, colour) is set on each media as it is built, so
    // a media built after a colour switch starts with the current colour.
    std::ostringstream line;
    line << "( videotestsrc name=" << kVideoSource << " is-live=true"
         << " ! video/x-raw,format=I420,width=" << options.width << ",height=" << options.height
         << ",framerate=" << options.fps << "/1,pixel-aspect-ratio=1/1";
    if (options.clock) {
        // Small, in the top-left corner: the centre of the picture keeps its colour.
        const int points = std::max(8, options.height / 30);
        line << " ! clockoverlay halignment=left valignment=top xpad=4 ypad=4 shaded-background=true"
             << " font-desc=\"Sans " << points << "\"";
    }
    // Low latency: no B frames or look-ahead, a key frame every second.
    const int kbps = std::max(200, std::min(8000, options.width * options.height * options.fps / 9000));
    if (stream.codec == CameraOptions::Codec::H264) {
        // Several slices per picture (x264's sliced threads), as many cameras send.
        line << " ! x264enc name=" << kVideoEncoder << " tune=zerolatency speed-preset=ultrafast"
             << " key-int-max=" << options.fps << " bitrate=" << kbps
             << " ! rtph264pay name=pay0 pt=96 config-interval=-1";
    } else {
        line << " ! x265enc name=" << kVideoEncoder << " tune=zerolatency speed-preset=ultrafast"
             << " key-int-max=" << options.fps << " bitrate=" << kbps << " option-string=\"open-gop=0\""
             << " ! rtph265pay name=pay0 pt=96 config-interval=-1";
    }
    // A quiet 440 Hz tone in 20 ms buffers.
    auto tone = [&](int rate) {
        line << " audiotestsrc is-live=true wave=sine freq=440 volume=0.2 samplesperbuffer=" << rate / 50
             << " ! audio/x-raw,rate=" << rate << ",channels=1 ! audioconvert";
    };
    switch (stream.audio) {
    case CameraOptions::Audio::None:
        break;
    case CameraOptions::Audio::Aac:
        tone(48000);
        line << " ! " << aacEncoder() << " bitrate=64000 ! rtpmp4gpay name=pay1 pt=97";
        break;
    case CameraOptions::Audio::Pcma:
        tone(8000);
        line << " ! alawenc ! rtppcmapay name=pay1 pt=8";
        break;
    case CameraOptions::Audio::Pcmu:
        tone(8000);
        line << " ! mulawenc ! rtppcmupay name=pay1 pt=0";
        break;
    }
    line << " )";
    return line.str();
}

void CameraStream::applyPicture(GstRTSPMedia* media, bool solid, uint32_t rgb, const std::string& pattern)
{
    GstElement* source = mediaChild(media, kVideoSource);
    if (!source)
        return;
    if (solid) {
        // Set the colour before the pattern so the first solid frame has it.
        g_object_set(source, "foreground-color", 0xff000000u | rgb, nullptr);
        gst_util_set_object_arg(G_OBJECT(source), "pattern", "solid-color");
    } else {
        gst_util_set_object_arg(G_OBJECT(source), "pattern", pattern.c_str());
    }
    gst_object_unref(source);
}

void CameraStream::requestKeyFrame(GstRTSPMedia* media)
{
    GstElement* encoder = mediaChild(media, kVideoEncoder);
    if (!encoder)
        return;
    // An upstream force-key-unit event into the encoder's source pad: the
    // next frame it encodes is a key frame, with the parameter sets.
    if (GstPad* pad = gst_element_get_static_pad(encoder, "src")) {
        gst_pad_send_event(pad, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
        gst_object_unref(pad);
    }
    gst_object_unref(encoder);
}

void CameraStream::setColor(uint32_t rgb)
{
    std::vector<GstRTSPMedia*> media;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_solid = true;
        m_color = rgb;
        for (GstRTSPMedia* m : m_media)
            media.push_back(GST_RTSP_MEDIA(g_object_ref(m)));
    }
    for (GstRTSPMedia* m : media) {
        applyPicture(m, true, rgb, std::string());
        requestKeyFrame(m);
        g_object_unref(m);
    }
}

bool CameraStream::idle()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_media.empty();
}

void CameraStream::onMediaConfigure(GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer self)
{
    auto* stream = static_cast<CameraStream*>(self);
    std::lock_guard<std::mutex> lock(stream->m_mutex);
    applyPicture(media, stream->m_solid, stream->m_color, stream->m_pattern);
    stream->m_media.push_back(GST_RTSP_MEDIA(g_object_ref(media)));
    g_signal_connect(media, "unprepared", G_CALLBACK(onMediaUnprepared), self);
}

void CameraStream::onMediaUnprepared(GstRTSPMedia* media, gpointer self)
{
    auto* stream = static_cast<CameraStream*>(self);
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(stream->m_mutex);
        auto it = std::find(stream->m_media.begin(), stream->m_media.end(), media);
        if (it != stream->m_media.end()) {
            stream->m_media.erase(it);
            found = true;
        }
    }
    if (found) {
        g_signal_handlers_disconnect_by_data(media, self);
        g_object_unref(media);
    }
}
