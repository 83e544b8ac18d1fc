// The request parser of the HTTP side, fed as a socket would feed it: the
// same requests whole and in pieces of every size, and the limits that break
// a request.

#include "HttpRequestParser.h"

#include <QTest>

namespace {

// Feeds `bytes` in pieces of `piece` bytes (0: all at once); stops at the first refusal.
void feedInPieces(HttpRequestParser& parser, const QByteArray& bytes, int piece)
{
    const int step = piece > 0 ? piece : qMax(1, bytes.size());
    for (int at = 0; at < bytes.size(); at += step)
        if (!parser.feed(bytes.constData() + at, size_t(qMin(step, bytes.size() - at))))
            return;
}

const QByteArray kPost = "POST /cmd HTTP/1.1\r\nHost: 127.0.0.1:33686\r\nContent-Type: text/plain\r\n"
                         "Content-Length: 27\r\n\r\n{\"cmd\":\"system.webconnect\"}";
const QByteArray kChunked = "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                            "5\r\n{\"cmd\r\n16\r\n\":\"system.webconnect\"}\r\n0\r\n\r\n";
const QByteArray kImage = "GET /img.bmp?&data=MTIw&sequence=7&isLast=true HTTP/1.1\r\nHost: h\r\n\r\n";
const QByteArray kUpgrade = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"
                            "\x81\x85garbage of the next protocol";

} // namespace

class TestHttpRequestParser : public QObject
{
    Q_OBJECT

private slots:
    void requestsInPieces_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("piece");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("url");
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<bool>("upgrade");
        QTest::addColumn<bool>("error");

        const QByteArray command = "{\"cmd\":\"system.webconnect\"}";
        // Whatever follows a request, in the same piece or later, is not read.
        const QByteArray second = kPost + "GET /second HTTP/1.1\r\nHost: other\r\n\r\n";
        const QByteArray junk = kImage + "HELLO\r\n\r\n";
        for (int piece : {0, 1, 2, 7, 64}) {
            const QByteArray p = QByteArray::number(piece);
            QTest::newRow("post/" + p) << kPost << piece << QByteArray("POST") << QByteArray("/cmd")
                                       << QByteArray("127.0.0.1:33686") << command << true << false << false;
            QTest::newRow("chunked/" + p) << kChunked << piece << QByteArray("POST") << QByteArray("/") << QByteArray("h")
                                          << command << true << false << false;
            QTest::newRow("image/" + p) << kImage << piece << QByteArray("GET")
                                        << QByteArray("/img.bmp?&data=MTIw&sequence=7&isLast=true") << QByteArray("h")
                                        << QByteArray() << true << false << false;
            QTest::newRow("upgrade/" + p) << kUpgrade << piece << QByteArray("GET") << QByteArray("/")
                                          << QByteArray("127.0.0.1") << QByteArray() << true << true << false;
            QTest::newRow("junk after request/" + p) << junk << piece << QByteArray("GET")
                                                     << QByteArray("/img.bmp?&data=MTIw&sequence=7&isLast=true")
                                                     << QByteArray("h") << QByteArray() << true << false << false;
            QTest::newRow("second request/" + p) << second << piece << QByteArray("POST") << QByteArray("/cmd")
                                                 << QByteArray("127.0.0.1:33686") << command << true << false << false;
            QTest::newRow("head only/" + p) << kPost.left(kPost.indexOf("\r\n\r\n") + 4) << piece << QByteArray("POST")
                                            << QByteArray("/cmd") << QByteArray("127.0.0.1:33686") << QByteArray()
                                            << false << false << false;
            QTest::newRow("not http/" + p) << QByteArray("HELLO\r\n\r\n") << piece << QByteArray() << QByteArray()
                                           << QByteArray() << QByteArray() << false << false << true;
            QTest::newRow("bad length/" + p) << QByteArray("POST / HTTP/1.1\r\nContent-Length: x\r\n\r\n") << piece
                                             << QByteArray() << QByteArray("/") << QByteArray() << QByteArray()
                                             << false << false << true;
        }
    }

    void requestsInPieces()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, piece);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, url);
        QFETCH(QByteArray, host);
        QFETCH(QByteArray, body);
        QFETCH(bool, complete);
        QFETCH(bool, upgrade);
        QFETCH(bool, error);

        HttpRequestParser parser;
        feedInPieces(parser, bytes, piece);
        QCOMPARE(parser.hasError(), error);
        QCOMPARE(parser.isMessageComplete(), complete);
        QCOMPARE(parser.isUpgrade(), upgrade);
        QCOMPARE(parser.url(), url);
        QCOMPARE(parser.body(), body);
        if (!error) {
            QVERIFY(parser.isHeadComplete());
            QCOMPARE(parser.method(), method);
            QCOMPARE(parser.header("HOST"), host);
        }
        if (!complete && !error)
            return;
        // Once broken or finished, a request takes nothing more and stays as it was.
        const QByteArray more = "POST /other HTTP/1.1\r\nContent-Length: 1\r\n\r\nx";
        QCOMPARE(parser.feed(more.constData(), size_t(more.size())), !error);
        QCOMPARE(parser.url(), url);
        QCOMPARE(parser.body(), body);
    }

    // The head's headers in order, names and values whole however the bytes
    // were split; the trailers of a chunked body are not among them.
    void headersOfTheHead_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("piece");
        QTest::addColumn<HttpRequestParser::Headers>("headers");

        const HttpRequestParser::Headers upgradeHeaders{
            {"Host", "127.0.0.1"},
            {"Upgrade", "websocket"},
            {"Connection", "Upgrade"},
            {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
            {"Sec-WebSocket-Version", "13"},
        };
        const QByteArray trailers = "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                                    "2\r\n{}\r\n0\r\nOrigin: http://elsewhere\r\nHost: other\r\n\r\n";
        const HttpRequestParser::Headers trailersHeaders{{"Host", "h"}, {"Transfer-Encoding", "chunked"}};
        // Found by fuzzing (fuzz/fuzz_httprequest): an upgrade request with a
        // chunked body had its trailers counted as headers when the bytes came
        // in one piece, not when the head came alone.
        const QByteArray upgradeWithBody = "GET / HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                           "Transfer-Encoding: chunked\r\n\r\n0\r\nContent-Type: text/plain\r\n\r\n";
        const HttpRequestParser::Headers upgradeWithBodyHeaders{
            {"Host", "h"}, {"Upgrade", "websocket"}, {"Connection", "Upgrade"}, {"Transfer-Encoding", "chunked"}};
        for (int piece : {0, 1, 3}) {
            const QByteArray p = QByteArray::number(piece);
            QTest::newRow("upgrade/" + p) << kUpgrade << piece << upgradeHeaders;
            QTest::newRow("trailers/" + p) << trailers << piece << trailersHeaders;
            QTest::newRow("upgrade with body/" + p) << upgradeWithBody << piece << upgradeWithBodyHeaders;
        }
    }

    void headersOfTheHead()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, piece);
        QFETCH(HttpRequestParser::Headers, headers);
        HttpRequestParser parser;
        feedInPieces(parser, bytes, piece);
        QVERIFY(!parser.hasError());
        QCOMPARE(parser.headers(), headers);
        QCOMPARE(parser.header("HOST"), headers.first().second);
        QCOMPARE(parser.header("Origin"), QByteArray());
    }

    void limits_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("piece");
        QTest::addColumn<bool>("error");

        const int head = HttpRequestParser::kMaxHeadBytes;
        const QByteArray longUrl = "GET /" + QByteArray(head, 'a') + " HTTP/1.1\r\n\r\n";
        const QByteArray urlAtLimit = "GET /" + QByteArray(head - 1, 'a') + " HTTP/1.1\r\n\r\n";
        // A head that never ends: refused once more than the limit has come without its end.
        const QByteArray endless = "GET / HTTP/1.1\r\nX: " + QByteArray(head, 'b');
        const QByteArray endlessAtLimit = endless.left(head);
        const int body = HttpRequestParser::kMaxBodyBytes;
        const QByteArray bigBody = "POST / HTTP/1.1\r\nContent-Length: " + QByteArray::number(body + 1) + "\r\n\r\n"
            + QByteArray(body + 1, 'c');
        const QByteArray bodyAtLimit = "POST / HTTP/1.1\r\nContent-Length: " + QByteArray::number(body) + "\r\n\r\n"
            + QByteArray(body, 'c');

        QTest::newRow("url over the limit") << longUrl << 4096 << true;
        QTest::newRow("url at the limit") << urlAtLimit << 4096 << false;
        QTest::newRow("endless head") << endless << 1024 << true;
        QTest::newRow("endless head at the limit") << endlessAtLimit << 1024 << false;
        QTest::newRow("body over the limit") << bigBody << 0 << true;
        QTest::newRow("body at the limit") << bodyAtLimit << 0 << false;
    }

    void limits()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, piece);
        QFETCH(bool, error);
        HttpRequestParser parser;
        feedInPieces(parser, bytes, piece);
        QCOMPARE(parser.hasError(), error);
    }
};

QTEST_APPLESS_MAIN(TestHttpRequestParser)
#include "tst_httprequestparser.moc"
