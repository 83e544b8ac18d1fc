#pragma once

// One client of the HTTP transport, the way a page uses it: it introduces
// itself once with "system.webconnect" (always by POST) to get its uuid,
// then, on demand, runs a series of "window.getLocalServiceVersion"
// requests one after the other over the chosen transport, each on a
// connection of its own (HttpExchange). Every reply is checked: status,
// headers, and a JSON text with errorCode 0 that carries the request's
// "sequence". A request that fails the check is counted and left out of
// the figures, and the series goes on.

#include "HttpTransport.h"

#include <QObject>
#include <QString>

#include <vector>

class HttpExchange;

class HttpClient : public QObject
{
    Q_OBJECT

public:
    HttpClient(int index, HttpTransport::Kind kind, quint16 port, QObject* parent = nullptr);
    ~HttpClient() override;

    void open();
    // Sends `count` requests one after the other; records the round trips
    // of the verified ones only when `record` is set (a warm-up run is not
    // recorded).
    void runRequests(int count, bool record);

    const std::vector<qint64>& roundTripsNs() const { return m_roundTripsNs; }
    // Requests without a verified reply, over all runs; the first one's reason.
    int failedRequests() const { return m_failedRequests; }
    QString firstFailure() const { return m_firstFailure; }

signals:
    void ready(HttpClient* client);    // webconnect answered with a uuid
    void finished(HttpClient* client); // the requested series is done
    void failed(HttpClient* client, const QString& reason); // webconnect failed

private slots:
    void onIntroduced(HttpExchange* exchange);
    void onReplied(HttpExchange* exchange);

private:
    HttpExchange* startExchange(HttpTransport::Kind kind, const QByteArray& json, const QByteArray& sequence);
    void sendNextRequest();
    QString checkReply(const HttpExchange& exchange) const;

    const int m_index;
    const HttpTransport::Kind m_kind;
    const quint16 m_port;
    QString m_uuid;
    HttpExchange* m_exchange = nullptr; // the request in flight

    int m_requestsLeft = 0;
    bool m_record = false;
    int m_sequence = 0;
    QString m_expectedSequence;
    std::vector<qint64> m_roundTripsNs;
    int m_failedRequests = 0;
    QString m_firstFailure;
};
