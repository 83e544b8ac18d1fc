// The port-detection handshake: the session digest and the "detectport"
// answers over a real WebSocket. Expected digests were computed with an
// independent implementation (Python's hashlib and hmac).

#include "PageClient.h"
#include "ServerFixture.h"
#include "SessionDigest.h"
#include "VcFake.h"
#include "WebServer.h"

#include <QApplication>
#include <QJsonObject>
#include <QTcpServer>
#include <QTest>

namespace {
// user "admin", iterations 100, challenge "abc123", random 42
const char* const kAdmin = "e25af8b19150e0ef26256446189e7921921a60a80845f5217aa91e17f63ae4f7";
// the same values with iterations 0
const char* const kAdminIterations0 = "1682c73b8b4b4d3ccb41724866fe47da40be874b29661d4ffbe69ebf777ba7e7";
// the same values with random 0
const char* const kAdminRandom0 = "6cca8c9ac17e1f8304a651a88891a946a65b739e3fa45df2341381d0bc558a7f";
// user "us er@x" (sent percent-encoded), iterations 100, challenge "abc123", random 42
const char* const kSpacedUser = "4d3c5671d68a665e0c1571938d0a95fa8c75fcdd28863c4b0b51d7f1b913484b";
// every value missing: user "", iterations 0, challenge "", random 0
const char* const kAllDefaults = "99963a5508029fdb0465eb280d9ea68c0f7398f6756aca469224e33ee82dc9ed";
// what an implementation keyed with the 32 raw hash bytes would compute for kAdmin's values
const char* const kRawKeyed = "2388de11059f44d7a9ad7b722f605ab1f21c02407c8e25018b8f7380e8016415";
// user "admin", iterations -5, challenge "abc123", random -7
const char* const kNegative = "1cfb6369a261fae03dcf1b6727dda52f4d04826ec4969a6fde23d0aa675032e3";
} // namespace

class TestSessionDigest : public QObject
{
    Q_OBJECT

private slots:
    void digestMatchesIndependentImplementation()
    {
        QCOMPARE(SessionDigest::expectedSessionID("admin", "abc123", 100, 42), QByteArray(kAdmin));
        QCOMPARE(SessionDigest::expectedSessionID("admin", "abc123", -5, -7), QByteArray(kNegative));
        QCOMPARE(SessionDigest::verifySessionID(kAdmin, "admin", "abc123", 100, 42), 0);
        QVERIFY(SessionDigest::verifySessionID(kRawKeyed, "admin", "abc123", 100, 42) != 0);
    }

    void longInputsAreCutNotRefused()
    {
        const QByteArray longUser(3000, 'u');
        const QByteArray expected = SessionDigest::expectedSessionID(longUser.constData(), "c", 1, 2);
        QCOMPARE(expected.size(), 64);
        // Only the first 127 message bytes and 1023 key bytes count.
        QCOMPARE(SessionDigest::expectedSessionID((longUser + "tail").constData(), "c", 1, 2), expected);
    }

    void detectportOverWebSocket_data()
    {
        QTest::addColumn<QJsonObject>("request");
        QTest::addColumn<int>("errorCode");
        const QJsonObject base{{"cmd", "detectport"}, {"sessionID", kAdmin}, {"user", "admin"},
                               {"challenge", "abc123"}, {"iterations", 100}, {"random", "42"}};
        auto with = [&](const char* key, const QJsonValue& v) {
            QJsonObject o = base;
            o.insert(key, v);
            return o;
        };
        QTest::newRow("correct") << base << 0;
        QTest::newRow("upper-case hex") << with("sessionID", QString::fromLatin1(kAdmin).toUpper()) << -1;
        QTest::newRow("raw-keyed digest") << with("sessionID", kRawKeyed) << -1;
        QTest::newRow("iterations as string counts as 0") << with("iterations", "100") << -1;
        QJsonObject iterations0 = with("iterations", "100");
        iterations0.insert("sessionID", kAdminIterations0);
        QTest::newRow("iterations as string, digest made with 0") << iterations0 << 0;
        QJsonObject fraction = with("iterations", 2.5);
        fraction.insert("sessionID", kAdminIterations0);
        QTest::newRow("iterations 2.5 counts as 0") << fraction << 0;
        QJsonObject randomNumber = with("random", 42);
        QTest::newRow("random as number counts as 0") << randomNumber << -1;
        randomNumber.insert("sessionID", kAdminRandom0);
        QTest::newRow("random as number, digest made with 0") << randomNumber << 0;
        QJsonObject randomJunk = with("random", "42abc");
        randomJunk.insert("sessionID", kAdminRandom0);
        QTest::newRow("random not an integer counts as 0") << randomJunk << 0;
        QJsonObject spaced = with("user", "us%20er%40x");
        spaced.insert("sessionID", kSpacedUser);
        QTest::newRow("user is percent-decoded") << spaced << 0;
        QTest::newRow("all values missing") << QJsonObject{{"cmd", "detectport"}, {"sessionID", kAllDefaults}} << 0;
        QTest::newRow("nothing but cmd") << QJsonObject{{"cmd", "detectport"}} << -1;
    }

    void detectportOverWebSocket()
    {
        QFETCH(QJsonObject, request);
        QFETCH(int, errorCode);
        WebServer server;
        const quint16 port = listenOnFreePort(&server);
        QVERIFY(port != 0);
        PageClient page;
        QVERIFY(page.open(port));
        const QJsonObject reply = page.request(request);
        QCOMPARE(reply.keys(), (QStringList{"errorCode", "errorModule", "uuid", "version"}));
        QCOMPARE(reply.value("errorCode").toInt(-9), errorCode);
        QCOMPARE(reply.value("errorModule").toInt(-9), 0);
        QVERIFY(server.hasConnection(reply.value("uuid").toString()));
        // A second check on the same connection is answered on its own.
        QCOMPARE(page.request(request).value("errorCode").toInt(-9), errorCode);
        // The outcome gates nothing: the connection is served either way.
        QCOMPARE(page.webconnect(), reply.value("uuid").toString());
    }

};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TestSessionDigest t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_sessiondigest.moc"
