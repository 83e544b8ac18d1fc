// Who may drive the service: the origin rules on their own, then requests of
// both transports over real sockets (raw TCP writing exact bytes, and a real
// QWebSocket client naming its origin), with the default rule, a configured
// list and "*".

#include "AccessPolicy.h"
#include "PageClient.h"
#include "RawHttp.h"
#include "ReplyImage.h"
#include "ServerFixture.h"
#include "SessionDigest.h"
#include "VcFake.h"
#include "WebServer.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>

#include <memory>

namespace {

const QByteArray kPortMark = "<port>";

// The policy of a table row: the default when `configured` is false.
AccessPolicy policyOf(bool configured, const QStringList& patterns)
{
    return configured ? AccessPolicy::fromPatterns(patterns) : AccessPolicy();
}

QStringList s_log;

void keepLog(QtMsgType, const QMessageLogContext&, const QString& message)
{
    s_log.append(message);
}

} // namespace

class TestAccessControl : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<WebServer> m_server;
    quint16 m_port = 0;

    QByteArray withPort(QByteArray text) const { return text.replace(kPortMark, QByteArray::number(m_port)); }

    // A request head's optional lines; empty values are left out.
    static QByteArray headerLines(const QByteArray& host, const QByteArray& origin, const QByteArray& referer)
    {
        QByteArray lines;
        if (!host.isEmpty())
            lines += "Host: " + host + "\r\n";
        if (!origin.isEmpty())
            lines += "Origin: " + origin + "\r\n";
        if (!referer.isEmpty())
            lines += "Referer: " + referer + "\r\n";
        return lines;
    }

    RawHttp::Response exchange(const QByteArray& request)
    {
        RawHttp http(m_port);
        http.write(request);
        return http.finish();
    }

private slots:
    void init()
    {
        VcFake::reset();
        m_server = std::make_unique<WebServer>();
        m_port = listenOnFreePort(m_server.get());
        QVERIFY(m_port);
    }

    void cleanup()
    {
        QTRY_COMPARE_WITH_TIMEOUT(m_server->connectionCount(), 0, 10000);
        m_server.reset();
    }

    void originRules_data()
    {
        QTest::addColumn<bool>("configured");
        QTest::addColumn<QStringList>("patterns");
        QTest::addColumn<QByteArray>("origin");
        QTest::addColumn<bool>("admitted");
        const struct {
            const char* origin;
            bool admitted;
        } local[] = {
            {"http://127.0.0.1:8080", true},
            {"http://localhost", true},
            {"https://LOCALHOST:8443", true},
            {"http://[::1]", true},
            {"http://10.1.2.3", true},
            {"http://172.16.0.1", true},
            {"http://172.31.255.254", true},
            {"http://172.32.0.1", false},
            {"http://192.168.1.64", true},
            {"http://169.254.10.20", true},
            {"http://100.64.0.1", true},
            {"http://100.127.255.1", true},
            {"http://100.128.0.1", false},
            {"http://[fd12:3456::1]:81", true},
            {"http://[fe80::1]", true},
            {"http://[::ffff:192.168.0.9]", true},
            {"http://[2001:db8::1]", false},
            {"http://nvr.local", true},
            {"http://nvr.local.", true},
            {"http://.local", false},
            {"http://local", false},
            {"http://nvr.local.evil.example", false},
            {"http://192.168.1.1.evil.example", false},
            {"https://evil.example", false},
            {"http://8.8.8.8", false},
            {"null", false},
            {"", false},
            {"192.168.1.64", false},
            {"ftp://192.168.1.64", false},
            {"http://192.168.1.64/page", false},
            {"http://user@192.168.1.64", false},
            {"http://192.168.1.64:99999", false},
            {"http://192.168.1.64:", false},
        };
        for (const auto& row : local)
            QTest::addRow("default %s", row.origin) << false << QStringList() << QByteArray(row.origin) << row.admitted;

        const QStringList list{"http://192.168.1.64", "https://*.example.com", "http://10.0.0.5:8080", "bad pattern"};
        const struct {
            const char* origin;
            bool admitted;
        } listed[] = {
            {"http://192.168.1.64", true},
            {"http://192.168.1.64:80", true},
            {"http://192.168.1.64:8080", false},
            {"https://192.168.1.64", false},
            {"https://cams.example.com", true},
            {"https://a.b.example.com", true},
            {"https://example.com", false},
            {"http://cams.example.com", false},
            {"https://cams.example.com.evil.example", false},
            {"https://evilexample.com", false},
            {"http://10.0.0.5:8080", true},
            {"http://10.0.0.5", false},
            {"http://192.168.1.65", false}, // the list replaces the local-network rule
            {"null", false},
        };
        for (const auto& row : listed)
            QTest::addRow("list %s", row.origin) << true << list << QByteArray(row.origin) << row.admitted;

        for (const char* origin : {"https://evil.example", "null", "http://8.8.8.8:1"})
            QTest::addRow("star %s", origin) << true << QStringList{"*"} << QByteArray(origin) << true;
        QTest::addRow("null listed") << true << QStringList{"null"} << QByteArray("null") << true;
        QTest::addRow("empty list") << true << QStringList() << QByteArray("http://127.0.0.1") << false;
    }

    void originRules()
    {
        QFETCH(bool, configured);
        QFETCH(QStringList, patterns);
        QFETCH(QByteArray, origin);
        QFETCH(bool, admitted);
        QCOMPARE(policyOf(configured, patterns).admitsOrigin(origin), admitted);
    }

    void unreadablePatternsAreNamed()
    {
        QStringList rejected;
        AccessPolicy::fromPatterns({"http://ok.example", "no scheme", "ftp://x", "https://a*.example"}, &rejected);
        QCOMPARE(rejected, (QStringList{"no scheme", "ftp://x", "https://a*.example"}));
    }

    void refererGivesThePagesOrigin_data()
    {
        QTest::addColumn<QByteArray>("url");
        QTest::addColumn<QByteArray>("origin");
        QTest::newRow("path and query") << QByteArray("http://192.168.1.64/doc/page/login.asp?_=1") << QByteArray("http://192.168.1.64");
        QTest::newRow("own port") << QByteArray("https://Nvr.Local:8443/x") << QByteArray("https://nvr.local:8443");
        QTest::newRow("default port") << QByteArray("https://h.example:443/") << QByteArray("https://h.example");
        QTest::newRow("IPv6") << QByteArray("http://[fd00::5]:81/") << QByteArray("http://[fd00::5]:81");
        QTest::newRow("file page") << QByteArray("file:///home/u/page.html") << QByteArray();
        QTest::newRow("not a URL") << QByteArray("::") << QByteArray();
    }

    void refererGivesThePagesOrigin()
    {
        QFETCH(QByteArray, url);
        QFETCH(QByteArray, origin);
        QCOMPARE(AccessPolicy::originOfUrl(url), origin);
    }

    // Both transports: the same headers give the same verdict, and a refused
    // request reaches nothing behind the door.
    void requests_data()
    {
        QTest::addColumn<bool>("websocket");
        QTest::addColumn<bool>("configured");
        QTest::addColumn<QStringList>("patterns");
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<QByteArray>("origin");
        QTest::addColumn<QByteArray>("referer");
        QTest::addColumn<bool>("admitted");
        const QByteArray own = "127.0.0.1:" + kPortMark;
        const struct {
            const char* name;
            bool configured;
            QStringList patterns;
            QByteArray host, origin, referer;
            bool admitted;
        } rows[] = {
            {"native program", false, {}, own, "", "", true},
            {"camera page", false, {}, own, "http://192.168.1.64", "", true},
            {"localhost host", false, {}, "localhost:" + kPortMark, "http://nvr.local", "", true},
            {"IPv6 host", false, {}, "[::1]:" + kPortMark, "", "", true},
            {"foreign site", false, {}, own, "https://evil.example", "", false},
            {"foreign referer", false, {}, own, "", "https://evil.example/x.html", false},
            {"camera referer", false, {}, own, "", "http://192.168.1.64/index.html", true},
            {"file page referer", false, {}, own, "", "file:///home/u/x.html", false},
            {"origin decides over referer", false, {}, own, "http://10.0.0.2", "https://evil.example/", true},
            {"rebinding host", false, {}, "evil.example:" + kPortMark, "", "", false},
            {"rebinding host with camera origin", false, {}, "evil.example:" + kPortMark, "http://10.0.0.2", "", false},
            {"other port", false, {}, "127.0.0.1:1", "", "", false},
            {"no host", false, {}, "", "", "", false},
            {"listed site", true, {"https://*.example.com"}, own, "https://cams.example.com", "", true},
            {"camera not listed", true, {"https://*.example.com"}, own, "http://192.168.1.64", "", false},
            {"star", true, {"*"}, own, "https://evil.example", "", true},
            {"star keeps the host check", true, {"*"}, "evil.example:" + kPortMark, "https://evil.example", "", false},
        };
        for (const bool websocket : {true, false})
            for (const auto& row : rows)
                QTest::addRow("%s %s", websocket ? "ws" : "http", row.name)
                    << websocket << row.configured << row.patterns << row.host << row.origin << row.referer << row.admitted;
    }

    void requests()
    {
        QFETCH(bool, websocket);
        QFETCH(bool, configured);
        QFETCH(QStringList, patterns);
        QFETCH(QByteArray, host);
        QFETCH(QByteArray, origin);
        QFETCH(QByteArray, referer);
        QFETCH(bool, admitted);
        m_server->setAccessPolicy(policyOf(configured, patterns));
        const QByteArray lines = headerLines(withPort(host), origin, referer);

        if (websocket) {
            RawHttp http(m_port);
            http.write("GET / HTTP/1.1\r\n" + lines
                       + "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                         "Sec-WebSocket-Version: 13\r\n\r\n");
            if (admitted) {
                const QByteArray head = http.readSome();
                QVERIFY2(head.startsWith("HTTP/1.1 101"), head.constData());
                http.socket().abort();
            } else {
                const RawHttp::Response r = http.finish();
                QCOMPARE(r.status, 403);
                QVERIFY(!r.headers.contains("upgrade"));
            }
            return;
        }
        const QByteArray body = R"({"cmd":"video.getLocalConfig","uuid":"{p}","sequence":"1"})";
        const RawHttp::Response r = exchange("POST / HTTP/1.1\r\n" + lines + "Content-Length: "
                                             + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        QCOMPARE(r.status, admitted ? 200 : 403);
        QCOMPARE(VcFake::callsOf("VC_GetLocalConfig").size(), admitted ? 1 : 0);
        if (!admitted) {
            QCOMPARE(r.body, QByteArray("forbidden"));
            return;
        }
        QCOMPARE(r.headers.value("vary"), QByteArray("Origin"));
        // CORS answers name the page's own origin, never everyone.
        QCOMPARE(r.headers.value("access-control-allow-origin"), origin);
    }

    void http10MayComeWithoutHost()
    {
        const QByteArray body = R"({"cmd":"system.webconnect"})";
        const QByteArray rest = "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        QCOMPARE(exchange("POST / HTTP/1.0\r\n" + rest).status, 200);
        QCOMPARE(exchange("POST / HTTP/1.1\r\n" + rest).status, 403);
    }

    void realWebSocketClientsByOrigin()
    {
        // QtWebSockets sends the origin it is given, as a browser does.
        QWebSocket camera(QStringLiteral("http://192.168.1.64"));
        QSignalSpy opened(&camera, &QWebSocket::connected);
        camera.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(m_port)));
        QVERIFY(opened.wait(5000));
        QSignalSpy received(&camera, &QWebSocket::textMessageReceived);
        camera.sendTextMessage(R"({"cmd":"system.webconnect"})");
        QVERIFY(received.wait(5000));
        QVERIFY(received.first().first().toString().contains("uuid"));

        QWebSocket foreign(QStringLiteral("https://evil.example"));
        QSignalSpy failed(&foreign, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error));
        QSignalSpy foreignOpened(&foreign, &QWebSocket::connected);
        foreign.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(m_port)));
        QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty() || foreign.state() == QAbstractSocket::UnconnectedState, 5000);
        QVERIFY(foreignOpened.isEmpty());
        camera.close();
    }

    void preflight_data()
    {
        QTest::addColumn<QByteArray>("origin");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("allowOrigin");
        QTest::newRow("camera page") << QByteArray("http://192.168.1.64") << 204 << QByteArray("http://192.168.1.64");
        QTest::newRow("foreign site") << QByteArray("https://evil.example") << 403 << QByteArray();
        QTest::newRow("no origin") << QByteArray() << 204 << QByteArray();
    }

    void preflight()
    {
        QFETCH(QByteArray, origin);
        QFETCH(int, status);
        QFETCH(QByteArray, allowOrigin);
        const RawHttp::Response r = exchange(
            "OPTIONS / HTTP/1.1\r\n" + headerLines(withPort("127.0.0.1:" + kPortMark), origin, QByteArray())
            + "Access-Control-Request-Method: POST\r\nAccess-Control-Request-Headers: content-type\r\n"
              "Access-Control-Request-Private-Network: true\r\n\r\n");
        QCOMPARE(r.status, status);
        QCOMPARE(r.headers.value("access-control-allow-origin"), allowOrigin);
        QVERIFY(VcFake::calls().isEmpty());
        if (allowOrigin.isEmpty())
            return;
        QVERIFY(r.headers.value("access-control-allow-methods").contains("POST"));
        QCOMPARE(r.headers.value("access-control-allow-headers"), QByteArray("content-type"));
        QCOMPARE(r.headers.value("access-control-allow-private-network"), QByteArray("true"));
        QCOMPARE(r.headers.value("vary"), QByteArray("Origin"));
    }

    // Two Host headers make a malformed request on every transport, in
    // either order: neither of them is believed.
    void twoHostsAreABadRequest_data()
    {
        QTest::addColumn<QByteArray>("request");
        const QByteArray own = "Host: 127.0.0.1:" + kPortMark + "\r\n";
        const QByteArray evil = "Host: evil.example\r\n";
        const QByteArray body = R"({"cmd":"video.getLocalConfig","uuid":"{p}","sequence":"1"})";
        const QByteArray session = "sessionID=" + SessionDigest::expectedSessionID("admin", "abc", 100, 42)
            + "&user=admin&challenge=abc&iterations=100&random=42";
        const struct {
            const char* name;
            QByteArray head, rest;
        } transports[] = {
            {"websocket", "GET / HTTP/1.1\r\n",
             "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
             "Sec-WebSocket-Version: 13\r\n\r\n"},
            {"command", "POST / HTTP/1.1\r\n", "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body},
            {"image", "GET /img.bmp?t=1&" + session + " HTTP/1.1\r\n", "\r\n"},
            {"preflight", "OPTIONS / HTTP/1.1\r\n",
             "Origin: http://192.168.1.64\r\nAccess-Control-Request-Method: POST\r\n\r\n"},
        };
        const struct {
            const char* name;
            QByteArray hosts;
        } orders[] = {
            {"own first", own + evil},
            {"own last", evil + own},
            {"own twice", own + own},
            {"split by another header", own + "Accept: */*\r\n" + evil},
            {"other spelling", own + "hOST: evil.example\r\n"},
        };
        for (const auto& t : transports)
            for (const auto& o : orders)
                QTest::addRow("%s, %s", t.name, o.name) << t.head + o.hosts + t.rest;
    }

    void twoHostsAreABadRequest()
    {
        QFETCH(QByteArray, request);
        const RawHttp::Response r = exchange(withPort(request));
        QCOMPARE(r.status, 400);
        QVERIFY(!r.headers.contains("upgrade"));
        QVERIFY(!r.headers.contains("access-control-allow-origin"));
        QVERIFY(VcFake::calls().isEmpty());
    }

    // Only an OPTIONS request that asks for a method is a CORS preflight; any
    // other is served as its URL says (here the image transport's detect form).
    void optionsWithoutRequestMethodIsServed_data()
    {
        QTest::addColumn<QByteArray>("session");
        QTest::addColumn<QByteArray>("body");
        const QByteArray good = SessionDigest::expectedSessionID("admin", "abc", 100, 42);
        const QByteArray rest = "&user=admin&challenge=abc&iterations=100&random=42";
        QTest::newRow("session holds") << "sessionID=" + good + rest << ReplyImage::encode("detect");
        QTest::newRow("session fails") << "sessionID=" + good.toUpper() + rest << QByteArray();
    }

    void optionsWithoutRequestMethodIsServed()
    {
        QFETCH(QByteArray, session);
        QFETCH(QByteArray, body);
        const RawHttp::Response r = exchange("OPTIONS /img.bmp?t=1&" + session + " HTTP/1.1\r\n"
                                             + headerLines(withPort("127.0.0.1:" + kPortMark), "http://192.168.1.64", "")
                                             + "\r\n");
        if (body.isEmpty()) {
            QVERIFY(!r.answered); // a failed detect closes without an answer
            return;
        }
        QCOMPARE(r.status, 200);
        QCOMPARE(r.headers.value("content-type"), QByteArray("image/bmp"));
        QCOMPARE(r.headers.value("access-control-allow-origin"), QByteArray("http://192.168.1.64"));
        QCOMPARE(r.body, body);
    }

    void refusalsAreLoggedOncePerOrigin()
    {
        s_log.clear();
        const QtMessageHandler previous = qInstallMessageHandler(keepLog);
        const QByteArray host = withPort("127.0.0.1:" + kPortMark);
        for (int i = 0; i < 3; ++i) {
            for (const QByteArray origin : {"https://one.example", "https://two.example"})
                QCOMPARE(exchange("POST / HTTP/1.1\r\n" + headerLines(host, origin, QByteArray())
                                  + "Content-Length: 2\r\n\r\n{}")
                             .status,
                         403);
        }
        QTRY_COMPARE(s_log.filter(QStringLiteral("refused (403)")).size(), 2);
        QTest::qWait(100);
        qInstallMessageHandler(previous);
        QCOMPARE(s_log.filter(QStringLiteral("one.example")).size(), 1);
        QCOMPARE(s_log.filter(QStringLiteral("two.example")).size(), 1);
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TestAccessControl t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_accesscontrol.moc"
