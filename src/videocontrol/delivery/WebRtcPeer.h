#pragma once

// A delivery's WebRTC peer connection, the back half of its pipeline:
//
//   ▶ rtph264pay | rtpvp8pay ─┐
//   appsrc ─ audioconvert ─ audioresample ─ opusenc ─ rtpopuspay ─ webrtcbin
//
// The service offers, once the payloader knows what it sends (so that an
// H.264 offer's profile-level-id is the stream's own, read from its SPS, as
// a browser checks it against what it decodes), over loopback ICE only
// (LoopbackIce). The offer and the local candidates go out through the
// outlet; the page's answer and candidates come in by remoteSignal(),
// bounded (kMaxSdpBytes, kMaxCandidates, kMaxCandidateBytes) and checked
// before anything reaches webrtcbin. An answer that rejects the video
// (its port 0: the browser decodes none of the offered codecs) ends the
// delivery with code 111, so that the page tries the other delivery.
//
// GUI thread; webrtcbin's own threads only post to the pipeline's bus.

#include "DeliveryPlan.h"

#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>

class DeliveryFeed;
class DeliverySource;
typedef struct _GstElement GstElement;
typedef struct _GstStructure GstStructure;

class WebRtcPeer
{
public:
    static constexpr int kMaxSdpBytes = 64 * 1024;
    static constexpr int kMaxCandidateBytes = 1024;
    static constexpr int kMaxCandidates = 50;

    struct Outlet {
        std::function<void(const QJsonObject&)> signal;        // "offer", "candidate"
        std::function<void(int code, const QString&)> fail;   // the delivery cannot go on
    };

    WebRtcPeer(const DeliveryPlan& plan, std::shared_ptr<DeliveryFeed> feed, Outlet outlet);
    ~WebRtcPeer();
    WebRtcPeer(const WebRtcPeer&) = delete;
    WebRtcPeer& operator=(const WebRtcPeer&) = delete;

    // Adds its elements behind the source's tail; false with the reason.
    bool build(GstElement* pipeline, DeliverySource& source, QString* error);
    // Takes nothing more from the feed.
    void disconnectFeed();

    // The page's "answer" ("sdp") or one of its "candidate"s ("candidate", "sdpMLineIndex").
    QJsonObject remoteSignal(const QJsonObject& request);
    // An application message of the pipeline: true when it was the peer's.
    bool handle(const GstStructure* message);

private:
    void offer(const QString& caps);
    QJsonObject answer(const QJsonValue& sdp);
    QJsonObject candidate(const QJsonObject& request);

    DeliveryPlan m_plan;
    std::shared_ptr<DeliveryFeed> m_pFeed;
    Outlet m_outlet;
    GstElement* m_pWebrtc = nullptr;     // inside the pipeline
    GstElement* m_pSoundSource = nullptr; // inside the pipeline
    int m_nCandidates = 0;
    bool m_bOffered = false;
    bool m_bAnswered = false;
};
