#pragma once

// A delivery's fragmented MP4 for Media Source Extensions, the back half of
// its pipeline:
//
//   ▶ capsfilter (avc, whole pictures) ─ valve ─ mp4mux ─ appsink
//
// Announced to the page ("media", with the token of its media socket and
// the MIME type) once the stream's format is known: a forwarded stream's
// from its first caps; a transcode's at once (it is x264's constrained
// baseline, and nothing is encoded before a socket is attached). Muxed from
// the next key frame once the page's media socket is attached (one is asked
// for at once), the initialisation segment first, then a fragment per
// picture, handed to the media handler (EventHub::deliverMedia) on the
// muxer's streaming thread.
//
// GUI thread; what the streaming threads share lives in Media, kept alive
// by the pipeline.

#include <QByteArray>
#include <QJsonObject>

#include <functional>
#include <memory>

class DeliverySource;
typedef struct _GstElement GstElement;
typedef struct _GstStructure GstStructure;

class MseMuxer
{
public:
    // What a transcode is announced as: constrained baseline, level 4.0 (up to 1080p).
    static constexpr const char* kTranscodedMime = "video/mp4; codecs=\"avc1.42C028\"";

    struct Media;

    MseMuxer(const QByteArray& token, bool bTranscoded, std::function<void(const QJsonObject&)> signal);

    // Adds its elements behind the source's tail; false with the reason.
    bool build(GstElement* pipeline, DeliverySource& source, QString* error);
    // The page's media socket is there: the muxer's output goes to it.
    bool attach();
    bool attached() const;
    // An application message of the pipeline: true when it was the muxer's.
    bool handle(const GstStructure* message);

private:
    void announce(const QString& mime);

    QByteArray m_token;
    bool m_bTranscoded = false;
    std::function<void(const QJsonObject&)> m_signal;
    std::shared_ptr<Media> m_pMedia;
    bool m_bAnnounced = false;
};
