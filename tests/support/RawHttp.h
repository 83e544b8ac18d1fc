#pragma once

// One HTTP exchange on a connection of its own, written as exact bytes, so
// that headers, interim responses and split bodies are under the test's
// control; and the reading of what the server wrote back.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QTcpSocket>

class RawHttp
{
public:
    struct Response
    {
        bool answered = false; // a status line came back
        int status = 0;
        QList<QByteArray> interim; // status lines of interim responses
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };

    // Splits what a server wrote into interim responses, the final head and the body.
    static Response parse(QByteArray raw);

    explicit RawHttp(quint16 port);

    void write(const QByteArray& bytes);
    // Waits until the server closes the connection; everything it wrote.
    Response finish(int timeoutMs = 10000);
    // Waits for some bytes without waiting for the close.
    QByteArray readSome(int timeoutMs = 5000);

    bool isOpen() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    QTcpSocket& socket() { return m_socket; }

private:
    QTcpSocket m_socket;
    QByteArray m_raw;
};
