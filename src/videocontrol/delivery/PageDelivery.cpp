#include "PageDelivery.h"

#include "DeliverySource.h"
#include "GstRuntime.h"
#include "MseMuxer.h"
#include "PlayerMailbox.h"
#include "VcResult.h"
#include "WebRtcPeer.h"

#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QUuid>

#include <gst/gst.h>

Q_LOGGING_CATEGORY(lcDelivery, "porthole.video.delivery", QtWarningMsg)

namespace {

QByteArray randomToken()
{
    QByteArray bytes(16, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(bytes.data()),
                                         reinterpret_cast<quint32*>(bytes.data() + bytes.size()));
    return bytes.toHex();
}

} // namespace

PageDelivery::PageDelivery(const DeliveryPlan& plan, std::shared_ptr<DeliveryFeed> feed, TranscodeBudget::Ticket ticket,
                           QObject* parent)
    : QObject(parent)
    , m_plan(plan)
    , m_pFeed(std::move(feed))
    , m_ticket(std::move(ticket))
    , m_strSession(newSession())
{
    if (m_plan.kind == DeliveryKind::Mse)
        m_token = randomToken();
}

PageDelivery::~PageDelivery()
{
    stop();
}

void PageDelivery::teardown()
{
    if (m_pSource)
        m_pSource->disconnectFeed();
    if (m_pPeer)
        m_pPeer->disconnectFeed();
    m_pipeline.retire();
    m_pPeer.reset();
    m_pMuxer.reset();
    m_pSource.reset();
}

void PageDelivery::stop()
{
    if (m_bStopped)
        return;
    m_bStopped = true;
    teardown();
    m_ticket.release();
}

QString PageDelivery::newSession()
{
    return QUuid::createUuid().toString(QUuid::Id128).left(16);
}

bool PageDelivery::start(QString* error)
{
    if (!GstRuntime::ensure()) {
        *error = QStringLiteral("GStreamer cannot start");
        return false;
    }
    if (!build(error)) {
        teardown();
        return false;
    }
    m_pipeline.launch();
    return true;
}

bool PageDelivery::build(QString* error)
{
    QStringList missing;
    m_pSource = std::make_unique<DeliverySource>(m_plan, m_pFeed, &missing);
    if (!missing.isEmpty()) {
        *error = QStringLiteral("missing GStreamer elements: ") + missing.join(QLatin1String(", "));
        return false;
    }
    GstElement* pipeline = gst_pipeline_new(("page-delivery-" + m_strSession).toUtf8().constData());
    // The system clock, as the stream's pipeline: the feed moves times between them by it.
    GstClock* clock = gst_system_clock_obtain();
    gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock);
    gst_object_unref(clock);
    m_pipeline.adopt(pipeline, PlayerMailbox::instance().enroll([this](GstMessage* message) { onBusMessage(message); }));
    if (!m_pSource->addTo(pipeline)) {
        *error = QStringLiteral("the delivery's pipeline does not link");
        return false;
    }
    const auto signal = [this](const QJsonObject& event) {
        if (event.value(QStringLiteral("type")) == QJsonValue(QStringLiteral("media")))
            m_bAnnounced = true;
        emit signalled(event);
    };
    bool bBuilt = false;
    bool bFeedNow = true;
    if (m_plan.kind == DeliveryKind::WebRtc) {
        m_pPeer = std::make_unique<WebRtcPeer>(
            m_plan, m_pFeed, WebRtcPeer::Outlet{signal, [this](int code, const QString& why) { fail(code, why); }});
        bBuilt = m_pPeer->build(pipeline, *m_pSource, error);
    } else {
        // Announced once per session, however often its socket comes again.
        m_pMuxer = std::make_unique<MseMuxer>(m_token, m_plan.bTranscode,
                                              m_bAnnounced ? std::function<void(const QJsonObject&)>() : signal);
        bBuilt = m_pMuxer->build(pipeline, *m_pSource, error);
        // Nobody watches a transcode before the page's socket is there: nothing is encoded until then.
        bFeedNow = !m_plan.bTranscode;
    }
    if (bBuilt && bFeedNow)
        m_pSource->connectFeed();
    return bBuilt;
}

void PageDelivery::fail(int code, const QString& message)
{
    if (m_bStopped || std::exchange(m_bFailed, true))
        return;
    emit failed(code, message);
}

QJsonObject PageDelivery::remoteSignal(const QJsonObject& request)
{
    if (m_plan.kind != DeliveryKind::WebRtc)
        return VcResult::failure(VcResult::WrongState, QStringLiteral("the delivery is by media socket, not WebRTC"));
    if (m_bStopped || !m_pPeer)
        return VcResult::failure(VcResult::WrongState, QStringLiteral("the delivery has ended"));
    return m_pPeer->remoteSignal(request);
}

QJsonObject PageDelivery::attach()
{
    if (m_plan.kind != DeliveryKind::Mse)
        return VcResult::failure(VcResult::WrongState, QStringLiteral("the delivery is by WebRTC"));
    if (m_bStopped || !m_pMuxer)
        return VcResult::failure(VcResult::WrongState, QStringLiteral("the delivery has ended"));
    if (!m_pMuxer->attach())
        return VcResult::failure(VcResult::WrongState, QStringLiteral("a media socket is attached already"));
    if (m_plan.bTranscode)
        m_pSource->connectFeed();
    return VcResult::ok({{QStringLiteral("session"), m_strSession}});
}

QJsonObject PageDelivery::detach()
{
    if (m_bStopped || !m_pMuxer || !m_pMuxer->attached())
        return VcResult::failure(VcResult::WrongState, QStringLiteral("no media socket is attached"));
    // The muxer's stream ends with the socket: a new one starts from a
    // fresh muxer with its own initialisation segment.
    teardown();
    QString error;
    if (!start(&error))
        fail(VcResult::MissingElement, error);
    return VcResult::ok();
}

void PageDelivery::onBusMessage(GstMessage* message)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        qCDebug(lcDelivery) << "delivery error" << (error ? error->message : "") << debug;
        const QString text = QString::fromUtf8(error ? error->message : "the delivery failed");
        g_clear_error(&error);
        g_free(debug);
        fail(VcResult::StreamError, text);
        break;
    }
    case GST_MESSAGE_APPLICATION: {
        const GstStructure* s = gst_message_get_structure(message);
        if (m_pPeer)
            m_pPeer->handle(s);
        else if (m_pMuxer)
            m_pMuxer->handle(s);
        break;
    }
    default:
        break;
    }
}
