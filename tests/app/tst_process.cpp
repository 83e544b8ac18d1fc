// The built executable as a process: its configuration file beside it, the
// single-instance guard, the port range, and an orderly quit.

#include "PageClient.h"
#include "ServiceInstallation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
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
};

QTEST_GUILESS_MAIN(TestProcess)
#include "tst_process.moc"
