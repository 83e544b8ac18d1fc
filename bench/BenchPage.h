#pragma once

// One page of the load: a QWebSocket client that connects, introduces itself
// with "system.webconnect" and then, on demand, runs a series of
// "window.getLocalServiceVersion" round trips with exactly one request in
// flight, timing each one from just before the send to the matching reply.
//
// The same page talks to Porthole and to the echo baseline. The echo server
// has no session, so against it the page invents a uuid of the same shape:
// the request texts then have the same length on both servers.

#include "RoundTripSeries.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QWebSocket>

#include <chrono>
#include <vector>

class BenchPage : public QObject
{
    Q_OBJECT

public:
    // expectSession: the server must answer webconnect with errorCode 0 and a uuid.
    BenchPage(int index, bool expectSession, QObject* parent = nullptr);

    void open(const QUrl& url);
    // Sends `count` requests one after the other; records their round trips
    // only when `record` is set (a warm-up run is not recorded).
    void runRequests(int count, bool record);
    void close();

    bool isClosed() const { return m_socket.state() == QAbstractSocket::UnconnectedState; }
    const std::vector<qint64>& roundTripsNs() const { return m_series.roundTripsNs(); }
    // Texts that did not answer the request in flight (nothing else should come).
    int unexpectedReplies() const { return m_unexpectedReplies; }

signals:
    void ready(BenchPage* page);    // webconnect answered
    void finished(BenchPage* page); // the requested round trips are done
    void failed(BenchPage* page, const QString& reason);

private slots:
    void onConnected();
    void onTextMessage(const QString& text);
    void onDisconnected();
    void onError(QAbstractSocket::SocketError error);

private:
    enum class State { Idle, Connecting, Introducing, Ready, Running, Closing, Failed };

    void acceptIntroduction(const QString& text);
    void acceptReply(const QString& text);
    void sendNextRequest();
    void fail(const QString& reason);

    const int m_index;
    const bool m_expectSession;
    QWebSocket m_socket;
    State m_state = State::Idle;
    QString m_uuid;

    RoundTripSeries m_series;
    int m_sequence = 0;
    QString m_expectedTag; // `"sequence":"<tag>"` of the request in flight
    std::chrono::steady_clock::time_point m_sentAt;
    int m_unexpectedReplies = 0;
};
