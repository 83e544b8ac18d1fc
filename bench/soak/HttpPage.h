#pragma once

// An HTTP page of the soak's mixed load, on one transport (POST bodies or
// image packages), the way a page without WebSocket lives: it introduces
// itself with "system.webconnect" for its uuid, then at once
//
//  - sends its requests (CommandMix, in turn) one after the other, each on
//    connections of its own, each with a sequence of its own
//    ("p<page>-<n>" or "i<page>-<n>") and the page's uuid;
//  - holds a long poll ("system.get") all the while, polling again whenever
//    one is answered. Nothing raises notifications for these pages, so every
//    poll must be answered "timeout" (after the service's hold, or when the
//    page leaves);
//
// and when told to stop, lets the request in flight finish and leaves with
// "system.disconnect", which must be answered "disconnect" and end the held poll.
//
// A request's reply is sorted as PipelinedPage does: answered, wrong (not
// what its command gives), crossed (another page's uuid or another request's
// sequence); a request without a response is lost, and so is a poll.

#include "TransportRequest.h"

#include <QObject>
#include <QString>

class HttpPage : public QObject {
    Q_OBJECT

public:
    // The service holds a poll up to 15 s; a little more before one counts as lost.
    static constexpr int kPollTimeoutMs = 25000;
    static constexpr int kRequestTimeoutMs = 10000;

    HttpPage(int index, const TransportRequest::Route& route, QObject* parent = nullptr);

    void open();
    void start();
    void stop();

    HttpTransport::Kind kind() const { return m_route.kind; }
    int sent() const { return m_sent; }
    int answered() const { return m_answered; }
    int wrong() const { return m_wrong; }
    int crossed() const { return m_crossed; }
    int lost() const { return m_lost; }
    int exchanges() const { return m_exchanges; } // connections, packages and polls included
    int polls() const { return m_polls; }         // answered "timeout"
    int pollsWrong() const { return m_pollsWrong; }
    int pollsLost() const { return m_pollsLost; }
    bool leftCleanly() const { return m_leftCleanly; }
    QString firstProblem() const { return m_firstProblem; }

signals:
    void ready(HttpPage* page);
    void failed(HttpPage* page, const QString& reason); // webconnect failed
    void finished(HttpPage* page);                      // stopped and gone

private slots:
    void onIntroduced(TransportRequest* request);
    void onRequestDone(TransportRequest* request);
    void onPollDone(TransportRequest* request);
    void onDisconnectDone(TransportRequest* request);

private:
    TransportRequest* send(const QByteArray& json, const QString& sequence, int timeoutMs);
    // A finished request: counted, and deleted once its signal has returned.
    void settle(TransportRequest* request);
    void sendRequest();
    void sendPoll();
    void leaveWhenIdle();
    void finishWhenGone();
    void note(int* counter, const QString& problem);

    const int m_index;
    const TransportRequest::Route m_route;
    const QString m_prefix; // "p<page>-" or "i<page>-"
    QString m_uuid;

    bool m_stopping = false;
    bool m_requestIdle = true;
    bool m_pollIdle = true;
    bool m_leaving = false;
    bool m_gone = false;
    int m_kindInFlight = 0;
    QString m_sequenceInFlight;

    int m_sent = 0;
    int m_answered = 0;
    int m_wrong = 0;
    int m_crossed = 0;
    int m_lost = 0;
    int m_exchanges = 0;
    int m_pollCount = 0;
    int m_polls = 0;
    int m_pollsWrong = 0;
    int m_pollsLost = 0;
    bool m_leftCleanly = false;
    QString m_firstProblem;
};
