/*
 * Keeps, for each sub-window index of one player, the stream's feed, its current page delivery and
 * a held "playing" event, and turns the page's requests and the deliveries' own signals into
 * events. feedFor() opens a window for a new stream. holdBack() catches that stream's first
 * "playing" event and starts the first delivery through deliver(), which chooses a plan, takes a
 * transcode place when the plan needs one and starts a PageDelivery under a new session. signal(),
 * report(), attach() and detach() reach the current delivery by its session or its MSE token.
 * finish() ends a delivery, fail() and report() turn failures into error events, and end() drops
 * the window.
 */
#include "PlayerDeliveries.h"

#include "DeliveryFeed.h"
#include "StreamPlayer.h"
#include "VcResult.h"
#include "VideoControlLibrary.h"

#include <QRegularExpression>
#include <QWidget>

namespace {

// The name by which of() finds the one instance among the player video's direct children.
const QString kObjectName = QStringLiteral("PlayerDeliveries");

// Pictures a second of the decoded stream, from its caps; the cameras' usual 25 when they do not say.
int picturesPerSecond(const QString& caps)
{
    // Static, so the pattern is compiled once for every call.
    static const QRegularExpression rate(QStringLiteral("framerate=\\(fraction\\)(\\d+)/(\\d+)"));
    const QRegularExpressionMatch match = rate.match(caps);
    const double n = match.hasMatch() ? match.captured(1).toDouble() : 0;
    const double d = match.hasMatch() ? match.captured(2).toDouble() : 0;
    // Example: "framerate=(fraction)30000/1001" gives 29.97, which rounds to 30. A rate of 0/1, or
    // caps with no framerate, give 25, and 240/1 is held to 120.
    return n > 0 && d > 0 ? qBound(1, qRound(n / d), 120) : 25;
}

// A page's own words about a failure: a line of the stream event, not a document.
constexpr int kMaxMessage = 512;

// The text of the "codec" field in deliver()'s result; a value outside the switch gives an empty
// string.
QString codecName(VideoCodec codec)
{
    switch (codec) {
    case VideoCodec::H264: return QStringLiteral("h264");
    case VideoCodec::H265: return QStringLiteral("h265");
    case VideoCodec::Vp8: return QStringLiteral("vp8");
    case VideoCodec::Vp9: return QStringLiteral("vp9");
    case VideoCodec::Av1: return QStringLiteral("av1");
    }
    return QString();
}

QJsonObject noSession(int index)
{
    return VcResult::failure(VcResult::UnknownDelivery,
                             QStringLiteral("sub-window %1 has no delivery with that session").arg(index));
}

} // namespace

// Returns the existing instance. A new one is made only with bCreate and a non-null player, and it
// is parented to playerVideo, which then owns it; a null playerVideo always gives null.
PlayerDeliveries* PlayerDeliveries::of(QObject* playerVideo, QWidget* player, bool bCreate)
{
    if (!playerVideo)
        return nullptr;
    auto* found = playerVideo->findChild<PlayerDeliveries*>(kObjectName, Qt::FindDirectChildrenOnly);
    if (!found && bCreate && player)
        found = new PlayerDeliveries(player, playerVideo);
    return found;
}

// The parent is playerVideo, so this object is deleted with it; the object name lets of() find it
// again.
PlayerDeliveries::PlayerDeliveries(QWidget* player, QObject* playerVideo)
    : QObject(playerVideo)
    , m_pPlayer(player)
{
    setObjectName(kObjectName);
}

PlayerDeliveries::~PlayerDeliveries()
{
    // The player goes: its deliveries end without a word (no page is left to hear it).
    for (auto& entry : m_windows)
        if (entry.second.delivery)
            entry.second.delivery->stop();
}

std::shared_ptr<DeliveryFeed> PlayerDeliveries::feedFor(int index, StreamPlayer* stream)
{
    // A delivery of whatever played here before ends with an "ended" event. The whole window is
    // then reset, so the old stream's held event, bShown and bStarted do not carry over.
    finish(index, true);
    Window& w = m_windows[index];
    w = Window();
    // The feed is shared: the caller's pipelines and each later PageDelivery of this window use
    // the same one.
    w.feed = std::make_shared<DeliveryFeed>();
    w.stream = stream;
    return w.feed;
}

PlayerDeliveries::Window* PlayerDeliveries::window(int index)
{
    const auto it = m_windows.find(index);
    // The pointer stays valid until end() erases the entry; adding other indices to a std::map
    // does not move it.
    return it == m_windows.end() ? nullptr : &it->second;
}

bool PlayerDeliveries::holdBack(int index, const QJsonObject& event)
{
    Window* w = window(index);
    // Only the "playing" event of a known window is held; every other event passes through
    // (false).
    if (!w || event.value(QStringLiteral("event")).toString() != QLatin1String("playing"))
        return false;
    if (w->bShown)
        return false; // the page shows this stream already (a reconnection's first picture)
    // Kept until report() hears "shown"; a second "playing" event that comes before then replaces
    // the first.
    w->held = event;
    // The first picture makes the format known, so the window's first delivery starts here. A
    // delivery that is already running is not restarted.
    if (!w->delivery)
        deliver(index);
    return true;
}

void PlayerDeliveries::end(int index)
{
    finish(index, true);
    m_windows.erase(index);
}

void PlayerDeliveries::finish(int index, bool bAnnounce)
{
    Window* w = window(index);
    if (!w || !w->delivery)
        return;
    // The window's pointer is cleared before stop(), so any call back into finish() or fail() from
    // a signal that stop() causes finds no delivery and does nothing.
    PageDelivery* delivery = std::exchange(w->delivery, nullptr);
    w->bShown = false;
    const QString session = delivery->session();
    // It may be finishing from inside one of its own signals.
    delivery->stop();
    delivery->deleteLater();
    // With bAnnounce false, the caller raises its own event instead of "ended".
    if (bAnnounce)
        raise(index, session, {{QStringLiteral("type"), QStringLiteral("ended")}});
}

QJsonObject PlayerDeliveries::deliver(int index)
{
    Window* w = window(index);
    // A stream that was never set, or one that is destroyed (the QPointer is then null), is
    // refused with NoStream.
    if (!w || !w->stream)
        return VcResult::failure(VcResult::NoStream, QStringLiteral("sub-window %1 plays nothing").arg(index));
    // Set before any refusal, so redeliver() tries this window again even when this attempt fails.
    w->bStarted = true;
    const StreamPlayer::DeliveredFormat format = w->stream->deliveredFormat();
    // The player's registered delivery kind and the codecs its page says it decodes.
    const PlayerRegistry::Player player = VideoControlLibrary::instance().players().player(m_pPlayer);
    // A fisheye correction is made on the decoded pictures (the library's own
    // projection, the same as in native windows): what the page gets is then
    // those pictures, encoded.
    DeliveryPlan plan;
    QString why;
    // choose() is told whether the encoded stream is H.264 and whether the pictures are
    // fisheye-corrected. When it returns false, why holds the reason, which is refused as
    // PageNoDecoder.
    if (!DeliveryPlan::choose(player.delivery, format.encodedCaps.startsWith(QLatin1String("video/x-h264")),
                              format.bCorrected, player.codecs, &plan, &why))
        return refuse(index, player.delivery, VcResult::PageNoDecoder, why);
    // WebRTC offers a sound track in any case: a stream's sound may be found
    // after its first picture, and a track that gets nothing costs nothing.
    plan.keyInterval = picturesPerSecond(format.pictureCaps);
    // Made with an empty ticket, before any place is taken, because the revoke callback below
    // needs this delivery's session.
    auto* delivery = new PageDelivery(plan, w->feed, TranscodeBudget::Ticket(), this);
    const QString session = delivery->session();
    if (plan.bTranscode) {
        // Should another page need the place more, this delivery gives it up.
        TranscodeBudget::Ticket ticket = TranscodeBudget::take(m_pPlayer->objectName(), [this, index, session] {
            fail(index, session, VcResult::TooManyTranscodes,
                 QStringLiteral("the transcode's place was given to another page"));
        });
        // No place is free: the delivery never started, so it is deleted at once. running() gives
        // the count at this moment.
        if (!ticket.held()) {
            delete delivery;
            return refuse(index, plan.kind, VcResult::TooManyTranscodes,
                          QStringLiteral("the stream needs transcoding and %1 transcodes run already")
                              .arg(TranscodeBudget::running()));
        }
        delivery->holdTicket(std::move(ticket));
    }
    QString error;
    if (!delivery->start(&error)) {
        delete delivery;
        return refuse(index, plan.kind, VcResult::MissingElement, error);
    }
    // Stored only after start() succeeds. bShown is cleared so that report() must hear "shown"
    // again for this new session.
    w->delivery = delivery;
    w->bShown = false;
    // The captured session stamps every event. It also lets fail() drop a failed() signal that
    // arrives after this delivery has been replaced.
    connect(delivery, &PageDelivery::signalled, this,
            [this, index, session](const QJsonObject& event) { raise(index, session, event); });
    connect(delivery, &PageDelivery::failed, this,
            [this, index, session](int code, const QString& message) { fail(index, session, code, message); });
    // Example result: wndIndex 0, a new session, the delivery kind's name, "h264" and transcoded
    // false.
    return VcResult::ok({{QStringLiteral("wndIndex"), index},
                         {QStringLiteral("session"), session},
                         {QStringLiteral("delivery"), DeliveryKinds::name(plan.kind)},
                         {QStringLiteral("codec"), codecName(plan.codec)},
                         {QStringLiteral("transcoded"), plan.bTranscode}});
}

QJsonObject PlayerDeliveries::refuse(int index, DeliveryKind kind, int code, const QString& message)
{
    const QJsonObject failure = VcResult::failure(VcResult::Code(code), message);
    // No delivery holds a session here, so the refusal gets a fresh one from newSession(). The
    // page can then tell this refusal apart from the current session's events.
    announceFailure(index, PageDelivery::newSession(), kind, code, message);
    return failure;
}

void PlayerDeliveries::fail(int index, const QString& session, int code, const QString& message)
{
    Window* w = window(index);
    // Another session's failure, or one that comes after its delivery has ended, is dropped.
    if (!w || !w->delivery || w->delivery->session() != session)
        return;
    // The kind is read before finish() clears the pointer.
    const DeliveryKind kind = w->delivery->kind();
    // Its pipeline, sockets and transcode's place go at once; the error ends the session.
    finish(index, false);
    announceFailure(index, session, kind, code, message);
}

void PlayerDeliveries::announceFailure(int index, const QString& session, DeliveryKind kind, int code,
                                       const QString& message)
{
    raise(index, session, {{QStringLiteral("type"), QStringLiteral("error")},
                           {QStringLiteral("delivery"), DeliveryKinds::name(kind)},
                           {QStringLiteral("code"), code},
                           {QStringLiteral("message"), message}});
    streamError(index, session, code, message);
}

void PlayerDeliveries::streamError(int index, const QString& session, int code, const QString& message)
{
    // The url is empty when the window or its stream is gone.
    Window* w = window(index);
    QString url;
    if (w && w->stream)
        url = w->stream->info().value(QStringLiteral("url")).toString();
    // The stream goes on: the page may try the other delivery.
    VideoControlLibrary::instance().events().raise(VC_EVENT_NET_STREAM, m_pPlayer,
                                                   {{QStringLiteral("event"), QStringLiteral("error")},
                                                    {QStringLiteral("errorCode"), code},
                                                    {QStringLiteral("message"), message},
                                                    {QStringLiteral("url"), url},
                                                    {QStringLiteral("wndIndex"), index},
                                                    {QStringLiteral("session"), session}});
}

QJsonObject PlayerDeliveries::redeliver(int index)
{
    QJsonArray sessions;
    QJsonObject firstFailure;
    std::vector<int> indices;
    // Windows are collected first, and only those delivered once that still have a stream;
    // finish() and deliver() then run without walking the map.
    for (const auto& entry : m_windows)
        if ((index < 0 || entry.first == index) && entry.second.bStarted && entry.second.stream)
            indices.push_back(entry.first);
    for (int i : indices) {
        // Each old session ends with "ended" before its replacement starts.
        finish(i, true);
        const QJsonObject result = deliver(i);
        if (VcResult::succeeded(result)) {
            QJsonObject session = result;
            // Each successful result goes into "sessions" without its "errorCode" field.
            session.remove(QStringLiteral("errorCode"));
            sessions.append(session);
        } else if (firstFailure.isEmpty()) {
            firstFailure = result;
        }
    }
    if (!firstFailure.isEmpty()) {
        firstFailure.insert(QStringLiteral("sessions"), sessions);
        return firstFailure;
    }
    return VcResult::ok({{QStringLiteral("sessions"), sessions}});
}

QJsonObject PlayerDeliveries::currentSession(int index, const QJsonObject& request, Window** found)
{
    Window* w = window(index);
    // The request's "session" must equal the current delivery's. On a refusal, *found is left
    // untouched, so callers set it to nullptr first and test it.
    if (!w || !w->delivery || request.value(QStringLiteral("session")).toString() != w->delivery->session())
        return noSession(index);
    *found = w;
    return {};
}

QJsonObject PlayerDeliveries::signal(int index, const QJsonObject& request)
{
    Window* w = nullptr;
    const QJsonObject refusal = currentSession(index, request, &w);
    if (!w)
        return refusal;
    return w->delivery->remoteSignal(request);
}

QJsonObject PlayerDeliveries::report(int index, const QJsonObject& request)
{
    Window* w = nullptr;
    const QJsonObject refusal = currentSession(index, request, &w);
    if (!w)
        return refusal;
    const QString state = request.value(QStringLiteral("state")).toString();
    if (state == QLatin1String("shown")) {
        w->bShown = true;
        // The held event is raised once: std::exchange empties it, so a repeated "shown" raises
        // nothing and still succeeds.
        const QJsonObject held = std::exchange(w->held, {});
        if (!held.isEmpty())
            VideoControlLibrary::instance().events().raise(VC_EVENT_NET_STREAM, m_pPlayer, held);
        return VcResult::ok();
    }
    if (state == QLatin1String("failed")) {
        const QJsonValue code = request.value(QStringLiteral("code"));
        // The code is compared as a JSON value, so a code given as text, or any other number, is
        // refused.
        if (code != QJsonValue(VcResult::WebRtcFailed) && code != QJsonValue(VcResult::PageNoDecoder)
            && code != QJsonValue(VcResult::MseFailed))
            return VcResult::failure(VcResult::BadArgument, QStringLiteral("\"code\" is 110, 111 or 112"));
        const QJsonValue message = request.value(QStringLiteral("message"));
        // A message longer than kMaxMessage characters is cut short, and a message that is not
        // text gets a default.
        const QString text = message.isString() ? message.toString().left(kMaxMessage) : QStringLiteral("the page failed");
        const QString session = w->delivery->session();
        // The page has given this delivery up: its pipeline, socket and
        // transcode's place go now, not when the page asks for the next one.
        finish(index, false);
        // Only the stream's "error" is raised, with no delivery event, because the page itself
        // reported this failure.
        streamError(index, session, code.toInt(), text);
        return VcResult::ok();
    }
    return VcResult::failure(VcResult::BadArgument, QStringLiteral("\"state\" is \"shown\" or \"failed\""));
}

PageDelivery* PlayerDeliveries::byToken(const QByteArray& token, int* index) const
{
    // An empty token never matches any delivery.
    if (token.isEmpty())
        return nullptr;
    for (const auto& entry : m_windows) {
        PageDelivery* delivery = entry.second.delivery;
        // Only MSE deliveries are searched; the first one with an equal token wins.
        if (delivery && delivery->kind() == DeliveryKind::Mse && delivery->token() == token) {
            if (index)
                *index = entry.first;
            return delivery;
        }
    }
    return nullptr;
}

bool PlayerDeliveries::hasToken(const QByteArray& token) const
{
    return byToken(token) != nullptr;
}

QJsonObject PlayerDeliveries::attach(const QByteArray& token)
{
    int index = -1;
    PageDelivery* delivery = byToken(token, &index);
    if (!delivery)
        return VcResult::failure(VcResult::UnknownDelivery, QStringLiteral("no delivery of the page has that token"));
    QJsonObject result = delivery->attach();
    // The delivery's own result, with its sub-window added.
    result.insert(QStringLiteral("wndIndex"), index);
    return result;
}

QJsonObject PlayerDeliveries::detach(const QByteArray& token)
{
    PageDelivery* delivery = byToken(token);
    return delivery ? delivery->detach()
                    : VcResult::failure(VcResult::UnknownDelivery, QStringLiteral("no delivery has that token"));
}

void PlayerDeliveries::raise(int index, const QString& session, QJsonObject event)
{
    // Every delivery event carries its window and session, and is raised through the player
    // widget.
    event.insert(QStringLiteral("wndIndex"), index);
    event.insert(QStringLiteral("session"), session);
    VideoControlLibrary::instance().events().raise(VC_EVENT_DELIVERY, m_pPlayer, event);
}
