#pragma once

// One client of the HTTP transport, the way a page uses it: it introduces
// itself once with "system.webconnect" (always by POST) to get its uuid,
// then, on demand, runs a series of "window.getLocalServiceVersion"
// requests one after the other over the chosen transport, each on a
// connection of its own (HttpExchange). Every reply is checked: status,
// headers, and a JSON text with errorCode 0 that carries the request's
// "sequence". A request that fails the check ends the series: the client
// fails with its reason.

#include "HttpTransport.h"
#include "RoundTripSeries.h"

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
    // Sends `count` requests one after the other; records their round trips
    // only when `record` is set (a warm-up run is not recorded).
    void runRequests(int count, bool record);

    const std::vector<qint64>& roundTripsNs() const { return m_series.roundTripsNs(); }

signals:
    void ready(HttpClient* client);    // webconnect answered with a uuid
    void finished(HttpClient* client); // the requested series is done
    void failed(HttpClient* client, const QString& reason); // webconnect or a request without a verified reply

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

    RoundTripSeries m_series;
    int m_sequence = 0;
    QString m_expectedSequence;
};
