// What a hostile or broken page can do to the service through page
// rendering, outside the delivery pipelines: the built service as a process
// of its own (offscreen: every player is rendered in the page), the project's
// RTSP test camera decoded for real, pages on real WebSocket and HTTP
// connections. Each row of the table is something such a page sends; after
// it, another page's ordinary command is answered within 200 ms (measured
// from its sending to its reply's arrival, while the service still works on
// what the row sent), and the service's threads, descriptors, sockets and
// memory (/proc/<pid>) are back where they were before the rows. The
// service's log (its stderr, with the server's category on) carries no line
// a page made.

#include "CameraProcess.h"
#include "RawHttp.h"
#include "ServiceInstallation.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTest>
#include <QUrl>
#include <QUuid>
#include <QWebSocket>

#include <functional>
#include <memory>

#include <unistd.h>

namespace {

// The bound of another page's reply while one page misbehaves.
#ifdef PORTHOLE_SANITIZED
// A sanitizer build is several times slower and keeps freed memory in
// quarantine: the reply bound is its own, and memory is not compared.
constexpr qint64 kFairReplyMs = 800;
constexpr bool kMemoryBounds = false;
constexpr int kSettleMs = 90000;
#else
constexpr qint64 kFairReplyMs = 200;
constexpr bool kMemoryBounds = true;
constexpr int kSettleMs = 20000;
#endif
// The page element of the tests, as tst_pageview's: one sub-window's
// surface is 954 × 534 at 3, 3; the camera's 4:3 picture fills 712 × 534 of
// it, from 121 across.
constexpr int kPageWidth = 960;
constexpr int kPageHeight = 540;

QString compact(const QJsonObject& o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// A page on its own WebSocket: requests are matched to replies by
// "sequence", notifications are kept, and each text's arrival time is
// noted as it arrives (not when the test looks).
class Page : public QObject
{
public:
    explicit Page(const QByteArray& origin = QByteArray())
        : m_socket(QString::fromLatin1(origin))
    {
        m_clock.start();
        connect(&m_socket, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
            const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
            if (o.contains(QStringLiteral("cmd"))) {
                m_notifications.append(o);
                return;
            }
            const QString sequence = o.value(QStringLiteral("sequence")).toVariant().toString();
            ++m_nReplies;
            if (m_bCountOnly) {
                ++m_codes[o.value(QStringLiteral("errorCode")).toInt(-1)];
                m_answered.insert(sequence);
                return;
            }
            m_replies.insert(sequence, {o, m_clock.elapsed()});
        });
        connect(&m_socket, &QWebSocket::bytesWritten, this, [this](qint64 n) { m_nWritten += n; });
    }

    bool open(quint16 port)
    {
        m_socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
        if (!QTest::qWaitFor([this] { return m_socket.state() == QAbstractSocket::ConnectedState; }, 5000))
            return false;
        // The connect reply names the page's uuid and carries no sequence.
        send(QStringLiteral("system.webconnect"));
        const QJsonObject reply = replyTo(QString());
        m_uuid = reply.value(QStringLiteral("uuid")).toString();
        return !m_uuid.isEmpty();
    }
    void close()
    {
        m_socket.close();
        (void)QTest::qWaitFor([this] { return m_socket.state() == QAbstractSocket::UnconnectedState; }, 5000);
    }
    QString uuid() const { return m_uuid; }
    QWebSocket& socket() { return m_socket; }

    // Sends the command with the page's uuid and a fresh sequence; answers the sequence.
    QString send(const QString& cmd, QJsonObject args = {})
    {
        const QString sequence = QString::number(++m_nSequence);
        args.insert(QStringLiteral("cmd"), cmd);
        args.insert(QStringLiteral("sequence"), sequence);
        if (!args.contains(QStringLiteral("uuid")))
            args.insert(QStringLiteral("uuid"), m_uuid);
        const QString text = compact(args);
        m_nSent += text.toUtf8().size();
        m_socket.sendTextMessage(text);
        m_sentAt.insert(sequence, m_clock.elapsed());
        return sequence;
    }
    QJsonObject replyTo(const QString& sequence, int timeoutMs = 20000)
    {
        (void)QTest::qWaitFor([&] { return m_replies.contains(sequence); }, timeoutMs);
        return m_replies.value(sequence).object;
    }
    // From the sending of the request to the arrival of its reply; -1 when none came in time.
    qint64 replyTimeMs(const QString& sequence, int timeoutMs = 20000)
    {
        if (!QTest::qWaitFor([&] { return m_replies.contains(sequence); }, timeoutMs))
            return -1;
        return m_replies.value(sequence).at - m_sentAt.value(sequence);
    }
    QJsonObject call(const QString& cmd, const QJsonObject& args = {}, int timeoutMs = 20000)
    {
        return replyTo(send(cmd, args), timeoutMs);
    }
    // Waits until everything sent has left for the service.
    bool flushed(int timeoutMs = 20000)
    {
        return QTest::qWaitFor([this] { m_socket.flush(); return m_nWritten >= m_nSent; }, timeoutMs);
    }

    // The newest notification that satisfies the predicate, once one has come.
    QJsonObject waitFor(const std::function<bool(const QJsonObject&)>& match, int timeoutMs = 20000)
    {
        QJsonObject found;
        (void)QTest::qWaitFor(
            [&] {
                for (int i = m_notifications.size() - 1; i >= 0; --i)
                    if (match(m_notifications.at(i))) {
                        found = m_notifications.at(i);
                        return true;
                    }
                return false;
            },
            timeoutMs);
        return found;
    }
    void forgetNotifications() { m_notifications.clear(); }

    // Floods keep only counts: answered sequences and error codes.
    void countOnly(bool bOn)
    {
        m_bCountOnly = bOn;
        m_nReplies = 0;
        m_answered.clear();
        m_codes.clear();
    }
    int answered() const { return m_answered.size(); }
    QMap<int, int> codes() const { return m_codes; }
    int replies() const { return m_nReplies; }

private:
    struct Reply {
        QJsonObject object;
        qint64 at = 0;
    };
    QWebSocket m_socket;
    QElapsedTimer m_clock;
    QString m_uuid;
    int m_nSequence = 0;
    qint64 m_nSent = 0;
    qint64 m_nWritten = 0;
    QHash<QString, Reply> m_replies;
    QHash<QString, qint64> m_sentAt;
    QList<QJsonObject> m_notifications;
    bool m_bCountOnly = false;
    QSet<QString> m_answered;
    QMap<int, int> m_codes;
    int m_nReplies = 0;
};

// A page of the HTTP transport: one POST per command, replies in the body.
QJsonObject httpCall(quint16 port, const QJsonObject& request, const QByteArray& origin = QByteArray())
{
    const QByteArray body = compact(request).toUtf8();
    RawHttp http(port);
    QByteArray head = "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    if (!origin.isEmpty())
        head += "Origin: " + origin + "\r\n";
    http.write(head + "Content-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n"
               + body);
    const RawHttp::Response response = http.finish(30000);
    return QJsonDocument::fromJson(response.body).object();
}

// The service's use of the machine, from /proc.
struct Usage {
    int threads = 0;
    int descriptors = 0;
    int sockets = 0;
    qint64 residentKb = 0;
    qint64 peakKb = 0;
};

Usage usageOf(qint64 pid)
{
    Usage usage;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            const QList<QByteArray> parts = line.simplified().split(' ');
            if (parts.size() < 2)
                continue;
            if (parts.at(0) == "Threads:")
                usage.threads = parts.at(1).toInt();
            else if (parts.at(0) == "VmRSS:")
                usage.residentKb = parts.at(1).toLongLong();
            else if (parts.at(0) == "VmHWM:")
                usage.peakKb = parts.at(1).toLongLong();
        }
    }
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files | QDir::AllEntries)) {
        ++usage.descriptors;
        char target[128] = {};
        const QByteArray path = QFile::encodeName(fds.filePath(fd));
        if (readlink(path.constData(), target, sizeof target - 1) > 0 && qstrncmp(target, "socket:", 7) == 0)
            ++usage.sockets;
    }
    return usage;
}

QString describe(const Usage& u)
{
    return QStringLiteral("%1 threads, %2 descriptors (%3 sockets), %4 MiB resident, peak %5 MiB")
        .arg(u.threads)
        .arg(u.descriptors)
        .arg(u.sockets)
        .arg(u.residentKb / 1024)
        .arg(u.peakKb / 1024);
}

// The peak resident size counts from now (Linux: 5 into clear_refs).
void resetPeak(qint64 pid)
{
    QFile refs(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

QImage overlayOf(const QJsonObject& view, int wndIndex = 0)
{
    const QString url = view.value("windows").toArray().at(wndIndex).toObject().value("overlay").toString();
    const QString prefix = QStringLiteral("data:image/png;base64,");
    if (!url.startsWith(prefix))
        return QImage();
    return QImage::fromData(QByteArray::fromBase64(url.mid(prefix.size()).toLatin1()), "PNG")
        .convertToFormat(QImage::Format_ARGB32);
}

// Pixels of the overlay of that colour (nearly opaque) within the rectangle.
int drawnIn(const QImage& image, const QRect& area, const QColor& colour)
{
    int count = 0;
    for (int y = qMax(0, area.top()); y <= qMin(image.height() - 1, area.bottom()); ++y)
        for (int x = qMax(0, area.left()); x <= qMin(image.width() - 1, area.right()); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() >= 200 && qAbs(c.red() - colour.red()) < 40 && qAbs(c.green() - colour.green()) < 40
                && qAbs(c.blue() - colour.blue()) < 40)
                ++count;
        }
    return count;
}

// What a WebSocket handshake on `path` (sent as these exact bytes) is answered.
int handshakeStatus(quint16 port, const QByteArray& path, const QByteArray& origin = QByteArray())
{
    RawHttp http(port);
    QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
        + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
          "Sec-WebSocket-Version: 13\r\n";
    if (!origin.isEmpty())
        request += "Origin: " + origin + "\r\n";
    http.write(request + "\r\n");
    const QByteArray answer = http.readSome(10000);
    const QList<QByteArray> status = answer.left(answer.indexOf('\r')).split(' ');
    return status.size() > 1 ? status.at(1).toInt() : 0;
}

} // namespace

class TestHostilePages : public QObject
{
    Q_OBJECT

private:
    CameraProcess m_camera;
    std::unique_ptr<ServiceInstallation> m_installation;
    std::unique_ptr<QProcess> m_service;
    quint16 m_port = 0;
    QByteArray m_log;
    // The page that measures: an ordinary page with a player of its own.
    std::unique_ptr<Page> m_probe;
    Usage m_baseline;

    qint64 pid() const { return m_service->processId(); }

    // A page with a page-rendered player at the test's size.
    std::unique_ptr<Page> pageWithPlayer(const QJsonObject& extra = {})
    {
        auto page = std::make_unique<Page>();
        if (!page->open(m_port))
            return nullptr;
        QJsonObject create{{"render", "page"}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            create.insert(it.key(), it.value());
        if (page->call("window.createWnd", create).value("errorCode").toInt(-1) != 0
            || page->call("video.setPageSize", {{"width", kPageWidth}, {"height", kPageHeight}})
                    .value("errorCode").toInt(-1) != 0)
            return nullptr;
        return page;
    }

    // Plays the camera's mount in sub-window 0 and, as the page would once
    // its delivery shows the first picture, reports it shown; then waits
    // until the page view says the picture is there (the overlay of a
    // shape can be made).
    bool play(Page& page, const QString& mount)
    {
        if (page.call("video.startPlay", {{"wndIndex", 0}, {"url", m_camera.url(mount)}}).value("errorCode").toInt(-1) != 0)
            return false;
        const QJsonObject offer = page.waitFor([](const QJsonObject& n) {
            return n.value("cmd") == "video.onDelivery" && (n.value("type") == "offer" || n.value("type") == "media");
        });
        if (offer.isEmpty())
            return false;
        page.call("video.deliveryReport", {{"wndIndex", 0}, {"session", offer.value("session")}, {"state", "shown"}});
        return true;
    }

    // A rectangle of that colour over the picture; waits for its overlay.
    QJsonObject shapeShown(Page& page, const QString& colour)
    {
        page.forgetNotifications();
        page.call("video.setRectInfo",
                  {{"wndIndex", 0},
                   {"rects", QJsonArray{QJsonObject{
                                 {"x", 0.2}, {"y", 0.2}, {"width", 0.6}, {"height", 0.6}, {"color", colour}, {"lineWidth", 4}}}}});
        return page.waitFor([](const QJsonObject& n) {
            return n.value("cmd") == "video.onPageView" && !overlayOf(n).isNull();
        });
    }

    // Another page's ordinary command, timed from its sending to its reply.
    qint64 probeMs()
    {
        return m_probe->replyTimeMs(m_probe->send("video.getPlayInfo", {{"wndIndex", 0}}), 20000);
    }

    // The service is back where it was before the rows: waits (a stream's
    // threads end through the reaper, idle pool threads leave after a second).
    void expectSettled()
    {
        Usage now;
        const bool bSettled = QTest::qWaitFor(
            [&] {
                now = usageOf(pid());
                return now.threads <= m_baseline.threads + 1 && now.descriptors <= m_baseline.descriptors + 1
                    && now.sockets <= m_baseline.sockets + 1;
            },
            kSettleMs);
        QVERIFY2(bSettled, qPrintable(QStringLiteral("before: %1; now: %2").arg(describe(m_baseline), describe(now))));
        if (kMemoryBounds)
            QVERIFY2(now.residentKb <= m_baseline.residentKb + 100 * 1024,
                     qPrintable(QStringLiteral("before: %1; now: %2").arg(describe(m_baseline), describe(now))));
    }

    QList<QByteArray> logLines() const { return m_log.split('\n'); }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_camera.start(QStringLiteral(TESTCAMERA_EXECUTABLE),
                                {"--size", "320x240", "--no-clock", "--numbered", "--stream", "red=h264,FF0000,none",
                                 "--stream", "other=h264,00FF00,none", "--stream", "spare=h264,0000FF,none"}),
                 qPrintable(m_camera.error()));
        const int port = ServiceInstallation::freePorts(4);
        QVERIFY(port > 0);
        m_installation = std::make_unique<ServiceInstallation>(
            QStringLiteral(PORTHOLE_EXECUTABLE),
            ServiceInstallation::config(port, port + 4, ServiceInstallation::uniqueLock()));
        m_service = m_installation->start(QProcess::SeparateChannels, {},
                                          {"QT_LOGGING_RULES=porthole.server.*=true"});
        connect(m_service.get(), &QProcess::readyReadStandardError, this,
                [this] { m_log += m_service->readAllStandardError(); });
        connect(m_service.get(), &QProcess::readyReadStandardOutput, this, [this] { m_service->readAllStandardOutput(); });
        QVERIFY(QTest::qWaitFor([port] { return ServiceInstallation::answersOn(port); }, 20000));
        m_port = quint16(port);

        m_probe = pageWithPlayer();
        QVERIFY(m_probe);
        QVERIFY(play(*m_probe, "red"));
        QVERIFY(!shapeShown(*m_probe, "00FFFF").isEmpty());
        takeBaseline();
    }

    void cleanupTestCase()
    {
        if (m_probe)
            m_probe->close();
        if (m_service)
            ServiceInstallation::stop(m_service.get());
        m_camera.stop();
    }

private:
    // Warms the service up with one of everything the rows do, then notes
    // what it uses: the rows must leave it there.
    void takeBaseline()
    {
        {
            auto page = pageWithPlayer();
            QVERIFY(page);
            QVERIFY(play(*page, "other"));
            QVERIFY(!shapeShown(*page, "FF00FF").isEmpty());
            page->countOnly(true);
            for (int i = 0; i < 2000; ++i)
                page->send("video.pageInput", {{"type", "move"}, {"x", i % 900}, {"y", 100}});
            QVERIFY(QTest::qWaitFor([&] { return page->answered() == 2000; }, 60000));
            page->countOnly(false);
            QCOMPARE(page->call("video.setPageSize", {{"width", 4000}, {"height", 3000}}).value("errorCode").toInt(-1), 0);
            QVERIFY(!page->waitFor([](const QJsonObject& n) {
                             return n.value("cmd") == "video.onPageView" && n.value("width") == 4000 && !overlayOf(n).isNull();
                         }).isEmpty());
            page->close();
        }
        QCOMPARE(handshakeStatus(m_port, "/media/nothing"), 400);
        httpCall(m_port, {{"cmd", "system.webconnect"}});
        // Pools that keep an idle thread for a while have let it go.
        QTest::qWait(0);
        QVERIFY(QTest::qWaitFor([this] {
            const Usage before = usageOf(pid());
            QTest::qWait(1500);
            const Usage after = usageOf(pid());
            return after.threads == before.threads && after.descriptors == before.descriptors;
        }, 30000));
        m_baseline = usageOf(pid());
        qInfo().noquote() << "baseline:" << describe(m_baseline);
    }

private slots:
    // ---- refused media paths -----------------------------------------------------------------

    void mediaPathsAreRefusedAndLoggedSafely_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("logged"); // what the log line shows of it ("" for nothing particular)
        const QByteArray uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
        const QByteArray token(32, 'a');
        QTest::newRow("line break") << "/media/" + uuid + "%0Aporthole.server:%20forged%20line/" + token
                                    << QByteArray("\\x0aporthole.server: forged line");
        QTest::newRow("carriage return") << "/media/" + uuid + "%0D%0Aporthole.server:%20forged%20too/" + token
                                         << QByteArray("\\x0d\\x0aporthole.server: forged too");
        QTest::newRow("NUL") << "/media/" + uuid + "%00after%20the%20NUL/" + token << QByteArray("\\x00after the NUL");
        QTest::newRow("escape sequence") << "/media/%1B%5B2J" + uuid + "/" + token << QByteArray("\\x1b[2J");
        QTest::newRow("backslash") << "/media/" + uuid + "%5Cx0a/" + token << QByteArray("\\\\x0a");
        QTest::newRow("overlong") << "/media/" + QByteArray(20000, 'b') + "/" + token << QByteArray();
        QTest::newRow("no token") << "/media/" + uuid << QByteArray();
        QTest::newRow("token too short") << "/media/" + uuid + "/abc" << QByteArray();
    }

    void mediaPathsAreRefusedAndLoggedSafely()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, logged);
        const int before = m_log.size();
        QCOMPARE(handshakeStatus(m_port, path), 400);
        const qint64 ms = probeMs();
        QVERIFY2(ms >= 0 && ms < kFairReplyMs, qPrintable(QString::number(ms)));
        // The refusal is in the log on one line of its own, made safe: no
        // line of the page's making, nothing cut short, no terminal control.
        QVERIFY(QTest::qWaitFor([&] { return m_log.indexOf("media path", before) >= 0; }, 5000));
        const QByteArray added = m_log.mid(before);
        for (const QByteArray& line : added.split('\n')) {
            QVERIFY2(!line.startsWith("porthole.server: forged") && !line.startsWith("after the NUL"),
                     line.left(300).constData());
            if (!line.contains("media path"))
                continue;
            QVERIFY2(line.startsWith("porthole.server: "), line.left(300).constData());
            QVERIFY2(!line.contains('\0') && !line.contains('\r') && !line.contains('\x1b'), line.left(300).constData());
            QVERIFY2(line.size() < 600, qPrintable(QString::number(line.size())));
            if (!logged.isEmpty())
                QVERIFY2(line.contains(logged), line.left(600).constData());
        }
        expectSettled();
    }

    // ---- media sockets of the wrong page, a gone page, an HTTP page ---------------------------

    void mediaSocketsOfOtherPages()
    {
        // A page that delivers over MSE announces a token for its page uuid.
        auto owner = pageWithPlayer({{"delivery", "mse"}});
        QVERIFY(owner);
        QVERIFY(play(*owner, "other"));
        const QJsonObject media = owner->waitFor(
            [](const QJsonObject& n) { return n.value("cmd") == "video.onDelivery" && n.value("type") == "media"; });
        QVERIFY(!media.isEmpty());
        const QString token = media.value("token").toString();

        const auto socketGetsData = [this](const QString& page, const QString& tokenText, const QString& origin) {
            QWebSocket ws(origin);
            bool bData = false;
            connect(&ws, &QWebSocket::binaryMessageReceived, this, [&bData] { bData = true; });
            ws.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/media/%2/%3").arg(m_port).arg(page, tokenText)));
            (void)QTest::qWaitFor([&] { return bData || ws.state() == QAbstractSocket::UnconnectedState; }, 10000);
            const bool bResult = bData;
            ws.abort();
            return bResult;
        };
        // Another page's uuid with the token, or the token under another uuid.
        auto stranger = std::make_unique<Page>();
        QVERIFY(stranger->open(m_port));
        QVERIFY(!socketGetsData(stranger->uuid(), token, QString()));
        QVERIFY(!socketGetsData(owner->uuid(), QString(32, QLatin1Char('0')), QString()));
        // Another site naming the page and its token.
        QVERIFY(!socketGetsData(owner->uuid(), token, QStringLiteral("http://192.168.1.77")));
        QVERIFY(probeMs() < kFairReplyMs);
        // The owner's own socket gets its stream.
        QVERIFY(socketGetsData(owner->uuid(), token, QString()));
        // Once the page is gone, its uuid and token take nothing.
        const QString ownerUuid = owner->uuid();
        owner->close();
        owner.reset();
        QVERIFY(!socketGetsData(ownerUuid, token, QString()));
        stranger->close();
        QVERIFY(probeMs() < kFairReplyMs);
        expectSettled();
    }

    void mediaSocketOfAnHttpPage_data()
    {
        QTest::addColumn<QByteArray>("pageOrigin");
        QTest::addColumn<QString>("socketOrigin");
        QTest::addColumn<bool>("admitted");
        QTest::newRow("no origin") << QByteArray() << QString() << true;
        QTest::newRow("same origin") << QByteArray("http://localhost:8080") << "http://localhost:8080" << true;
        QTest::newRow("other origin") << QByteArray("http://localhost:8080") << "http://127.0.0.1:9000" << false;
    }

    void mediaSocketOfAnHttpPage()
    {
        QFETCH(QByteArray, pageOrigin);
        QFETCH(QString, socketOrigin);
        QFETCH(bool, admitted);
        // A page on the HTTP transport: no connection of its own between its requests.
        const QString uuid = httpCall(m_port, {{"cmd", "system.webconnect"}}, pageOrigin).value("uuid").toString();
        QVERIFY(!uuid.isEmpty());
        int sequence = 0;
        const auto call = [&](const QString& cmd, QJsonObject args) {
            args.insert("cmd", cmd);
            args.insert("uuid", uuid);
            args.insert("sequence", QString::number(++sequence));
            return httpCall(m_port, args, pageOrigin);
        };
        QCOMPARE(call("window.createWnd", {{"render", "page"}, {"delivery", "mse"}}).value("errorCode").toInt(-1), 0);
        QCOMPARE(call("video.setPageSize", {{"width", 640}, {"height", 360}}).value("errorCode").toInt(-1), 0);
        QCOMPARE(call("video.startPlay", {{"wndIndex", 0}, {"url", m_camera.url("spare")}}).value("errorCode").toInt(-1), 0);
        // It polls for its notifications until the media announcement comes.
        QString token;
        QElapsedTimer polling;
        polling.start();
        while (token.isEmpty() && polling.elapsed() < 30000) {
            RawHttp http(m_port);
            const QByteArray body = compact({{"cmd", "system.get"}, {"uuid", uuid}}).toUtf8();
            QByteArray head = "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_port) + "\r\n";
            if (!pageOrigin.isEmpty())
                head += "Origin: " + pageOrigin + "\r\n";
            http.write(head + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
            const QJsonObject n = QJsonDocument::fromJson(http.finish(30000).body).object();
            if (n.value("cmd") == "video.onDelivery" && n.value("type") == "media")
                token = n.value("token").toString();
        }
        QVERIFY(!token.isEmpty());
        // Now, between two polls, it opens its media socket.
        QWebSocket ws(socketOrigin);
        bool bData = false;
        connect(&ws, &QWebSocket::binaryMessageReceived, this, [&bData] { bData = true; });
        ws.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/media/%2/%3").arg(m_port).arg(uuid, token)));
        (void)QTest::qWaitFor([&] { return bData || ws.state() == QAbstractSocket::UnconnectedState; }, 15000);
        QCOMPARE(bData, admitted);
        ws.abort();
        QVERIFY(probeMs() < kFairReplyMs);
        // The page says goodbye: its player goes.
        QCOMPARE(httpCall(m_port, {{"cmd", "system.disconnect"}, {"uuid", uuid}}, pageOrigin).isEmpty(), true);
        expectSettled();
    }

    // ---- page sizes -------------------------------------------------------------------------------

    void pageSizes_data()
    {
        QTest::addColumn<QJsonValue>("width");
        QTest::addColumn<QJsonValue>("height");
        QTest::addColumn<int>("code");
        QTest::newRow("zero") << QJsonValue(0) << QJsonValue(540) << 1;
        QTest::newRow("negative") << QJsonValue(960) << QJsonValue(-540) << 1;
        QTest::newRow("beyond the largest") << QJsonValue(16385) << QJsonValue(540) << 1;
        QTest::newRow("text") << QJsonValue("960") << QJsonValue("540") << 1;
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << QJsonValue(540) << 1;
        QTest::newRow("array") << QJsonValue(QJsonArray{960}) << QJsonValue(540) << 1;
        QTest::newRow("object") << QJsonValue(QJsonObject{{"w", 1}}) << QJsonValue(540) << 1;
        QTest::newRow("huge number") << QJsonValue(1e300) << QJsonValue(540) << 1;
        QTest::newRow("the largest") << QJsonValue(16384) << QJsonValue(16384) << 0;
        QTest::newRow("the largest, long and thin") << QJsonValue(16384) << QJsonValue(200) << 0;
    }

    void pageSizes()
    {
        QFETCH(QJsonValue, width);
        QFETCH(QJsonValue, height);
        QFETCH(int, code);
        // A playing page with a shape: its overlay is made at the size.
        auto page = pageWithPlayer();
        QVERIFY(page);
        QVERIFY(play(*page, "other"));
        QVERIFY(!shapeShown(*page, "FF00FF").isEmpty());
        resetPeak(pid());
        const Usage before = usageOf(pid());
        page->forgetNotifications();
        const QString sequence = page->send("video.setPageSize", {{"width", width}, {"height", height}});
        const qint64 ms = probeMs();
        QCOMPARE(page->replyTo(sequence).value("errorCode").toInt(-1), code);
        QVERIFY2(ms >= 0 && ms < kFairReplyMs, qPrintable(QString::number(ms)));
        if (code == 0) {
            // The overlay comes, no larger than the bound, of the cell's aspect.
            const QJsonObject view = page->waitFor([&](const QJsonObject& n) {
                return n.value("cmd") == "video.onPageView" && n.value("width") == width && !overlayOf(n).isNull();
            });
            QVERIFY(!view.isEmpty());
            const QImage overlay = overlayOf(view);
            const QJsonObject cell = view.value("cells").toArray().at(0).toObject();
            const double cellAspect = cell.value("width").toDouble() / cell.value("height").toDouble();
            QVERIFY2(qint64(overlay.width()) * overlay.height() <= 2 * 1024 * 1024,
                     qPrintable(QStringLiteral("%1x%2").arg(overlay.width()).arg(overlay.height())));
            QVERIFY2(qAbs(double(overlay.width()) / overlay.height() - cellAspect) / cellAspect < 0.05,
                     qPrintable(QStringLiteral("%1x%2").arg(overlay.width()).arg(overlay.height())));
            // The shape's magenta is there, scaled with the image.
            QVERIFY(drawnIn(overlay, overlay.rect(), QColor(255, 0, 255)) > 0);
            // Meanwhile another page is answered at once, again.
            QVERIFY(probeMs() < kFairReplyMs);
        }
        const Usage after = usageOf(pid());
        if (kMemoryBounds)
            QVERIFY2(after.peakKb - before.residentKb < 200 * 1024,
                     qPrintable(QStringLiteral("before: %1; after: %2").arg(describe(before), describe(after))));
        page->close();
        expectSettled();
    }

    // ---- page input ---------------------------------------------------------------------------------

    void pageInputFloods_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("closeMidway");
        QTest::newRow("a flood of moves") << "moves" << false;
        QTest::newRow("a flood of moves while drawing") << "drawing" << false;
        QTest::newRow("a flood, mixed, some garbage") << "mixed" << false;
        QTest::newRow("a flood of moves, the page goes midway") << "moves" << true;
    }

    void pageInputFloods()
    {
        QFETCH(QString, kind);
        QFETCH(bool, closeMidway);
        auto page = pageWithPlayer();
        QVERIFY(page);
        QVERIFY(play(*page, "other"));
        QVERIFY(!shapeShown(*page, "FF00FF").isEmpty());
        if (kind == "drawing") {
            QCOMPARE(page->call("video.setDrawStatus", {{"wndIndex", 0}, {"enable", true}, {"shapeType", "rect"}})
                         .value("errorCode").toInt(-1), 0);
            // Outside the rectangle there: a new one is drawn.
            QCOMPARE(page->call("video.pageInput", {{"type", "press"}, {"x", 140}, {"y", 20}, {"button", 0}})
                         .value("errorCode").toInt(-1), 0);
        }
#ifdef PORTHOLE_SANITIZED
        constexpr int kFlood = 4000;
#else
        constexpr int kFlood = 20000;
#endif
        int garbage = 0;
        page->countOnly(true);
        for (int i = 0; i < kFlood; ++i) {
            QJsonObject input{{"type", "move"}, {"x", 130 + i % 700}, {"y", 40 + i % 460}};
            if (kind == "mixed") {
                switch (i % 8) {
                case 1: input.insert("type", "press"); input.insert("button", i % 3); break;
                case 3: input.insert("type", "release"); input.insert("button", i % 3); break;
                case 4: input.insert("type", "wheel"); input.insert("delta", 120); break;
                case 5: input.insert("type", "click"); ++garbage; break;
                case 6: input.insert("x", "far"); ++garbage; break;
                case 7: input.insert("button", -1); break;
                default: break;
                }
            }
            page->send("video.pageInput", input);
        }
        QVERIFY(page->flushed());
        // The other page asks once the service is well into the flood: by
        // then it has read far more of it than it has answered.
        QVERIFY(QTest::qWaitFor([&] { return page->answered() >= kFlood / 10 || !page->socket().isValid(); }, 60000));
        const int answeredBefore = page->answered();
        const qint64 ms = probeMs();
        QVERIFY2(ms >= 0 && ms < kFairReplyMs, qPrintable(QString::number(ms)));
        QVERIFY2(answeredBefore < kFlood / 2, qPrintable(QString::number(answeredBefore)));
        if (closeMidway) {
            page->close();
            page.reset();
            QVERIFY(probeMs() < kFairReplyMs);
        } else {
            // Every request is answered, the garbage with code 1.
            QVERIFY2(QTest::qWaitFor([&] { return page->answered() == kFlood; }, 120000),
                     qPrintable(QString::number(page->answered())));
            QCOMPARE(page->replies(), kFlood);
            QCOMPARE(page->codes().value(1), garbage);
            QCOMPARE(page->codes().value(0), kFlood - garbage);
            page->countOnly(false);
            if (kind == "drawing") {
                // Released, the rectangle reaches from the press to the release
                // (the picture spans 712 × 534 player pixels from 124, 3).
                QCOMPARE(page->call("video.pageInput", {{"type", "release"}, {"x", 600}, {"y", 400}, {"button", 0}})
                             .value("errorCode").toInt(-1), 0);
                const QJsonObject info = page->call("video.getRectInfo", {{"wndIndex", 0}});
                const QJsonArray rects = info.value("rects").toArray();
                QVERIFY2(rects.size() == 2, qPrintable(compact(info)));
                const QJsonObject drawn = rects.at(1).toObject();
                QVERIFY2(qAbs(drawn.value("x").toDouble() - (140 - 124) / 712.0) < 0.02
                             && qAbs(drawn.value("y").toDouble() - (20 - 3) / 534.0) < 0.02
                             && qAbs(drawn.value("x").toDouble() + drawn.value("width").toDouble() - (600 - 124) / 712.0) < 0.02
                             && qAbs(drawn.value("y").toDouble() + drawn.value("height").toDouble() - (400 - 3) / 534.0) < 0.02,
                         qPrintable(compact(info)));
            }
            QVERIFY(probeMs() < kFairReplyMs);
            page->close();
        }
        expectSettled();
    }

    // A move with no button held (hover) reaches the player: in the draw
    // mode the polygon's rubber band follows the pointer.
    void hoverMoves_data()
    {
        QTest::addColumn<QJsonValue>("button");
        QTest::newRow("no button key") << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("button -1") << QJsonValue(-1);
        QTest::newRow("button null") << QJsonValue(QJsonValue::Null);
    }

    void hoverMoves()
    {
        QFETCH(QJsonValue, button);
        auto page = pageWithPlayer();
        QVERIFY(page);
        QVERIFY(play(*page, "other"));
        QVERIFY(!shapeShown(*page, "FF00FF").isEmpty());
        QCOMPARE(page->call("video.setDrawStatus", {{"wndIndex", 0}, {"enable", true}, {"shapeType", "polygon"}})
                     .value("errorCode").toInt(-1), 0);
        QCOMPARE(page->call("video.setDrawShapeInfo", {{"wndIndex", 0}, {"shapeType", "polygon"}, {"color", "FFFF00"}})
                     .value("errorCode").toInt(-1), 0);
        // The polygon's first point, clicked.
        const QPoint first(200, 150);
        QCOMPARE(page->call("video.pageInput", {{"type", "press"}, {"x", first.x()}, {"y", first.y()}, {"button", 0}})
                     .value("errorCode").toInt(-1), 0);
        QCOMPARE(page->call("video.pageInput", {{"type", "release"}, {"x", first.x()}, {"y", first.y()}, {"button", 0}})
                     .value("errorCode").toInt(-1), 0);
        // The pointer goes on without a button.
        const QPoint to(700, 450);
        for (int step = 1; step <= 5; ++step) {
            QJsonObject move{{"type", "move"}, {"x", first.x() + (to.x() - first.x()) * step / 5},
                             {"y", first.y() + (to.y() - first.y()) * step / 5}};
            if (!button.isUndefined())
                move.insert("button", button);
            QCOMPARE(page->call("video.pageInput", move).value("errorCode").toInt(-1), 0);
        }
        // The rubber band reaches the pointer: yellow near it, in the overlay (surface pixels: less 3, 3).
        const QRect nearPointer(to.x() - 3 - 30, to.y() - 3 - 30, 30, 30);
        const QJsonObject view = page->waitFor([&](const QJsonObject& n) {
            return n.value("cmd") == "video.onPageView" && drawnIn(overlayOf(n), nearPointer, QColor(255, 255, 0)) > 0;
        });
        QVERIFY(!view.isEmpty());
        // A press is still no hover: "button" -1 with it is refused.
        QCOMPARE(page->call("video.pageInput", {{"type", "press"}, {"x", 10}, {"y", 10}, {"button", -1}})
                     .value("errorCode").toInt(-1), 1);
        page->close();
        expectSettled();
    }

    // ---- windows --------------------------------------------------------------------------------------

    // A second createWnd replaces the page's window: the first one's stream
    // stops at once (not when the page goes), and destroyWnd then releases
    // the second. The camera counts the pictures it sends.
    void secondCreateWndReleasesTheFirst()
    {
        const auto framesSent = [this] {
            if (!m_camera.command("frames spare"))
                return -1;
            return m_camera.answer().section(' ', -1).toInt();
        };
        auto page = pageWithPlayer();
        QVERIFY(page);
        QVERIFY(play(*page, "spare"));
        QVERIFY(QTest::qWaitFor([&] { return framesSent() > 0; }, 10000));
        QCOMPARE(page->call("window.createWnd", {{"render", "page"}}).value("errorCode").toInt(-1), 0);
        QVERIFY(probeMs() < kFairReplyMs);
        // Nothing watches the mount any more: its count stands still.
        int last = -1;
        QVERIFY(QTest::qWaitFor(
            [&] {
                const int now = framesSent();
                const bool bStill = now == last;
                last = now;
                QTest::qWait(500);
                return bStill;
            },
            15000));
        // The new window is the page's (it plays nothing yet), and goes with destroyWnd.
        QCOMPARE(page->call("video.setPageSize", {{"width", kPageWidth}, {"height", kPageHeight}}).value("errorCode").toInt(-1), 0);
        QCOMPARE(page->call("video.getPlayInfo", {{"wndIndex", 0}}).value("errorCode").toInt(-1), 9);
        QCOMPARE(page->call("window.destroyWnd").value("errorCode").toInt(-1), 0);
        QVERIFY(probeMs() < kFairReplyMs);
        page->close();
        expectSettled();
    }

    // ---- pages gone at every stage -----------------------------------------------------------------

    void pagesGone_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::newRow("after createWnd, before its reply") << "createWnd";
        QTest::newRow("after startPlay, before its reply") << "startPlay";
        QTest::newRow("while its stream starts") << "starting";
        QTest::newRow("right after a size of 16384 x 16384") << "size";
        QTest::newRow("mid-drag") << "drag";
        QTest::newRow("with its media socket open") << "media";
    }

    void pagesGone()
    {
        QFETCH(QString, stage);
        auto page = std::make_unique<Page>();
        QVERIFY(page->open(m_port));
        std::unique_ptr<QWebSocket> media;
        page->send("window.createWnd", {{"render", "page"}, {"delivery", stage == "media" ? "mse" : "webrtc"}});
        if (stage != "createWnd") {
            page->send("video.setPageSize", {{"width", kPageWidth}, {"height", kPageHeight}});
            page->send("video.setRectInfo",
                       {{"wndIndex", 0},
                        {"rects", QJsonArray{QJsonObject{{"x", 0.1}, {"y", 0.1}, {"width", 0.5}, {"height", 0.5}}}}});
            page->send("video.startPlay", {{"wndIndex", 0}, {"url", m_camera.url("spare")}});
        }
        if (stage == "starting" || stage == "size" || stage == "drag") {
            const QJsonObject offer = page->waitFor([](const QJsonObject& n) {
                return n.value("cmd") == "video.onDelivery" && n.value("type") == "offer";
            });
            QVERIFY(!offer.isEmpty());
            if (stage != "starting")
                page->call("video.deliveryReport", {{"wndIndex", 0}, {"session", offer.value("session")}, {"state", "shown"}});
        }
        if (stage == "size")
            page->send("video.setPageSize", {{"width", 16384}, {"height", 16384}});
        if (stage == "drag") {
            page->send("video.setDrawStatus", {{"wndIndex", 0}, {"enable", true}, {"shapeType", "rect"}});
            page->send("video.pageInput", {{"type", "press"}, {"x", 300}, {"y", 150}, {"button", 0}});
            for (int i = 0; i < 500; ++i)
                page->send("video.pageInput", {{"type", "move"}, {"x", 300 + i}, {"y", 150 + i / 2}, {"button", 0}});
        }
        if (stage == "media") {
            const QJsonObject announced = page->waitFor(
                [](const QJsonObject& n) { return n.value("cmd") == "video.onDelivery" && n.value("type") == "media"; });
            QVERIFY(!announced.isEmpty());
            media = std::make_unique<QWebSocket>();
            bool bData = false;
            connect(media.get(), &QWebSocket::binaryMessageReceived, this, [&bData] { bData = true; });
            media->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/media/%2/%3")
                                 .arg(m_port)
                                 .arg(page->uuid(), announced.value("token").toString())));
            QVERIFY(QTest::qWaitFor([&] { return bData; }, 15000));
            disconnect(media.get(), nullptr, this, nullptr);
        }
        page->flushed();
        page->socket().abort();
        page.reset();
        QVERIFY(probeMs() < kFairReplyMs);
        if (media) {
            // Its stream has ended with the page; the socket goes when the page lets it go.
            media->abort();
            media.reset();
        }
        expectSettled();
    }

    // What all the rows wrote into the log: no line that a page made.
    void noForgedLogLines()
    {
        for (const QByteArray& line : logLines()) {
            QVERIFY2(!line.startsWith("porthole.server: forged") && !line.startsWith("after the NUL"),
                     line.left(300).constData());
            QVERIFY2(!line.contains('\0'), line.left(300).constData());
        }
    }
};

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    TestHostilePages test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hostilepages.moc"
