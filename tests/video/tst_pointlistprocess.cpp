// "getSlfPointList" against the service as its own process: the point list
// is read on a pool thread while the service's GUI thread waits in a nested
// event loop and keeps serving; a test sharing that thread could not watch it.

#include "PageClient.h"
#include "ServiceInstallation.h"
#include "SlfFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

class TestPointListProcess : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    static QJsonObject video(const QString& command, const QString& uuid, const QJsonObject& extra)
    {
        QJsonObject r = extra;
        r.insert("cmd", "video." + command);
        r.insert("uuid", uuid);
        return r;
    }

private slots:
    void pointListWaitsWhileOtherRequestsAreServed()
    {
        const int port = ServiceInstallation::freePorts(1);
        QVERIFY(port > 0);
        ServiceInstallation install(QStringLiteral(PORTHOLE_EXECUTABLE),
                                    ServiceInstallation::config(port, port + 1, ServiceInstallation::uniqueLock()));
        auto service = install.start();
        QTRY_VERIFY_WITH_TIMEOUT(ServiceInstallation::answersOn(port), 15000);

        // A pipe for a file: the library's read waits until the test writes it.
        const QString fifo = m_dir.filePath("slow.slf");
        QCOMPARE(mkfifo(fifo.toUtf8().constData(), 0600), 0);
        const QString fifo2 = m_dir.filePath("slow2.slf");
        QCOMPARE(mkfifo(fifo2.toUtf8().constData(), 0600), 0);
        PageClient p;
        PageClient q;
        QVERIFY(p.open(quint16(port)) && q.open(quint16(port)));
        p.webconnect();
        q.webconnect();
        const auto version = [](PageClient& c, const char* tag) {
            const QJsonObject reply =
                c.request({{"cmd", "window.getLocalServiceVersion"}, {"uuid", c.uuid()}, {"sequence", tag}}, 20000);
            if (reply.value("sequence") != QJsonValue(tag))
                qWarning() << "reply" << reply;
            return reply.value("sequence");
        };

        p.send(video("getSlfPointList", p.uuid(), {{"filePath", fifo}, {"key", "k"}, {"sequence", "first"}}));
        // Requests sent after it, from this page and another, are answered first.
        QCOMPARE(version(p, "after"), QJsonValue("after"));
        // A second point list starts a wait inside the first one's.
        q.send(video("getSlfPointList", q.uuid(), {{"filePath", fifo2}, {"key", "k"}, {"sequence", "second"}}));
        QCOMPARE(version(q, "still"), QJsonValue("still"));

        const auto feed = [](const QString& path, const QByteArray& bytes) {
            QFile w(path);
            return w.open(QIODevice::WriteOnly) && w.write(bytes) == bytes.size();
        };
        // The outer one's file arrives first: its reply comes although the inner wait goes on.
        QVERIFY(feed(fifo, SlfFile::serialize({{1, 2, 3, 4, 5}}, "k")));
        const QJsonObject firstReply = p.nextObject(10000);
        QCOMPARE(firstReply.value("sequence"), QJsonValue("first"));
        QCOMPARE(firstReply.value("points").toArray().size(), 1);
        QVERIFY(feed(fifo2, SlfFile::serialize({}, "k")));
        const QJsonObject secondReply = q.nextObject(10000);
        QCOMPARE(secondReply.value("sequence"), QJsonValue("second"));
        QCOMPARE(secondReply.value("errorCode"), QJsonValue(0));
        // And the service is still all there.
        QCOMPARE(version(p, "end"), QJsonValue("end"));
        ServiceInstallation::stop(service.get());
        QCOMPARE(service->exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestPointListProcess)
#include "tst_pointlistprocess.moc"
