/*
 * Drives one HTTP page: open sends webconnect, stores the uuid and emits ready; start then runs
 * two independent chains, one request at a time and one long poll at a time, each resent from its
 * own completion slot until stop sets m_stopping. Once the request chain is idle the page sends
 * system.disconnect, and finished is emitted only after both that reply and the last poll have
 * returned. Every completed request passes through settle, and note keeps only the first problem
 * message.
 */
#include "HttpPage.h"

#include "CommandMix.h"

#include <QJsonDocument>
#include <QJsonObject>

// Post page 3 gets "p3-" and image page 3 gets "i3-", so sequences of the two transports differ
// even with equal indexes.
HttpPage::HttpPage(int index, const TransportRequest::Route& route, QObject* parent)
    : QObject(parent)
    , m_index(index)
    , m_route(route)
    , m_prefix(QStringLiteral("%1%2-")
                   .arg(route.kind == HttpTransport::Kind::Post ? QLatin1Char('p') : QLatin1Char('i'))
                   .arg(index))
{
}

TransportRequest* HttpPage::send(const QByteArray& json, const QString& sequence, int timeoutMs)
{
    // Parented to the page, so requests still pending are destroyed with it.
    auto* request = new TransportRequest(m_route, json, sequence.toUtf8(), timeoutMs, this);
    request->start();
    return request;
}

void HttpPage::note(int* counter, const QString& problem)
{
    ++*counter;
    if (m_firstProblem.isEmpty())
        m_firstProblem
            = QStringLiteral("%1 page %2: %3").arg(HttpTransport::name(m_route.kind)).arg(m_index).arg(problem);
}

void HttpPage::settle(TransportRequest* request)
{
    // deleteLater, not delete, because this runs inside the request's finished signal; the request
    // stays readable for the rest of the slot.
    request->deleteLater();
    m_exchanges += request->exchanges();
}

void HttpPage::open()
{
    TransportRequest* request
        = send("{\"cmd\":\"system.webconnect\"}", m_prefix + QStringLiteral("c"), kRequestTimeoutMs);
    connect(request, &TransportRequest::finished, this, &HttpPage::onIntroduced);
}

void HttpPage::onIntroduced(TransportRequest* request)
{
    settle(request);
    QString error = request->error();
    if (error.isEmpty()) {
        const QJsonObject reply = QJsonDocument::fromJson(request->replyText()).object();
        m_uuid = reply.value(QStringLiteral("uuid")).toString();
        if (m_uuid.isEmpty() || reply.value(QStringLiteral("errorCode")).toInt(-1) != 0)
            error = QStringLiteral("webconnect refused: ") + QString::fromUtf8(request->replyText().left(200));
    }
    if (!error.isEmpty()) {
        emit failed(
            this, QStringLiteral("%1 page %2: %3").arg(HttpTransport::name(m_route.kind)).arg(m_index).arg(error));
        return;
    }
    emit ready(this);
}

void HttpPage::start()
{
    sendRequest();
    sendPoll();
}

void HttpPage::sendRequest()
{
    m_requestIdle = false;
    // Offsetting by m_index staggers the kinds across pages: page 1's first request (m_sent 0) is
    // kind 1, window.showWnd, while page 0 starts with kind 0.
    m_kindInFlight = (m_index + m_sent) % CommandMix::kKinds;
    // Sequences count from 1: the third request of post page 2 is "p2-3".
    m_sequenceInFlight = m_prefix + QString::number(++m_sent);
    TransportRequest* request
        = send(CommandMix::request(m_kindInFlight, m_uuid, m_sequenceInFlight), m_sequenceInFlight, kRequestTimeoutMs);
    connect(request, &TransportRequest::finished, this, &HttpPage::onRequestDone);
}

void HttpPage::onRequestDone(TransportRequest* request)
{
    settle(request);
    if (!request->error().isEmpty()) {
        note(&m_lost, m_sequenceInFlight + QStringLiteral(": ") + request->error());
    } else {
        const QJsonObject reply = QJsonDocument::fromJson(request->replyText()).object();
        const QString text = QString::fromUtf8(request->replyText().left(200));
        // uuid and sequence are checked before the content, so a reply meant for another request
        // counts as crossed, never as wrong.
        if (reply.value(QStringLiteral("uuid")).toString() != m_uuid
            || reply.value(QStringLiteral("sequence")).toString() != m_sequenceInFlight) {
            note(&m_crossed,
                QStringLiteral("%1 answered by a text for another request: %2").arg(m_sequenceInFlight, text));
        } else {
            const QString problem = CommandMix::checkReply(m_kindInFlight, reply);
            if (problem.isEmpty())
                ++m_answered;
            else
                note(&m_wrong,
                    QStringLiteral("%1 %2: %3: %4")
                        .arg(CommandMix::name(m_kindInFlight), m_sequenceInFlight, problem, text));
        }
    }
    // The next request goes out only once this one is settled, so each page has at most one
    // request in flight.
    if (!m_stopping) {
        sendRequest();
        return;
    }
    m_requestIdle = true;
    leaveWhenIdle();
}

void HttpPage::sendPoll()
{
    m_pollIdle = false;
    const QByteArray json = "{\"cmd\":\"system.get\",\"uuid\":\"" + m_uuid.toUtf8() + "\"}";
    TransportRequest* request
        = send(json, m_prefix + QStringLiteral("g") + QString::number(++m_pollCount), kPollTimeoutMs);
    connect(request, &TransportRequest::finished, this, &HttpPage::onPollDone);
}

void HttpPage::onPollDone(TransportRequest* request)
{
    settle(request);
    // Any poll reply other than exactly "timeout" counts as wrong, since nothing notifies these
    // pages.
    if (!request->error().isEmpty())
        note(&m_pollsLost, QStringLiteral("poll %1: %2").arg(m_pollCount).arg(request->error()));
    else if (request->replyText() != "timeout")
        note(&m_pollsWrong,
            QStringLiteral("poll %1 answered \"%2\"")
                .arg(m_pollCount)
                .arg(QString::fromUtf8(request->replyText().left(200))));
    else
        ++m_polls;
    // After stop no new poll is sent; marking the poll idle lets finishWhenGone emit finished if
    // the disconnect has already returned.
    if (!m_stopping) {
        sendPoll();
        return;
    }
    m_pollIdle = true;
    finishWhenGone();
}

void HttpPage::stop()
{
    m_stopping = true;
    leaveWhenIdle();
}

void HttpPage::leaveWhenIdle()
{
    // Reached from both stop and onRequestDone and proceeds only once both conditions hold;
    // m_leaving keeps a second call from sending another disconnect.
    if (!m_stopping || !m_requestIdle || m_leaving)
        return;
    m_leaving = true;
    const QByteArray json = "{\"cmd\":\"system.disconnect\",\"uuid\":\"" + m_uuid.toUtf8() + "\"}";
    TransportRequest* request = send(json, m_prefix + QStringLiteral("d"), kRequestTimeoutMs);
    connect(request, &TransportRequest::finished, this, &HttpPage::onDisconnectDone);
}

void HttpPage::onDisconnectDone(TransportRequest* request)
{
    settle(request);
    if (!request->error().isEmpty())
        note(&m_lost, QStringLiteral("system.disconnect: ") + request->error());
    else if (request->replyText() != "disconnect")
        note(&m_crossed,
            QStringLiteral("system.disconnect answered \"%1\"").arg(QString::fromUtf8(request->replyText().left(200))));
    else
        m_leftCleanly = true;
    // Set whatever the disconnect's outcome, so a failed leave still lets the page finish once its
    // poll returns.
    m_gone = true;
    finishWhenGone();
}

void HttpPage::finishWhenGone()
{
    if (m_gone && m_pollIdle)
        emit finished(this);
}
