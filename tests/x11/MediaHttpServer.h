#pragma once

// An HTTP server on 127.0.0.1 for the playback tests, as cameras and
// recorders serve video over HTTP:
//
//   GET /files/<name>          a file of the folder given, with byte ranges
//                              (206 and Content-Range), so players can seek
//   GET /mjpeg/<RRGGBB>        a camera's MJPEG stream in that colour
//                              (multipart/x-mixed-replace), ten pictures a second
//   GET /secure/...            the same behind basic authentication (user
//                              "admin", password "secret"); 401 otherwise
//
// Lives on the test's thread; driven by its event loop.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTimer>

class QTcpSocket;

class MediaHttpServer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MediaHttpServer)

public:
    MediaHttpServer(const QString& folder, QObject* parent = nullptr);

    bool listen();
    QString url(const QString& path) const;

private:
    struct Stream {
        QPointer<QTcpSocket> socket;
        QByteArray jpeg;
    };

    void onReadyRead(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const QByteArray& head);
    void serveFile(QTcpSocket* socket, const QString& name, const QByteArray& range);
    void startStream(QTcpSocket* socket, const QString& colour);
    void pushPictures();

    QString m_strFolder;
    QTcpServer m_server;
    QTimer m_frames;
    QList<Stream> m_streams;
};
