// Per-connection permitted paths and point lists, over real WebSocket pages:
// what a connection may name, how the list grows, and "getSlfPointList"
// answered from a pool thread while the service keeps serving.

#include "PageClient.h"
#include "RawHttp.h"
#include "ServerFixture.h"
#include "SlfFile.h"
#include "VcFake.h"
#include "WebServer.h"
#include "video_control.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>

namespace {

QJsonObject localConfig(const QString& root, const QString& except = QString())
{
    QJsonObject config;
    for (const char* key : VC_LocalConfigKeys)
        if (except != QLatin1String(key))
            config.insert(QLatin1String(key), root + "/" + key);
    return config;
}

} // namespace

class TestVideoPaths : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<WebServer> m_server;
    quint16 m_port = 0;
    QTemporaryDir m_dir;

    std::unique_ptr<PageClient> page()
    {
        auto p = std::make_unique<PageClient>();
        if (!p->open(m_port) || p->webconnect().isEmpty())
            return nullptr;
        return p;
    }

    QJsonObject video(const QString& command, const QString& uuid, const QJsonObject& extra = {})
    {
        QJsonObject r{{"sequence", command}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            r.insert(it.key(), it.value());
        r.insert("cmd", "video." + command);
        r.insert("uuid", uuid);
        return r;
    }

    static QString text(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

private slots:
    void init()
    {
        VcFake::reset();
        VcFake::setResult("VC_GetLocalConfig", QJsonObject{{"localConfig", localConfig("/home/u")}});
        m_server = std::make_unique<WebServer>();
        m_port = listenOnFreePort(m_server.get());
        QVERIFY(m_port);
        WebServer::publish(m_server.get());
    }

    void cleanup()
    {
        WebServer::publish(nullptr);
        m_server.reset();
        QCOMPARE(VcFake::outstandingDocuments(), 0);
    }

    void guardedCommandsNeedAPermittedPath_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("filepath");
        QTest::addColumn<bool>("served");
        for (const auto& c : QList<QPair<QString, QString>>{{"startAsynUpload", "VC_StartAsynUpload"},
                                                           {"uploadFile", "VC_UploadFile"},
                                                           {"startUpgrade", "VC_StartUpgrade"},
                                                           {"startFormAsynUpload", "VC_StartFormAsynUpload"}}) {
            QTest::addRow("%s configured folder", qPrintable(c.first)) << c.first << c.second << "/home/u/capturePath"
                                                                       << true;
            QTest::addRow("%s other case", qPrintable(c.first)) << c.first << c.second << "/home/u/CapturePath"
                                                                << false;
            QTest::addRow("%s trailing slash", qPrintable(c.first)) << c.first << c.second << "/home/u/capturePath/"
                                                                    << true; // the same folder
            QTest::addRow("%s out by dot-dot", qPrintable(c.first))
                << c.first << c.second << "/home/u/capturePath/../../../etc/passwd" << false;
            QTest::addRow("%s below a folder", qPrintable(c.first)) << c.first << c.second
                                                                    << "/home/u/capturePath/a.mp4" << false;
        }
    }

    void guardedCommandsNeedAPermittedPath()
    {
        QFETCH(QString, command);
        QFETCH(QString, function);
        QFETCH(QString, filepath);
        QFETCH(bool, served);
        auto p = page();
        QVERIFY(p);
        const QJsonObject request = video(command, p->uuid(), {{"filepath", filepath}});
        if (served) {
            QCOMPARE(p->request(request).value("sequence").toString(), command);
            QCOMPARE(VcFake::callsOf(function).size(), 1);
        } else {
            QVERIFY(p->sendExpectingNoReply(text(request)));
            QVERIFY(VcFake::callsOf(function).isEmpty());
        }
    }

    void outputFoldersMustBePermitted_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QJsonObject>("args");
        QTest::addColumn<bool>("served");
        for (const QString command : {"capture", "startSave", "startAudioRecord"}) {
            QTest::addRow("%s into the configured folder", qPrintable(command)) << command << QJsonObject() << true;
            QTest::addRow("%s into a permitted folder", qPrintable(command))
                << command << QJsonObject{{"filepath", "/home/u/capturePath"}} << true;
            QTest::addRow("%s into another folder", qPrintable(command))
                << command << QJsonObject{{"filepath", "/etc/cron.d"}} << false;
            QTest::addRow("%s into a folder not given as text", qPrintable(command))
                << command << QJsonObject{{"filepath", 5}} << false;
        }
    }

    void outputFoldersMustBePermitted()
    {
        QFETCH(QString, command);
        QFETCH(QJsonObject, args);
        QFETCH(bool, served);
        auto p = page();
        QVERIFY(p);
        // The page has no plugin window: a served request gets the empty reply.
        const QString request = text(video(command, p->uuid(), args));
        QCOMPARE(!p->sendExpectingNoReply(request), served);
    }

    void pickedFileIsPermittedOnItsConnectionOnly()
    {
        auto picker = page();
        auto other = page();
        QVERIFY(picker && other);
        const QString picked = "/media/usb/firmware.bin";
        VcFake::setResult("VC_OpenFileBrowser", QJsonObject{{"filepath", picked}});
        QCOMPARE(picker->request(video("browseFilePath", picker->uuid())).value("filepath").toString(), picked);

        QCOMPARE(picker->request(video("uploadFile", picker->uuid(), {{"filepath", picked}})).value("sequence"),
                 QJsonValue("uploadFile"));
        QVERIFY(other->sendExpectingNoReply(text(video("uploadFile", other->uuid(), {{"filepath", picked}}))));
        // A new connection of the same page starts again from the configured folders.
        auto again = page();
        QVERIFY(again->sendExpectingNoReply(text(video("startUpgrade", again->uuid(), {{"filepath", picked}}))));
    }

    void pickedPathBelongsToThePageOnEveryTransport()
    {
        // A page on the HTTP transport: one connection per request.
        const auto post = [this](const QJsonObject& request) {
            RawHttp http(m_port);
            const QByteArray body = QJsonDocument(request).toJson(QJsonDocument::Compact);
            http.write("POST / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_port) + "\r\nContent-Length: "
                       + QByteArray::number(body.size()) + "\r\n\r\n" + body);
            return http.finish();
        };
        const QString uuid = QJsonDocument::fromJson(post({{"cmd", "system.webconnect"}}).body).object().value("uuid").toString();
        QVERIFY(!uuid.isEmpty());
        const QString picked = "/media/usb/firmware.bin";
        VcFake::setResult("VC_OpenFileBrowser", QJsonObject{{"filepath", picked}});
        QVERIFY(post(video("browseFilePath", uuid)).body.contains("firmware.bin"));
        // The upload names it in a later request, on another connection.
        const RawHttp::Response upload = post(video("startUpgrade", uuid, {{"filepath", picked}}));
        QCOMPARE(upload.status, 200);
        QCOMPARE(VcFake::callsOf("VC_StartUpgrade").size(), 1);
        // Another page may not name it.
        auto other = page();
        QVERIFY(other->sendExpectingNoReply(text(video("startUpgrade", other->uuid(), {{"filepath", picked}}))));
        QCOMPARE(VcFake::callsOf("VC_StartUpgrade").size(), 1);
        // A page that says goodbye takes its paths along.
        post({{"cmd", "system.disconnect"}, {"uuid", uuid}});
        QVERIFY(!m_server->isValidPath(uuid, picked));
    }

    void pathsAreComparedWhereTheyLead()
    {
        QTemporaryDir root;
        QVERIFY(QDir(root.path()).mkpath("picked"));
        const QString file = root.filePath("picked/clip.mp4");
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QVERIFY(QFile::link(root.filePath("picked"), root.filePath("alias")));

        auto p = page();
        VcFake::setResult("VC_OpenFileBrowser", QJsonObject{{"filepath", file}});
        p->request(video("browseFilePath", p->uuid()));
        QVERIFY(m_server->isValidPath(p->uuid(), file));
        QVERIFY(m_server->isValidPath(p->uuid(), root.filePath("alias/clip.mp4"))); // the same file
        QVERIFY(m_server->isValidPath(p->uuid(), root.filePath("picked/../picked/./clip.mp4")));

        // The picked name now leads elsewhere: a link put in the file's place.
        QVERIFY(QFile::remove(file));
        QVERIFY(QFile::link("/etc/hostname", file));
        QVERIFY(p->sendExpectingNoReply(text(video("uploadFile", p->uuid(), {{"filepath", file}}))));
        QVERIFY(VcFake::callsOf("VC_UploadFile").isEmpty());
        // A link to nothing leads nowhere known.
        QVERIFY(QFile::remove(file));
        QVERIFY(QFile::link(root.filePath("missing"), file));
        QVERIFY(!m_server->isValidPath(p->uuid(), file));
    }

    void savePathDialogAddsEveryPath()
    {
        auto p = page();
        VcFake::setResult("VC_ChangeSaveFilePath2",
                          QJsonObject{{"FileList", QJsonArray{QJsonObject{{"path", "/data/a"}},
                                                              QJsonObject{{"path", "/data/../etc"}},
                                                              QJsonObject{{"nopath", 1}}, QJsonObject{{"path", "/data/b"}}}}});
        p->request(video("browseFilePathV2", p->uuid()));
        QVERIFY(m_server->isValidPath(p->uuid(), "/data/a"));
        QVERIFY(m_server->isValidPath(p->uuid(), "/data/b"));
        QVERIFY(!m_server->isValidPath(p->uuid(), "/data/../etc"));
        QVERIFY(!m_server->isValidPath(p->uuid(), ""));
    }

    void setLocalConfigNeedsAllElevenPaths_data()
    {
        QTest::addColumn<QJsonValue>("config");
        QTest::addColumn<bool>("served");
        QTest::newRow("all eleven permitted") << QJsonValue(localConfig("/home/u")) << true;
        QTest::newRow("one key missing") << QJsonValue(localConfig("/home/u", "recordPath")) << false;
        QJsonObject oneElsewhere = localConfig("/home/u");
        oneElsewhere.insert("downloadPath", "/tmp/evil");
        QTest::newRow("one path elsewhere") << QJsonValue(oneElsewhere) << false;
        QTest::newRow("not an object") << QJsonValue("everything") << false;
    }

    void setLocalConfigNeedsAllElevenPaths()
    {
        QFETCH(QJsonValue, config);
        QFETCH(bool, served);
        auto p = page();
        const QJsonObject request = video("setLocalConfig", p->uuid(), {{"localConfig", config}});
        if (served)
            QCOMPARE(p->request(request).value("sequence"), QJsonValue("setLocalConfig"));
        else
            QVERIFY(p->sendExpectingNoReply(text(request)));
        QCOMPARE(VcFake::callsOf("VC_SetLocalConfig").size(), served ? 1 : 0);
    }

    void pointListReplies_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("errorCode");
        QTest::addColumn<int>("points");
        QTest::newRow("no records") << SlfFile::serialize({}, "k") << "k" << 0 << 0;
        QTest::newRow("three records") << SlfFile::serialize({{0.1f, 2, 3, 4, 5}, {1, 1, 1, 1, 1}, {2, 2, 2, 2, 2}}, "k")
                                       << "k" << 0 << 3;
        QTest::newRow("wrong key (library says 2)") << SlfFile::serialize({{1, 2, 3, 4, 5}}, "k") << "K" << -1 << 0;
        QTest::newRow("malformed (library says 0)") << QByteArray("junk") << "k" << -1 << 0;
    }

    void pointListReplies()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, key);
        QFETCH(int, errorCode);
        QFETCH(int, points);
        QFile f(m_dir.filePath(QTest::currentDataTag()));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file);
        f.close();
        auto p = page();
        const QJsonObject reply = p->request(
            video("getSlfPointList", p->uuid(), {{"filePath", f.fileName()}, {"key", key}, {"sequence", 9}}));
        QJsonObject expectedKeys{{"uuid", p->uuid()}, {"sequence", ""}, {"errorModule", 0}, {"errorCode", errorCode}};
        if (errorCode == 0) {
            QCOMPARE(reply.value("points").toArray().size(), points);
            expectedKeys.insert("points", reply.value("points"));
        }
        QCOMPARE(reply, expectedKeys);
        if (points == 3) {
            const QJsonObject first = reply.value("points").toArray().first().toObject();
            QCOMPARE(first.keys(), (QStringList{"p", "t", "x", "y", "z"}));
            QCOMPARE(first.value("x").toDouble(), double(0.1f)); // widened, not 0.1
            QVERIFY(first.value("x").toDouble() != 0.1);
        }
    }

};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TestVideoPaths t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_videopaths.moc"
