#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for the transfer and playback tests:
// one request per connection, every answer closes the connection. It serves
// bodies of known bytes, can hold an answer half-way until the test releases
// it, records every request it receives (uploads included), and serves video
// as cameras and recorders do over HTTP.
//
//   GET  /body/<n>[/...]        n bytes of pattern(n), with Content-Length
//   GET  /held/<n>              the first n/2 bytes (Content-Length n), the rest on release()
//   GET  /held-unsized/<n>      the same without Content-Length (the body ends with the connection)
//   GET  /short/<n>             Content-Length n, but only n/2 bytes before the connection closes
//   any  /status/<code>         an answer with that status and a short text body
//   any  /redirect?to=<url>     302 Found to that URL (percent-encoded in the query),
//                               relative or absolute, of any scheme
//   POST|PUT /upload            answers 200 "stored <bytes> bytes"
//   POST|PUT /held-answer       answers 200 only on release()
//   GET  /files/<name>          a regular file of the media folder (setMediaFolder), with
//                               byte ranges (206, Content-Range), so players can seek; 404 otherwise
//   GET  /mjpeg/<RRGGBB>        a camera's MJPEG stream in that colour
//                               (multipart/x-mixed-replace), ten pictures a second
//   any  /secure/<route>        that route behind basic authentication (user
//                               "admin", password "secret"); 401 otherwise
//
// Plain HTTP by default; over TLS when it listens through a listener that
// encrypts its connections (TlsTcpServer). Lives on the test's thread;
// driven by its event loop.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>

class QTcpSocket;

class LoopbackHttpServer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LoopbackHttpServer)

public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };

    explicit LoopbackHttpServer(QObject* parent = nullptr);
    ~LoopbackHttpServer() override;

    // Listens on an ephemeral loopback port: http.
    bool listen();
    // Listens through `listener` (taken over), whose connections speak
    // `scheme`: e.g. a TlsTcpServer and "https".
    bool listen(QTcpServer* listener, const QString& scheme);
    // `path` (with its query) on this server: "<scheme>://127.0.0.1:<port><path>".
    QString url(const QString& path) const;
    // The folder that /files/ serves.
    void setMediaFolder(const QString& folder) { m_strMediaFolder = folder; }

    // Finishes every held answer.
    void release();
    int heldCount() const;
    QList<Request> requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }

    // The bytes served for a body of n bytes.
    static QByteArray pattern(qint64 n);
    // A loopback port on which nothing listens.
    static quint16 refusedPort();

private:
    struct Pending {
        QByteArray buffer;
        bool headComplete = false;
        Request request;
        qint64 contentLength = -1;
        bool chunked = false;
    };
    struct Held {
        QPointer<QTcpSocket> socket;
        QByteArray rest;
    };

    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    // True once the whole body has arrived (and is decoded into the request).
    static bool bodyComplete(Pending& pending);
    void answer(QTcpSocket* socket, const Request& request);
    static void respond(QTcpSocket* socket, int status, const QByteArray& body, bool withLength = true,
                        qint64 announcedLength = -1);
    // The media routes; false when the path is none of them.
    bool answerMedia(QTcpSocket* socket, const Request& request);
    void serveFile(QTcpSocket* socket, const QString& name, const QByteArray& range);
    void startMjpeg(QTcpSocket* socket, const QString& colour);
    void pushPictures();

    QTcpServer* m_server = nullptr;
    QString m_scheme;
    QList<QPointer<QTcpSocket>> m_sockets;
    QHash<QTcpSocket*, Pending> m_pending;
    QList<Held> m_held;
    QList<Request> m_requests;
    QString m_strMediaFolder;
    struct MjpegStream {
        QPointer<QTcpSocket> socket;
        QByteArray jpeg;
    };
    QList<MjpegStream> m_mjpeg;
    QTimer m_pictures;
};
