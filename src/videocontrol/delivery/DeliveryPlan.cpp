#include "DeliveryPlan.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

struct CodecName {
    const char* name;
    VideoCodec codec;
};

constexpr CodecName kCodecNames[] = {
    {"h264", VideoCodec::H264}, {"h265", VideoCodec::H265}, {"vp8", VideoCodec::Vp8},
    {"vp9", VideoCodec::Vp9},   {"av1", VideoCodec::Av1},
};

// A page lists a handful of codecs; anything longer is not a browser's answer.
constexpr int kMaxListed = 32;

unsigned bit(VideoCodec codec)
{
    return 1u << unsigned(codec);
}

} // namespace

QString DeliveryKinds::name(DeliveryKind kind)
{
    return kind == DeliveryKind::Mse ? QStringLiteral("mse") : QStringLiteral("webrtc");
}

bool DeliveryKinds::parse(const QJsonValue& value, DeliveryKind* kind)
{
    if (value == QJsonValue(QStringLiteral("webrtc")))
        *kind = DeliveryKind::WebRtc;
    else if (value == QJsonValue(QStringLiteral("mse")))
        *kind = DeliveryKind::Mse;
    else
        return false;
    return true;
}

bool PageCodecs::parse(const QJsonValue& value, PageCodecs* codecs, QString* error)
{
    *codecs = PageCodecs();
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isObject()) {
        *error = QStringLiteral("\"codecs\" is an object of lists: {\"webrtc\": [...], \"mse\": [...]}");
        return false;
    }
    const QJsonObject object = value.toObject();
    for (DeliveryKind kind : {DeliveryKind::WebRtc, DeliveryKind::Mse}) {
        const QString key = DeliveryKinds::name(kind);
        const QJsonValue list = object.value(key);
        if (list.isUndefined() || list.isNull())
            continue;
        if (!list.isArray() || list.toArray().size() > kMaxListed) {
            *error = QStringLiteral("\"codecs\".\"%1\" is a list of at most %2 codec names").arg(key).arg(kMaxListed);
            return false;
        }
        unsigned mask = 0;
        for (const QJsonValue& entry : list.toArray()) {
            if (!entry.isString()) {
                *error = QStringLiteral("\"codecs\".\"%1\" holds codec names").arg(key);
                return false;
            }
            // Names this service cannot send are the browser's business: left out.
            const QString name = entry.toString().toLower();
            for (const CodecName& known : kCodecNames)
                if (name == QLatin1String(known.name))
                    mask |= bit(known.codec);
        }
        codecs->m_masks[int(kind)] = mask;
    }
    return true;
}

bool PageCodecs::takes(DeliveryKind kind, VideoCodec codec) const
{
    return (m_masks[int(kind)] & bit(codec)) != 0;
}

bool DeliveryPlan::choose(DeliveryKind kind, bool bStreamIsH264, bool bCorrected, const PageCodecs& codecs,
                          DeliveryPlan* plan, QString* why)
{
    plan->kind = kind;
    plan->bSound = kind == DeliveryKind::WebRtc;
    const bool bForward = bStreamIsH264 && !bCorrected;
    if (codecs.takes(kind, VideoCodec::H264)) {
        plan->codec = VideoCodec::H264;
        plan->bTranscode = !bForward;
        return true;
    }
    // VP8 is what every WebRTC browser must decode; it costs an encoder
    // (at 720p up to three times x264's fastest, measured), so MSE, which
    // forwards H.264 as it came, is the page's first choice where its
    // WebRTC has no H.264.
    if (kind == DeliveryKind::WebRtc && codecs.takes(kind, VideoCodec::Vp8)) {
        plan->codec = VideoCodec::Vp8;
        plan->bTranscode = true;
        return true;
    }
    *why = kind == DeliveryKind::WebRtc
        ? QStringLiteral("the page's WebRTC decodes neither H.264 nor VP8")
        : QStringLiteral("the page's Media Source Extensions do not take H.264");
    return false;
}
