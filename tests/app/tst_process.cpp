// The built executable as a process: its configuration file beside it, the
// single-instance guard, the port range, an orderly quit, its command line
// and what it logs.

#include "PageClient.h"
#include "ServiceInstallation.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonArray>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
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

// The executable run with `arguments` where no display can be reached: the
// platform is X11, but there is no X server to connect to.
struct Finished {
    int exitCode = -1;
    QString out;
    QString err;
};
Finished runWithoutDisplay(const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(PORTHOLE_EXECUTABLE), arguments);
    Finished result;
    if (!process.waitForFinished(15000)) {
        process.kill();
        process.waitForFinished(5000);
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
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

    // The moment the port answers, SIGTERM already quits in order: a normal
    // exit with code 0. Debug logging widens the time between listening and
    // running the event loop.
    void terminatedAsSoonAsItAnswers()
    {
        const int port = freePorts(1);
        QVERIFY(port > 0);
        Installation install(config(port, port + 1, uniqueLock()));
        for (int round = 0; round < 5; ++round) {
            auto process = install.start(QProcess::SeparateChannels, {}, {"QT_LOGGING_RULES=porthole.*.debug=true"});
            QElapsedTimer waited;
            waited.start();
            bool answered = false;
            while (!(answered = answersOn(port)) && waited.elapsed() < 15000 && process->state() != QProcess::NotRunning)
                QThread::msleep(1);
            QVERIFY(answered);
            process->terminate();
            QVERIFY(process->waitForFinished(10000));
            QCOMPARE(process->exitStatus(), QProcess::NormalExit);
            QCOMPARE(process->exitCode(), 0);
        }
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

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("out"); // texts the standard output holds
        QTest::addColumn<QString>("err");     // a text the error output holds

        const QStringList help{"Usage:", "-h, --help", "-v, --version", "--verbose", "LocalServiceConfig.json"};
        const QStringList version{QStringLiteral("porthole %1\n").arg(PORTHOLE_VERSION)};
        QTest::newRow("--help") << QStringList{"--help"} << 0 << help << QString();
        QTest::newRow("-h") << QStringList{"-h"} << 0 << help << QString();
        QTest::newRow("--version") << QStringList{"--version"} << 0 << version << QString();
        QTest::newRow("-v") << QStringList{"-v"} << 0 << version << QString();
        QTest::newRow("--verbose --version") << QStringList{"--verbose", "--version"} << 0 << version << QString();
        QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << QStringList() << "Unknown option 'bogus'";
        QTest::newRow("unknown short option") << QStringList{"-x"} << 2 << QStringList() << "Unknown option 'x'";
        QTest::newRow("unknown beside --help") << QStringList{"--help", "--bogus"} << 2 << QStringList()
                                               << "Unknown option 'bogus'";
        QTest::newRow("no --help-all") << QStringList{"--help-all"} << 2 << QStringList() << "Unknown option 'help-all'";
        QTest::newRow("argument") << QStringList{"stray"} << 2 << QStringList() << "Unexpected argument 'stray'";
        QTest::newRow("Qt option without its value") << QStringList{"-platform"} << 2 << QStringList()
                                                     << "Missing value after '-platform'";
    }

    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QStringList, out);
        QFETCH(QString, err);
        // Help, version and mistakes are answered before anything needs a display.
        const Finished run = runWithoutDisplay(arguments);
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.err));
        for (const QString& text : out)
            QVERIFY2(run.out.contains(text), qPrintable(run.out));
        if (out.isEmpty())
            QCOMPARE(run.out, QString());
        if (err.isEmpty()) {
            QCOMPARE(run.err, QString());
        } else {
            QVERIFY2(run.err.contains(err), qPrintable(run.err));
            QVERIFY2(run.err.contains("--help"), qPrintable(run.err)); // the hint
        }
    }

    void logging_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<bool>("debug");

        QTest::newRow("quiet by default") << QStringList() << QStringList() << false;
        QTest::newRow("--verbose") << QStringList{"--verbose"} << QStringList() << true;
        QTest::newRow("a rule turns the category on")
            << QStringList() << QStringList{"QT_LOGGING_RULES=porthole.app.debug=true"} << true;
        QTest::newRow("a rule turns another one on")
            << QStringList() << QStringList{"QT_LOGGING_RULES=porthole.window.debug=true"} << false;
        QTest::newRow("rules win over --verbose")
            << QStringList{"--verbose"} << QStringList{"QT_LOGGING_RULES=porthole.*.debug=false"} << false;
        // Without "-platform offscreen" this one could not start: no display.
        QTest::newRow("Qt's own options pass")
            << QStringList{"-platform", "offscreen", "--verbose"} << QStringList{"QT_QPA_PLATFORM=xcb", "DISPLAY="}
            << true;
    }

    void logging()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, environment);
        QFETCH(bool, debug);
        const int port = freePorts(1);
        QVERIFY(port > 0);
        // A pattern that cannot be read gives a warning, which shows in every case.
        QJsonObject settings = QJsonDocument::fromJson(config(port, port + 1, uniqueLock())).object();
        settings.insert("AllowedOrigins", QJsonArray{"not an origin"});
        Installation install(QJsonDocument(settings).toJson());
        auto process = install.start(QProcess::SeparateChannels, arguments, QStringList{"QT_LOGGING_RULES="} + environment);
        QTRY_VERIFY_WITH_TIMEOUT(answersOn(port), 15000);
        stop(process.get());
        QCOMPARE(process->exitStatus(), QProcess::NormalExit);
        QCOMPARE(process->exitCode(), 0);
        const QString log = QString::fromUtf8(process->readAllStandardError());
        QVERIFY2(log.contains("AllowedOrigins: not an origin pattern, left out:"), qPrintable(log));
        // The start-up's debug lines, with their text as it always was.
        QVERIFY2(log.contains("server start begin") == debug, qPrintable(log));
        QVERIFY2(log.contains("server start end") == debug, qPrintable(log));
    }
};

QTEST_GUILESS_MAIN(TestProcess)
#include "tst_process.moc"
