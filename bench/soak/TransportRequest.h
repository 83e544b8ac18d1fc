#pragma once

// One command of an HTTP page, over either HTTP transport (HttpTransport):
// a POST body on one connection, or the image transport's packages, each a
// GET on a connection of its own, sent one after the other as a page's image
// elements load them; every package but the last must be answered
// "continue". The reply text is the last response's body (POST) or the text
// its bitmap spells (image).
//
// A page's requests say where the page comes from: a POST (a script's
// request) carries its Origin, and its response must grant that origin
// (Access-Control-Allow-Origin) or the page could not read it; an image
// element's GET carries the page's address as Referer.

#include "HttpTransport.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class HttpExchange;

class TransportRequest : public QObject {
    Q_OBJECT

public:
    // Where a page's requests go and how they travel.
    struct Route {
        HttpTransport::Kind kind = HttpTransport::Kind::Post;
        quint16 port = 0;
        int packages = 1;  // how many pieces an image request is cut into
        QByteArray origin; // the page's origin; empty: a client without a page
    };

    // `sequence` keys the image packages in the service (unique among the requests in flight).
    TransportRequest(const Route& route, const QByteArray& json, const QByteArray& sequence, int timeoutMs,
        QObject* parent = nullptr);
    ~TransportRequest() override;

    void start();

    // Valid once finished() was emitted: the reply, or why there is none.
    QString error() const { return m_error; }
    QByteArray replyText() const { return m_reply; }
    int exchanges() const { return m_exchanges; }

signals:
    void finished(TransportRequest* request); // exactly once

private slots:
    void onExchangeFinished(HttpExchange* exchange);

private:
    void sendNext();

    const Route m_route;
    const QByteArray m_headers;
    const QByteArray m_json;
    const QByteArray m_sequence;
    const int m_timeoutMs;
    QList<QByteArray> m_pieces; // image packages still to send
    int m_index = 0;
    int m_exchanges = 0;
    HttpExchange* m_exchange = nullptr;
    QString m_error;
    QByteArray m_reply;
};
