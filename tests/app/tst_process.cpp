// The built executable as a process: its configuration file beside it, the
// single-instance guard, the port range, and an orderly quit.

#include "PageClient.h"
#include "ServiceInstallation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonArray>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

#include <csignal>

namespace {

// The built executable with its own configuration.
class Installation : public ServiceInstallation
{
public:
    explicit Installation(const QByteArray& configJson)
        : ServiceInstallation(QStringLiteral(PORTHOLE_EXECUTABLE), configJson)
    {
    }
};

QByteArray config(int start, int end, const QString& lock)
{
    return ServiceInstallation::config(start, end, lock);
}

QString uniqueLock()
{
    return ServiceInstallation::uniqueLock();
}

int freePorts(int count)
{
    return ServiceInstallation::freePorts(count);
}

bool answersOn(int port)
{
    return ServiceInstallation::answersOn(port);
}

void stop(QProcess* process)
{
    ServiceInstallation::stop(process);
}

} // namespace

class TestProcess : public QObject
{
    Q_OBJECT

private slots:
    void servesPagesOnTheConfiguredPort()
    {
        const int port = freePorts(3);
        QVERIFY(port > 0);
        Installation install(config(port, port + 3, uniqueLock()));
        auto process = install.start();
        QTRY_VERIFY_WITH_TIMEOUT(answersOn(port), 15000);

        PageClient page;
        QVERIFY(page.open(quint16(port)));
        const QString uuid = page.webconnect();
        QVERIFY(!uuid.isEmpty());
        const QJsonObject reply =
            page.request({{"cmd", "window.getLocalServiceVersion"}, {"uuid", uuid}, {"sequence", "1"}});
        QCOMPARE(reply.value("localServiceVersion").toString(), QStringLiteral("1.0.0.114"));

        // SIGTERM ends it in order.
        process->terminate();
        QVERIFY(process->waitForFinished(10000));
        QCOMPARE(process->exitStatus(), QProcess::NormalExit);
        QCOMPARE(process->exitCode(), 0);
    }

    void secondInstanceWithTheSameLockIsRefused()
    {
        const int port = freePorts(3);
        QVERIFY(port > 0);
        const QString lock = uniqueLock();
        Installation first(config(port, port + 3, lock));
        auto running = first.start();
        QTRY_VERIFY_WITH_TIMEOUT(answersOn(port), 15000);

        Installation second(config(port + 1, port + 3, lock));
        auto refused = second.start();
        QVERIFY(refused->waitForFinished(15000));
        QCOMPARE(refused->exitStatus(), QProcess::NormalExit);
        QCOMPARE(refused->exitCode(), 255); // -1
        QVERIFY(!answersOn(port + 1));      // it never listened
        QCOMPARE(running->state(), QProcess::Running);
        stop(running.get());
    }

    void otherLockNameRunsOnTheNextFreePort()
    {
        const int port = freePorts(3);
        QVERIFY(port > 0);
        Installation first(config(port, port + 3, uniqueLock()));
        Installation second(config(port, port + 3, uniqueLock()));
        auto a = first.start();
        QTRY_VERIFY_WITH_TIMEOUT(answersOn(port), 15000);
        auto b = second.start();
        QTRY_VERIFY_WITH_TIMEOUT(answersOn(port + 1), 15000);
        QCOMPARE(a->state(), QProcess::Running);
        QCOMPARE(b->state(), QProcess::Running);
        stop(b.get());
        stop(a.get());
    }

    void guardOfACrashedInstanceIsTakenOver()
    {
        const int port = freePorts(3);
        QVERIFY(port > 0);
        const QString lock = uniqueLock();
        Installation install(config(port, port + 3, lock));
        auto crashed = install.start();
        QTRY_VERIFY_WITH_TIMEOUT(answersOn(port), 15000);
        crashed->kill(); // SIGKILL: no chance to release the guard
        QVERIFY(crashed->waitForFinished(10000));

        auto next = install.start();
        QTRY_VERIFY_WITH_TIMEOUT(answersOn(port), 15000);
        QCOMPARE(next->state(), QProcess::Running);

        // And the new holder still keeps others out.
        auto third = install.start();
        QVERIFY(third->waitForFinished(15000));
        QCOMPARE(third->exitCode(), 255);
        stop(next.get());
    }

    void noFreePortEndsTheProcessWithAnError()
    {
        // Every port of the range is held by another program.
        QTcpServer other;
        QVERIFY(other.listen(QHostAddress::LocalHost, 0));
        Installation install(config(other.serverPort(), other.serverPort() + 1, uniqueLock()));
        auto process = install.start(QProcess::SeparateChannels);
        QVERIFY(process->waitForFinished(15000));
        QCOMPARE(process->exitStatus(), QProcess::NormalExit);
        QCOMPARE(process->exitCode(), 3);
        const QString log = QString::fromUtf8(process->readAllStandardError());
        QVERIFY2(log.contains(QStringLiteral("no free port in %1..%1").arg(other.serverPort())), qPrintable(log));
    }

    void allowedOriginsComeFromTheConfigurationFile()
    {
        const int port = freePorts(1);
        QVERIFY(port > 0);
        QJsonObject settings = QJsonDocument::fromJson(config(port, port + 1, uniqueLock())).object();
        settings.insert("AllowedOrigins", QJsonArray{"https://*.example.com", "not an origin"});
        Installation install(QJsonDocument(settings).toJson());
        auto process = install.start(QProcess::SeparateChannels);
        QTRY_VERIFY_WITH_TIMEOUT(answersOn(port), 15000);

        const auto statusFor = [port](const QByteArray& origin) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, quint16(port));
            socket.waitForConnected(5000);
            const QByteArray body = R"({"cmd":"system.webconnect"})";
            socket.write("POST / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\nOrigin: " + origin
                         + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
            QByteArray raw;
            (void)QTest::qWaitFor(
                [&] {
                    raw += socket.readAll();
                    return socket.state() == QAbstractSocket::UnconnectedState;
                },
                10000);
            return raw.mid(9, 3).toInt();
        };
        QCOMPARE(statusFor("https://cams.example.com"), 200);
        // The list replaces the local-network default.
        QCOMPARE(statusFor("http://192.168.1.64"), 403);
        stop(process.get());
        QVERIFY(QString::fromUtf8(process->readAllStandardError()).contains("not an origin"));
    }
};

QTEST_GUILESS_MAIN(TestProcess)
#include "tst_process.moc"
