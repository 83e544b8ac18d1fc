/*
 * Sends one page command as a chain of HttpExchange objects, one after the other: start() calls
 * sendNext(), and each exchange's finished signal arrives in onExchangeFinished, which either
 * sends the next image package or ends the request with a reply text or an error. At most one
 * exchange is held in m_exchange at a time, and the destructor deletes it if the request is
 * dropped while it is in flight. Each path through onExchangeFinished that emits finished()
 * returns right after.
 */
#include "TransportRequest.h"

#include "HttpExchange.h"

namespace {

// The header depends on the transport: a POST carries Origin, an image GET carries a Referer under
// the origin; an empty origin adds no header at all.
QByteArray pageHeaders(const TransportRequest::Route& route)
{
    if (route.origin.isEmpty())
        return QByteArray();
    if (route.kind == HttpTransport::Kind::Post)
        return "Origin: " + route.origin + "\r\n";
    return "Referer: " + route.origin + "/doc/page/preview.html\r\n";
}

} // namespace

TransportRequest::TransportRequest(
    const Route& route, const QByteArray& json, const QByteArray& sequence, int timeoutMs, QObject* parent)
    : QObject(parent)
    , m_route(route)
    , m_headers(pageHeaders(route))
    , m_json(json)
    , m_sequence(sequence)
    , m_timeoutMs(timeoutMs)
{
    // Only image routes are cut into route.packages pieces; a POST route leaves m_pieces empty.
    if (route.kind == HttpTransport::Kind::Image)
        m_pieces = HttpTransport::imagePieces(json, route.packages);
}

TransportRequest::~TransportRequest()
{
    delete m_exchange; // one still in flight when the page is given up
}

void TransportRequest::start()
{
    sendNext();
}

void TransportRequest::sendNext()
{
    m_exchange = new HttpExchange;
    connect(m_exchange, &HttpExchange::finished, this, &TransportRequest::onExchangeFinished);
    ++m_exchanges;
    const quint16 port = m_route.port;
    if (m_route.kind == HttpTransport::Kind::Post) {
        m_exchange->start(port, HttpTransport::request(m_route.kind, port, m_json, m_sequence, m_headers), m_timeoutMs);
        return;
    }
    // m_index picks the piece to send; with 3 pieces, index 2 is the last package.
    const bool last = m_index == m_pieces.size() - 1;
    m_exchange->start(port,
        HttpTransport::imagePackage(port, m_sequence, m_index, m_pieces.at(m_index), last, m_headers), m_timeoutMs);
}

void TransportRequest::onExchangeFinished(HttpExchange* exchange)
{
    // Cleared first, so the destructor never deletes an exchange that is already queued for
    // deleteLater.
    m_exchange = nullptr;
    exchange->deleteLater();
    const HttpTransport::Kind kind = m_route.kind;
    QString error = exchange->error();
    QByteArray text;
    if (error.isEmpty())
        text = HttpTransport::replyText(kind, exchange->response(), &error);
    const QByteArray granted = exchange->response().header("Access-Control-Allow-Origin");
    // The origin check applies only to a POST from a page with an origin; the granted value must
    // equal it exactly.
    if (error.isEmpty() && kind == HttpTransport::Kind::Post && !m_route.origin.isEmpty() && granted != m_route.origin)
        error = QStringLiteral("Access-Control-Allow-Origin \"%1\" for the page of %2")
                    .arg(QString::fromLatin1(granted), QString::fromLatin1(m_route.origin));
    // A POST is always a single exchange; an image request ends at its final piece.
    const bool last = kind == HttpTransport::Kind::Post || m_index == m_pieces.size() - 1;
    // Every package before the last must answer exactly "continue"; the message quotes at most 200
    // bytes of the answer.
    if (error.isEmpty() && !last && text != "continue")
        error = QStringLiteral("package %1 answered \"%2\"").arg(m_index).arg(QString::fromUtf8(text.left(200)));
    if (!error.isEmpty()) {
        m_error = QStringLiteral("%1 exchange %2: %3").arg(HttpTransport::name(kind)).arg(m_exchanges).arg(error);
        emit finished(this);
        return;
    }
    if (!last) {
        ++m_index;
        sendNext();
        return;
    }
    m_reply = text;
    emit finished(this);
}
