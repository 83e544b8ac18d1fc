#include "HttpClient.h"

#include "HttpExchange.h"

#include <QJsonDocument>
#include <QJsonObject>

HttpClient::HttpClient(int index, HttpTransport::Kind kind, quint16 port, QObject* parent)
    : QObject(parent)
    , m_index(index)
    , m_kind(kind)
    , m_port(port)
{
}

HttpClient::~HttpClient()
{
    delete m_exchange; // one still in flight when the group gives up
}

HttpExchange* HttpClient::startExchange(HttpTransport::Kind kind, const QByteArray& json, const QByteArray& sequence)
{
    m_exchange = new HttpExchange;
    m_exchange->start(m_port, HttpTransport::request(kind, m_port, json, sequence));
    return m_exchange;
}

void HttpClient::open()
{
    HttpExchange* exchange = startExchange(HttpTransport::Kind::Post, "{\"cmd\":\"system.webconnect\"}", QByteArray());
    connect(exchange, &HttpExchange::finished, this, &HttpClient::onIntroduced);
}

void HttpClient::onIntroduced(HttpExchange* exchange)
{
    m_exchange = nullptr;
    exchange->deleteLater();
    QString error = exchange->error();
    QJsonObject reply;
    if (error.isEmpty()) {
        const QByteArray text = HttpTransport::replyText(HttpTransport::Kind::Post, exchange->response(), &error);
        reply = QJsonDocument::fromJson(text).object();
        m_uuid = reply.value(QStringLiteral("uuid")).toString();
        if (error.isEmpty() && (m_uuid.isEmpty() || reply.value(QStringLiteral("errorCode")).toInt(-1) != 0))
            error = QStringLiteral("webconnect refused: ") + QString::fromUtf8(text.left(200));
    }
    if (!error.isEmpty()) {
        emit failed(this, QStringLiteral("webconnect: ") + error);
        return;
    }
    emit ready(this);
}

void HttpClient::runRequests(int count, bool record)
{
    if (!m_series.start(count, record)) {
        emit finished(this);
        return;
    }
    sendNextRequest();
}

void HttpClient::sendNextRequest()
{
    // Unique among the requests in flight: it is also the image package's key.
    const QString tag = QStringLiteral("%1%2-%3")
                            .arg(m_kind == HttpTransport::Kind::Post ? QLatin1Char('p') : QLatin1Char('i'))
                            .arg(m_index)
                            .arg(++m_sequence);
    m_expectedSequence = tag;
    const QString json = QStringLiteral("{\"cmd\":\"window.getLocalServiceVersion\",\"uuid\":\"") + m_uuid
        + QStringLiteral("\",\"sequence\":\"") + tag + QStringLiteral("\"}");
    HttpExchange* exchange = startExchange(m_kind, json.toUtf8(), tag.toUtf8());
    connect(exchange, &HttpExchange::finished, this, &HttpClient::onReplied);
}

QString HttpClient::checkReply(const HttpExchange& exchange) const
{
    if (!exchange.ok())
        return exchange.error();
    QString error;
    const QByteArray text = HttpTransport::replyText(m_kind, exchange.response(), &error);
    if (!error.isEmpty())
        return error;
    // A full parse, unlike the WebSocket pages' substring check: next to a
    // new connection per request its cost does not show.
    const QJsonObject reply = QJsonDocument::fromJson(text).object();
    const QString sequence = reply.value(QStringLiteral("sequence")).toString();
    if (sequence != m_expectedSequence || reply.value(QStringLiteral("errorCode")).toInt(-1) != 0)
        return QStringLiteral("reply of sequence \"%1\" to \"%2\": %3")
            .arg(sequence, m_expectedSequence, QString::fromUtf8(text.left(200)));
    return QString();
}

void HttpClient::onReplied(HttpExchange* exchange)
{
    m_exchange = nullptr;
    exchange->deleteLater();
    const QString error = checkReply(*exchange);
    if (!error.isEmpty()) {
        emit failed(this, QStringLiteral("%1 request %2: %3").arg(HttpTransport::name(m_kind), m_expectedSequence, error));
        return;
    }
    if (m_series.replied(exchange->roundTripNs())) {
        sendNextRequest();
        return;
    }
    emit finished(this);
}
