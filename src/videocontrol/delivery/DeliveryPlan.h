#pragma once

// What a delivery sends into the page and how: the delivery (WebRTC or a
// media socket for MSE), the codec of the pictures sent, and whether the
// stream's pictures are encoded again for it. Chosen from what the stream
// is and what the page says its browser decodes ("codecs").
//
//   WebRTC: H.264 where the browser's WebRTC takes it (forwarded as the
//           camera sent it, else transcoded with x264); otherwise VP8,
//           transcoded; otherwise nothing (the page goes to MSE).
//   MSE:    H.264 (forwarded or transcoded) where its MSE takes it.
//
// A page that names no codecs is taken to decode H.264 both ways, as every
// page did before it could say. Plain values; any thread.

#include <QJsonValue>
#include <QString>

enum class DeliveryKind { WebRtc, Mse };
enum class VideoCodec { H264, H265, Vp8, Vp9, Av1 };

namespace DeliveryKinds {
QString name(DeliveryKind kind);
// "webrtc" or "mse"; false for anything else.
bool parse(const QJsonValue& value, DeliveryKind* kind);
}

// What the page's browser decodes, per delivery.
class PageCodecs
{
public:
    // The page's "codecs" ({"webrtc": [...], "mse": [...]}, names as
    // "h264", "vp8"); an absent key (or value) leaves that delivery at
    // H.264 only. False, with a reason, for anything malformed.
    static bool parse(const QJsonValue& value, PageCodecs* codecs, QString* error);

    bool takes(DeliveryKind kind, VideoCodec codec) const;

private:
    unsigned m_masks[2] = {1u << unsigned(VideoCodec::H264), 1u << unsigned(VideoCodec::H264)};
};

struct DeliveryPlan {
    DeliveryKind kind = DeliveryKind::WebRtc;
    VideoCodec codec = VideoCodec::H264; // what is sent
    bool bTranscode = false;             // the stream's decoded pictures are encoded again
    bool bSound = false;                 // a sound track (WebRTC only)
    int keyInterval = 25;                // pictures between a transcode's key frames (about a second)

    // The plan for a stream whose pictures come as `streamCodec` (H.264 or
    // not; bCorrected: the page gets the fisheye-corrected pictures, which
    // only exist decoded). False when the page decodes nothing this
    // delivery can send; `why` says so.
    static bool choose(DeliveryKind kind, bool bStreamIsH264, bool bCorrected, const PageCodecs& codecs,
                       DeliveryPlan* plan, QString* why);
};
