#include "CameraStream.h"

#include "FisheyePicture.h"

#include <gst/video/video.h>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace {

// Element names inside every pipeline; the payloader names are what
// gst-rtsp-server looks for.
const char kVideoSource[] = "vsrc";
const char kVideoEncoder[] = "venc";
// Before the video payloader (NetworkDisturbance): with --disturbable a
// queue, whose thread of its own a network stall may hold.
const char kVideoQueue[] = "vqueue";
const char kVideoPayloader[] = "pay0";
const char kBackchannelSink[] = "backchannel_sink";
// Before each payloader. A client that sets up some of a mount's streams only
// (a talk sets up the back channel alone) leaves the others' RTP unlinked in
// its own media. gst-rtsp-server unblocks them all at PLAY, before it sets the
// pipeline playing; without this their sources stop with a not-linked error,
// and an error posted while the pipeline goes through its children makes the
// walk fail before it reaches the back channel's receiving source (see
// startLeftBehind()).
const char kUnlinkedOk[] = " ! tee allow-not-linked=true ! ";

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

// The video's RTP caps say that the camera answers RTCP PLI and FIR with a
// key frame; the SDP shows it ("a=rtcp-fb:96 nack pli", "ccm fir"), and
// clients' RTP sessions send such requests only to a camera that offers
// them. The payloader takes into its caps what its peer's caps add, so the
// fields go into the answer to its caps query.
GstPadProbeReturn offerKeyFrameRequests(GstPad*, GstPadProbeInfo* info, gpointer)
{
    GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
    if (GST_QUERY_TYPE(query) != GST_QUERY_CAPS || !(GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_PULL))
        return GST_PAD_PROBE_OK;
    GstCaps* caps = nullptr;
    gst_query_parse_caps_result(query, &caps);
    if (!caps || gst_caps_is_any(caps) || gst_caps_is_empty(caps))
        return GST_PAD_PROBE_OK;
    caps = gst_caps_copy(caps);
    for (guint i = 0; i < gst_caps_get_size(caps); ++i)
        gst_structure_set(gst_caps_get_structure(caps, i), "rtcp-fb-nack-pli", G_TYPE_BOOLEAN, TRUE,
                          "rtcp-fb-ccm-fir", G_TYPE_BOOLEAN, TRUE, nullptr);
    gst_query_set_caps_result(query, caps);
    gst_caps_unref(caps);
    return GST_PAD_PROBE_OK;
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
    , m_backchannel(stream.backchannel != CameraOptions::Audio::None)
    , m_h265(stream.codec == CameraOptions::Codec::H265)
    , m_solid(stream.solid)
    , m_color(stream.color)
    , m_pattern(stream.pattern)
{
    if (m_backchannel) {
        m_factory = gst_rtsp_onvif_media_factory_new();
        gst_rtsp_onvif_media_factory_set_backchannel_launch(GST_RTSP_ONVIF_MEDIA_FACTORY(m_factory),
            backchannelLaunch(stream.backchannel).c_str());
        gst_rtsp_media_factory_set_media_gtype(m_factory, GST_TYPE_RTSP_ONVIF_MEDIA);
    } else {
        m_factory = gst_rtsp_media_factory_new();
    }
    if (stream.fisheye) {
        m_pFisheye = std::make_shared<FisheyeFeed>();
        m_pFisheye->picture = FisheyePicture::render(options.width, options.height);
    }
    if (options.numbered)
        m_pFramesSent = std::make_shared<std::atomic<uint64_t>>(0);
    gst_rtsp_media_factory_set_launch(m_factory, launchLine(stream, options).c_str());
    // A back channel belongs to one client: such a mount gives each client a media of its own.
    gst_rtsp_media_factory_set_shared(m_factory, !m_backchannel);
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
    switch (stream.backchannel) {
    case CameraOptions::Audio::Pcmu:
        needed.push_back("rtppcmudepay");
        needed.push_back("mulawdec");
        break;
    case CameraOptions::Audio::Pcma:
        needed.push_back("rtppcmadepay");
        needed.push_back("alawdec");
        break;
    default:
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
    // Low latency: no B frames or look-ahead, a key frame every
    // --key-interval seconds (and whenever a client asks for one).
    const int keyInterval = options.fps * options.keyIntervalS;
    // The queue before the tee: a queue whose source finds nothing linked
    // posts an error, the tee takes that (kUnlinkedOk). Without
    // --disturbable an identity stands in its place (loss needs no thread).
    const std::string toPayloader = std::string(options.disturbable ? " ! queue name=" : " ! identity name=")
        + kVideoQueue + kUnlinkedOk;
    const int kbps = std::max(200, std::min(8000, options.width * options.height * options.fps / 9000));
    if (stream.codec == CameraOptions::Codec::H264) {
        // Several slices per picture (x264's sliced threads), as many cameras send.
        line << " ! x264enc name=" << kVideoEncoder << " tune=zerolatency speed-preset=ultrafast"
             << " key-int-max=" << keyInterval << " bitrate=" << kbps
             << toPayloader << "rtph264pay name=" << kVideoPayloader << " pt=96 config-interval=-1";
    } else {
        line << " ! x265enc name=" << kVideoEncoder << " tune=zerolatency speed-preset=ultrafast"
             << " key-int-max=" << keyInterval << " bitrate=" << kbps << " option-string=\"open-gop=0\""
             << toPayloader << "rtph265pay name=" << kVideoPayloader << " pt=96 config-interval=-1";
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
        line << " ! " << aacEncoder() << " bitrate=64000" << kUnlinkedOk << "rtpmp4gpay name=pay1 pt=97";
        break;
    case CameraOptions::Audio::Pcma:
        tone(8000);
        line << " ! alawenc" << kUnlinkedOk << "rtppcmapay name=pay1 pt=8";
        break;
    case CameraOptions::Audio::Pcmu:
        tone(8000);
        line << " ! mulawenc" << kUnlinkedOk << "rtppcmupay name=pay1 pt=0";
        break;
    }
    line << " )";
    return line.str();
}

std::string CameraStream::backchannelLaunch(CameraOptions::Audio codec)
{
    // gst-rtsp-server finds the back channel by the element "depay_backchannel",
    // which answers the RTP caps the camera takes.
    const bool mulaw = codec == CameraOptions::Audio::Pcmu;
    std::ostringstream line;
    line << "( capsfilter name=depay_backchannel caps=\"application/x-rtp,media=audio,clock-rate=8000,"
         << (mulaw ? "payload=0,encoding-name=PCMU" : "payload=8,encoding-name=PCMA") << "\""
         << (mulaw ? " ! rtppcmudepay ! mulawdec" : " ! rtppcmadepay ! alawdec")
         << " ! audioconvert ! audio/x-raw,format=S16LE,channels=1"
         << " ! fakesink name=" << kBackchannelSink << " signal-handoffs=true sync=false async=false )";
    return line.str();
}

void CameraStream::onBackchannelSound(GstElement*, GstBuffer* buffer, GstPad*, gpointer self)
{
    auto* stream = static_cast<CameraStream*>(self);
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return;
    const auto* samples = reinterpret_cast<const int16_t*>(map.data);
    const size_t count = map.size / 2;
    double squares = 0;
    for (size_t i = 0; i < count; ++i)
        squares += double(samples[i]) * samples[i];
    gst_buffer_unmap(buffer, &map);
    std::lock_guard<std::mutex> lock(stream->m_mutex);
    stream->m_backchannelSamples += count;
    stream->m_backchannelSquares += squares;
}

std::string CameraStream::backchannelReport()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const double rms = m_backchannelSamples ? std::sqrt(m_backchannelSquares / double(m_backchannelSamples)) : 0.0;
    return std::to_string(m_backchannelSamples) + " " + std::to_string(static_cast<long>(std::lround(rms)));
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

GstPadProbeReturn CameraStream::onFisheyeFrame(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    const auto& feed = *static_cast<std::shared_ptr<FisheyeFeed>*>(data);
    if (!feed->on.load() || !feed->picture)
        return GST_PAD_PROBE_OK;
    // The same picture every time, with the frame's timing.
    GstBuffer* frame = GST_PAD_PROBE_INFO_BUFFER(info);
    GstBuffer* picture = gst_buffer_new();
    gst_buffer_append_memory(picture, gst_memory_ref(gst_buffer_peek_memory(feed->picture, 0)));
    gst_buffer_copy_into(picture, frame, GstBufferCopyFlags(GST_BUFFER_COPY_FLAGS | GST_BUFFER_COPY_TIMESTAMPS), 0, -1);
    gst_buffer_unref(frame);
    GST_PAD_PROBE_INFO_DATA(info) = picture;
    return GST_PAD_PROBE_OK;
}

void CameraStream::setColor(uint32_t rgb, bool lose)
{
    if (lose) {
        // The colour as videotestsrc writes it in I420 (BT.601, studio range).
        const double r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
        const auto sample = [](double v) { return static_cast<uint8_t>(std::lround(std::min(255.0, std::max(0.0, v)))); };
        m_pNetwork->loseFirstPacketOfColour(sample(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255),
                                            sample(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255),
                                            sample(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255));
    }
    if (m_pFisheye)
        m_pFisheye->on = false;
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
        if (!lose)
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
    if (stream->m_pFisheye) {
        if (GstElement* source = mediaChild(media, kVideoSource)) {
            GstPad* pad = gst_element_get_static_pad(source, "src");
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, onFisheyeFrame,
                              new std::shared_ptr<FisheyeFeed>(stream->m_pFisheye),
                              [](gpointer p) { delete static_cast<std::shared_ptr<FisheyeFeed>*>(p); });
            gst_object_unref(pad);
            gst_object_unref(source);
        }
    }
    GstElement* source = mediaChild(media, kVideoSource);
    GstElement* queue = mediaChild(media, kVideoQueue);
    GstElement* payloader = mediaChild(media, kVideoPayloader);
    if (source && queue && payloader) {
        GstPad* raw = gst_element_get_static_pad(source, "src");
        GstPad* enter = gst_element_get_static_pad(queue, "sink");
        GstPad* paySink = gst_element_get_static_pad(payloader, "sink");
        GstPad* leave = gst_element_get_static_pad(payloader, "src");
        stream->m_pNetwork->attach(raw, enter, paySink, leave, stream->m_h265);
        gst_pad_add_probe(leave, GstPadProbeType(GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM | GST_PAD_PROBE_TYPE_PULL),
                          offerKeyFrameRequests, nullptr, nullptr);
        for (GstPad* pad : {raw, enter, paySink, leave})
            gst_object_unref(pad);
    }
    for (GstElement* e : {source, queue, payloader})
        if (e)
            gst_object_unref(e);
    if (stream->m_pFramesSent) {
        if (GstElement* source = mediaChild(media, kVideoSource)) {
            // After the fisheye's picture, which replaces the whole frame.
            GstPad* pad = gst_element_get_static_pad(source, "src");
            FrameNumbers::attach(pad, stream->m_pFramesSent);
            gst_object_unref(pad);
            gst_object_unref(source);
        }
    }
    // The back channel's bin is in the media of a client that asked for it.
    if (GstElement* sink = mediaChild(media, kBackchannelSink)) {
        g_signal_connect(sink, "handoff", G_CALLBACK(onBackchannelSound), self);
        g_signal_connect(media, "new-state", G_CALLBACK(onMediaNewState), self);
        gst_object_unref(sink);
    }
    stream->m_media.push_back(GST_RTSP_MEDIA(g_object_ref(media)));
    g_signal_connect(media, "unprepared", G_CALLBACK(onMediaUnprepared), self);
}

void CameraStream::onMediaNewState(GstRTSPMedia* media, gint state, gpointer)
{
    if (state == GST_STATE_PLAYING)
        startLeftBehind(media);
}

void CameraStream::startLeftBehind(GstRTSPMedia* media)
{
    // gst-rtsp-server 1.22 adds the source that carries a client's RTP into
    // the media's pipeline at PLAY (gst_rtsp_stream_complete_stream(): an
    // appsrc for RTSP over TCP, a udpsrc for UDP) without starting it; its
    // plug_src() starts the sources of the streams it sends only. It relies
    // on the PLAYING-to-PLAYING walk over the pipeline's children that
    // gst_rtsp_media_set_state() does next, after it has unblocked every
    // stream. An ERROR posted inside the media's bin during that walk aborts
    // the bin's state change (GstBin: "got ERROR message, unlocking state
    // change"), the bin returns FAILURE, and GstBin ends the walk there,
    // before the sources, which come last. The back channel's source then
    // stays in NULL (READY for a udpsrc, bound beforehand) for the whole
    // session: what the client sends piles up in it and nothing reaches the
    // depayloader. So whatever the walk left behind is started here.
    GstElement* top = gst_rtsp_media_get_element(media);
    if (!top)
        return;
    GstObject* parent = gst_object_get_parent(GST_OBJECT(top));
    gst_object_unref(top);
    if (!parent)
        return;
    std::vector<GstElement*> idle;
    GstState wanted = GST_STATE_VOID_PENDING;
    if (GST_IS_BIN(parent))
        gst_element_get_state(GST_ELEMENT(parent), &wanted, nullptr, 0);
    if (wanted == GST_STATE_PLAYING) {
        GstIterator* it = gst_bin_iterate_elements(GST_BIN(parent));
        GValue item = G_VALUE_INIT;
        bool done = false;
        while (!done) {
            switch (gst_iterator_next(it, &item)) {
            case GST_ITERATOR_OK: {
                auto* element = GST_ELEMENT(g_value_get_object(&item));
                GstState current = GST_STATE_VOID_PENDING;
                gst_element_get_state(element, &current, nullptr, 0);
                if (current < wanted && !gst_element_is_locked_state(element))
                    idle.push_back(GST_ELEMENT(gst_object_ref(element)));
                g_value_reset(&item);
                break;
            }
            case GST_ITERATOR_RESYNC:
                for (GstElement* e : idle)
                    gst_object_unref(e);
                idle.clear();
                gst_iterator_resync(it);
                break;
            default:
                done = true;
                break;
            }
        }
        g_value_unset(&item);
        gst_iterator_free(it);
    }
    for (GstElement* element : idle) {
        gst_element_sync_state_with_parent(element);
        gst_object_unref(element);
    }
    gst_object_unref(parent);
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
        if (GstElement* sink = mediaChild(media, kBackchannelSink)) {
            g_signal_handlers_disconnect_by_data(sink, self);
            gst_object_unref(sink);
        }
        g_object_unref(media);
    }
}
