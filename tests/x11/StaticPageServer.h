#pragma once

// Serves the files of one folder over HTTP on 127.0.0.1, as the web server
// of a camera serves its pages: GET only, a content type by file extension,
// one request per connection. Enough for a browser to load a test page from
// an http origin.

#include <QObject>
#include <QString>
#include <QTcpServer>

class QTcpSocket;

class StaticPageServer : public QObject
{
    Q_OBJECT

public:
    explicit StaticPageServer(const QString& folder, QObject* parent = nullptr);

    bool listen();
    // "http://127.0.0.1:<port>/<name>"
    QString url(const QString& name) const;

private:
    void answer(QTcpSocket* socket);

    QString m_folder;
    QTcpServer m_server;
};
