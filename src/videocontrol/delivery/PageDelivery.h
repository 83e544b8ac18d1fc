#pragma once

// The delivery of one sub-window's stream into the page, for one session:
// a pipeline of its own (a ManagedPipeline: bus messages to the GUI thread
// through the PlayerMailbox by number, ended by the PipelineReaper) fed by
// the stream's DeliveryFeed.
//
//   H.264 as sent:   appsrc ─ h264parse ─┬─ rtph264pay ─ webrtcbin          (WebRTC)
//   anything else:   appsrc ─ videoconvert ─ x264enc ─┘└─ mp4mux ─ appsink   (MSE)
//   sound (WebRTC):  appsrc ─ audioconvert ─ audioresample ─ opusenc ─ rtpopuspay ─ webrtcbin
//
// WebRTC: the service offers, once the payloader knows what it sends (so the
// offer's profile-level-id is the stream's own: the SPS's, as a browser
// checks it against what it can decode), over loopback ICE only
// (LoopbackIce); the offer and the local candidates come out as
// signalled(), the page's answer and candidates go in by remoteSignal().
//
// MSE: fragmented MP4 (a fragment per picture) handed to the media handler
// (EventHub::deliverMedia) on the muxer's streaming thread: announced by a
// "media" event with a random token and the MIME type once the stream's
// format is known, muxed from the next key frame once the page's media
// socket is attached, the initialisation segment first.
//
// GUI thread.

#include "DeliveryFeed.h"
#include "ManagedPipeline.h"
#include "TranscodeBudget.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <memory>

typedef struct _GstElement GstElement;
typedef struct _GstMessage GstMessage;

class PageDelivery final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PageDelivery)

public:
    enum class Kind { WebRtc, Mse };

    struct Plan {
        Kind kind = Kind::WebRtc;
        bool bTranscode = false; // the stream is not H.264: encode its decoded pictures
        bool bSound = false;     // a sound track (WebRTC only), fed with the stream's sound if it has any
        int keyInterval = 25;    // pictures between the key frames of a transcode (about a second)
    };

    // `ticket` holds the transcode's place (empty for H.264 forwarded as it is).
    PageDelivery(const Plan& plan, std::shared_ptr<DeliveryFeed> feed, TranscodeBudget::Ticket ticket,
                 QObject* parent = nullptr);
    ~PageDelivery() override;

    // Ends the pipeline (to the reaper) and takes nothing more from the
    // feed; the delivery may then be deleted later.
    void stop();
    // A new session id (also for a delivery that could not start).
    static QString newSession();

    // Builds the pipeline and sets it going; false (with the missing elements) when it cannot.
    bool start(QString* error);

    Kind kind() const { return m_plan.kind; }
    bool transcodes() const { return m_plan.bTranscode; }
    QString session() const { return m_strSession; }
    // MSE: the token of the page's media socket.
    QByteArray token() const { return m_token; }

    // WebRTC: the page's "answer" ("sdp") or one of its "candidate"s ("candidate", "sdpMLineIndex").
    QJsonObject remoteSignal(const QJsonObject& request);
    // MSE: the media socket is there (muxing starts at the next key frame), or gone.
    QJsonObject attach();
    QJsonObject detach();

    static QString kindName(Kind kind) { return kind == Kind::Mse ? QStringLiteral("mse") : QStringLiteral("webrtc"); }

signals:
    // "type": "offer" ("sdp"), "candidate" ("candidate", "sdpMLineIndex") or "media" ("token", "mime").
    void signalled(const QJsonObject& event);
    // The delivery cannot go on (its pipeline failed).
    void failed(int code, const QString& message);

public:
    // What the media socket's branch shares with its streaming threads.
    struct Media;

private:
    bool build(QString* error);
    void onBusMessage(GstMessage* message);
    void offer(const QString& caps);

    Plan m_plan;
    std::shared_ptr<DeliveryFeed> m_pFeed;
    TranscodeBudget::Ticket m_ticket;
    QString m_strSession;
    QByteArray m_token;
    ManagedPipeline m_pipeline;
    GstElement* m_pWebrtc = nullptr; // inside the pipeline
    std::shared_ptr<Media> m_pMedia; // MSE: what the muxer's threads share
    bool m_bOffered = false;
    bool m_bAnswered = false;
    bool m_bAnnounced = false;
    bool m_bStopped = false;
};
