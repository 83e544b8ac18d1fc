#pragma once

// The deliveries of a page-rendered player's sub-windows: a DeliveryFeed per
// stream, given to the StreamPlayer before it starts, and a PageDelivery per
// stream that has shown its first picture (then its format is known: H.264
// forwarded, anything else transcoded within the TranscodeBudget), replaced
// by a new one (a new session) when the page asks for another delivery.
//
// The plan of each delivery (DeliveryPlan) follows what the page says its
// browser decodes. It raises the delivery events (type 12: "offer",
// "candidate", "media", "ended", "error", each with "wndIndex" and
// "session") through the player widget, and holds the stream's "playing"
// event (type 3) back until the page reports the first picture shown for
// the current session. Every failure, the delivery's own (its pipeline, the
// transcode limit, a codec the page lacks) or one the page reports, ends
// the delivery at once (pipeline, socket, transcode's place) and becomes an
// "error" stream event with its code; the service's own also a delivery
// "error", which ends the session for the page. The stream goes on.
//
// A child object of the player's PlayerVideo, on the GUI thread; made for
// the first page-rendered stream. Its end ends every delivery.

#include "PageDelivery.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>

#include <map>
#include <memory>

class DeliveryFeed;
class StreamPlayer;
class QWidget;

class PlayerDeliveries final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PlayerDeliveries)

public:
    // The deliveries of a player's video; with bCreate made on first use.
    static PlayerDeliveries* of(QObject* playerVideo, QWidget* player = nullptr, bool bCreate = false);

    PlayerDeliveries(QWidget* player, QObject* playerVideo);
    ~PlayerDeliveries() override;

    // A page-rendered stream starts in the sub-window (in place of what
    // played there): the feed its pipelines hand their media to.
    std::shared_ptr<DeliveryFeed> feedFor(int index, StreamPlayer* stream);
    // A stream event of the sub-window: true when it is held back here.
    bool holdBack(int index, const QJsonObject& event);
    // The sub-window's stream ends, and with it its delivery ("ended").
    void end(int index);

    // The player's delivery changed: the sub-window (or, for -1, every
    // sub-window) that shows pictures is delivered again, in a new session.
    QJsonObject redeliver(int index);
    // The page's signalling and reports for a sub-window's session.
    QJsonObject signal(int index, const QJsonObject& request);
    QJsonObject report(int index, const QJsonObject& request);
    // The media sockets (MSE) by their tokens.
    bool hasToken(const QByteArray& token) const;
    QJsonObject attach(const QByteArray& token);
    QJsonObject detach(const QByteArray& token);

private:
    struct Window {
        std::shared_ptr<DeliveryFeed> feed;
        QPointer<StreamPlayer> stream;
        PageDelivery* delivery = nullptr; // a child
        QJsonObject held;                 // the "playing" event held back
        bool bShown = false;              // the page has shown the current session's first picture
        bool bStarted = false;            // the stream has been delivered (its format is known)
    };

    // Starts a delivery (a new session) for the sub-window's stream; the failure when it cannot.
    QJsonObject deliver(int index);
    // Ends the sub-window's delivery; with bAnnounce the page hears it ("ended").
    void finish(int index, bool bAnnounce);
    // A delivery that cannot start: the page hears it, in a session of its own.
    QJsonObject refuse(int index, DeliveryKind kind, int code, const QString& message);
    // The sub-window's delivery of that session cannot go on: it ends, and the page hears why.
    void fail(int index, const QString& session, int code, const QString& message);
    // A delivery "error" (type 12) and the stream's "error" event (type 3).
    void announceFailure(int index, const QString& session, DeliveryKind kind, int code, const QString& message);
    void streamError(int index, const QString& session, int code, const QString& message);
    Window* window(int index);
    // The MSE delivery whose media socket token that is (and its sub-window), or null.
    PageDelivery* byToken(const QByteArray& token, int* index = nullptr) const;
    QJsonObject currentSession(int index, const QJsonObject& request, Window** found);
    void raise(int index, const QString& session, QJsonObject event);

    QWidget* m_pPlayer;
    std::map<int, Window> m_windows;
};
