// The pages' media sockets over real sockets: a page's WebSocket and a media
// WebSocket on /media/<page uuid>/<token>, each naming its origin. The
// socket is bound only for the page's own site and a token the library
// accepts for that page; the stream then reaches it as binary messages, and
// its end tells the library.

#include "RawHttp.h"
#include "ServerFixture.h"
#include "VcFake.h"
#include "WebServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>

#include <memory>
#include <thread>

namespace {

const QString kToken = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kSite = QStringLiteral("http://127.0.0.1:8080");

} // namespace

class TestMediaSockets : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<WebServer> m_server;
    quint16 m_port = 0;

    // A page's own WebSocket, connected and named by "system.webconnect".
    QString openPage(QWebSocket* page)
    {
        QSignalSpy texts(page, &QWebSocket::textMessageReceived);
        page->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(m_port)));
        if (!QTest::qWaitFor([&] { return page->state() == QAbstractSocket::ConnectedState; }, 5000))
            return QString();
        page->sendTextMessage(QStringLiteral(R"({"cmd":"system.webconnect","sequence":"1"})"));
        if (!texts.wait(5000))
            return QString();
        return QJsonDocument::fromJson(texts.first().first().toString().toUtf8()).object().value("uuid").toString();
    }

    QUrl mediaUrl(const QString& pageUuid, const QString& token) const
    {
        return QUrl(QStringLiteral("ws://127.0.0.1:%1/media/%2/%3")
                        .arg(m_port)
                        .arg(QString::fromLatin1(QUrl::toPercentEncoding(pageUuid)), token));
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
        QCOMPARE(m_server->mediaSocketCount(), 0);
        m_server.reset();
    }

    void binding_data()
    {
        QTest::addColumn<QString>("mediaSite");
        QTest::addColumn<bool>("ownPage");
        QTest::addColumn<int>("libraryCode");
        QTest::addColumn<bool>("asksLibrary");
        QTest::addColumn<bool>("bound");
        QTest::newRow("the page's site, a token of its own") << kSite << true << 0 << true << true;
        QTest::newRow("another site") << QStringLiteral("http://localhost:8080") << true << 0 << false << false;
        QTest::newRow("no site") << QString() << true << 0 << false << false;
        QTest::newRow("a page that is not connected") << kSite << false << 0 << false << false;
        QTest::newRow("a token the library does not know") << kSite << true << 26 << true << false;
    }

    void binding()
    {
        QFETCH(QString, mediaSite);
        QFETCH(bool, ownPage);
        QFETCH(int, libraryCode);
        QFETCH(bool, asksLibrary);
        QFETCH(bool, bound);
        VcFake::setResult("VC_MediaAttach", QJsonObject{{"errorCode", libraryCode}});

        QWebSocket page(kSite);
        const QString pageUuid = openPage(&page);
        QVERIFY(!pageUuid.isEmpty());
        const QString target = ownPage ? pageUuid : QStringLiteral("{00000000-1111-2222-3333-444444444444}");

        QWebSocket media(mediaSite);
        QSignalSpy received(&media, &QWebSocket::binaryMessageReceived);
        QSignalSpy closed(&media, &QWebSocket::disconnected);
        media.open(mediaUrl(target, kToken));
        if (!bound) {
            QVERIFY(closed.wait(5000));
            const QList<VcFake::Call> attaches = VcFake::callsOf("VC_MediaAttach");
            QCOMPARE(attaches.size(), asksLibrary ? 1 : 0);
            QCOMPARE(m_server->mediaSocketCount(), 0);
            QCOMPARE(received.size(), 0);
            page.close();
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_server->mediaSocketCount(), 1, 5000);
        const QJsonObject args = VcFake::callsOf("VC_MediaAttach").first().args.object();
        QCOMPARE(args, (QJsonObject{{"uuid", pageUuid}, {"token", kToken}}));

        // The stream arrives in order, as the library handed it over, from its thread.
        const QList<QByteArray> pieces{"init segment", QByteArray(200000, 'x'), "fragment 2"};
        std::thread library([&] {
            for (const QByteArray& piece : pieces)
                VcFake::raiseMedia(kToken.toLatin1(), piece);
        });
        library.join();
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 3, 5000);
        for (int i = 0; i < pieces.size(); ++i)
            QCOMPARE(received.at(i).first().toByteArray(), pieces.at(i));
        // Another token's stream is not this socket's.
        VcFake::raiseMedia("ffffffffffffffffffffffffffffffff", "not mine");

        media.close();
        QTRY_COMPARE_WITH_TIMEOUT(VcFake::callsOf("VC_MediaDetach").size(), 1, 5000);
        QCOMPARE(VcFake::callsOf("VC_MediaDetach").first().args.object(), (QJsonObject{{"token", kToken}}));
        QCOMPARE(received.size(), 3);
        page.close();
    }

    void malformedPathsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("no token") << QByteArray("/media/%7B00000000-1111-2222-3333-444444444444%7D");
        QTest::newRow("short token") << QByteArray("/media/%7B00000000-1111-2222-3333-444444444444%7D/0123");
        QTest::newRow("not a uuid") << QByteArray("/media/page/0123456789abcdef0123456789abcdef");
        QTest::newRow("further segments")
            << QByteArray("/media/%7B00000000-1111-2222-3333-444444444444%7D/0123456789abcdef0123456789abcdef/x");
    }

    void malformedPathsAreRefused()
    {
        QFETCH(QByteArray, path);
        RawHttp http(m_port);
        http.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_port)
                   + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                     "Sec-WebSocket-Version: 13\r\nOrigin: " + kSite.toLatin1() + "\r\n\r\n");
        const RawHttp::Response response = http.finish();
        QCOMPARE(response.status, 400);
        QVERIFY(VcFake::callsOf("VC_MediaAttach").isEmpty());
    }
};

QTEST_MAIN(TestMediaSockets)
#include "tst_mediasockets.moc"
