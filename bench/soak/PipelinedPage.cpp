/*
 * Runs one WebSocket page as a state machine: open connects, onConnected sends webconnect, and the
 * first text while Introducing must carry a uuid with errorCode 0 before ready is emitted. run
 * then keeps up to m_window requests in flight, keyed by sequence in m_inFlight; acceptReply sorts
 * each incoming text, refills the window and emits finished once all are settled. Socket errors
 * and unrequested disconnects go to fail, which emits failed only once.
 */
#include "PipelinedPage.h"

#include "CommandMix.h"

#include <QJsonDocument>
#include <QJsonObject>

PipelinedPage::PipelinedPage(int index, int window, const QString& origin, QObject* parent)
    : QObject(parent)
    , m_index(index)
    , m_window(window)
    , m_prefix(QStringLiteral("w%1-").arg(index))
    , m_socket(origin)
{
    connect(&m_socket, &QWebSocket::connected, this, &PipelinedPage::onConnected);
    connect(&m_socket, &QWebSocket::textMessageReceived, this, &PipelinedPage::onTextMessage);
    connect(&m_socket, &QWebSocket::disconnected, this, &PipelinedPage::onDisconnected);
    // Errors while Closing belong to the page's own close and are not failures.
    connect(&m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, [this] {
        if (m_state != State::Closing)
            fail(m_socket.errorString());
    });
}

void PipelinedPage::open(const QUrl& url)
{
    m_state = State::Connecting;
    m_socket.open(url);
}

void PipelinedPage::onConnected()
{
    m_state = State::Introducing;
    m_socket.sendTextMessage(QStringLiteral("{\"cmd\":\"system.webconnect\"}"));
}

void PipelinedPage::onTextMessage(const QString& text)
{
    if (m_state == State::Introducing) {
        const QJsonObject reply = QJsonDocument::fromJson(text.toUtf8()).object();
        m_uuid = reply.value(QStringLiteral("uuid")).toString();
        if (m_uuid.isEmpty() || reply.value(QStringLiteral("errorCode")).toInt(-1) != 0) {
            fail(QStringLiteral("webconnect refused: ") + text.left(200));
            return;
        }
        m_state = State::Ready;
        emit ready(this);
        return;
    }
    acceptReply(text);
}

void PipelinedPage::run(int requests)
{
    m_toSend = requests;
    m_state = State::Running;
    m_inFlight.reserve(m_window);
    sendWhileRoom();
}

void PipelinedPage::sendWhileRoom()
{
    // With window 8 and 100 requests, 8 go out at once and one more follows each reply that
    // settles a request.
    while (m_sent < m_toSend && m_inFlight.size() < m_window) {
        const int kind = (m_index + m_sent) % CommandMix::kKinds;
        const QString sequence = m_prefix + QString::number(++m_sent);
        m_inFlight.insert(sequence, kind);
        m_socket.sendTextMessage(QString::fromUtf8(CommandMix::request(kind, m_uuid, sequence)));
    }
}

void PipelinedPage::note(int* counter, const QString& problem)
{
    ++*counter;
    if (m_firstProblem.isEmpty())
        m_firstProblem = QStringLiteral("page %1: %2").arg(m_index).arg(problem);
}

void PipelinedPage::acceptReply(const QString& text)
{
    const QJsonObject reply = QJsonDocument::fromJson(text.toUtf8()).object();
    const QString uuid = reply.value(QStringLiteral("uuid")).toString();
    const QString sequence = reply.value(QStringLiteral("sequence")).toString();
    const auto it = m_inFlight.find(sequence);
    // A wrong uuid is crossed whatever its sequence; a sequence with this page's prefix that is
    // not in flight is a repeat instead.
    if (uuid != m_uuid || (it == m_inFlight.end() && !sequence.startsWith(m_prefix))) {
        note(&m_crossed, QStringLiteral("a text for another page: ") + text.left(200));
    } else if (it == m_inFlight.end()) {
        note(&m_repeated, QStringLiteral("a reply to no request in flight: ") + text.left(200));
    } else {
        const QString problem = CommandMix::checkReply(*it, reply);
        if (problem.isEmpty())
            ++m_answered;
        else
            note(&m_wrong,
                QStringLiteral("%1 %2: %3: %4").arg(CommandMix::name(*it), sequence, problem, text.left(200)));
        // Only a reply to a request in flight removes it, so crossed and repeated texts neither
        // free room in the window nor reduce what counts as lost.
        m_inFlight.erase(it);
    }
    // Emitted for every text after introduction; MixedLoad counts these to detect a stall.
    emit replied();
    // Texts arriving after finished or while closing are counted but trigger no further sends.
    if (m_state != State::Running)
        return;
    sendWhileRoom();
    if (m_sent == m_toSend && m_inFlight.isEmpty()) {
        m_state = State::Ready;
        emit finished(this);
    }
}

void PipelinedPage::close()
{
    if (m_state == State::Failed || isClosed())
        return;
    m_state = State::Closing;
    m_socket.close();
}

void PipelinedPage::onDisconnected()
{
    if (m_state != State::Closing)
        fail(QStringLiteral("disconnected by the server"));
}

void PipelinedPage::fail(const QString& reason)
{
    if (m_state == State::Failed)
        return;
    m_state = State::Failed;
    emit failed(this, QStringLiteral("page %1: %2").arg(m_index).arg(reason));
}
