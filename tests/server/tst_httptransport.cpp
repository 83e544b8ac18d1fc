// The HTTP transport over real sockets: raw TCP writing exact bytes, so that
// headers, the interim response and split bodies are under the test's control.

#include "ImagePayload.h"
#include "RawHttp.h"
#include "MessageDispatch.h"
#include "NativeWindowSystem.h"
#include "ReplyImage.h"
#include "ServerFixture.h"
#include "SessionDigest.h"
#include "SimulatedDesktop.h"
#include "VcFake.h"
#include "WebServer.h"
#include "WindowControlManager.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>

#include <memory>

namespace {

QByteArray post(const QByteArray& body, const QByteArray& extraHeaders = QByteArray())
{
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
}

QByteArray json(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// The reply text an image answer spells, up to the padding of its last row.
QJsonObject imageReplyOf(const RawHttp::Response& r)
{
    QByteArray text = ReplyImage::decode(r.body);
    text.truncate(text.indexOf('\0') < 0 ? text.size() : text.indexOf('\0'));
    return QJsonDocument::fromJson(text).object();
}

// A simulated desktop for one test, with the browser window of a page, so
// that the page can have a plugin window; gone with the test, and its
// windows with it.
class DesktopWithBrowser
{
public:
    explicit DesktopWithBrowser(const QString& pageUuid)
    {
        auto desktop = std::make_unique<SimulatedDesktop>();
        desktop->addMonitor(QRect(0, 0, 1920, 1080), true);
        desktop->createWindow("Cameras " + pageUuid + " - Browser", "Chrome_WidgetWin_1", QRect(100, 50, 1200, 800), 0,
                              QMargins(8, 31, 8, 8));
        NativeWindowSystem::install(std::move(desktop));
    }
    ~DesktopWithBrowser()
    {
        WindowControlManager::destroyInstance();
        // Released windows are deleted later: before their desktop goes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        NativeWindowSystem::install(nullptr);
    }
};

} // namespace

class TestHttpTransport : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<WebServer> m_server;
    quint16 m_port = 0;

    RawHttp::Response exchange(const QByteArray& request)
    {
        RawHttp http(m_port);
        http.write(request);
        return http.finish();
    }

    QString connectPage()
    {
        const RawHttp::Response r = exchange(post(R"({"cmd":"system.webconnect"})"));
        return QJsonDocument::fromJson(r.body).object().value("uuid").toString();
    }

    QByteArray poll(const QString& page)
    {
        return exchange(post(json({{"cmd", "system.get"}, {"uuid", page}}))).body;
    }

    void notify(const QString& uuid, const QString& event)
    {
        emit m_server->dispatcher()->messageResponse(
            uuid, QJsonDocument(QJsonObject{{"cmd", event}, {"uuid", uuid}}).toJson());
    }

    // The page's plugin window over its browser window; the reply's errorCode.
    int createWindow(const QString& page)
    {
        const QJsonObject created = QJsonDocument::fromJson(
            exchange(post(json({{"cmd", "window.createWnd"}, {"uuid", page}, {"sequence", "w"},
                                {"rect", QJsonObject{{"left", 10}, {"top", 20}, {"width", 640}, {"height", 360}}}})))
                .body).object();
        return created.value("errorCode").toInt(-1);
    }

    QByteArray imageQuery(const QByteArray& params)
    {
        return "GET /img.bmp?t=1" + params + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    }

private slots:
    void init()
    {
        VcFake::reset();
        m_server = std::make_unique<WebServer>();
        // Short durations so the long-poll paths run in test time.
        m_server->setTimings(300, 600, 800);
        m_port = listenOnFreePort(m_server.get());
        QVERIFY(m_port != 0);
    }

    void cleanup()
    {
        QTRY_COMPARE_WITH_TIMEOUT(m_server->connectionCount(), 0, 10000);
        m_server.reset();
    }

    void webconnectOverPost()
    {
        const RawHttp::Response r =
            exchange(post(R"({"cmd":"system.webconnect","uuid":"x"})", "Origin: http://192.168.1.64\r\n"));
        QVERIFY(r.answered);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.headers.value("content-type"), QByteArray("text/html"));
        QCOMPARE(r.headers.value("access-control-allow-origin"), QByteArray("http://192.168.1.64"));
        QCOMPARE(r.headers.value("vary"), QByteArray("Origin"));
        const QJsonObject reply = QJsonDocument::fromJson(r.body).object();
        QCOMPARE(reply.value("errorCode"), QJsonValue(0));
        QVERIFY(reply.value("uuid").toString().startsWith('{'));
        QCOMPARE(reply.value("uuid").toString().size(), 38);
    }

    void commandReplyComesBackAsBody()
    {
        const QString page = connectPage();
        const RawHttp::Response r = exchange(
            post(json({{"cmd", "window.getLocalServiceVersion"}, {"uuid", page}, {"sequence", "h1"}})));
        QCOMPARE(r.status, 200);
        const QJsonObject reply = QJsonDocument::fromJson(r.body).object();
        QCOMPARE(reply.value("sequence").toString(), QStringLiteral("h1"));
        QCOMPARE(reply.value("localServiceVersion").toString(), QStringLiteral("1.0.0.114"));
    }

    void expectContinueGetsTheInterimResponseThenTheBody()
    {
        const QString page = connectPage();
        const QByteArray body = json({{"cmd", "window.getLocalServiceVersion"}, {"uuid", page}, {"sequence", "c"}});
        RawHttp http(m_port);
        // The head alone; the body follows only after the interim response.
        QByteArray request = post(body, "Expect: 100-continue\r\n");
        request.chop(body.size());
        http.write(request);
        QCOMPARE(http.readSome(), QByteArray("HTTP/1.1 100 Continue\r\n\r\n"));
        http.write(body);
        const RawHttp::Response r = http.finish();
        QCOMPARE(r.status, 200);
        QCOMPARE(QJsonDocument::fromJson(r.body).object().value("sequence").toString(), QStringLiteral("c"));
    }

    void bodyInALaterReadIsAwaited()
    {
        const QString page = connectPage();
        const QByteArray body = json({{"cmd", "window.getLocalServiceVersion"}, {"uuid", page}, {"sequence", "late"}});
        RawHttp http(m_port);
        const QByteArray request = post(body);
        http.write(request.left(request.size() - 10));
        QTest::qWait(100);
        http.write(request.right(10));
        const RawHttp::Response r = http.finish();
        QCOMPARE(QJsonDocument::fromJson(r.body).object().value("sequence").toString(), QStringLiteral("late"));
    }

    void requestWithoutReplyClosesAfterTheBoundedWait_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("not JSON") << QByteArray("hello");
        QTest::newRow("unknown module") << json({{"cmd", "camera.zoom"}, {"uuid", "{p}"}});
        QTest::newRow("unknown command") << json({{"cmd", "window.zoom"}, {"uuid", "{p}"}});
    }

    void requestWithoutReplyClosesAfterTheBoundedWait()
    {
        QFETCH(QByteArray, body);
        const RawHttp::Response r = exchange(post(body));
        QVERIFY(!r.answered);
        QVERIFY(r.body.isEmpty());
    }

    void clientLeavingWhileItsRequestWaitsLeavesNoRegistration()
    {
        RawHttp http(m_port);
        http.write(post(json({{"cmd", "window.zoom"}, {"uuid", "{gone}"}})));
        QTRY_VERIFY(m_server->hasConnection("{gone}"));
        http.socket().abort();
        QTRY_VERIFY(!m_server->hasConnection("{gone}"));
        // A late reply for that page finds nothing and goes nowhere: it is
        // not kept, and the page's next request is answered with its own reply.
        emit m_server->dispatcher()->messageResponse("{gone}", "{\"errorCode\":0}");
        QCOMPARE(m_server->queuedNotificationCount(), 0);
        const RawHttp::Response next =
            exchange(post(json({{"cmd", "window.getLocalServiceVersion"}, {"uuid", "{gone}"}, {"sequence", "next"}})));
        QCOMPARE(QJsonDocument::fromJson(next.body).object().value("sequence").toString(), QStringLiteral("next"));
    }

    void secondRequestOfOnePageEndsTheFirstCleanly()
    {
        RawHttp first(m_port);
        first.write(post(json({{"cmd", "window.zoom"}, {"uuid", "{p}"}})));
        QTRY_VERIFY(m_server->hasConnection("{p}"));
        RawHttp second(m_port);
        second.write(post(json({{"cmd", "window.getLocalServiceVersion"}, {"uuid", "{p}"}, {"sequence", "2"}})));
        const RawHttp::Response r2 = second.finish();
        QCOMPARE(QJsonDocument::fromJson(r2.body).object().value("sequence").toString(), QStringLiteral("2"));
        const RawHttp::Response r1 = first.finish(2000); // well before the reply-wait bound
        QVERIFY(!r1.answered);
    }

    void heldPollTimesOutThenLivenessExpires()
    {
        const QString page = "{poller}";
        const RawHttp::Response first = exchange(post(json({{"cmd", "system.get"}, {"uuid", page}})));
        QCOMPARE(first.body, QByteArray("timeout"));
        QCOMPARE(first.headers.value("content-type"), QByteArray("text/html"));
        QTest::qWait(900); // past the liveness time without polling
        const RawHttp::Response expired = exchange(post(json({{"cmd", "system.get"}, {"uuid", page}})));
        QCOMPARE(expired.body, QByteArray("invalid"));
        // The mark is gone after it was reported: the next poll is held as usual.
        QCOMPARE(exchange(post(json({{"cmd", "system.get"}, {"uuid", page}}))).body, QByteArray("timeout"));
    }

    void pollingAgainKeepsThePageAlive()
    {
        // A poll is held longer than a page lives without polling (and within
        // the bound of a request's wait): the second poll is still held when
        // the liveness that the first one's timeout started would end, so
        // only its cancelling keeps the page.
        m_server->setTimings(900, 600, 2000);
        const QString page = connectPage();
        DesktopWithBrowser desktop(page);
        QCOMPARE(createWindow(page), 0);
        QVERIFY(WindowControlManager::instance()->findWindow(page));

        QCOMPARE(poll(page), QByteArray("timeout"));
        QCOMPARE(poll(page), QByteArray("timeout"));
        QVERIFY(WindowControlManager::instance()->findWindow(page));

        // A page that stops polling loses its window, and its next poll hears of it.
        QTRY_VERIFY_WITH_TIMEOUT(!WindowControlManager::instance()->findWindow(page), 10000);
        QCOMPARE(poll(page), QByteArray("invalid"));
    }

    // However its last poll was answered — held to its end, ended early by a
    // notification, or at once with a queued one — a page that stops polling
    // loses its window after the liveness, and its next poll hears of it.
    void pageThatStopsPollingIsReleased_data()
    {
        QTest::addColumn<QString>("lastAnswer");
        QTest::newRow("held to its end") << "timeout";
        QTest::newRow("ended by a notification") << "early";
        QTest::newRow("a queued notification") << "queued";
    }

    void pageThatStopsPollingIsReleased()
    {
        QFETCH(QString, lastAnswer);
        m_server->setTimings(lastAnswer == "timeout" ? 300 : 60000, 600, 2000);
        const QString page = connectPage();
        DesktopWithBrowser desktop(page);
        QCOMPARE(createWindow(page), 0);

        if (lastAnswer == "timeout") {
            QCOMPARE(poll(page), QByteArray("timeout"));
        } else if (lastAnswer == "early") {
            RawHttp held(m_port);
            held.write(post(json({{"cmd", "system.get"}, {"uuid", page}})));
            QTRY_COMPARE(m_server->heldPollCount(), 1);
            notify(page, "window.onEvent");
            QCOMPARE(held.finish().body, QByteArray("timeout"));
        } else {
            notify(page, "window.onEvent");
            QVERIFY(poll(page).contains("window.onEvent"));
        }
        QVERIFY(WindowControlManager::instance()->findWindow(page));
        QTRY_VERIFY_WITH_TIMEOUT(!WindowControlManager::instance()->findWindow(page), 10000);
        QCOMPARE(poll(page), QByteArray("invalid"));
    }

    void queuedNotificationsAreHandedOutOneperPollInOrder()
    {
        const QString page = "{p2}";
        notify(page, "window.onFirst");
        notify(page, "window.onSecond");
        notify("{other}", "window.onForOther");
        const QByteArray poll = post(json({{"cmd", "system.get"}, {"uuid", page}}));
        QCOMPARE(QJsonDocument::fromJson(exchange(poll).body).object().value("cmd").toString(),
                 QStringLiteral("window.onFirst"));
        QCOMPARE(QJsonDocument::fromJson(exchange(poll).body).object().value("cmd").toString(),
                 QStringLiteral("window.onSecond"));
        QCOMPARE(exchange(poll).body, QByteArray("timeout"));
        QCOMPARE(m_server->queuedNotificationCount(), 1);
    }

    void notificationDuringAHeldPollEndsItAtOnce()
    {
        // Held far longer than the test waits for the answer: any answer is the early one.
        m_server->setTimings(60000, 600, 800);
        const QString page = "{p3}";
        RawHttp held(m_port);
        held.write(post(json({{"cmd", "system.get"}, {"uuid", page}})));
        QTRY_COMPARE(m_server->heldPollCount(), 1);
        notify(page, "window.onEvent");
        QCOMPARE(held.finish().body, QByteArray("timeout"));
        QCOMPARE(QJsonDocument::fromJson(exchange(post(json({{"cmd", "system.get"}, {"uuid", page}}))).body)
                     .object()
                     .value("cmd")
                     .toString(),
                 QStringLiteral("window.onEvent"));
    }

    void disconnectAnswersHeldPollAndDropsNotifications()
    {
        // Held far longer than the test waits: the answers are the early ones.
        m_server->setTimings(60000, 600, 800);
        const QString page = "{p4}";
        RawHttp held(m_port);
        held.write(post(json({{"cmd", "system.get"}, {"uuid", page}})));
        QTRY_COMPARE(m_server->heldPollCount(), 1);
        // Queued while the poll is held: the held poll is answered, the note stays queued.
        notify(page, "window.onEvent");
        QCOMPARE(held.finish().body, QByteArray("timeout"));
        RawHttp held2(m_port);
        held2.write(post(json({{"cmd", "system.get"}, {"uuid", "{p5}"}})));
        QTRY_COMPARE(m_server->heldPollCount(), 1);
        const RawHttp::Response r = exchange(post(json({{"cmd", "system.disconnect"}, {"uuid", page}})));
        QCOMPARE(r.body, QByteArray("disconnect"));
        QCOMPARE(m_server->queuedNotificationCount(), 0);
        QCOMPARE(exchange(post(json({{"cmd", "system.disconnect"}, {"uuid", "{p5}"}}))).body,
                 QByteArray("disconnect"));
        QCOMPARE(held2.finish().body, QByteArray("timeout"));
    }

    void continueImageIsSixtySixBytes()
    {
        const QString page = connectPage();
        const QByteArray payload = ImagePayload::encode(
            QString::fromUtf8(json({{"cmd", "window.getLocalServiceVersion"}, {"uuid", page}, {"sequence", "kept"}})));
        const int cut = payload.size() / 2;
        const RawHttp::Response r = exchange(imageQuery("&sequence=s1&data=" + payload.left(cut)));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.headers.value("content-type"), QByteArray("image/bmp"));
        QVERIFY(!r.headers.contains("access-control-allow-origin")); // no Origin, no CORS answer
        QCOMPARE(r.body.size(), 66);
        QCOMPARE(ReplyImage::decode(r.body), QByteArray("continue\0\0\0\0", 12));
        QCOMPARE(r.body, ReplyImage::encode("continue"));
        // The package stays stored until its last package comes: with it, it
        // makes the request, and the answer spells the request's reply.
        const QJsonObject reply = imageReplyOf(exchange(imageQuery("&sequence=s1&isLast=true&data=" + payload.mid(cut))));
        QCOMPARE(reply.value("sequence").toString(), QStringLiteral("kept"));
        QCOMPARE(reply.value("localServiceVersion").toString(), QStringLiteral("1.0.0.114"));
    }

    void replyImageRows_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("rows");
        QTest::newRow("empty") << 0 << 0;
        QTest::newRow("one byte") << 1 << 1;
        QTest::newRow("twelve bytes") << 12 << 1;
        QTest::newRow("thirteen bytes") << 13 << 2;
    }

    void replyImageRows()
    {
        QFETCH(int, length);
        QFETCH(int, rows);
        QByteArray text;
        for (int i = 0; i < length; ++i)
            text.append(char('a' + i));
        const QByteArray bmp = ReplyImage::encode(text);
        QCOMPARE(bmp.size(), 54 + 12 * rows);
        QCOMPARE(quint8(bmp.at(22)), quint8(rows)); // height
        QCOMPARE(quint8(bmp.at(28)), quint8(24));   // bits per pixel
        QCOMPARE(ReplyImage::decode(bmp).left(length), text);
        // The bottom row's first pixel is stored blue, green, red.
        if (length >= 3)
            QCOMPARE(bmp.mid(54, 3), QByteArray("cba"));
    }

    void imageRequestsFromTwoPagesInterleaved()
    {
        const QString pageA = connectPage();
        const QString pageB = connectPage();
        const QByteArray a = ImagePayload::encode(
            QString::fromUtf8(json({{"cmd", "window.getLocalServiceVersion"}, {"uuid", pageA}, {"sequence", "A"}})));
        const QByteArray b = ImagePayload::encode(
            QString::fromUtf8(json({{"cmd", "window.getLocalServiceVersion"}, {"uuid", pageB}, {"sequence", "B"}})));
        const int cutA = a.size() / 2;
        const int cutB = b.size() / 3;
        QCOMPARE(exchange(imageQuery("&sequence=sa&data=" + a.left(cutA))).body, ReplyImage::encode("continue"));
        QCOMPARE(exchange(imageQuery("&sequence=sb&data=" + b.left(cutB))).body, ReplyImage::encode("continue"));
        QCOMPARE(exchange(imageQuery("&sequence=sb&data=" + b.mid(cutB, cutB))).body,
                 ReplyImage::encode("continue"));
        const RawHttp::Response ra = exchange(imageQuery("&sequence=sa&isLast=true&data=" + a.mid(cutA)));
        const RawHttp::Response rb = exchange(imageQuery("&sequence=sb&data=" + b.mid(2 * cutB) + "&isLast=true"));
        QCOMPARE(ra.headers.value("content-type"), QByteArray("image/bmp"));
        QCOMPARE(imageReplyOf(ra).value("sequence").toString(), QStringLiteral("A"));
        QCOMPARE(imageReplyOf(rb).value("sequence").toString(), QStringLiteral("B"));
    }

    void imageDetectChecksTheSession()
    {
        const QByteArray good = SessionDigest::expectedSessionID("admin", "abc", 100, 42);
        const RawHttp::Response ok = exchange(
            imageQuery("&sessionID=" + good + "&user=admin&challenge=abc&iterations=100&random=42"));
        QCOMPARE(ok.headers.value("content-type"), QByteArray("image/bmp"));
        QCOMPARE(ok.body, ReplyImage::encode("detect"));
        const RawHttp::Response bad = exchange(
            imageQuery("&sessionID=" + good.toUpper() + "&user=admin&challenge=abc&iterations=100&random=42"));
        QVERIFY(!bad.answered);
        // A query whose only parameter is data (no '&' before it) is a detect request too.
        QVERIFY(!exchange("GET /x?data=abc HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").answered);
    }

    void malformedImagePayloadsAreSafe_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("lone percent") << QByteArray("%");
        QTest::newRow("percent and one digit") << QByteArray("abc%4");
        QTest::newRow("not base64 of numbers") << QByteArray("%%%%");
        QTest::newRow("numbers that do not inflate") << QByteArray("MSwyLDM%3D"); // "1,2,3"
    }

    void malformedImagePayloadsAreSafe()
    {
        QFETCH(QByteArray, data);
        // Decoded to nothing useful: dispatched, no reply, closed after the bounded wait.
        const RawHttp::Response r = exchange(imageQuery("&sequence=m&isLast=true&data=" + data));
        QVERIFY(!r.answered);
    }

    void oversizedPayloadIsRefused()
    {
        QVERIFY(ImagePayload::decode(QByteArray(20 * 1024 * 1024, 'A')).isEmpty());
        QCOMPARE(ImagePayload::decode(ImagePayload::encode(QStringLiteral("{\"a\":\"\u00e9\"}"))),
                 QStringLiteral("{\"a\":\"\u00e9\"}"));
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TestHttpTransport t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_httptransport.moc"
