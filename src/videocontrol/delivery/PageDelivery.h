#pragma once

// The delivery of one sub-window's stream into the page, for one session: a
// pipeline of its own (a ManagedPipeline: bus messages to the GUI thread
// through the PlayerMailbox by number, ended by the PipelineReaper) made of
// a DeliverySource (app source fed by the stream's DeliveryFeed, an encoder
// for a transcode, the parser) and, behind it, the delivery's peer: a
// WebRtcPeer or an MseMuxer, as the DeliveryPlan says.
//
// Whatever goes wrong (its pipeline's error, webrtcbin refusing the page's
// answer, an answer that rejects the video) comes out once as failed(); the
// owner then stops the delivery, which frees its pipeline and its
// transcode's place at once.
//
// GUI thread.

#include "DeliveryFeed.h"
#include "DeliveryPlan.h"
#include "ManagedPipeline.h"
#include "TranscodeBudget.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <memory>

class DeliverySource;
class MseMuxer;
class WebRtcPeer;
typedef struct _GstMessage GstMessage;

class PageDelivery final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PageDelivery)

public:
    // `ticket` holds the transcode's place (empty for a stream forwarded as it is).
    PageDelivery(const DeliveryPlan& plan, std::shared_ptr<DeliveryFeed> feed, TranscodeBudget::Ticket ticket,
                 QObject* parent = nullptr);
    ~PageDelivery() override;

    // Ends the pipeline (to the reaper) and takes nothing more from the
    // feed; the delivery may then be deleted later.
    void stop();
    // A new session id (also for a delivery that could not start).
    static QString newSession();

    // The place of its transcode, given up when the delivery stops.
    void holdTicket(TranscodeBudget::Ticket ticket) { m_ticket = std::move(ticket); }
    // Builds the pipeline and sets it going; false (with the reason) when it cannot.
    bool start(QString* error);

    DeliveryKind kind() const { return m_plan.kind; }
    QString session() const { return m_strSession; }
    // MSE: the token of the page's media socket.
    QByteArray token() const { return m_token; }

    // WebRTC: the page's "answer" or one of its "candidate"s.
    QJsonObject remoteSignal(const QJsonObject& request);
    // MSE: the media socket is there (muxing starts at the next key frame), or gone.
    QJsonObject attach();
    QJsonObject detach();

signals:
    // "type": "offer" ("sdp"), "candidate" ("candidate", "sdpMLineIndex") or "media" ("token", "mime").
    void signalled(const QJsonObject& event);
    // The delivery cannot go on; said once.
    void failed(int code, const QString& message);

private:
    bool build(QString* error);
    void teardown();
    void fail(int code, const QString& message);
    void onBusMessage(GstMessage* message);

    DeliveryPlan m_plan;
    std::shared_ptr<DeliveryFeed> m_pFeed;
    TranscodeBudget::Ticket m_ticket;
    QString m_strSession;
    QByteArray m_token;
    ManagedPipeline m_pipeline;
    std::unique_ptr<DeliverySource> m_pSource;
    std::unique_ptr<WebRtcPeer> m_pPeer;  // WebRTC
    std::unique_ptr<MseMuxer> m_pMuxer;   // MSE
    bool m_bAnnounced = false; // MSE: the page has been told of the media
    bool m_bFailed = false;
    bool m_bStopped = false;
};
