#include "PlayerDeliveries.h"

#include "DeliveryFeed.h"
#include "StreamPlayer.h"
#include "VcResult.h"
#include "VideoControlLibrary.h"

#include <QRegularExpression>
#include <QWidget>

namespace {

const QString kObjectName = QStringLiteral("PlayerDeliveries");

// Pictures a second of the decoded stream, from its caps; the cameras' usual 25 when they do not say.
int picturesPerSecond(const QString& caps)
{
    static const QRegularExpression rate(QStringLiteral("framerate=\\(fraction\\)(\\d+)/(\\d+)"));
    const QRegularExpressionMatch match = rate.match(caps);
    const double n = match.hasMatch() ? match.captured(1).toDouble() : 0;
    const double d = match.hasMatch() ? match.captured(2).toDouble() : 0;
    return n > 0 && d > 0 ? qBound(1, qRound(n / d), 120) : 25;
}

QJsonObject noSession(int index)
{
    return VcResult::failure(VcResult::UnknownDelivery,
                             QStringLiteral("sub-window %1 has no delivery with that session").arg(index));
}

} // namespace

PlayerDeliveries* PlayerDeliveries::of(QObject* playerVideo, QWidget* player, bool bCreate)
{
    if (!playerVideo)
        return nullptr;
    auto* found = playerVideo->findChild<PlayerDeliveries*>(kObjectName, Qt::FindDirectChildrenOnly);
    if (!found && bCreate && player)
        found = new PlayerDeliveries(player, playerVideo);
    return found;
}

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
    finish(index, true);
    Window& w = m_windows[index];
    w = Window();
    w.feed = std::make_shared<DeliveryFeed>();
    w.stream = stream;
    return w.feed;
}

PlayerDeliveries::Window* PlayerDeliveries::window(int index)
{
    const auto it = m_windows.find(index);
    return it == m_windows.end() ? nullptr : &it->second;
}

bool PlayerDeliveries::holdBack(int index, const QJsonObject& event)
{
    Window* w = window(index);
    if (!w || event.value(QStringLiteral("event")).toString() != QLatin1String("playing"))
        return false;
    if (w->bShown)
        return false; // the page shows this stream already (a reconnection's first picture)
    w->held = event;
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
    PageDelivery* delivery = std::exchange(w->delivery, nullptr);
    w->bShown = false;
    const QString session = delivery->session();
    // It may be finishing from inside one of its own signals.
    delivery->stop();
    delivery->deleteLater();
    if (bAnnounce)
        raise(index, session, {{QStringLiteral("type"), QStringLiteral("ended")}});
}

QJsonObject PlayerDeliveries::deliver(int index)
{
    Window* w = window(index);
    if (!w || !w->stream)
        return VcResult::failure(VcResult::NoStream, QStringLiteral("sub-window %1 plays nothing").arg(index));
    const StreamPlayer::DeliverySource source = w->stream->deliverySource();
    PageDelivery::Plan plan;
    const QString kind = VideoControlLibrary::instance().players().player(m_pPlayer).delivery;
    plan.kind = kind == QLatin1String("mse") ? PageDelivery::Kind::Mse : PageDelivery::Kind::WebRtc;
    // A fisheye correction is made on the decoded pictures (the library's own
    // projection, the same as in native windows): what the page gets is then
    // those pictures, encoded; anything but H.264 is transcoded too.
    plan.bTranscode = !source.encodedCaps.startsWith(QLatin1String("video/x-h264")) || source.bCorrected;
    // WebRTC offers a sound track in any case: a stream's sound may be found
    // after its first picture, and a track that gets nothing costs nothing.
    plan.bSound = true;
    plan.keyInterval = picturesPerSecond(source.pictureCaps);
    TranscodeBudget::Ticket ticket;
    QJsonObject failure;
    if (plan.bTranscode) {
        ticket = TranscodeBudget::take();
        if (!ticket.held())
            failure = VcResult::failure(VcResult::TooManyTranscodes,
                                        QStringLiteral("the stream needs transcoding and %1 transcodes run already")
                                            .arg(TranscodeBudget::limit()));
    }
    auto* delivery = failure.isEmpty() ? new PageDelivery(plan, w->feed, std::move(ticket), this) : nullptr;
    QString error;
    if (delivery && !delivery->start(&error)) {
        delete delivery;
        delivery = nullptr;
        failure = VcResult::failure(VcResult::MissingElement, error);
    }
    if (!delivery) {
        raise(index, PageDelivery::newSession(),
              {{QStringLiteral("type"), QStringLiteral("error")},
               {QStringLiteral("code"), failure.value(QStringLiteral("errorCode"))},
               {QStringLiteral("message"), failure.value(QStringLiteral("errorMessage"))}});
        return failure;
    }
    const QString session = delivery->session();
    w->delivery = delivery;
    w->bShown = false;
    connect(delivery, &PageDelivery::signalled, this,
            [this, index, session](const QJsonObject& event) { raise(index, session, event); });
    connect(delivery, &PageDelivery::failed, this, [this, index, session](int code, const QString& message) {
        Window* current = window(index);
        if (!current || !current->delivery || current->delivery->session() != session)
            return;
        raise(index, session, {{QStringLiteral("type"), QStringLiteral("error")},
                               {QStringLiteral("code"), code},
                               {QStringLiteral("message"), message}});
        finish(index, true);
    });
    return VcResult::ok({{QStringLiteral("wndIndex"), index},
                         {QStringLiteral("session"), session},
                         {QStringLiteral("delivery"), PageDelivery::kindName(plan.kind)},
                         {QStringLiteral("transcoded"), plan.bTranscode}});
}

QJsonObject PlayerDeliveries::redeliver(int index)
{
    QJsonArray sessions;
    QJsonObject firstFailure;
    std::vector<int> indices;
    for (const auto& entry : m_windows)
        if ((index < 0 || entry.first == index) && (entry.second.delivery || !entry.second.held.isEmpty()))
            indices.push_back(entry.first);
    for (int i : indices) {
        finish(i, true);
        const QJsonObject result = deliver(i);
        if (VcResult::succeeded(result)) {
            QJsonObject session = result;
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
        const QJsonObject held = std::exchange(w->held, {});
        if (!held.isEmpty())
            VideoControlLibrary::instance().events().raise(VC_EVENT_NET_STREAM, m_pPlayer, held);
        return VcResult::ok();
    }
    if (state == QLatin1String("failed")) {
        const int code = request.value(QStringLiteral("code")).toInt();
        if (code != VcResult::WebRtcFailed && code != VcResult::PageNoDecoder && code != VcResult::MseFailed)
            return VcResult::failure(VcResult::BadArgument, QStringLiteral("\"code\" is 110, 111 or 112"));
        QString url;
        if (w->stream)
            url = w->stream->info().value(QStringLiteral("url")).toString();
        // The stream goes on: the page tries the other delivery.
        VideoControlLibrary::instance().events().raise(
            VC_EVENT_NET_STREAM, m_pPlayer,
            {{QStringLiteral("event"), QStringLiteral("error")},
             {QStringLiteral("errorCode"), code},
             {QStringLiteral("message"), request.value(QStringLiteral("message")).toString(QStringLiteral("the page failed"))},
             {QStringLiteral("url"), url},
             {QStringLiteral("wndIndex"), index},
             {QStringLiteral("session"), w->delivery->session()}});
        return VcResult::ok();
    }
    return VcResult::failure(VcResult::BadArgument, QStringLiteral("\"state\" is \"shown\" or \"failed\""));
}

PageDelivery* PlayerDeliveries::byToken(const QByteArray& token, int* index) const
{
    if (token.isEmpty())
        return nullptr;
    for (const auto& entry : m_windows) {
        PageDelivery* delivery = entry.second.delivery;
        if (delivery && delivery->kind() == PageDelivery::Kind::Mse && delivery->token() == token) {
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
    event.insert(QStringLiteral("wndIndex"), index);
    event.insert(QStringLiteral("session"), session);
    VideoControlLibrary::instance().events().raise(VC_EVENT_DELIVERY, m_pPlayer, event);
}
