// The video module through the real dispatcher, request text in, reply text
// out, against the scriptable library and a plugin window on the simulated
// desktop. The expectations are written from the command list itself (shapes
// and library names), not taken from the product's table.

#include "ErrorCodes.h"
#include "MainWindow.h"
#include "VcFake.h"
#include "WebClientComponents.h"
#include "WindowBench.h"
#include "WindowControl.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTest>

#include <memory>

namespace {

// Library function of a command: "VC_" and the name with its first letter in
// upper case, except for these.
const QHash<QString, QString> kRenamed{
    {"startPlay", "VC_Play"},
    {"startPlayV2", "VC_Play2"},
    {"frame", "VC_FrameForward"},
    {"capture", "VC_Snapshot"},
    {"stopAll", "VC_StopRealPlayAll"},
    {"startTalk", "VC_StartVoiceTalk"},
    {"stopTalk", "VC_StopVoiceTalk"},
    {"enableZoom", "VC_EnableEZoom"},
    {"disableZoom", "VC_DisableEZoom"},
    {"clearRegion", "VC_ClearGraphics"},
    {"chooseShape", "VC_SelectShape"},
    {"getPlayInfo", "VC_QueryPlayStatus"},
    {"setIsHttps", "VC_SetHttps"},
    {"browseFilePath", "VC_OpenFileBrowser"},
    {"browseFilePathV2", "VC_ChangeSaveFilePath2"},
    {"downloadFile", "VC_Download"},
    {"startAsyncDownload", "VC_StartDownload"},
    {"stopAsyncDownload", "VC_StopDownload"},
    {"getUpgradeStatus", "VC_UpgradeStatus"},
    {"getUpgradeProgress", "VC_UpgradeProgress"},
    {"exportReport", "VC_ExportDeviceConfig"},
    {"startSycVA", "VC_SycVideoAndAudio"},
    {"stopSycVA", "VC_StopSycVideoAndAudio"},
    {"getSycVAStatus", "VC_GetSycVideoAndAudioStatus"},
};

QString libraryFunction(const QString& command)
{
    return kRenamed.value(command, "VC_" + command.left(1).toUpper() + command.mid(1));
}

const QStringList kAll = QStringLiteral(
    "startPlay stop reversePlay setTrsPlayBackParam startSave stopSave openSound closeSound pause resume slow fast "
    "frame capture stopAll arrangeWindow startTalk stopTalk setVolume enableZoom disableZoom setFullScreenCapability "
    "fullScreen setPlaybackDrawType setPlayBackType setSecretKey getEncryptString getDecryptString setOriginalString "
    "setPlayMode browseFilePath openDirectory startAsynUpload stopAsynUpload uploadFile getUploadErrorInfo "
    "getIpcImportErrorInfo downloadFile startUpgrade stopUpgrade getUpgradeStatus getUpgradeProgress exportDeviceLog "
    "exportReport setPTZCtrlEnable startAsyncDownload stopAsyncDownload getDownloadStatus getDownloadProgress SRInit "
    "SRPTZ getOSDTime getLastError setCorrectionType setPlaceType startFishListener stopFishListener "
    "setFishBoxListInfo getFishBoxListInfo clearAllWndFishBoxInfo setFishWndProperty arrangeFECWindow startFECScan "
    "stopFECScan fishEyePTZ fishEyeZoomIn fishEyeZoomOut fishEyeGetPreset fishEyeSetPreset startFECCruise "
    "stopFECCruise getLocalConfig setLocalConfig enablePDC setDrawStatus clearRegion setDrawShapeInfo setGridInfo "
    "getGridInfo setRectInfo getRectInfo setPolygonInfo getPolygonInfo setTextOverlay getTextOverlay setLineInfo "
    "getLineInfo clearShapeByType setDrawCallback setPointInfo getPointInfo chooseShape getPlayInfo setIsHttps "
    "setReconnectInfo setWndResolution setWndRatioMode getEngineSupport audioPlay stopAudioPlay startAudioRecord "
    "stopAudioSave getAudioPlayedTime audioPlayPasue audioPlayResume setAudioVolume enableIVS getSlfPointList "
    "setAudioPlayStatus setPicInfoToPlayer setAudioPlayWin setLPHPInfo setFrequencyInfo startPlayV2 "
    "startFormAsynUpload stopFormAsynUpload getFormUploadErrorInfo startAlarmChan stopAlarmChan getPictureSize "
    "browseFilePathV2 startSycVA stopSycVA getSycVAStatus getDownFilePath startSycAudioPlay stopSycAudioPlay "
    "deleteDownloadFile setDelivery deliverySignal deliveryReport pageInput setPageSize").split(' ');

const QSet<QString> kWindowFree = QSet<QString>{
    "setSecretKey", "getEncryptString", "getDecryptString", "setOriginalString", "browseFilePath",
    "browseFilePathV2", "openDirectory", "startAsynUpload", "stopAsynUpload", "uploadFile", "getUploadErrorInfo",
    "getIpcImportErrorInfo", "downloadFile", "startUpgrade", "stopUpgrade", "getUpgradeStatus",
    "getUpgradeProgress", "exportDeviceLog", "exportReport", "startAsyncDownload", "stopAsyncDownload",
    "getDownloadStatus", "getDownloadProgress", "getLastError", "getLocalConfig", "setLocalConfig",
    "getEngineSupport", "startAudioRecord", "stopAudioSave", "getAudioPlayedTime", "audioPlayPasue",
    "audioPlayResume", "setAudioVolume", "setAudioPlayStatus", "startFormAsynUpload", "stopFormAsynUpload",
    "getFormUploadErrorInfo", "startSycVA", "stopSycVA", "getSycVAStatus", "getDownFilePath", "getSlfPointList"};
const QSet<QString> kArgsOnly{"startTalk", "stopTalk", "stopAudioPlay", "stopAlarmChan"};
const QSet<QString> kWidgetOnly{"stopAll",        "disableZoom", "clearRegion", "getGridInfo",
                                "getTextOverlay", "getLineInfo", "getPointInfo"};
const QSet<QString> kEmptyReply{"setPlaybackDrawType", "setPlayMode", "setPTZCtrlEnable", "enablePDC",
                                "getLastError"};
const QSet<QString> kBaseReplyOnly{"setPlayBackType", "setFullScreenCapability", "fullScreen"};
const QSet<QString> kGuarded{"startAsynUpload", "uploadFile", "startUpgrade", "startFormAsynUpload",
                             "setLocalConfig"};

QString text(const QJsonObject& o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

} // namespace

class TestVideoCommands : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<WindowBench> bench;
    const QString uuid = QStringLiteral("{11111111-2222-3333-4444-555555555555}");

    QWidget* player() { return bench->player(uuid); }

    // Sends a video request; the replies emitted (texts addressed to uuid).
    QStringList video(const QJsonObject& request)
    {
        QStringList replies;
        for (const auto& out : bench->send(text(request)))
            replies.append(out.second);
        return replies;
    }

    QJsonObject request(const QString& command, const QJsonObject& extra = {})
    {
        QJsonObject r = extra;
        r.insert("cmd", "video." + command);
        r.insert("uuid", uuid);
        r.insert("sequence", 17);
        return r;
    }

private slots:
    void init()
    {
        bench = std::make_unique<WindowBench>();
        bench->addBrowser("Cameras " + uuid);
        QCOMPARE(bench->command("createWnd", uuid, {{"rect", QJsonObject{{"width", 640}, {"height", 360}}}})
                     .value("errorCode"),
                 QJsonValue(0));
        QVERIFY(player());
        VcFake::clearCalls();
    }

    void cleanup()
    {
        bench.reset();
        QCOMPARE(VcFake::outstandingDocuments(), 0);
    }

    void tableHasEveryCommand()
    {
        QCOMPARE(kAll.size(), 133);
        QCOMPARE(QSet<QString>(kAll.begin(), kAll.end()).size(), 133);
    }

    void everyCommand_data()
    {
        QTest::addColumn<QString>("command");
        for (const QString& c : kAll)
            if (c != "getSlfPointList") // its own test: it reads a file on a pool thread
                QTest::newRow(qPrintable(c)) << c;
    }

    void everyCommand()
    {
        QFETCH(QString, command);
        const QString function = libraryFunction(command);
        VcFake::setResult(function, QJsonObject{{"fromLibrary", command}});
        const QJsonObject req = request(command, {{"arg", 1}});
        const QStringList replies = video(req);
        const QList<VcFake::Call> calls = VcFake::callsOf(function);

        if (kGuarded.contains(command)) {
            // No connection vouches for any path here: refused without a word.
            QVERIFY(replies.isEmpty());
            QVERIFY(calls.isEmpty());
            return;
        }
        QCOMPARE(replies.size(), 1);
        const QString reply = replies.first();
        if (kEmptyReply.contains(command)) {
            QCOMPARE(reply, QString(""));
            QVERIFY(calls.isEmpty());
            return;
        }
        const QJsonObject object = QJsonDocument::fromJson(reply.toUtf8()).object();
        QVERIFY(reply.contains('\n')); // indented
        if (command == "deleteDownloadFile") {
            QCOMPARE(object, (QJsonObject{{"errorCode", 0}, {"errorModule", ""}, {"sequence", ""}, {"uuid", uuid}}));
            QVERIFY(calls.isEmpty());
            return;
        }
        const QJsonObject base{{"sequence", 17}, {"uuid", uuid}, {"errorCode", 0}, {"errorModule", ""}};
        if (kBaseReplyOnly.contains(command)) {
            QCOMPARE(object, base);
            QVERIFY(calls.isEmpty());
            return;
        }
        QJsonObject expectedReply = base;
        expectedReply.insert("fromLibrary", command);
        QCOMPARE(object, expectedReply);

        QCOMPARE(calls.size(), 1);
        const bool widget = !kWindowFree.contains(command) && !kArgsOnly.contains(command) && command != "closeSound";
        const bool args = !kWidgetOnly.contains(command) && command != "closeSound";
        QCOMPARE(calls.first().hasWidget, widget);
        if (widget)
            QCOMPARE(calls.first().widget, player());
        QCOMPARE(calls.first().hasArgs, args);
        if (args) {
            QJsonObject expectedArgs = req;
            if (command == "startPlay")
                expectedArgs.insert("playGroup", -1);
            QCOMPARE(calls.first().args.object(), expectedArgs);
        }
    }

    void windowBoundCommandWithoutWindowAnswersEmptyText_data()
    {
        QTest::addColumn<QString>("command");
        for (const QString& c : kAll)
            if (!kWindowFree.contains(c) && c != "deleteDownloadFile")
                QTest::newRow(qPrintable(c)) << c;
    }

    void windowBoundCommandWithoutWindowAnswersEmptyText()
    {
        QFETCH(QString, command);
        QJsonObject req = request(command);
        req.insert("uuid", "{no-window}");
        const QStringList replies = video(req);
        QCOMPARE(replies, QStringList{QString("")});
        QVERIFY(VcFake::calls().isEmpty());
    }

    void commandsThatAreNotInTheTable_data()
    {
        QTest::addColumn<QString>("cmd");
        QTest::newRow("case differs") << "video.StartPlay";
        QTest::newRow("all capitals") << "video.STOP";
        QTest::newRow("unknown") << "video.teleport";
        QTest::newRow("module alone") << "video";
        QTest::newRow("trailing blank") << "video.stop ";
    }

    void commandsThatAreNotInTheTable()
    {
        QFETCH(QString, cmd);
        QVERIFY(bench->send(text({{"cmd", cmd}, {"uuid", uuid}})).isEmpty());
        QVERIFY(VcFake::calls().isEmpty());
    }

    void thirdFieldOfCmdIsIgnored()
    {
        QCOMPARE(video({{"cmd", "video.stop.now"}, {"uuid", uuid}}).size(), 1);
        QCOMPARE(VcFake::callsOf("VC_Stop").size(), 1);
    }

    void libraryKeysWinOverTheBase()
    {
        VcFake::setResult("VC_Stop", QJsonObject{{"errorCode", VcResult::Unreachable}, {"errorModule", "net"}, {"uuid", "{lib}"}});
        const auto out = bench->send(text(request("stop")));
        QCOMPARE(out.size(), 1);
        QCOMPARE(out.first().first, uuid); // still addressed to the request's uuid
        const QJsonObject reply = QJsonDocument::fromJson(out.first().second.toUtf8()).object();
        QCOMPARE(errorCodeOf(reply), VcResult::Unreachable);
        QCOMPARE(reply.value("errorModule"), QJsonValue("net"));
        QCOMPARE(reply.value("uuid"), QJsonValue("{lib}"));
    }

    void sequenceKeepsItsType_data()
    {
        QTest::addColumn<QJsonValue>("sequence");
        QTest::newRow("number") << QJsonValue(17);
        QTest::newRow("text") << QJsonValue("s-1");
        QTest::newRow("object") << QJsonValue(QJsonObject{{"n", 1}});
    }

    void sequenceKeepsItsType()
    {
        QFETCH(QJsonValue, sequence);
        QJsonObject req = request("pause");
        req.insert("sequence", sequence);
        QCOMPARE(QJsonDocument::fromJson(video(req).first().toUtf8()).object().value("sequence"), sequence);
        req.remove("sequence");
        QVERIFY(!QJsonDocument::fromJson(video(req).first().toUtf8()).object().contains("sequence"));
    }

    void playGroupFollowsSetPlayBackType_data()
    {
        QTest::addColumn<QJsonObject>("setType");
        QTest::addColumn<int>("group");
        QTest::newRow("type 2") << QJsonObject{{"type", 2}} << 2;
        QTest::newRow("no type") << QJsonObject{} << 0;
        QTest::newRow("type 2.5") << QJsonObject{{"type", 2.5}} << 0;
        QTest::newRow("type as text") << QJsonObject{{"type", "2"}} << 0;
    }

    void playGroupFollowsSetPlayBackType()
    {
        QFETCH(QJsonObject, setType);
        QFETCH(int, group);
        video(request("startPlay"));
        QCOMPARE(VcFake::callsOf("VC_Play").last().args.object().value("playGroup"), QJsonValue(-1));
        video(request("setPlayBackType", setType));
        video(request("startPlay"));
        QCOMPARE(VcFake::callsOf("VC_Play").last().args.object().value("playGroup"), QJsonValue(group));
        // The second form passes the request unchanged.
        video(request("startPlayV2"));
        QVERIFY(!VcFake::callsOf("VC_Play2").last().args.object().contains("playGroup"));
    }

    void fullScreenCommand_data()
    {
        QTest::addColumn<QJsonObject>("args");
        QTest::addColumn<bool>("fullAfterFirst");
        QTest::addColumn<bool>("fullAfterSecond");
        QTest::newRow("no full: toggles") << QJsonObject{} << true << false;
        QTest::newRow("full true twice: toggles") << QJsonObject{{"full", true}} << true << false;
        QTest::newRow("full as text counts as true") << QJsonObject{{"full", "false"}} << true << false;
        QTest::newRow("full false stays out") << QJsonObject{{"full", false}} << false << false;
    }

    void fullScreenCommand()
    {
        QFETCH(QJsonObject, args);
        QFETCH(bool, fullAfterFirst);
        QFETCH(bool, fullAfterSecond);
        auto* mainWindow = bench->player(uuid);
        video(request("fullScreen", args));
        QCOMPARE(mainWindow->isFullScreen(), fullAfterFirst);
        if (fullAfterFirst)
            QCOMPARE(mainWindow->fullScreenKind(), int(NEVER_USE_ME::MainWindow::ByCommand));
        video(request("fullScreen", args));
        QCOMPARE(mainWindow->isFullScreen(), fullAfterSecond);
    }

    void fullScreenCapability_data()
    {
        QTest::addColumn<QJsonValue>("mode");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("0") << QJsonValue(0) << false;
        QTest::newRow("2.5") << QJsonValue(2.5) << false;
        QTest::newRow("1") << QJsonValue(1) << true;
        QTest::newRow("text 0 leaves it") << QJsonValue("0") << true;
        QTest::newRow("missing leaves it") << QJsonValue(QJsonValue::Undefined) << true;
    }

    void fullScreenCapability()
    {
        QFETCH(QJsonValue, mode);
        QFETCH(bool, enabled);
        QJsonObject args;
        if (!mode.isUndefined())
            args.insert("mode", mode);
        video(request("setFullScreenCapability", args));
        QCOMPARE(bench->player(uuid)->dblClickFullScreen(), enabled);
    }

    void stopAllLeavesFullScreenFirst()
    {
        video(request("fullScreen"));
        QVERIFY(bench->player(uuid)->isFullScreen());
        video(request("stopAll"));
        QVERIFY(!bench->player(uuid)->isFullScreen());
        QCOMPARE(VcFake::callsOf("VC_StopRealPlayAll").size(), 1);
    }

    void decryptLengthLimit_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("called");
        QTest::newRow("512") << 512 << true;
        QTest::newRow("513") << 513 << false;
    }

    void decryptLengthLimit()
    {
        QFETCH(int, length);
        QFETCH(bool, called);
        QJsonObject req{{"cmd", "video.getDecryptString"}, {"uuid", uuid}, {"data", ""}};
        const int padding = length - text(req).size();
        req.insert("data", QString(padding, 'x'));
        const QString message = text(req);
        QCOMPARE(message.size(), length);
        const auto out = bench->send(message);
        QCOMPARE(out.size(), 1);
        QCOMPARE(VcFake::callsOf("VC_GetDecryptString").size(), called ? 1 : 0);
        QCOMPARE(out.first().second.isEmpty(), !called);
    }

    void windowWithoutPlayerStillTalks()
    {
        // A window whose player went away: most calls answer empty, talk and sound still reach the library.
        delete bench->window(uuid)->components()->videoWidget();
        for (const QString& command : {QString("startTalk"), QString("stopTalk"), QString("closeSound")})
            QCOMPARE(video(request(command)).first().isEmpty(), false);
        QCOMPARE(VcFake::callsOf("VC_StartVoiceTalk").size(), 1);
        QCOMPARE(VcFake::callsOf("VC_CloseSound").size(), 1);
    }

    void browseFilePathOpensTheDialogInFront()
    {
        VcFake::setResult("VC_OpenFileBrowser", QJsonObject{{"filepath", "/home/u/x.mp4"}});
        const QStringList replies = video(request("browseFilePath"));
        QCOMPARE(QJsonDocument::fromJson(replies.first().toUtf8()).object().value("filepath"),
                 QJsonValue("/home/u/x.mp4"));
    }
};

QTEST_MAIN(TestVideoCommands)
#include "tst_videocommands.moc"
