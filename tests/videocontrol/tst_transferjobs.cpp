// The video library's transfer jobs through its VC_ entry points: downloads
// into the configured download folder from loopback HTTP and HTTPS servers
// (and the URLs and redirects they refuse), uploads of local files to those
// servers, and the polls that report on them while the event loop runs.

#include "ErrorCodes.h"
#include "LoopbackHttpServer.h"
#include "TlsTcpServer.h"
#include "video_control.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

namespace {

using DocCall = QJsonDocument* (*)(const QJsonDocument*);

// The transfer entry points by name, so that test rows can name them.
const QHash<QString, DocCall>& entries()
{
    static const QHash<QString, DocCall> table{
        {"VC_StartDownload", &VC_StartDownload},
        {"VC_Download", &VC_Download},
        {"VC_StopDownload", &VC_StopDownload},
        {"VC_GetDownloadStatus", &VC_GetDownloadStatus},
        {"VC_GetDownloadProgress", &VC_GetDownloadProgress},
        {"VC_GetDownFilePath", &VC_GetDownFilePath},
        {"VC_StartAsynUpload", &VC_StartAsynUpload},
        {"VC_UploadFile", &VC_UploadFile},
        {"VC_StopAsynUpload", &VC_StopAsynUpload},
        {"VC_GetUploadErrorInfo", &VC_GetUploadErrorInfo},
        {"VC_StartFormAsynUpload", &VC_StartFormAsynUpload},
        {"VC_StopFormAsynUpload", &VC_StopFormAsynUpload},
        {"VC_GetFormUploadErrorInfo", &VC_GetFormUploadErrorInfo},
    };
    return table;
}

// One library call: the result object, the document handed back.
QJsonObject call(const QString& entry, const QJsonObject& args)
{
    const DocCall function = entries().value(entry);
    if (!function)
        qFatal("no entry point %s", qPrintable(entry));
    const QJsonDocument doc(args);
    QJsonDocument* result = function(&doc);
    const QJsonObject o = result ? result->object() : QJsonObject();
    VC_Release(result);
    return o;
}

QJsonObject download(int id)
{
    return call("VC_GetDownloadStatus", {{"downloadId", id}});
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The parts of a multipart body: each part's head and data.
QList<QPair<QByteArray, QByteArray>> multipartParts(const QByteArray& body, const QByteArray& boundary)
{
    QList<QPair<QByteArray, QByteArray>> parts;
    const QByteArray delimiter = "--" + boundary;
    int at = body.indexOf(delimiter);
    if (at < 0)
        return parts;
    at += delimiter.size();
    while (body.mid(at, 2) == "\r\n") {
        at += 2;
        const int next = body.indexOf("\r\n" + delimiter, at);
        if (next < 0)
            break;
        const QByteArray part = body.mid(at, next - at);
        const int headEnd = part.indexOf("\r\n\r\n");
        parts.append({part.left(headEnd), part.mid(headEnd + 4)});
        at = next + 2 + delimiter.size();
    }
    return parts;
}

// Waits that only bound a hang; nothing here is timed.
constexpr int Wait = 30000;

// The redirects a download follows at most (DownloadJob::MaxRedirects).
constexpr int MaxRedirects = 10;

// A URL of `server` that redirects to `to`, `hops` times over.
QString redirecting(const LoopbackHttpServer& server, const QString& to, int hops = 1)
{
    QString url = to;
    for (int i = 0; i < hops; ++i)
        url = server.url("/redirect?to=" + QString::fromLatin1(QUrl::toPercentEncoding(url)));
    return url;
}

} // namespace

class TestTransferJobs : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;
    QString m_folder;           // the configured download folder (created by the library)
    QStringList m_homeEntries;  // the home folder as the tests leave it
    LoopbackHttpServer m_server;
    LoopbackHttpServer m_tlsServer; // the same routes over https, with a certificate the library trusts
    // Another http server: the network manager opens at most six connections
    // to one server, and a download from here never waits behind those.
    LoopbackHttpServer m_spareServer;

    QStringList folderEntries() const
    {
        return QDir(m_folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                        QDir::Name);
    }

    QString sourceFile(const QString& name, qint64 size) const
    {
        const QString path = m_home.path() + "/sources/" + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(LoopbackHttpServer::pattern(size)) != size)
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // The id of a new job, from an upload run to its end: ids are handed out
    // in order across the families, so two of these around a call tell
    // whether the call made a job.
    int nextJobId()
    {
        const QJsonObject started =
            call("VC_StartAsynUpload", {{"url", m_server.url("/upload")}, {"filepath", sourceFile("id.bin", 1)}});
        const int id = started.value("uploadId").toInt();
        if (!QTest::qWaitFor(
                [id] { return call("VC_GetUploadErrorInfo", {{"uploadId", id}}).value("status") != "uploading"; },
                Wait))
            qWarning("upload %d still running", id);
        return id;
    }

    // Starts a download and waits until it has ended; returns its final state.
    QJsonObject downloadToTheEnd(const QJsonObject& args)
    {
        const QJsonObject started = call("VC_StartDownload", args);
        const int id = started.value("downloadId").toInt();
        if (started.value("errorCode").toInt() != 0 || id <= 0)
            return started;
        if (!QTest::qWaitFor([id] { return download(id).value("status").toString() != "downloading"; }, Wait))
            qWarning("download %d still running", id);
        return download(id);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("HOME", m_home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (m_home.path() + "/config").toUtf8());
        QVERIFY(m_server.listen());
        QVERIFY(m_spareServer.listen());
        // The HTTP sources of whole files.
        m_server.setMediaFolder(m_home.path() + "/sources");
        if (QSslSocket::supportsSsl()) {
            QVERIFY(m_tlsServer.listen(new TlsTcpServer(TlsTcpServer::loopbackConfiguration()), "https"));
            // The library's requests take the process's default configuration.
            QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
            trusting.addCaCertificate(TlsTcpServer::loopbackCertificate());
            QSslConfiguration::setDefaultConfiguration(trusting);
        }

        // A download folder that does not exist yet: the library creates it.
        m_folder = m_home.path() + "/downloads/nested";
        const QJsonDocument change(QJsonObject{{"localConfig", QJsonObject{{"downloadPath", m_folder}}}});
        QJsonDocument* result = VC_SetLocalConfig(&change);
        QCOMPARE(result->object().value("errorCode"), QJsonValue(0));
        VC_Release(result);
        QVERIFY(!QFileInfo::exists(m_folder));

        QDir().mkpath(m_home.path() + "/sources");
        QDir().mkpath(m_home.path() + "/downloads");
        m_homeEntries = QDir(m_home.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    void init()
    {
        QVERIFY(QDir(m_folder).removeRecursively());
        m_server.clearRequests();
        m_tlsServer.clearRequests();
    }

    void cleanup()
    {
        m_server.release();
        m_tlsServer.release();
    }

    void downloadEndsWithTheResourceBytes_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QJsonObject>("extra");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("expectedName");
        sourceFile("local.bin", 700001); // more than one read of the reply
        QTest::newRow("http, name from the URL") << "VC_StartDownload" << m_server.url("/body/300001/clip.mp4")
                                                 << QJsonObject() << qint64(300001) << "clip.mp4";
        QTest::newRow("http, requested name") << "VC_StartDownload" << m_server.url("/body/1000")
                                              << QJsonObject{{"fileName", "camera-1.jpg"}} << qint64(1000)
                                              << "camera-1.jpg";
        QTest::newRow("empty name: from the URL") << "VC_StartDownload" << m_server.url("/body/10/a.txt")
                                                  << QJsonObject{{"fileName", ""}} << qint64(10) << "a.txt";
        QTest::newRow("null name: from the URL") << "VC_StartDownload" << m_server.url("/body/10/b.txt")
                                                 << QJsonObject{{"fileName", QJsonValue::Null}} << qint64(10)
                                                 << "b.txt";
        QTest::newRow("http, empty body") << "VC_StartDownload" << m_server.url("/body/0/empty.bin") << QJsonObject()
                                          << qint64(0) << "empty.bin";
        QTest::newRow("direct download") << "VC_Download" << m_server.url("/body/5000/direct.bin") << QJsonObject()
                                         << qint64(5000) << "direct.bin";
        QTest::newRow("file of the server") << "VC_StartDownload" << m_server.url("/files/local.bin")
                                            << QJsonObject() << qint64(700001) << "local.bin";
        QTest::newRow("file of the server, requested name")
            << "VC_StartDownload" << m_server.url("/files/local.bin") << QJsonObject{{"fileName", "copy.bin"}}
            << qint64(700001) << "copy.bin";
    }

    void downloadEndsWithTheResourceBytes()
    {
        QFETCH(QString, entry);
        QFETCH(QString, url);
        QFETCH(QJsonObject, extra);
        QFETCH(qint64, size);
        QFETCH(QString, expectedName);
        QJsonObject args{{"cmd", "video.startAsyncDownload"}, {"sequence", 3}, {"url", url}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            args.insert(it.key(), it.value());

        const QJsonObject started = call(entry, args);
        QCOMPARE(started.value("errorCode"), QJsonValue(0));
        QCOMPARE(started.value("status").toString(), QStringLiteral("downloading"));
        QCOMPARE(started.value("filepath").toString(), m_folder + "/" + expectedName);
        const int id = started.value("downloadId").toInt();
        QVERIFY(id > 0);

        QTRY_COMPARE_WITH_TIMEOUT(download(id).value("status").toString(), QStringLiteral("finished"), Wait);
        const QJsonObject progress = call("VC_GetDownloadProgress", {{"downloadId", id}});
        QCOMPARE(progress.value("errorCode"), QJsonValue(0));
        QCOMPARE(progress.value("progress"), QJsonValue(100));
        QCOMPARE(progress.value("receivedBytes").toDouble(), double(size));
        QCOMPARE(progress.value("totalBytes").toDouble(), double(size));
        QCOMPARE(progress.value("error").toString(), QString());
        QCOMPARE(progress.value("failureCode"), QJsonValue(0));
        const QJsonObject where = call("VC_GetDownFilePath", {{"downloadId", QString::number(id)}});
        QCOMPARE(where.value("filepath").toString(), m_folder + "/" + expectedName);
        QVERIFY(contents(m_folder + "/" + expectedName) == LoopbackHttpServer::pattern(size));
        QCOMPARE(folderEntries(), QStringList{expectedName});
    }

    void progressFollowsTheBytesWhileTheServerHoldsBack_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<int>("midwayProgress");
        QTest::addColumn<qint64>("midwayTotal");
        QTest::newRow("known size") << "held" << 50 << qint64(200000);
        QTest::newRow("unknown size") << "held-unsized" << -1 << qint64(-1);
    }

    void progressFollowsTheBytesWhileTheServerHoldsBack()
    {
        QFETCH(QString, route);
        QFETCH(int, midwayProgress);
        QFETCH(qint64, midwayTotal);
        const qint64 size = 200000;
        const QJsonObject started = call(
            "VC_StartDownload", {{"url", m_server.url("/" + route + "/" + QString::number(size))}, {"fileName", "held.bin"}});
        const int id = started.value("downloadId").toInt();
        QVERIFY(id > 0);

        // The server has sent half the body and waits: every poll answers from the live job.
        QTRY_COMPARE_WITH_TIMEOUT(download(id).value("receivedBytes").toDouble(), double(size / 2), Wait);
        const QJsonObject midway = call("VC_GetDownloadProgress", {{"downloadId", id}});
        QCOMPARE(midway.value("status").toString(), QStringLiteral("downloading"));
        QCOMPARE(midway.value("progress"), QJsonValue(midwayProgress));
        QCOMPARE(midway.value("totalBytes").toDouble(), double(midwayTotal));
        QCOMPARE(folderEntries(), QStringList{"held.bin.part"});

        m_server.release();
        QTRY_COMPARE_WITH_TIMEOUT(download(id).value("status").toString(), QStringLiteral("finished"), Wait);
        QCOMPARE(download(id).value("progress"), QJsonValue(100));
        QCOMPARE(download(id).value("receivedBytes").toDouble(), double(size));
        QVERIFY(contents(m_folder + "/held.bin") == LoopbackHttpServer::pattern(size));
        QCOMPARE(folderEntries(), QStringList{"held.bin"});
    }

    void stoppingMidwayRemovesThePartialFile()
    {
        const QJsonObject started =
            call("VC_StartDownload", {{"url", m_server.url("/held/100000")}, {"fileName", "stopped.bin"}});
        const int id = started.value("downloadId").toInt();
        QVERIFY(id > 0);
        QTRY_COMPARE_WITH_TIMEOUT(download(id).value("receivedBytes").toDouble(), 50000.0, Wait);
        QCOMPARE(folderEntries(), QStringList{"stopped.bin.part"});

        const QJsonObject stopped = call("VC_StopDownload", {{"downloadId", id}});
        QCOMPARE(stopped.value("errorCode"), QJsonValue(0));
        QCOMPARE(stopped.value("status").toString(), QStringLiteral("stopped"));
        QCOMPARE(folderEntries(), QStringList());

        // The server finishing later changes nothing; a second stop is harmless.
        m_server.release();
        QCOMPARE(call("VC_StopDownload", {{"downloadId", id}}).value("status").toString(), QStringLiteral("stopped"));
        QCOMPARE(download(id).value("status").toString(), QStringLiteral("stopped"));
        QCOMPARE(folderEntries(), QStringList());
    }

    void requestedNameStaysInsideTheFolder_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("expectedName");
        const QString local = m_server.url("/body/1000/source.bin");
        QTest::newRow("parent step") << local << "../escape.bin" << "escape.bin";
        QTest::newRow("two parent steps") << local << "../../escape.bin" << "escape.bin";
        QTest::newRow("absolute path") << local << m_home.path() + "/outside.bin" << "outside.bin";
        QTest::newRow("backslash steps") << local << "..\\..\\win.bin" << "win.bin";
        QTest::newRow("two dots") << local << ".." << "download";
        QTest::newRow("one dot") << local << "." << "download";
        QTest::newRow("ends with a separator") << local << "sub/" << "download";
        QTest::newRow("hidden name") << local << ".profile" << "profile";
        QTest::newRow("unsafe characters") << local << "a:b*c?\"d\"<e>|f.txt" << "a_b_c__d__e__f.txt";
        QTest::newRow("control characters") << local << "line\nbreak\t.txt" << "line_break_.txt";
        QTest::newRow("overlong name") << local << QString(300, 'a') + ".bin" << QString(200, 'a');
        QTest::newRow("encoded separators in the URL")
            << m_server.url("/body/1000/..%2F..%2Fescape.bin") << "" << "escape.bin";
        QTest::newRow("URL without a file name") << m_server.url("/body/1000/") << "" << "download";
    }

    void requestedNameStaysInsideTheFolder()
    {
        QFETCH(QString, url);
        QFETCH(QString, fileName);
        QFETCH(QString, expectedName);
        QJsonObject args{{"url", url}};
        if (!fileName.isEmpty())
            args.insert("fileName", fileName);
        const QJsonObject ended = downloadToTheEnd(args);
        QCOMPARE(ended.value("status").toString(), QStringLiteral("finished"));
        QCOMPARE(ended.value("filepath").toString(), m_folder + "/" + expectedName);
        QCOMPARE(folderEntries(), QStringList{expectedName});
        QVERIFY(contents(m_folder + "/" + expectedName) == LoopbackHttpServer::pattern(1000));
        // Nothing next to the folder, nothing in the home folder.
        QCOMPARE(QDir(m_home.path() + "/downloads").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"nested"});
        QCOMPARE(QDir(m_home.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), m_homeEntries);
    }

    void existingFilesAreNeverReplaced()
    {
        QVERIFY(QDir().mkpath(m_folder));
        QFile own(m_folder + "/clip.mp4");
        QVERIFY(own.open(QIODevice::WriteOnly));
        own.write("the user's own file");
        own.close();

        // Two downloads of the same name at once, both started before either ends.
        const QString url = m_server.url("/body/4000/source.bin");
        const QJsonObject first = call("VC_StartDownload", {{"url", url}, {"fileName", "clip.mp4"}});
        const QJsonObject second = call("VC_StartDownload", {{"url", url}, {"fileName", "clip.mp4"}});
        QCOMPARE(first.value("filepath").toString(), m_folder + "/clip (1).mp4");
        QCOMPARE(second.value("filepath").toString(), m_folder + "/clip (2).mp4");
        for (const QJsonObject& started : {first, second}) {
            const int id = started.value("downloadId").toInt();
            QTRY_COMPARE_WITH_TIMEOUT(download(id).value("status").toString(), QStringLiteral("finished"), Wait);
            QVERIFY(contents(started.value("filepath").toString()) == LoopbackHttpServer::pattern(4000));
        }
        QCOMPARE(contents(m_folder + "/clip.mp4"), QByteArray("the user's own file"));
        QCOMPARE(folderEntries(), (QStringList{"clip (1).mp4", "clip (2).mp4", "clip.mp4"}));
    }

    void downloadFailuresAreReported_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("errorPart");
        QTest::addColumn<VcResult::Code>("failureCode");
        QTest::newRow("not found") << m_server.url("/status/404/x.bin") << "HTTP 404 Not Found" << VcResult::TransferFailed;
        QTest::newRow("no such file on the server") << m_server.url("/files/missing.bin") << "HTTP 404 Not Found" << VcResult::TransferFailed;
        QTest::newRow("a folder of the server") << m_server.url("/files/") << "HTTP 404 Not Found" << VcResult::TransferFailed;
        QTest::newRow("server error") << m_server.url("/status/500/x.bin") << "HTTP 500" << VcResult::TransferFailed;
        QTest::newRow("body cut short") << m_server.url("/short/100000/x.bin") << "" << VcResult::TransferFailed;
        QTest::newRow("connection refused")
            << QString("http://127.0.0.1:%1/x.bin").arg(LoopbackHttpServer::refusedPort()) << "" << VcResult::TransferFailed;
        // Redirect answers that name no target are not followed either.
        QTest::newRow("redirect without a Location") << m_server.url("/status/302/x.bin") << "HTTP 302" << VcResult::RedirectRefused;
        QTest::newRow("multiple choices") << m_server.url("/status/300/x.bin") << "HTTP 300" << VcResult::RedirectRefused;
    }

    void downloadFailuresAreReported()
    {
        QFETCH(QString, url);
        QFETCH(QString, errorPart);
        QFETCH(VcResult::Code, failureCode);
        const QJsonObject ended = downloadToTheEnd({{"url", url}});
        QCOMPARE(ended.value("errorCode"), QJsonValue(0));
        QCOMPARE(ended.value("status").toString(), QStringLiteral("failed"));
        QCOMPARE(ended.value("failureCode"), QJsonValue(failureCode));
        QVERIFY2(!ended.value("error").toString().isEmpty(), "a failure says why");
        QVERIFY2(ended.value("error").toString().contains(errorPart), qPrintable(ended.value("error").toString()));
        QVERIFY(ended.value("progress").toInt() != 100);
        QCOMPARE(folderEntries(), QStringList()); // no partial file, no error page saved
    }

    void downloadsOfOtherSchemesAreRefused_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("url");
        const QString missing = QUrl::fromLocalFile(m_home.path() + "/sources/missing.bin").toString();
        const QString folder = QUrl::fromLocalFile(m_home.path()).toString();
        const QList<QPair<const char*, QString>> urls{
            {"file URL", "file:///etc/hostname"},
            {"file URL on localhost", "file://localhost/etc/hostname"},
            {"file URL on another host", "file://elsewhere/etc/hosts"},
            {"file URL in capitals", "FILE:///etc/hostname"},
            {"file URL with one slash", "file:/etc/hostname"},
            {"file URL of a missing file", missing},
            {"file URL of a folder", folder},
            {"ftp", "ftp://127.0.0.1/x.bin"},
            {"data", "data:text/plain;base64,aGVsbG8="},
            {"javascript", "javascript:alert(1)"},
        };
        for (const char* entry : {"VC_StartDownload", "VC_Download"}) {
            for (const auto& [name, url] : urls)
                QTest::newRow(qPrintable(QString("%1, %2").arg(entry, name))) << entry << url;
        }
    }

    void downloadsOfOtherSchemesAreRefused()
    {
        QFETCH(QString, entry);
        QFETCH(QString, url);
        const int before = nextJobId();
        const QJsonObject result = call(entry, {{"url", url}, {"fileName", "copy.bin"}});
        QCOMPARE(errorCodeOf(result), VcResult::BadUrl);
        QVERIFY2(result.value("errorMessage").toString().contains("only http and https URLs are downloaded"),
                 qPrintable(result.value("errorMessage").toString()));
        QCOMPARE(result.value("errorModule"), result.value("errorMessage"));
        QVERIFY(!result.contains("downloadId") && !result.contains("filepath"));
        // No job took an id, and not even the download folder was made.
        QCOMPARE(nextJobId(), before + 1);
        QVERIFY(!QFileInfo::exists(m_folder));
        QCOMPARE(QDir(m_home.path() + "/downloads").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }

    void redirectsAreFollowedOnlyOverHttp_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("needsTls");
        QTest::addColumn<QString>("errorPart"); // empty: the download ends with the bytes of /body/1000
        const QString body = m_server.url("/body/1000/x.bin");
        const QString tlsBody = m_tlsServer.url("/body/1000/x.bin");
        QTest::newRow("http to http, relative") << redirecting(m_server, "/body/1000/x.bin") << false << "";
        QTest::newRow("http to http, absolute") << redirecting(m_server, body) << false << "";
        QTest::newRow("as many redirects as allowed") << redirecting(m_server, body, MaxRedirects) << false << "";
        QTest::newRow("http to https") << redirecting(m_server, tlsBody) << true << "";
        QTest::newRow("https to https") << redirecting(m_tlsServer, "/body/1000/x.bin") << true << "";
        QTest::newRow("one redirect too many")
            << redirecting(m_server, body, MaxRedirects + 1) << false << "more than 10 redirects";
        QTest::newRow("https to http") << redirecting(m_tlsServer, body) << true
                                       << "redirect to " + body + " refused: a download from https never goes on over http";
        QTest::newRow("https to https to http")
            << redirecting(m_tlsServer, redirecting(m_tlsServer, body)) << true << "never goes on over http";
        const QString onlyHttp = " refused: only http and https URLs are downloaded";
        QTest::newRow("to a file URL") << redirecting(m_server, "file:///etc/hostname") << false
                                       << "redirect to file:///etc/hostname" + onlyHttp;
        QTest::newRow("to a file URL on localhost") << redirecting(m_server, "file://localhost/etc/hostname") << false
                                                    << "redirect to file://localhost/etc/hostname" + onlyHttp;
        QTest::newRow("to a file URL, after a redirect over http")
            << redirecting(m_server, redirecting(m_server, "file:///etc/hostname")) << false
            << "redirect to file:///etc/hostname" + onlyHttp;
        QTest::newRow("from https to a file URL") << redirecting(m_tlsServer, "file:///etc/hostname") << true
                                                  << "redirect to file:///etc/hostname" + onlyHttp;
        QTest::newRow("to ftp") << redirecting(m_server, "ftp://127.0.0.1/x.bin") << false
                                << "redirect to ftp://127.0.0.1/x.bin" + onlyHttp;
        QTest::newRow("to data") << redirecting(m_server, "data:text/plain,hello") << false
                                 << "redirect to data:text/plain,hello" + onlyHttp;
    }

    void redirectsAreFollowedOnlyOverHttp()
    {
        QFETCH(QString, url);
        QFETCH(bool, needsTls);
        QFETCH(QString, errorPart);
        if (needsTls && !QSslSocket::supportsSsl())
            QSKIP("no TLS library: the loopback https server cannot run");
        const QJsonObject ended = downloadToTheEnd({{"url", url}, {"fileName", "x.bin"}});
        QCOMPARE(ended.value("errorCode"), QJsonValue(0));
        if (errorPart.isEmpty()) {
            QCOMPARE(ended.value("error").toString(), QString());
            QCOMPARE(ended.value("status").toString(), QStringLiteral("finished"));
            QCOMPARE(ended.value("failureCode"), QJsonValue(0));
            QCOMPARE(ended.value("receivedBytes").toDouble(), 1000.0);
            QVERIFY(contents(m_folder + "/x.bin") == LoopbackHttpServer::pattern(1000));
            QCOMPARE(folderEntries(), QStringList{"x.bin"});
            return;
        }
        QCOMPARE(ended.value("status").toString(), QStringLiteral("failed"));
        QCOMPARE(ended.value("failureCode"), QJsonValue(VcResult::RedirectRefused));
        QVERIFY2(ended.value("error").toString().contains(errorPart), qPrintable(ended.value("error").toString()));
        QCOMPARE(ended.value("receivedBytes").toDouble(), 0.0);
        // Nothing of the redirect's body or of its target was saved, and the
        // target was never asked: every request that reached a server was a redirect.
        QCOMPARE(folderEntries(), QStringList());
        for (const auto& request : m_server.requests() + m_tlsServer.requests())
            QVERIFY2(request.path.startsWith("/redirect?"), request.path);
    }

    void badRequestsAreRefused_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QJsonObject>("args");
        QTest::addColumn<VcResult::Code>("errorCode");
        const QString upload = m_server.url("/upload");
        const QString file = sourceFile("upload-me.bin", 10);
        const QString missing = m_home.path() + "/sources/missing.bin";
        struct Row {
            const char* name;
            const char* entry;
            QJsonObject args;
            VcResult::Code errorCode;
        };
        const QList<Row> rows{
            {"download without url", "VC_StartDownload", {}, VcResult::BadArgument},
            {"download url not a text", "VC_StartDownload", {{"url", 42}}, VcResult::BadArgument},
            {"download empty url", "VC_StartDownload", {{"url", ""}}, VcResult::BadArgument},
            {"download relative", "VC_StartDownload", {{"url", "x.bin"}}, VcResult::BadUrl},
            {"download http without host", "VC_StartDownload", {{"url", "http:///x.bin"}}, VcResult::BadUrl},
            {"download https without host", "VC_Download", {{"url", "https:x.bin"}}, VcResult::BadUrl},
            {"download fileName not a text", "VC_StartDownload", {{"url", m_server.url("/body/10")}, {"fileName", 7}}, VcResult::BadArgument},
            {"upload without url", "VC_StartAsynUpload", {{"filepath", file}}, VcResult::BadArgument},
            {"upload to a file URL", "VC_StartAsynUpload", {{"url", "file:///tmp/x"}, {"filepath", file}}, VcResult::BadUrl},
            {"upload to ftp", "VC_UploadFile", {{"url", "ftp://127.0.0.1/"}, {"filepath", file}}, VcResult::BadUrl},
            {"upload without filepath", "VC_StartAsynUpload", {{"url", upload}}, VcResult::BadArgument},
            {"upload missing file", "VC_StartAsynUpload", {{"url", upload}, {"filepath", missing}}, VcResult::FileError},
            {"upload a folder", "VC_UploadFile", {{"url", upload}, {"filepath", m_home.path()}}, VcResult::FileError},
            {"upload with DELETE", "VC_StartAsynUpload", {{"url", upload}, {"filepath", file}, {"method", "DELETE"}}, VcResult::BadArgument},
            {"upload with two-line type", "VC_StartAsynUpload",
             {{"url", upload}, {"filepath", file}, {"contentType", "a\r\nX-Injected: 1"}}, VcResult::BadArgument},
            {"form upload to a file URL", "VC_StartFormAsynUpload", {{"url", "file:///tmp/x"}, {"filepath", file}}, VcResult::BadUrl},
            {"form upload fields not an object", "VC_StartFormAsynUpload",
             {{"url", upload}, {"filepath", file}, {"fields", QJsonArray{1}}}, VcResult::BadArgument},
            {"form upload field value an object", "VC_StartFormAsynUpload",
             {{"url", upload}, {"filepath", file}, {"fields", QJsonObject{{"a", QJsonObject()}}}}, VcResult::BadArgument},
            {"form upload field name not a text", "VC_StartFormAsynUpload",
             {{"url", upload}, {"filepath", file}, {"fieldName", QJsonArray{"a"}}}, VcResult::BadArgument},
        };
        for (const Row& row : rows)
            QTest::newRow(row.name) << row.entry << row.args << row.errorCode;
    }

    void badRequestsAreRefused()
    {
        QFETCH(QString, entry);
        QFETCH(QJsonObject, args);
        QFETCH(VcResult::Code, errorCode);
        const QJsonObject result = call(entry, args);
        QCOMPARE(errorCodeOf(result), errorCode);
        QVERIFY2(!result.value("errorModule").toString().isEmpty(), "a refusal says why");
        QVERIFY(!result.contains("downloadId") && !result.contains("uploadId"));
        QCOMPARE(folderEntries(), QStringList());
    }

    void unknownJobsAreRefused_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QJsonObject>("args");
        QTest::addColumn<VcResult::Code>("errorCode");
        const QList<QPair<QString, QString>> commands{
            {"VC_StopDownload", "downloadId"},        {"VC_GetDownloadStatus", "downloadId"},
            {"VC_GetDownloadProgress", "downloadId"}, {"VC_GetDownFilePath", "downloadId"},
            {"VC_StopAsynUpload", "uploadId"},        {"VC_GetUploadErrorInfo", "uploadId"},
            {"VC_StopFormAsynUpload", "uploadId"},    {"VC_GetFormUploadErrorInfo", "uploadId"},
        };
        for (const auto& [entry, key] : commands) {
            const QByteArray name = entry.toUtf8();
            QTest::newRow(name + ", id never given") << entry << QJsonObject{{key, 999999}} << VcResult::UnknownJob;
            QTest::newRow(name + ", id as text") << entry << QJsonObject{{key, "999999"}} << VcResult::UnknownJob;
            QTest::newRow(name + ", id not a number") << entry << QJsonObject{{key, "abc"}} << VcResult::UnknownJob;
            QTest::newRow(name + ", negative id") << entry << QJsonObject{{key, -4}} << VcResult::UnknownJob;
            QTest::newRow(name + ", fractional id") << entry << QJsonObject{{key, 1.5}} << VcResult::UnknownJob;
            QTest::newRow(name + ", id missing") << entry << QJsonObject{{"cmd", "video.x"}} << VcResult::BadArgument;
            QTest::newRow(name + ", the other family's key") << entry
                << QJsonObject{{key == "uploadId" ? "downloadId" : "uploadId", 1}} << VcResult::BadArgument;
        }
    }

    void unknownJobsAreRefused()
    {
        QFETCH(QString, entry);
        QFETCH(QJsonObject, args);
        QFETCH(VcResult::Code, errorCode);
        const QJsonObject result = call(entry, args);
        QCOMPARE(errorCodeOf(result), errorCode);
        QCOMPARE(result.value("status").toString(), QStringLiteral("unknown"));
        QVERIFY(!result.value("errorModule").toString().isEmpty());
    }

    void familiesSeeOnlyTheirOwnJobs()
    {
        const int downloadId = downloadToTheEnd({{"url", m_server.url("/body/10")}}).value("downloadId").toInt();
        const QString file = sourceFile("upload-me.bin", 10);
        const int uploadId = call("VC_StartAsynUpload", {{"url", m_server.url("/upload")}, {"filepath", file}})
                                 .value("uploadId")
                                 .toInt();
        const int formId = call("VC_StartFormAsynUpload", {{"url", m_server.url("/upload")}, {"filepath", file}})
                               .value("uploadId")
                               .toInt();
        QVERIFY(downloadId > 0 && uploadId > 0 && formId > 0);
        QCOMPARE(QSet<int>({downloadId, uploadId, formId}).size(), 3);
        QTRY_COMPARE_WITH_TIMEOUT(call("VC_GetUploadErrorInfo", {{"uploadId", uploadId}}).value("status").toString(),
                                  QStringLiteral("finished"), Wait);
        QTRY_COMPARE_WITH_TIMEOUT(call("VC_GetFormUploadErrorInfo", {{"uploadId", formId}}).value("status").toString(),
                                  QStringLiteral("finished"), Wait);

        QCOMPARE(errorCodeOf(call("VC_GetUploadErrorInfo", {{"uploadId", downloadId}})), VcResult::UnknownJob);
        QCOMPARE(errorCodeOf(call("VC_GetUploadErrorInfo", {{"uploadId", formId}})), VcResult::UnknownJob);
        QCOMPARE(errorCodeOf(call("VC_StopFormAsynUpload", {{"uploadId", uploadId}})), VcResult::UnknownJob);
        QCOMPARE(errorCodeOf(call("VC_GetDownloadStatus", {{"downloadId", uploadId}})), VcResult::UnknownJob);
        QCOMPARE(call("VC_GetDownloadStatus", {{"downloadId", downloadId}}).value("status").toString(),
                 QStringLiteral("finished"));
    }

    void callsFromAnotherThreadAreRefused()
    {
        // Jobs live on the GUI thread's event loop; another thread gets a refusal, not a job.
        QJsonObject started;
        QJsonObject polled;
        const QString url = m_server.url("/body/10");
        std::unique_ptr<QThread> thread(QThread::create([&] {
            started = call("VC_StartDownload", {{"url", url}});
            polled = call("VC_GetDownloadStatus", {{"downloadId", 1}});
        }));
        thread->start();
        QVERIFY(thread->wait(Wait));
        QCOMPARE(errorCodeOf(started), VcResult::NotAvailable);
        QCOMPARE(errorCodeOf(polled), VcResult::NotAvailable);
        QVERIFY(!started.value("errorModule").toString().isEmpty());
        QCOMPARE(folderEntries(), QStringList());
    }

    void runningTransfersAreBounded()
    {
        QList<int> ids;
        for (int i = 0; i < 16; ++i) {
            const QJsonObject started =
                call("VC_StartDownload", {{"url", m_server.url("/held/1000")}, {"fileName", "bounded.bin"}});
            QCOMPARE(started.value("errorCode"), QJsonValue(0));
            ids.append(started.value("downloadId").toInt());
        }
        const QString file = sourceFile("upload-me.bin", 10);
        const QString url = m_server.url("/body/10/source-10.bin");
        QCOMPARE(errorCodeOf(call("VC_StartDownload", {{"url", url}})), VcResult::TooManyJobs);
        QCOMPARE(errorCodeOf(call("VC_Download", {{"url", url}})), VcResult::TooManyJobs);
        QCOMPARE(call("VC_StartAsynUpload", {{"url", m_server.url("/upload")}, {"filepath", file}}).value("errorCode"),
                 QJsonValue(4));
        QCOMPARE(call("VC_StartFormAsynUpload", {{"url", m_server.url("/upload")}, {"filepath", file}})
                     .value("errorCode"),
                 QJsonValue(4));

        // One stopped makes room for one more, which runs while the others wait.
        QCOMPARE(call("VC_StopDownload", {{"downloadId", ids.takeFirst()}}).value("status").toString(),
                 QStringLiteral("stopped"));
        const QJsonObject admitted = call("VC_StartDownload", {{"url", m_spareServer.url("/body/10/source-10.bin")}});
        QCOMPARE(admitted.value("errorCode"), QJsonValue(0));
        QTRY_COMPARE_WITH_TIMEOUT(download(admitted.value("downloadId").toInt()).value("status").toString(),
                                  QStringLiteral("finished"), Wait);

        for (int id : ids)
            QCOMPARE(call("VC_StopDownload", {{"downloadId", id}}).value("status").toString(), QStringLiteral("stopped"));
        QCOMPARE(folderEntries(), QStringList{"source-10.bin"});
    }

    void endedTransfersAreForgottenPastTheCount()
    {
        const QString url = m_server.url("/body/10/source-10.bin");
        QList<int> ids;
        for (int i = 0; i < 70; ++i) {
            const QJsonObject ended = downloadToTheEnd({{"url", url}});
            QCOMPARE(ended.value("status").toString(), QStringLiteral("finished"));
            ids.append(ended.value("downloadId").toInt());
        }
        // The 64 most recently ended are kept; older ones are forgotten. Files stay.
        QCOMPARE(errorCodeOf(download(ids.at(5))), VcResult::UnknownJob);
        QCOMPARE(errorCodeOf(download(ids.first())), VcResult::UnknownJob);
        QCOMPARE(download(ids.at(6)).value("status").toString(), QStringLiteral("finished"));
        QCOMPARE(download(ids.last()).value("status").toString(), QStringLiteral("finished"));
        QCOMPARE(folderEntries().size(), 70);
    }

    void uploadArrivesByteExact_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QByteArray>("expectedMethod");
        QTest::addColumn<QByteArray>("expectedType");
        QTest::newRow("POST by default")
            << "VC_StartAsynUpload" << "" << "" << qint64(300007) << QByteArray("POST")
            << QByteArray("application/octet-stream");
        QTest::newRow("PUT with a type")
            << "VC_StartAsynUpload" << "put" << "video/mp4" << qint64(70000) << QByteArray("PUT") << QByteArray("video/mp4");
        QTest::newRow("single upload")
            << "VC_UploadFile" << "" << "" << qint64(5000) << QByteArray("POST") << QByteArray("application/octet-stream");
        QTest::newRow("empty file")
            << "VC_StartAsynUpload" << "" << "" << qint64(0) << QByteArray("POST") << QByteArray("application/octet-stream");
    }

    void uploadArrivesByteExact()
    {
        QFETCH(QString, entry);
        QFETCH(QString, method);
        QFETCH(QString, contentType);
        QFETCH(qint64, size);
        QFETCH(QByteArray, expectedMethod);
        QFETCH(QByteArray, expectedType);
        const QString file = sourceFile("upload.bin", size);
        QJsonObject args{{"cmd", "video.startAsynUpload"}, {"url", m_server.url("/upload")}, {"filepath", file}};
        if (!method.isEmpty())
            args.insert("method", method);
        if (!contentType.isEmpty())
            args.insert("contentType", contentType);

        const QJsonObject started = call(entry, args);
        QCOMPARE(started.value("errorCode"), QJsonValue(0));
        QCOMPARE(started.value("status").toString(), QStringLiteral("uploading"));
        const int id = started.value("uploadId").toInt();
        QVERIFY(id > 0);
        QTRY_COMPARE_WITH_TIMEOUT(call("VC_GetUploadErrorInfo", {{"uploadId", id}}).value("status").toString(),
                                  QStringLiteral("finished"), Wait);

        const QJsonObject info = call("VC_GetUploadErrorInfo", {{"uploadId", id}});
        QCOMPARE(info.value("errorCode"), QJsonValue(0));
        QCOMPARE(info.value("error").toString(), QString());
        QCOMPARE(info.value("httpStatus"), QJsonValue(200));
        QCOMPARE(info.value("response").toString(), QString("stored %1 bytes").arg(size));
        QCOMPARE(info.value("progress"), QJsonValue(100));
        QCOMPARE(info.value("sentBytes").toDouble(), double(size));
        QCOMPARE(info.value("filepath").toString(), file);

        QCOMPARE(m_server.requests().size(), 1);
        const LoopbackHttpServer::Request received = m_server.requests().first();
        QCOMPARE(received.method, expectedMethod);
        QCOMPARE(received.path, QByteArray("/upload"));
        QCOMPARE(received.headers.value("content-type"), expectedType);
        QCOMPARE(received.body.size(), int(size));
        QVERIFY(received.body == LoopbackHttpServer::pattern(size));
    }

    void formUploadCarriesFieldsThenTheFile()
    {
        const qint64 size = 123457;
        const QString file = sourceFile("fw image.bin", size);
        const QJsonObject started = call(
            "VC_StartFormAsynUpload",
            {{"url", m_server.url("/upload")},
             {"filepath", file},
             {"fieldName", "firmware"},
             {"fields", QJsonObject{{"channel", 1}, {"note", "say \"hi\"\r\nthere"}, {"odd\"name", true}}}});
        QCOMPARE(started.value("errorCode"), QJsonValue(0));
        const int id = started.value("uploadId").toInt();
        QTRY_COMPARE_WITH_TIMEOUT(call("VC_GetFormUploadErrorInfo", {{"uploadId", id}}).value("status").toString(),
                                  QStringLiteral("finished"), Wait);
        QCOMPARE(call("VC_GetFormUploadErrorInfo", {{"uploadId", id}}).value("httpStatus"), QJsonValue(200));

        QCOMPARE(m_server.requests().size(), 1);
        const LoopbackHttpServer::Request received = m_server.requests().first();
        QCOMPARE(received.method, QByteArray("POST"));
        const QByteArray type = received.headers.value("content-type");
        QVERIFY2(type.startsWith("multipart/form-data; boundary="), type);
        QByteArray boundary = type.mid(type.indexOf('=') + 1);
        if (boundary.startsWith('"'))
            boundary = boundary.mid(1, boundary.size() - 2);

        const auto parts = multipartParts(received.body, boundary);
        QCOMPARE(parts.size(), 4);
        QVERIFY2(parts[0].first.contains("Content-Disposition: form-data; name=\"channel\""), parts[0].first);
        QCOMPARE(parts[0].second, QByteArray("1"));
        QVERIFY2(parts[1].first.contains("Content-Disposition: form-data; name=\"note\""), parts[1].first);
        QCOMPARE(parts[1].second, QByteArray("say \"hi\"\r\nthere"));
        QVERIFY2(parts[2].first.contains("Content-Disposition: form-data; name=\"odd%22name\""), parts[2].first);
        QCOMPARE(parts[2].second, QByteArray("true"));
        QVERIFY2(parts[3].first.contains("Content-Disposition: form-data; name=\"firmware\"; filename=\"fw image.bin\""),
                 parts[3].first);
        QVERIFY2(parts[3].first.contains("Content-Type: application/octet-stream"), parts[3].first);
        QCOMPARE(parts[3].second.size(), int(size));
        QVERIFY(parts[3].second == LoopbackHttpServer::pattern(size));
    }

    void uploadFailuresAreReported_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("poll");
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QString>("errorPart");
        QTest::addColumn<VcResult::Code>("failureCode");
        const QString refused = QString("http://127.0.0.1:%1/upload").arg(LoopbackHttpServer::refusedPort());
        // Uploads follow no redirect, not even to the same server.
        const QString redirect = redirecting(m_server, "/upload");
        QTest::newRow("server error")
            << "VC_StartAsynUpload" << "VC_GetUploadErrorInfo" << m_server.url("/status/500") << 500
            << "HTTP 500 Internal Server Error" << VcResult::TransferFailed;
        QTest::newRow("not found")
            << "VC_UploadFile" << "VC_GetUploadErrorInfo" << m_server.url("/status/404") << 404 << "HTTP 404" << VcResult::TransferFailed;
        QTest::newRow("connection refused")
            << "VC_StartAsynUpload" << "VC_GetUploadErrorInfo" << refused << 0 << "" << VcResult::TransferFailed;
        QTest::newRow("redirect")
            << "VC_StartAsynUpload" << "VC_GetUploadErrorInfo" << redirect << 302
            << "HTTP 302 Found: redirect to /upload not followed" << VcResult::RedirectRefused;
        QTest::newRow("form, server error")
            << "VC_StartFormAsynUpload" << "VC_GetFormUploadErrorInfo" << m_server.url("/status/500") << 500
            << "HTTP 500" << VcResult::TransferFailed;
        QTest::newRow("form, connection refused")
            << "VC_StartFormAsynUpload" << "VC_GetFormUploadErrorInfo" << refused << 0 << "" << VcResult::TransferFailed;
        QTest::newRow("form, redirect")
            << "VC_StartFormAsynUpload" << "VC_GetFormUploadErrorInfo" << redirect << 302 << "not followed" << VcResult::RedirectRefused;
    }

    void uploadFailuresAreReported()
    {
        QFETCH(QString, start);
        QFETCH(QString, poll);
        QFETCH(QString, url);
        QFETCH(int, httpStatus);
        QFETCH(QString, errorPart);
        QFETCH(VcResult::Code, failureCode);
        const QJsonObject started = call(start, {{"url", url}, {"filepath", sourceFile("upload.bin", 20000)}});
        QCOMPARE(started.value("errorCode"), QJsonValue(0));
        const int id = started.value("uploadId").toInt();
        QTRY_COMPARE_WITH_TIMEOUT(call(poll, {{"uploadId", id}}).value("status").toString(), QStringLiteral("failed"),
                                  Wait);
        const QJsonObject info = call(poll, {{"uploadId", id}});
        QCOMPARE(info.value("errorCode"), QJsonValue(0));
        QCOMPARE(info.value("httpStatus"), QJsonValue(httpStatus));
        QCOMPARE(info.value("failureCode"), QJsonValue(failureCode));
        QVERIFY2(!info.value("error").toString().isEmpty(), "a failure says why");
        QVERIFY2(info.value("error").toString().contains(errorPart), qPrintable(info.value("error").toString()));
        // The one request the page asked for, and no other.
        QCOMPARE(m_server.requests().size(), httpStatus == 0 ? 0 : 1);
    }

    void stoppingAnUploadEndsIt_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("stop");
        QTest::addColumn<QString>("poll");
        QTest::newRow("upload") << "VC_StartAsynUpload" << "VC_StopAsynUpload" << "VC_GetUploadErrorInfo";
        QTest::newRow("form upload") << "VC_StartFormAsynUpload" << "VC_StopFormAsynUpload"
                                     << "VC_GetFormUploadErrorInfo";
    }

    void stoppingAnUploadEndsIt()
    {
        QFETCH(QString, start);
        QFETCH(QString, stop);
        QFETCH(QString, poll);
        const QJsonObject started =
            call(start, {{"url", m_server.url("/held-answer")}, {"filepath", sourceFile("upload.bin", 20000)}});
        const int id = started.value("uploadId").toInt();
        QVERIFY(id > 0);
        // The whole file has arrived; the server holds its answer.
        QTRY_COMPARE_WITH_TIMEOUT(m_server.heldCount(), 1, Wait);
        QCOMPARE(call(poll, {{"uploadId", id}}).value("status").toString(), QStringLiteral("uploading"));

        const QJsonObject stopped = call(stop, {{"uploadId", id}});
        QCOMPARE(stopped.value("errorCode"), QJsonValue(0));
        QCOMPARE(stopped.value("status").toString(), QStringLiteral("stopped"));
        m_server.release();
        QCOMPARE(call(poll, {{"uploadId", id}}).value("status").toString(), QStringLiteral("stopped"));
        QCOMPARE(call(poll, {{"uploadId", id}}).value("error").toString(), QString());
    }
};

int main(int argc, char** argv)
{
    // Loopback only: no proxy from the environment.
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
        qunsetenv(name);
    QApplication app(argc, argv);
    TestTransferJobs t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_transferjobs.moc"
