// The built executable as a process: its configuration file beside it, the
// single-instance guard, the port range, and an orderly quit.

#include "PageClient.h"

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

// A directory holding a copy of the executable and its configuration file.
class Installation
{
public:
    explicit Installation(const QByteArray& configJson)
    {
        m_exe = m_dir.filePath("porthole");
        QFile::copy(QStringLiteral(PORTHOLE_EXECUTABLE), m_exe);
        QFile::setPermissions(m_exe, QFile::permissions(m_exe) | QFileDevice::ExeOwner);
        if (!configJson.isNull()) {
            QFile config(m_dir.filePath("LocalServiceConfig.json"));
            config.open(QIODevice::WriteOnly);
            config.write(configJson);
        }
    }

    std::unique_ptr<QProcess> start()
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QT_LOGGING_RULES", "default.debug=false"); // keep the test log readable
        env.insert("HOME", m_dir.path());
        env.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(m_exe, QStringList());
        process->waitForStarted(10000);
        return process;
    }

private:
    QTemporaryDir m_dir;
    QString m_exe;
};

QByteArray config(int start, int end, const QString& lock)
{
    return QStringLiteral(R"({"ServicePortStart":%1,"ServicePortEnd":%2,"SingleInstance":"%3"})")
        .arg(start)
        .arg(end)
        .arg(lock)
        .toUtf8();
}

QString uniqueLock()
{
    return "porthole-test-" + QUuid::createUuid().toString(QUuid::Id128);
}

// First port of a run of `count` free ports.
int freePorts(int count)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        QTcpServer first;
        if (!first.listen(QHostAddress::LocalHost, 0))
            continue;
        const int base = first.serverPort();
        if (base + count > 65535)
            continue;
        first.close();
        bool allFree = true;
        for (int p = base; p < base + count && allFree; ++p) {
            QTcpServer s;
            allFree = s.listen(QHostAddress::LocalHost, quint16(p));
        }
        if (allFree)
            return base;
    }
    return -1;
}

bool answersOn(int port)
{
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, quint16(port));
    return probe.waitForConnected(200);
}

void stop(QProcess* process)
{
    if (process->state() == QProcess::NotRunning)
        return;
    process->terminate();
    if (!process->waitForFinished(10000)) {
        process->kill();
        process->waitForFinished(5000);
    }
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
