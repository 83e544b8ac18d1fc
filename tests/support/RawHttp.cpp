#include "RawHttp.h"

#include <QHostAddress>
#include <QTest>

RawHttp::Response RawHttp::parse(QByteArray raw)
{
    Response r;
    while (raw.startsWith("HTTP/1.1 1")) {
        const int end = raw.indexOf("\r\n\r\n");
        r.interim.append(raw.left(raw.indexOf("\r\n")));
        raw = raw.mid(end + 4);
    }
    const int headEnd = raw.indexOf("\r\n\r\n");
    if (!raw.startsWith("HTTP/1.1 ") || headEnd < 0)
        return r;
    r.answered = true;
    const QList<QByteArray> lines = raw.left(headEnd).split('\n');
    r.status = lines.first().mid(9, 3).toInt();
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines.at(i).indexOf(':');
        r.headers.insert(lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed());
    }
    r.body = raw.mid(headEnd + 4);
    return r;
}

RawHttp::RawHttp(quint16 port)
{
    m_socket.connectToHost(QHostAddress::LocalHost, port);
    m_socket.waitForConnected(5000);
}

void RawHttp::write(const QByteArray& bytes)
{
    m_socket.write(bytes);
    m_socket.flush();
}

RawHttp::Response RawHttp::finish(int timeoutMs)
{
    (void)QTest::qWaitFor(
        [this] {
            m_raw += m_socket.readAll();
            return m_socket.state() == QAbstractSocket::UnconnectedState;
        },
        timeoutMs);
    m_raw += m_socket.readAll();
    return parse(m_raw);
}

QByteArray RawHttp::readSome(int timeoutMs)
{
    (void)QTest::qWaitFor([this] { return m_socket.bytesAvailable() > 0; }, timeoutMs);
    return m_socket.readAll();
}
