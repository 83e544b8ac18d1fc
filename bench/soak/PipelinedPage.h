#pragma once

// A WebSocket page of the soak's mixed load: connects, introduces itself
// with "system.webconnect", then sends its requests (CommandMix, in turn)
// with up to `window` of them in flight, each with a sequence of its own
// ("w<page>-<n>") and the page's uuid. Every text that arrives is sorted:
//
//  - answered: the reply of a request in flight, with this page's uuid and
//    the reply its command gives;
//  - wrong: the reply of a request in flight, but not what its command
//    gives (or not JSON);
//  - crossed: a text with another page's uuid, or the sequence of a request
//    of another page or transport: a reply delivered to the wrong page;
//  - repeated: a reply with this page's uuid and sequence prefix to no
//    request in flight (a second reply, or one to a request never sent).
//
// Requests still in flight when the load ends are lost.

#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QWebSocket>

class PipelinedPage : public QObject {
    Q_OBJECT

public:
    // `origin`: the page's origin, sent with the handshake; empty: none.
    PipelinedPage(int index, int window, const QString& origin, QObject* parent = nullptr);

    void open(const QUrl& url);
    void run(int requests);
    void close();

    bool isClosed() const { return m_socket.state() == QAbstractSocket::UnconnectedState; }
    int sent() const { return m_sent; }
    int answered() const { return m_answered; }
    int wrong() const { return m_wrong; }
    int crossed() const { return m_crossed; }
    int repeated() const { return m_repeated; }
    int inFlight() const { return m_inFlight.size(); }
    QString firstProblem() const { return m_firstProblem; }

signals:
    void ready(PipelinedPage* page);
    void replied();                     // any text that settled a request of this page
    void finished(PipelinedPage* page); // every request answered
    void failed(PipelinedPage* page, const QString& reason);

private slots:
    void onConnected();
    void onTextMessage(const QString& text);
    void onDisconnected();

private:
    enum class State { Idle, Connecting, Introducing, Ready, Running, Closing, Failed };

    void sendWhileRoom();
    void acceptReply(const QString& text);
    void note(int* counter, const QString& problem);
    void fail(const QString& reason);

    const int m_index;
    const int m_window;
    const QString m_prefix; // "w<page>-"
    QWebSocket m_socket;
    State m_state = State::Idle;
    QString m_uuid;

    int m_toSend = 0;
    int m_sent = 0;
    QHash<QString, int> m_inFlight; // sequence -> command kind
    int m_answered = 0;
    int m_wrong = 0;
    int m_crossed = 0;
    int m_repeated = 0;
    QString m_firstProblem;
};
