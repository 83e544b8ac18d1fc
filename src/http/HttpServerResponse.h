#pragma once

// The response to one HTTP request, written to the connection's socket:
// an optional interim "100 Continue", then status, headers and body at once.
// Every response closes the connection afterwards ("Connection: close").
// Lives on the connection's thread.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>

class QTcpSocket;

class HttpServerResponse : public QObject
{
    Q_OBJECT

public:
    explicit HttpServerResponse(QTcpSocket* socket, QObject* parent = nullptr);

    void writeContinue();
    void setStatus(int status) { m_nStatus = status; }
    void addHeader(const QByteArray& name, const QByteArray& value);
    // Writes the response with the body; later calls do nothing.
    void end(const QByteArray& body = QByteArray());
    bool isFinished() const { return m_bFinished; }

signals:
    void finished();

private:
    QTcpSocket* m_pSocket;
    int m_nStatus = 200;
    QList<QPair<QByteArray, QByteArray>> m_lstHeaders;
    bool m_bFinished = false;
};
