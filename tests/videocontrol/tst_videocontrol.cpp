// The product's own video library through its VC_ entry points: player
// state, local configuration on disk, events through installed handlers.

#include "ErrorCodes.h"
#include "OutputFile.h"
#include "VcResult.h"
#include "video_control.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QWidget>

#include <functional>

#include <memory>


namespace {

// Takes the object of a returned document and hands the document back.
QJsonObject take(QJsonDocument* doc)
{
    if (!doc)
        return QJsonObject();
    const QJsonObject o = doc->object();
    VC_Release(doc);
    return o;
}

struct Seen {
    int type = -1;
    QWidget* widget = nullptr;
    QJsonObject event;
    QThread* thread = nullptr;
};
Seen g_seen;

void recordEvent(int type, QWidget* widget, const QJsonDocument* event)
{
    g_seen = {type, widget, event->object(), QThread::currentThread()};
}

// Functions a camera page may call that this library does not do.
const QStringList kNotSupported{
    "VC_SRInit", "VC_SRPTZ", "VC_EnableIVS", "VC_SetPicInfoToPlayer", "VC_SetLPHPInfo", "VC_SetFrequencyInfo",
    "VC_SetWndResolution", "VC_StartAlarmChan", "VC_StopAlarmChan", "VC_ExportDeviceLog", "VC_ExportDeviceConfig",
    "VC_StartUpgrade", "VC_StopUpgrade", "VC_UpgradeStatus", "VC_UpgradeProgress", "VC_SetHttps", "VC_OpenDirectory",
    "VC_OpenFileBrowser", "VC_ChangeSaveFilePath2", "VC_LoginUSBDefaultDevice", "VC_LogoutUSBDevice",
    "VC_GetUSBCardSerial", "VC_SetAudioPlayWin", "VC_GetIpcImportErrorInfo"};

// Every document-returning function of the contract, by name, called with a
// widget (where its call shape has one) and an argument document (where it
// has one).
using AnyCall = std::function<QJsonDocument*(QWidget*, const QJsonDocument*)>;
QList<QPair<QString, AnyCall>> everyFunction()
{
    QList<QPair<QString, AnyCall>> calls;
#define WIDGET_DOC(name, handler) calls.append({QStringLiteral("VC_" #name), [](QWidget* w, const QJsonDocument* a) { return VC_##name(w, a); }});
#define DOC(name, handler) calls.append({QStringLiteral("VC_" #name), [](QWidget*, const QJsonDocument* a) { return VC_##name(a); }});
#define WIDGET(name, handler) calls.append({QStringLiteral("VC_" #name), [](QWidget* w, const QJsonDocument*) { return VC_##name(w); }});
#define NONE(name, handler) calls.append({QStringLiteral("VC_" #name), [](QWidget*, const QJsonDocument*) { return VC_##name(); }});
    VC_FUNCTIONS_WIDGET_DOC(WIDGET_DOC)
    VC_FUNCTIONS_DOC(DOC)
    VC_FUNCTIONS_WIDGET(WIDGET)
    VC_FUNCTIONS_NONE(NONE)
#undef WIDGET_DOC
#undef DOC
#undef WIDGET
#undef NONE
    return calls;
}

} // namespace

class TestVideoControl : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("HOME", m_home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (m_home.path() + "/config").toUtf8());
    }

    void everyCallAnswersWithErrorCode()
    {
        QWidget w;
        take(VC_Initialize(&w));
        const QJsonDocument args(QJsonObject{{"cmd", "video.pause"}});
        // Nothing plays, so there is nothing to pause.
        QCOMPARE(errorCodeOf(take(VC_Pause(&w, &args))), VcResult::NoStream);
        QCOMPARE(take(VC_CloseSound()).value("errorCode"), QJsonValue(0));
        QCOMPARE(take(VC_Initialize(nullptr)).value("errorCode"), QJsonValue(0));
        const QJsonObject engine = take(VC_GetEngineSupport(&args));
        QCOMPARE(engine.value("errorCode"), QJsonValue(0));
        QVERIFY(engine.value("decoders").toArray().size() >= 4);
        // Functions this library does not implement say so; none claims success.
        const QJsonObject unsupported = take(VC_SRInit(&w, &args));
        QCOMPARE(errorCodeOf(unsupported), VcResult::NotSupported);
        QVERIFY(unsupported.value("errorMessage").toString().contains("VC_SRInit"));
        QCOMPARE(errorCodeOf(take(VC_LoginUSBDefaultDevice(&args))), VcResult::NotSupported);
    }

    void layoutDecidesTheSubWindows_data()
    {
        QTest::addColumn<QByteArray>("layout");
        QTest::addColumn<int>("count");
        QTest::newRow("one cell") << QByteArray("[[{}]]") << 1;
        QTest::newRow("two by two") << QByteArray("[[{},{}],[{},{}]]") << 4;
        QTest::newRow("uneven rows") << QByteArray("[[{}],[{},{},{}]]") << 4;
        QTest::newRow("count as object key") << QByteArray(R"({"layout":9})") << 9;
        QTest::newRow("count rounds up to a square") << QByteArray(R"({"layout":5})") << 9;
        QTest::newRow("sixty-four") << QByteArray(R"({"layout":64})") << 64;
    }

    void layoutDecidesTheSubWindows()
    {
        QFETCH(QByteArray, layout);
        QFETCH(int, count);
        QWidget w;
        take(VC_Initialize(&w));
        const QJsonDocument doc = QJsonDocument::fromJson(layout);
        QCOMPARE(take(VC_SetLayout(&w, &doc)).value("windowCount").toInt(), count);
        QCOMPARE(VC_WindowCount(&w), count);
    }

    void unknownLayoutsChangeNothing_data()
    {
        QTest::addColumn<QByteArray>("layout");
        QTest::newRow("empty grid") << QByteArray("[]");
        QTest::newRow("rows that are not arrays") << QByteArray("[1,2]");
        QTest::newRow("empty row") << QByteArray("[[{}],[]]");
        QTest::newRow("absurd count") << QByteArray(R"({"layout":1e9})");
        QTest::newRow("fraction") << QByteArray(R"({"layout":2.5})");
        QTest::newRow("text") << QByteArray(R"({"layout":"4"})");
    }

    void unknownLayoutsChangeNothing()
    {
        QFETCH(QByteArray, layout);
        QWidget w;
        take(VC_Initialize(&w));
        const QJsonDocument four = QJsonDocument::fromJson("[[{},{}],[{},{}]]");
        take(VC_SetLayout(&w, &four));
        const QJsonDocument doc = QJsonDocument::fromJson(layout);
        const QJsonObject result = take(VC_SetLayout(&w, &doc));
        QCOMPARE(errorCodeOf(result), VcResult::BadArgument);
        QCOMPARE(VC_WindowCount(&w), 4);
    }

    void playingAndHiddenSubWindows()
    {
        QWidget w;
        take(VC_Initialize(&w));
        const QJsonDocument four = QJsonDocument::fromJson("[[{},{}],[{},{}]]");
        take(VC_SetLayout(&w, &four));
        // A play without a URL is refused and starts nothing.
        const QJsonDocument noUrl(QJsonObject{{"wndIndex", 2}});
        QCOMPARE(errorCodeOf(take(VC_Play(&w, &noUrl))), VcResult::BadArgument);
        QVERIFY(!VC_IsWindowPlaying(&w, 2));
        // A stream that has not failed yet counts as playing (its outcome comes as events).
        const QJsonDocument play2(QJsonObject{{"wndIndex", 2}, {"url", "rtsp://127.0.0.1:9/none"}});
        take(VC_Play(&w, &play2));
        QVERIFY(VC_IsWindowPlaying(&w, 2));
        QVERIFY(!VC_IsWindowPlaying(&w, 0));
        const QJsonDocument playSelected(QJsonObject{{"url", "rtsp://127.0.0.1:9/none"}});
        QCOMPARE(take(VC_Play(&w, &playSelected)).value("wndIndex").toInt(), 0);
        QVERIFY(VC_IsWindowPlaying(&w, 0));
        take(VC_Stop(&w, &play2));
        QVERIFY(!VC_IsWindowPlaying(&w, 2));

        VC_HideWindow(&w, 3);
        QVERIFY(VC_IsWindowHidden(&w, 3));
        VC_ShowWindow(&w, 3);
        QVERIFY(!VC_IsWindowHidden(&w, 3));
        VC_HideWindow(&w, 17); // out of range: ignored
        QVERIFY(!VC_IsWindowHidden(&w, 17));

        take(VC_StopRealPlayAll(&w));
        QVERIFY(!VC_IsWindowPlaying(&w, 0));

        // A smaller layout forgets the sub-windows past its end.
        take(VC_Play(&w, &play2));
        const QJsonDocument one = QJsonDocument::fromJson("[[{}]]");
        take(VC_SetLayout(&w, &one));
        QVERIFY(!VC_IsWindowPlaying(&w, 2));
    }

    void selectionRaisesWindowSelectedEvent()
    {
        QWidget w;
        take(VC_Initialize(&w));
        const QJsonDocument four = QJsonDocument::fromJson("[[{},{}],[{},{}]]");
        take(VC_SetLayout(&w, &four));
        const VC_EventHandler previous = VC_InstallEventCallback(VC_EVENT_WINDOW_SELECTED, &recordEvent);
        g_seen = Seen();
        const QJsonDocument select(QJsonObject{{"wndIndex", 3}});
        QCOMPARE(take(VC_SelectPlayWindow(&w, &select)).value("errorCode"), QJsonValue(0));
        QCOMPARE(g_seen.type, 0);
        QCOMPARE(g_seen.widget, &w);
        QCOMPARE(g_seen.event, (QJsonObject{{"wndIndex", 3}}));

        g_seen = Seen();
        const QJsonDocument outside(QJsonObject{{"wndIndex", 4}});
        QCOMPARE(errorCodeOf(take(VC_SelectPlayWindow(&w, &outside))), VcResult::WindowOutOfRange);
        QCOMPARE(g_seen.type, -1);
        QVERIFY(VC_InstallEventCallback(VC_EVENT_WINDOW_SELECTED, previous) == &recordEvent);
    }

    void localConfigDefaultsAndPersistence()
    {
        const QJsonDocument empty{QJsonObject()};
        const QJsonObject config = take(VC_GetLocalConfig(&empty)).value("localConfig").toObject();
        QCOMPARE(config.size(), int(std::size(VC_LocalConfigKeys)));
        for (const char* key : VC_LocalConfigKeys)
            QVERIFY2(config.value(key).toString().startsWith(m_home.path() + "/Porthole/"), key);

        const QJsonDocument change(QJsonObject{
            {"cmd", "video.setLocalConfig"},
            {"localConfig", QJsonObject{{"capturePath", "/data/captures"}, {"recordPath", 5}, {"unknown", "/x"}}}});
        QCOMPARE(take(VC_SetLocalConfig(&change)).value("errorCode"), QJsonValue(0));
        const QJsonObject after = take(VC_GetLocalConfig(&empty)).value("localConfig").toObject();
        QCOMPARE(after.value("capturePath").toString(), QStringLiteral("/data/captures"));
        QCOMPARE(after.value("recordPath"), config.value("recordPath"));
        QVERIFY(!after.contains("unknown"));

        QFile stored(m_home.path() + "/config/porthole/localconfig.json");
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(QJsonDocument::fromJson(stored.readAll()).object().value("capturePath").toString(),
                 QStringLiteral("/data/captures"));
    }

    // Names of the library's own making: a second file with the same stem
    // (a capture within the same millisecond) gets the next free name and
    // the first is never overwritten; the sub-window stays last in the name.
    void outputFilesNeverShareAName_data()
    {
        QTest::addColumn<int>("wndIndex");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("sub-window 2") << 2
                                      << QStringList{"20261213-154500-123_2.jpg", "20261213-154500-123-1_2.jpg",
                                                     "20261213-154500-123-2_2.jpg"};
        QTest::newRow("microphone") << -1
                                    << QStringList{"20261213-154500-123.jpg", "20261213-154500-123-1.jpg",
                                                   "20261213-154500-123-2.jpg"};
    }

    void outputFilesNeverShareAName()
    {
        QFETCH(int, wndIndex);
        QFETCH(QStringList, names);
        QTemporaryDir dir;
        const QString stem = OutputFile::stem(QDateTime(QDate(2026, 12, 13), QTime(15, 45, 0, 123)), wndIndex);
        QStringList made;
        for (int i = 0; i < names.size(); ++i) {
            const QString path = OutputFile::createFree(QDir(dir.path()), stem, ".jpg");
            QVERIFY(QFileInfo::exists(path));
            made << QFileInfo(path).fileName();
        }
        QCOMPARE(made, names);
    }

    void outputFileOfItsOwnMakingGoesWhenTheWorkFails()
    {
        QTemporaryDir dir;
        QJsonObject error;
        OutputFile made;
        QVERIFY(made.open(QJsonObject(), dir.path(), "stem_0", ".jpg", &error));
        QVERIFY(QFileInfo::exists(made.path()));
        made.discard();
        QVERIFY(!QFileInfo::exists(made.path()));

        // A name the page gave is its own: nothing is created, nothing removed.
        QFile mine(dir.filePath("mine.jpg"));
        QVERIFY(mine.open(QIODevice::WriteOnly));
        mine.write("kept");
        mine.close();
        OutputFile named;
        QVERIFY(named.open(QJsonObject{{"fileName", "mine.jpg"}}, dir.path(), "stem_0", ".jpg", &error));
        QCOMPARE(named.path(), dir.filePath("mine.jpg"));
        named.discard();
        QCOMPARE(QFileInfo(mine).size(), 4);

        // A folder where nothing can be created is a failure, not a name.
        OutputFile nowhere;
        QVERIFY(!nowhere.open(QJsonObject{{"filepath", "/proc/porthole-test"}}, QString(), "stem_0", ".jpg", &error));
        QCOMPARE(error.value("errorCode").toInt(), int(VcResult::FileError));
    }

    void unwritableConfigIsReportedNotLost()
    {
        // A file where the configuration folder should be: nothing can be written there.
        const QByteArray savedConfigHome = qgetenv("XDG_CONFIG_HOME");
        const QString blocked = m_home.path() + "/blocked";
        QVERIFY(QDir().mkpath(blocked));
        QFile obstacle(blocked + "/porthole");
        QVERIFY(obstacle.open(QIODevice::WriteOnly));
        obstacle.close();
        qputenv("XDG_CONFIG_HOME", blocked.toUtf8());
        const QJsonDocument change(QJsonObject{{"localConfig", QJsonObject{{"capturePath", "/elsewhere"}}}});
        const QJsonObject result = take(VC_SetLocalConfig(&change));
        qputenv("XDG_CONFIG_HOME", savedConfigHome);
        QCOMPARE(errorCodeOf(result), VcResult::FileError);
        QVERIFY(result.value("errorModule").toString().startsWith("local configuration not saved"));
        // The stored configuration is untouched.
        const QJsonDocument empty{QJsonObject()};
        QCOMPARE(take(VC_GetLocalConfig(&empty)).value("localConfig").toObject().value("capturePath").toString(),
                 QStringLiteral("/data/captures"));
    }

    void soundWithoutAnOutputIsRefused()
    {
        // This machine's sound output is hidden from the library (see main).
        if (QFileInfo::exists(QStringLiteral("/dev/snd")))
            QSKIP("this machine has sound devices of its own");
        QWidget w;
        take(VC_Initialize(&w));
        const QJsonDocument play(QJsonObject{{"url", "rtsp://127.0.0.1:9/none"}});
        QCOMPARE(take(VC_Play(&w, &play)).value("errorCode"), QJsonValue(0));
        const QJsonDocument none(QJsonObject{});
        const QJsonObject refused = take(VC_OpenSound(&w, &none));
        QCOMPARE(errorCodeOf(refused), VcResult::NoAudioOutput);
        QCOMPARE(take(VC_GetEngineSupport(&none)).value("audioOutput"), QJsonValue(false));
        // So is a sound file, and nothing is left playing.
        const QJsonDocument file(QJsonObject{{"uuid", "{sound}"}, {"filepath", QCoreApplication::applicationFilePath()}});
        QCOMPARE(errorCodeOf(take(VC_AudioPlay(&w, &file))), VcResult::NoAudioOutput);
        QCOMPARE(errorCodeOf(take(VC_GetAudioPlayedTime(&file))), VcResult::NoStream);
        take(VC_StopRealPlayAll(&w));
    }

    void stateGoesWithTheWidget()
    {
        auto w = std::make_unique<QWidget>();
        QWidget* raw = w.get();
        take(VC_Initialize(raw));
        const QJsonDocument four = QJsonDocument::fromJson("[[{},{}],[{},{}]]");
        take(VC_SetLayout(raw, &four));
        QCOMPARE(VC_WindowCount(raw), 4);
        w.reset();
        QCOMPARE(VC_WindowCount(raw), 1); // forgotten: a fresh player has one sub-window
    }

    // ---- encrypted strings ----------------------------------------------------------------

    void encryptedStringsMakeTheRoundTrip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("ascii") << QStringLiteral("admin:12345");
        QTest::newRow("unicode") << QStringLiteral("Kamera Tür ä€ 監視 😀");
        QTest::newRow("empty") << QString();
        QTest::newRow("long") << QString(300, QChar(0x00e9));
        QTest::newRow("json-like") << QStringLiteral("{\"password\":\"a\\\"b\"}");
    }

    void encryptedStringsMakeTheRoundTrip()
    {
        QFETCH(QString, text);
        const QJsonDocument key(QJsonObject{{"uuid", "{rt}"}, {"secretKey", "correct horse battery staple"}});
        QCOMPARE(take(VC_SetSecretKey(&key)).value("errorCode").toInt(-1), 0);
        const QJsonDocument plain(QJsonObject{{"uuid", "{rt}"}, {"originalString", text}});
        const QString first = take(VC_GetEncryptString(&plain)).value("encryptString").toString();
        const QString second = take(VC_GetEncryptString(&plain)).value("encryptString").toString();
        QVERIFY(!first.isEmpty());
        QVERIFY(first != second); // a fresh nonce every time
        QVERIFY(!first.contains(text.isEmpty() ? QStringLiteral("\x01") : text));
        for (const QString& encrypted : {first, second}) {
            const QJsonDocument back(QJsonObject{{"uuid", "{rt}"}, {"encryptString", encrypted}});
            const QJsonObject result = take(VC_GetDecryptString(&back));
            QCOMPARE(result.value("errorCode").toInt(-1), 0);
            QCOMPARE(result.value("originalString").toString(), text);
        }
        // A text set beforehand is what a call without one encrypts.
        const QJsonDocument set(QJsonObject{{"uuid", "{rt}"}, {"originalString", text}});
        QCOMPARE(take(VC_SetOriginalString(&set)).value("errorCode").toInt(-1), 0);
        const QJsonDocument bare(QJsonObject{{"uuid", "{rt}"}});
        const QJsonDocument back(QJsonObject{
            {"uuid", "{rt}"}, {"encryptString", take(VC_GetEncryptString(&bare)).value("encryptString").toString()}});
        QCOMPARE(take(VC_GetDecryptString(&back)).value("originalString").toString(), text);
    }

    void encryptedStringsRefuseWhatIsNotTheirs_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("position"); // byte to flip in the decoded text; -1: none
        QTest::addColumn<int>("keep");     // decoded bytes to keep; -1: all
        QTest::addColumn<QByteArray>("suffix");
        QTest::addColumn<VcResult::Code>("errorCode");
        QTest::newRow("version changed") << "{a}" << 0 << -1 << QByteArray() << VcResult::NotAuthentic;
        QTest::newRow("nonce changed") << "{a}" << 3 << -1 << QByteArray() << VcResult::NotAuthentic;
        QTest::newRow("ciphertext changed") << "{a}" << 14 << -1 << QByteArray() << VcResult::NotAuthentic;
        QTest::newRow("tag changed") << "{a}" << -2 << -1 << QByteArray() << VcResult::NotAuthentic;
        QTest::newRow("cut short") << "{a}" << -1 << 20 << QByteArray() << VcResult::NotAuthentic;
        QTest::newRow("last byte cut") << "{a}" << -1 << -2 << QByteArray() << VcResult::NotAuthentic;
        QTest::newRow("bytes added") << "{a}" << -1 << -1 << QByteArray("AAAA") << VcResult::NotAuthentic;
        QTest::newRow("not base64") << "{a}" << -1 << -1 << QByteArray("*!") << VcResult::NotAuthentic;
        QTest::newRow("another page's key") << "{b}" << -1 << -1 << QByteArray() << VcResult::NotAuthentic;
        QTest::newRow("a page without a key") << "{c}" << -1 << -1 << QByteArray() << VcResult::NoKey;
    }

    void encryptedStringsRefuseWhatIsNotTheirs()
    {
        QFETCH(QString, page);
        QFETCH(int, position);
        QFETCH(int, keep);
        QFETCH(QByteArray, suffix);
        QFETCH(VcResult::Code, errorCode);
        for (const auto& [uuid, secret] : {std::pair{"{a}", "first secret"}, std::pair{"{b}", "second secret"}}) {
            const QJsonDocument key(QJsonObject{{"uuid", uuid}, {"secretKey", secret}});
            QCOMPARE(take(VC_SetSecretKey(&key)).value("errorCode").toInt(-1), 0);
        }
        const QJsonDocument plain(QJsonObject{{"uuid", "{a}"}, {"originalString", "Kamera-Passwort ä€"}});
        QByteArray data = QByteArray::fromBase64(take(VC_GetEncryptString(&plain)).value("encryptString").toString().toLatin1());
        if (position != -1)
            data[position < 0 ? data.size() + position + 1 : position] = char(data.at(position < 0 ? data.size() + position + 1 : position) ^ 0x01);
        if (keep != -1)
            data = keep < 0 ? data.left(data.size() + keep + 1) : data.left(keep);
        const QByteArray encrypted = data.toBase64() + suffix;
        const QJsonDocument back(QJsonObject{{"uuid", page}, {"encryptString", QString::fromLatin1(encrypted)}});
        const QJsonObject result = take(VC_GetDecryptString(&back));
        QCOMPARE(errorCodeOf(result), errorCode);
        QVERIFY(!result.contains("originalString"));
        QVERIFY(!result.value("errorMessage").toString().isEmpty());
    }

    void encryptedStringsNeedAKeyAndTexts_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<QJsonObject>("args");
        QTest::addColumn<VcResult::Code>("errorCode");
        QTest::newRow("empty secret") << "VC_SetSecretKey" << QJsonObject{{"uuid", "{n}"}, {"secretKey", ""}} << VcResult::BadArgument;
        QTest::newRow("secret not a text") << "VC_SetSecretKey" << QJsonObject{{"uuid", "{n}"}, {"secretKey", 5}} << VcResult::BadArgument;
        QTest::newRow("encrypt without a key") << "VC_GetEncryptString" << QJsonObject{{"uuid", "{n}"}, {"originalString", "x"}} << VcResult::NoKey;
        QTest::newRow("decrypt without a key") << "VC_GetDecryptString" << QJsonObject{{"uuid", "{n}"}, {"encryptString", "AQ=="}} << VcResult::NoKey;
        QTest::newRow("original not a text") << "VC_SetOriginalString" << QJsonObject{{"uuid", "{n}"}, {"originalString", 1}} << VcResult::BadArgument;
    }

    void encryptedStringsNeedAKeyAndTexts()
    {
        QFETCH(QString, function);
        QFETCH(QJsonObject, args);
        QFETCH(VcResult::Code, errorCode);
        const QJsonDocument doc(args);
        QJsonDocument* (*call)(const QJsonDocument*) = function == "VC_SetSecretKey" ? &VC_SetSecretKey
            : function == "VC_GetEncryptString"                                    ? &VC_GetEncryptString
            : function == "VC_GetDecryptString"                                    ? &VC_GetDecryptString
                                                                                   : &VC_SetOriginalString;
        QCOMPARE(errorCodeOf(take(call(&doc))), errorCode);
    }

    // Functions a camera page may call that this library does not do: each
    // answers the documented "not supported", never success.
    void theRestAnswersNotSupported_data()
    {
        QTest::addColumn<QString>("function");
        for (const QString& name : kNotSupported)
            QTest::newRow(qPrintable(name)) << name;
    }

    void theRestAnswersNotSupported()
    {
        QFETCH(QString, function);
        QHash<QString, AnyCall> calls;
        for (const auto& [name, call] : everyFunction())
            calls.insert(name, call);
        QVERIFY2(calls.contains(function), qPrintable(function));
        const QJsonDocument args(QJsonObject{{"uuid", "{rest}"}, {"wndIndex", 0}});
        const QJsonObject result = take(calls.value(function)(nullptr, &args));
        QCOMPARE(errorCodeOf(result), VcResult::NotSupported);
        QVERIFY(result.value("errorMessage").toString().contains(function));
    }

    // Every function of the contract reaches a handler of its own and answers
    // with a whole "errorCode"; "not supported" comes from exactly the
    // functions listed as such. Arguments that start nothing: a "format" of
    // the wrong kind stops the captures and recordings before any file.
    void everyFunctionAnswersWithErrorCode()
    {
        QWidget w;
        take(VC_Initialize(&w));
        w.setObjectName("{every}");
        const QJsonDocument args(QJsonObject{{"uuid", "{every}"}, {"format", 7}});
        QStringList refused;
        const QList<QPair<QString, AnyCall>> calls = everyFunction();
        for (const auto& [name, call] : calls) {
            const QJsonObject result = take(call(&w, &args));
            const QJsonValue code = result.value("errorCode");
            QVERIFY2(code.isDouble() && code.toDouble() == code.toInt() && code.toInt() >= 0, qPrintable(name));
            if (code.toInt() == VcResult::NotSupported)
                refused.append(name);
        }
        take(VC_DestroyedWnd(&w));
        refused.sort();
        QStringList expected = kNotSupported;
        expected.sort();
        QCOMPARE(refused, expected);
    }

    // A page's player is found by the page's uuid, which the service gives the
    // widget only after initialising it; not under a name it no longer has,
    // nor once it is destroyed or the library has let it go.
    void pagesAreFoundThroughTheirPlayer()
    {
        const auto status = [](const char* page) {
            const QJsonDocument args(QJsonObject{{"uuid", page}});
            return take(VC_GetSycVideoAndAudioStatus(&args)).value("errorCode").toInt(-1);
        };
        constexpr int kFound = VcResult::NoStream;       // the page's player plays nothing
        constexpr int kNotFound = VcResult::NotAvailable; // no player for that page
        auto w = std::make_unique<QWidget>();
        take(VC_Initialize(w.get()));
        QCOMPARE(status("{page}"), kNotFound);
        w->setObjectName("{page}");
        QCOMPARE(status("{page}"), kFound);
        w->setObjectName("{renamed}");
        QCOMPARE(status("{page}"), kNotFound);
        QCOMPARE(status("{renamed}"), kFound);
        // Let go by the library: not found, and renaming does not bring it back.
        take(VC_DestroyedWnd(w.get()));
        QCOMPARE(status("{renamed}"), kNotFound);
        w->setObjectName("{page}");
        QCOMPARE(status("{page}"), kNotFound);
        // Initialised again, then destroyed.
        take(VC_Initialize(w.get()));
        QCOMPARE(status("{page}"), kFound);
        w.reset();
        QCOMPARE(status("{page}"), kNotFound);
        QCOMPARE(status(""), kNotFound);
    }
};

int main(int argc, char** argv)
{
    // No sound server: the library must find no sound output.
    qputenv("PULSE_SERVER", "unix:/nonexistent/porthole-test");
    QApplication app(argc, argv);
    TestVideoControl t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_videocontrol.moc"
