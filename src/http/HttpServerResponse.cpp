#include "HttpServerResponse.h"

#include <QTcpSocket>

#include <http_parser.h>

HttpServerResponse::HttpServerResponse(QTcpSocket* socket, QObject* parent)
    : QObject(parent)
    , m_pSocket(socket)
{
}

void HttpServerResponse::writeContinue()
{
    if (!m_bFinished)
        m_pSocket->write("HTTP/1.1 100 Continue\r\n\r\n");
}

void HttpServerResponse::addHeader(const QByteArray& name, const QByteArray& value)
{
    m_lstHeaders.append({name, value});
}

void HttpServerResponse::end(const QByteArray& body)
{
    if (m_bFinished)
        return;
    m_bFinished = true;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(m_nStatus) + ' '
        + http_status_str(http_status(m_nStatus)) + "\r\n";
    for (const auto& h : m_lstHeaders)
        out += h.first + ": " + h.second + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
    out += body;
    m_pSocket->write(out);
    m_pSocket->flush();
    emit finished();
}
