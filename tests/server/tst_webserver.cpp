// The connection server driven by real clients over real sockets: WebSocket
// pages (QWebSocket) and raw TCP connections writing exact bytes.

#include "MessageDispatch.h"
#include "PageClient.h"
#include "ServerFixture.h"
#include "VcFake.h"
#include "WebServer.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QMutex>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QApplication>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <memory>

#include <sys/resource.h>

namespace {

// Threads of this process, from the kernel's own count.
int processThreadCount()
{
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

// The thread count once threads that are still exiting have gone.
int quietThreadCount()
{
    int last = processThreadCount();
    for (int i = 0; i < 100; ++i) {
        QTest::qWait(50);
        const int now = processThreadCount();
        if (now == last)
            return now;
        last = now;
    }
    return last;
}

QJsonObject versionRequest(const QString& uuid, const QString& sequence)
{
    return {{"cmd", "window.getLocalServiceVersion"}, {"uuid", uuid}, {"sequence", sequence}};
}

// Lines of porthole.timing, from whichever thread wrote them.
QMutex s_timingMutex;
QStringList s_timing;

void keepTiming(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    if (qstrcmp(context.category, "porthole.timing") != 0)
        return;
    QMutexLocker lock(&s_timingMutex);
    s_timing.append(message);
}

QStringList timingLines()
{
    QMutexLocker lock(&s_timingMutex);
    return s_timing;
}

const QRegularExpression kBracedUuid(
    QStringLiteral("^\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}$"));

} // namespace

class TestWebServer : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<WebServer> m_server;
    quint16 m_port = 0;

    std::unique_ptr<PageClient> openPage()
    {
        auto page = std::make_unique<PageClient>();
        if (!page->open(m_port))
            return nullptr;
        return page;
    }

private slots:
    void init()
    {
        VcFake::reset();
        m_server = std::make_unique<WebServer>();
        m_port = listenOnFreePort(m_server.get());
        QVERIFY(m_port != 0);
    }

    void cleanup()
    {
        m_server.reset();
    }

    void connectReplyCarriesBracedConnectionUuid()
    {
        auto page = openPage();
        QVERIFY(page);
        const QJsonObject reply = page->request({{"cmd", "system.webconnect"}, {"uuid", "ignored"}, {"x", 1}});
        QCOMPARE(reply.keys(), (QStringList{"errorCode", "errorModule", "uuid", "version"}));
        QCOMPARE(reply.value("errorCode").toInt(-9), 0);
        QCOMPARE(reply.value("errorModule").toInt(-9), 0);
        QCOMPARE(reply.value("version").toString(), QStringLiteral("1.0"));
        QVERIFY2(kBracedUuid.match(reply.value("uuid").toString()).hasMatch(),
                 qPrintable(reply.value("uuid").toString()));
        QVERIFY(m_server->hasConnection(reply.value("uuid").toString()));
        // The connect reply is compact JSON.
        page->send(QJsonObject{{"cmd", "system.webconnect"}});
        QVERIFY(!page->next().contains(QLatin1Char('\n')));
    }

    void twoPagesNeverReceiveEachOthersReplies()
    {
        auto first = openPage();
        auto second = openPage();
        QVERIFY(first && second);
        const QString uuid1 = first->webconnect();
        const QString uuid2 = second->webconnect();
        QVERIFY(!uuid1.isEmpty() && !uuid2.isEmpty());
        QVERIFY(uuid1 != uuid2);

        for (int i = 0; i < 20; ++i) {
            first->send(versionRequest(uuid1, QStringLiteral("a%1").arg(i)));
            second->send(versionRequest(uuid2, QStringLiteral("b%1").arg(i)));
        }
        for (int i = 0; i < 20; ++i) {
            QCOMPARE(first->nextObject().value("sequence").toString(), QStringLiteral("a%1").arg(i));
            QCOMPARE(second->nextObject().value("sequence").toString(), QStringLiteral("b%1").arg(i));
        }
        QVERIFY(first->sendExpectingNoReply(QStringLiteral("not json")));
        QVERIFY(second->sendExpectingNoReply(QStringLiteral("not json")));
    }

    void replyGoesToTheConnectionNamedByUuid()
    {
        auto sender = openPage();
        auto addressee = openPage();
        QVERIFY(sender && addressee);
        sender->webconnect();
        const QString target = addressee->webconnect();

        sender->send(versionRequest(target, QStringLiteral("routed")));
        QCOMPARE(addressee->nextObject().value("sequence").toString(), QStringLiteral("routed"));
        // Nothing came back to the sender: its next text answers its own probe.
        QVERIFY(sender->sendExpectingNoReply(QString()));
        // A uuid that names no connection: handled, delivered nowhere.
        QVERIFY(sender->sendExpectingNoReply(QJsonDocument(versionRequest("{nobody}", "lost")).toJson()));
        QCOMPARE(addressee->pending(), 0);
    }

    void requestsWithoutAnswerAreDroppedAndTheConnectionStays_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("not JSON") << QStringLiteral("hello {");
        QTest::newRow("empty text") << QString();
        QTest::newRow("JSON array") << QStringLiteral("[1,2,3]");
        QTest::newRow("JSON scalar") << QStringLiteral("42");
        QTest::newRow("cmd is a number") << QStringLiteral("{\"cmd\":5}");
        QTest::newRow("no cmd") << QStringLiteral("{\"uuid\":\"x\"}");
        QTest::newRow("unknown module") << QStringLiteral("{\"cmd\":\"camera.play\"}");
        QTest::newRow("module in capitals") << QStringLiteral("{\"cmd\":\"Window.getLocalServiceVersion\"}");
        QTest::newRow("leading blank") << QStringLiteral("{\"cmd\":\" window.getLocalServiceVersion\"}");
        QTest::newRow("module alone") << QStringLiteral("{\"cmd\":\"window\"}");
        QTest::newRow("unknown window command") << QStringLiteral("{\"cmd\":\"window.nothing\"}");
        QTest::newRow("system.get over WebSocket") << QStringLiteral("{\"cmd\":\"system.get\"}");
        QTest::newRow("system.disconnect over WebSocket") << QStringLiteral("{\"cmd\":\"system.disconnect\"}");
        QTest::newRow("invalid UTF-8 inside JSON") << QString::fromLatin1("{\"cmd\":\"\xff\xfe\"}");
    }

    void requestsWithoutAnswerAreDroppedAndTheConnectionStays()
    {
        QFETCH(QString, text);
        auto page = openPage();
        QVERIFY(page);
        const QString uuid = page->webconnect();
        QString received;
        QVERIFY2(page->sendExpectingNoReply(text, &received), qPrintable(received));
        QVERIFY(page->isOpen());
        QVERIFY(m_server->hasConnection(uuid));
    }

    void megabyteOfGarbageIsDroppedAndOthersAreServed()
    {
        auto big = openPage();
        auto other = openPage();
        QVERIFY(big && other);
        big->webconnect();
        const QString otherUuid = other->webconnect();
        big->send(QString(1024 * 1024, QLatin1Char('x')));
        QCOMPARE(other->request(versionRequest(otherUuid, "alive")).value("sequence").toString(),
                 QStringLiteral("alive"));
        QVERIFY(big->sendExpectingNoReply(QStringLiteral("[]")));
        QVERIFY(big->isOpen());
    }

    void windowSequenceIsReadAsText()
    {
        auto page = openPage();
        QVERIFY(page);
        const QString uuid = page->webconnect();
        const QJsonObject reply = page->request(
            {{"cmd", "window.getLocalServiceVersion.extra"}, {"uuid", uuid}, {"sequence", 12}});
        QCOMPARE(reply.keys(),
                 (QStringList{"errorCode", "errorModule", "localServiceVersion", "sequence", "uuid"}));
        QCOMPARE(reply.value("sequence"), QJsonValue(QString()));
        QCOMPARE(reply.value("errorModule"), QJsonValue(0));
        QCOMPARE(reply.value("localServiceVersion").toString(), QStringLiteral("1.0.0.114"));
    }

    void timingLinesTellWhenACommandArrivedAndRan_data()
    {
        QTest::addColumn<QString>("rules");
        QTest::addColumn<bool>("logged");
        QTest::newRow("quiet by default") << QString() << false;
        QTest::newRow("porthole.timing.debug") << QStringLiteral("porthole.timing.debug=true") << true;
    }

    void timingLinesTellWhenACommandArrivedAndRan()
    {
        QFETCH(QString, rules);
        QFETCH(bool, logged);
        auto page = openPage();
        QVERIFY(page);
        const QString uuid = page->webconnect();
        {
            QMutexLocker lock(&s_timingMutex);
            s_timing.clear();
        }
        QLoggingCategory::setFilterRules(rules);
        const QtMessageHandler previous = qInstallMessageHandler(keepTiming);
        const QJsonObject reply = page->request(versionRequest(uuid, QStringLiteral("seq-7")));
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
        QCOMPARE(reply.value("sequence").toString(), QStringLiteral("seq-7"));

        const QStringList lines = timingLines();
        if (!logged) {
            QVERIFY2(lines.isEmpty(), qPrintable(lines.join('\n')));
            return;
        }
        // "received T cmd sequence" from the page's thread, then "ran START END
        // cmd sequence" from the GUI thread, all on one clock.
        QCOMPARE(lines.size(), 2);
        const QRegularExpressionMatch received = QRegularExpression(
            QStringLiteral("^received (\\d+) window\\.getLocalServiceVersion seq-7$")).match(lines.at(0));
        const QRegularExpressionMatch ran = QRegularExpression(
            QStringLiteral("^ran (\\d+) (\\d+) window\\.getLocalServiceVersion seq-7$")).match(lines.at(1));
        QVERIFY2(received.hasMatch(), qPrintable(lines.at(0)));
        QVERIFY2(ran.hasMatch(), qPrintable(lines.at(1)));
        const qint64 arrived = received.captured(1).toLongLong();
        const qint64 started = ran.captured(1).toLongLong();
        const qint64 ended = ran.captured(2).toLongLong();
        QVERIFY(arrived > 0);
        QVERIFY(arrived <= started);
        QVERIFY(started <= ended);
    }

    void notificationsReachTheirPageAtOnce()
    {
        auto page = openPage();
        QVERIFY(page);
        const QString uuid = page->webconnect();
        const QString note = QJsonDocument(QJsonObject{{"cmd", "window.onMouseEvent"}, {"uuid", uuid}}).toJson();
        emit m_server->dispatcher()->messageResponse(uuid, note);
        QCOMPARE(page->next(), note);
    }

    void closingRemovesTheRegistrationAndFreesTheThread()
    {
        const int threadsBefore = quietThreadCount();
        auto page = openPage();
        QVERIFY(page);
        const QString uuid = page->webconnect();
        QVERIFY(m_server->hasConnection(uuid));
        QCOMPARE(processThreadCount(), threadsBefore + 1);
        page->close();
        QTRY_VERIFY(!m_server->hasConnection(uuid));
        QTRY_COMPARE(processThreadCount(), threadsBefore);
        QTRY_COMPARE(m_server->findChildren<QThread*>().size(), 0);
    }

    void rawConnectionsThatMisbehaveAreClosedAndFreed_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("closeFirst");
        QTest::newRow("garbage") << QByteArray("\x16\x03\x01\x02\x00garbage\r\n\r\n", 17) << false;
        QTest::newRow("binary zeros") << QByteArray(4096, '\0') << false;
        QTest::newRow("half-sent request, client leaves") << QByteArray("GET / HTTP/1.1\r\nHost: x") << true;
        QTest::newRow("oversized head") << QByteArray("GET /") + QByteArray(100 * 1024, 'a') << false;
        QTest::newRow("bad websocket upgrade")
            << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n") << false;
    }

    void rawConnectionsThatMisbehaveAreClosedAndFreed()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, closeFirst);
        const int threadsBefore = quietThreadCount();
        QTcpSocket raw;
        raw.connectToHost(QHostAddress::LocalHost, m_port);
        QVERIFY(raw.waitForConnected(5000));
        raw.write(bytes);
        raw.flush();
        QTRY_COMPARE(m_server->connectionCount(), 1);
        if (closeFirst)
            raw.disconnectFromHost();
        else
            QTRY_COMPARE_WITH_TIMEOUT(raw.state(), QAbstractSocket::UnconnectedState, 15000);

        // Meanwhile and afterwards, pages are served.
        auto page = openPage();
        QVERIFY(page);
        QVERIFY(!page->webconnect().isEmpty());
        page->close();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->connectionCount(), 0, 15000);
        QTRY_COMPARE(processThreadCount(), threadsBefore);
    }

    void halfSentRequestDoesNotBlockOtherPages()
    {
        QTcpSocket raw;
        raw.connectToHost(QHostAddress::LocalHost, m_port);
        QVERIFY(raw.waitForConnected(5000));
        raw.write("GET / HTTP/1.1\r\nUpgrade: websocket\r\n");
        raw.flush();
        auto page = openPage();
        QVERIFY(page);
        const QString uuid = page->webconnect();
        QCOMPARE(page->request(versionRequest(uuid, "s")).value("sequence").toString(), QStringLiteral("s"));
    }

    void hundredsOfConnectionsLeaveNoThreadBehind()
    {
        const int threadsBefore = quietThreadCount();
        for (int round = 0; round < 5; ++round) {
            std::vector<std::unique_ptr<QTcpSocket>> sockets;
            for (int i = 0; i < 60; ++i) {
                auto s = std::make_unique<QTcpSocket>();
                s->connectToHost(QHostAddress::LocalHost, m_port);
                sockets.push_back(std::move(s));
            }
            // The event loop runs while waiting, so the server accepts as they come.
            QTRY_VERIFY_WITH_TIMEOUT(std::all_of(sockets.begin(), sockets.end(),
                                                 [](const auto& s) {
                                                     return s->state() == QAbstractSocket::ConnectedState;
                                                 }),
                                     15000);
            for (auto& s : sockets)
                s->abort();
            QTRY_COMPARE_WITH_TIMEOUT(m_server->connectionCount(), 0, 30000);
        }
        for (int i = 0; i < 40; ++i) {
            auto page = openPage();
            QVERIFY(page);
            QVERIFY(!page->webconnect().isEmpty());
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_server->connectionCount(), 0, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(processThreadCount(), threadsBefore, 30000);
    }

    void connectionsBeyondTheLimitAreClosedAtOnce()
    {
        m_server->setMaxConnections(3);
        std::vector<std::unique_ptr<PageClient>> pages;
        for (int i = 0; i < 3; ++i) {
            pages.push_back(openPage());
            QVERIFY(pages.back());
            QVERIFY(!pages.back()->webconnect().isEmpty());
        }
        QTcpSocket extra;
        extra.connectToHost(QHostAddress::LocalHost, m_port);
        QTRY_COMPARE_WITH_TIMEOUT(extra.state(), QAbstractSocket::UnconnectedState, 5000);
        QCOMPARE(m_server->connectionCount(), 3);
        QCOMPARE(m_server->refusedConnectionCount(), 1);
        // The pages keep being served, and a place that frees up is taken again.
        QCOMPARE(pages.front()->request(versionRequest(pages.front()->uuid(), "k")).value("sequence").toString(),
                 QStringLiteral("k"));
        pages.front()->close();
        QTRY_COMPARE(m_server->connectionCount(), 2);
        auto again = openPage();
        QVERIFY(again);
        QVERIFY(!again->webconnect().isEmpty());
    }

    void defaultConnectionLimitIsFixedAndWithinTheDescriptorLimit()
    {
        QVERIFY(m_server->maxConnections() <= WebServer::kDefaultMaxConnections);
        QVERIFY(m_server->maxConnections() >= 16);
        struct rlimit limit = {};
        QCOMPARE(getrlimit(RLIMIT_NOFILE, &limit), 0);
        // Two descriptors per connection must stay within the limit.
        if (limit.rlim_cur != RLIM_INFINITY)
            QVERIFY(rlim_t(m_server->maxConnections()) * 2 < limit.rlim_cur);
    }

    void silentWebSocketPeerIsReleased()
    {
        m_server->setConnectionTimings(10000, 200, 300);
        // A peer that completes the handshake, then never answers a ping.
        QTcpSocket silent;
        silent.connectToHost(QHostAddress::LocalHost, m_port);
        QVERIFY(silent.waitForConnected(5000));
        silent.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(silent.bytesAvailable() > 0, 5000);
        QVERIFY(silent.readAll().startsWith("HTTP/1.1 101"));
        // A real client answers the pings by itself and stays.
        auto page = openPage();
        QVERIFY(page);
        const QString uuid = page->webconnect();
        QCOMPARE(m_server->connectionCount(), 2);

        QTRY_COMPARE_WITH_TIMEOUT(silent.state(), QAbstractSocket::UnconnectedState, 5000);
        QTRY_COMPARE(m_server->connectionCount(), 1);
        QTest::qWait(1000); // several ping rounds
        QVERIFY(page->isOpen());
        QCOMPARE(page->request(versionRequest(uuid, "alive")).value("sequence").toString(), QStringLiteral("alive"));
    }

    void stalledHandshakeIsClosed_data()
    {
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<QByteArray>("trickle");
        QTest::newRow("upgrade head never ends")
            << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n") << QByteArray("X-a: b\r\n");
        QTest::newRow("request body never ends")
            << QByteArray("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\n") << QByteArray("{");
    }

    void stalledHandshakeIsClosed()
    {
        QFETCH(QByteArray, start);
        QFETCH(QByteArray, trickle);
        m_server->setConnectionTimings(500, 30000, 10000);
        QTcpSocket slow;
        slow.connectToHost(QHostAddress::LocalHost, m_port);
        QVERIFY(slow.waitForConnected(5000));
        slow.write(start);
        // Bytes keep coming, but the request never completes: the bound is
        // on the whole, not on the silence between bytes.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                if (slow.state() == QAbstractSocket::ConnectedState) {
                    slow.write(trickle);
                    slow.flush();
                }
                return slow.state() == QAbstractSocket::UnconnectedState;
            }(),
            10000);
        QTRY_COMPARE(m_server->connectionCount(), 0);
    }

    void permittedPathsAreSeededFromTheLibraryAtTheFirstCheck()
    {
        VcFake::setResult("VC_GetLocalConfig",
                          QJsonObject{{"errorCode", 0},
                                      {"localConfig", QJsonObject{{"capturePath", "/home/u/cap"},
                                                                  {"recordPath", "/home/u/cap"},
                                                                  {"downloadPath", "/home/u/../etc"},
                                                                  {"playbackFilePath", "/home/u/play/.."}}}});
        auto page = openPage();
        QVERIFY(page);
        const QString uuid = page->webconnect();
        // Not when the page connects: when its first path is checked, once.
        QCOMPARE(VcFake::callsOf("VC_GetLocalConfig").size(), 0);
        QVERIFY(m_server->isValidPath(uuid, "/home/u/cap"));
        QCOMPARE(VcFake::callsOf("VC_GetLocalConfig").size(), 1);
        QVERIFY(m_server->isValidPath(uuid, "/home/u/play/.."));
        QVERIFY(!m_server->isValidPath(uuid, "/home/u/../etc"));
        QVERIFY(!m_server->isValidPath(uuid, "/home/u/cap/../../../etc"));
        QVERIFY(!m_server->isValidPath(uuid, "/home/u/cap/inside"));
        QVERIFY(m_server->isValidPath(uuid, "/home/u/cap/")); // the same folder
        QVERIFY(!m_server->isValidPath("{other}", "/home/u/cap"));
        m_server->addValidPath(uuid, "/picked/file.bin");
        QVERIFY(m_server->isValidPath(uuid, "/picked/file.bin"));
        QCOMPARE(VcFake::callsOf("VC_GetLocalConfig").size(), 1);
        QCOMPARE(VcFake::outstandingDocuments(), 0);
    }
};

class TestPortProbe : public QObject
{
    Q_OBJECT

private slots:
    void firstFreePortOfTheRange()
    {
        // Another program answers on the first port of the range.
        QTcpServer other;
        QVERIFY(other.listen(QHostAddress::LocalHost, 0));
        const int first = other.serverPort();
        QTcpServer probeNext;
        if (!probeNext.listen(QHostAddress::LocalHost, quint16(first + 1)))
            QSKIP("the port after the one taken is busy on this machine");
        probeNext.close();

        WebServer server;
        server.startServer(first, first + 10);
        QVERIFY(server.isListening());
        QCOMPARE(int(server.serverPort()), first + 1);
    }

    void noFreePortLeavesTheServerDeaf()
    {
        QTcpServer other;
        QVERIFY(other.listen(QHostAddress::LocalHost, 0));
        WebServer server;
        server.startServer(other.serverPort(), other.serverPort() + 1);
        QVERIFY(!server.isListening());
        server.startServer(70000, 70005); // not ports at all
        QVERIFY(!server.isListening());
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int status = 0;
    {
        TestWebServer t;
        status |= QTest::qExec(&t, argc, argv);
    }
    {
        TestPortProbe t;
        status |= QTest::qExec(&t, argc, argv);
    }
    return status;
}

#include "tst_webserver.moc"
