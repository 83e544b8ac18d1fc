#pragma once

#include "CameraOptions.h"
#include "NetworkDisturbance.h"
#include "FrameNumbers.h"

#include <gst/rtsp-server/rtsp-server.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One mount of the test camera: a shared media factory whose pipeline is a
// live videotestsrc (optionally with a clock overlay) encoded to H.264 or
// H.265, plus an optional live sine tone (AAC, G.711 A-law or mu-law).
//
// Shared means all clients of the mount watch the same encoded stream. The
// stream keeps track of the media the factory has built so that the picture
// can be switched while they run.
//
// A mount with a back channel is an ONVIF mount: a client that asks for the
// back channel may send G.711 sound to the camera. Each client then has a
// media of its own (not shared); what arrives is decoded and counted.
class CameraStream
{
public:
    CameraStream(const CameraOptions::Stream& stream, const CameraOptions& options);
    ~CameraStream();
    CameraStream(const CameraStream&) = delete;
    CameraStream& operator=(const CameraStream&) = delete;

    const std::string& name() const { return m_name; }
    GstRTSPMediaFactory* factory() const { return m_factory; }

    // Turns the picture into the solid colour 0xRRGGBB on every running
    // media at once and for media built later, then asks the encoders for a
    // key frame so that every decoder shows it straight away. With `lose`
    // no key frame is asked for, and the first packet of the first picture
    // in the new colour is lost on its way out (NetworkDisturbance): the
    // decoders are left with a broken picture until a key frame comes.
    void setColor(uint32_t rgb, bool lose = false);

    // What the mount's network does to its video (the "net" commands).
    NetworkDisturbance& network() { return *m_pNetwork; }

    // Pictures sent since the start (with --numbered; -1 without).
    int64_t framesSent() const { return m_pFramesSent ? int64_t(m_pFramesSent->load()) : -1; }

    // Whether no media of this stream is prepared any more.
    bool idle();

    bool hasBackchannel() const { return m_backchannel; }
    // What clients have sent over the back channel since the start: decoded
    // samples, and their RMS (16-bit scale), as "SAMPLES RMS".
    std::string backchannelReport();

    // Asks the video encoder of a media built by a CameraStream for a key frame.
    static void requestKeyFrame(GstRTSPMedia* media);

    // The GStreamer elements a stream needs that are not installed, or empty.
    static std::string missingElements(const CameraOptions::Stream& stream, const CameraOptions& options);

private:
    static void onMediaConfigure(GstRTSPMediaFactory* factory, GstRTSPMedia* media, gpointer self);
    static void onMediaUnprepared(GstRTSPMedia* media, gpointer self);
    static void onMediaNewState(GstRTSPMedia* media, gint state, gpointer self);
    // Sets the children of a playing media's pipeline that are in a lower
    // state to the pipeline's.
    static void startLeftBehind(GstRTSPMedia* media);
    static std::string launchLine(const CameraOptions::Stream& stream, const CameraOptions& options);
    static void applyPicture(GstRTSPMedia* media, bool solid, uint32_t rgb, const std::string& pattern);
    static std::string backchannelLaunch(CameraOptions::Audio codec);
    static void onBackchannelSound(GstElement* sink, GstBuffer* buffer, GstPad* pad, gpointer self);

    // A fisheye mount's picture (FisheyePicture), put in place of each frame
    // of the source until the mount is switched to a solid colour.
    struct FisheyeFeed {
        GstBuffer* picture = nullptr;
        std::atomic<bool> on{true};
        ~FisheyeFeed() { gst_buffer_unref(picture); }
    };
    static GstPadProbeReturn onFisheyeFrame(GstPad* pad, GstPadProbeInfo* info, gpointer feed);
    std::shared_ptr<FisheyeFeed> m_pFisheye;
    FrameNumbers::Counter m_pFramesSent; // with --numbered

    std::string m_name;
    GstRTSPMediaFactory* m_factory = nullptr;
    std::shared_ptr<NetworkDisturbance> m_pNetwork = std::make_shared<NetworkDisturbance>();
    bool m_backchannel = false;
    bool m_h265 = false;

    std::mutex m_mutex; // guards everything below; media are built on client threads
    bool m_solid = false;
    uint32_t m_color = 0;
    std::string m_pattern;
    std::vector<GstRTSPMedia*> m_media; // one reference each, until unprepared
    uint64_t m_backchannelSamples = 0;
    double m_backchannelSquares = 0; // the sum of the squares of the samples
};
