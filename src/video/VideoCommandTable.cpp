#include "VideoCommandTable.h"

#include "video_control.h"

#include <QHash>

QJsonDocument* VideoCall::invoke(QWidget* pWidget, const QJsonDocument* pArgs) const
{
    switch (shape) {
    case Shape::WidgetArgs:
        return widgetArgs(pWidget, pArgs);
    case Shape::Args:
        return args(pArgs);
    case Shape::Widget:
        return widget(pWidget);
    case Shape::NoArgs:
        return noArgs();
    case Shape::None:
        break;
    }
    return nullptr;
}

namespace {

constexpr VideoCommand::Scope Bound = VideoCommand::Scope::WindowBound;
constexpr VideoCommand::Scope BoundNoPlayer = VideoCommand::Scope::WindowNoPlayer;
constexpr VideoCommand::Scope Free = VideoCommand::Scope::WindowFree;
constexpr VideoCommand::Scope Unbound = VideoCommand::Scope::Unbound;
using S = VideoCommand::Special;

// One library function in each call shape.
#define WD(name) VideoCall{VideoCall::Shape::WidgetArgs, "VC_" #name, &VC_##name, nullptr, nullptr, nullptr}
#define D(name) VideoCall{VideoCall::Shape::Args, "VC_" #name, nullptr, &VC_##name, nullptr, nullptr}
#define W(name) VideoCall{VideoCall::Shape::Widget, "VC_" #name, nullptr, nullptr, &VC_##name, nullptr}
#define N(name) VideoCall{VideoCall::Shape::NoArgs, "VC_" #name, nullptr, nullptr, nullptr, &VC_##name}
#define NONE VideoCall{}

const VideoCommand kCommands[] = {
    {"startPlay", Bound, WD(Play), S::StartPlay},
    {"stop", Bound, WD(Stop), S::None},
    {"reversePlay", Bound, WD(ReversePlay), S::None},
    {"setTrsPlayBackParam", Bound, WD(SetTrsPlayBackParam), S::None},
    {"startSave", Bound, WD(StartSave), S::OutputPathGuard},
    {"stopSave", Bound, WD(StopSave), S::None},
    {"openSound", Bound, WD(OpenSound), S::None},
    {"closeSound", BoundNoPlayer, N(CloseSound), S::None},
    {"pause", Bound, WD(Pause), S::None},
    {"resume", Bound, WD(Resume), S::None},
    {"slow", Bound, WD(Slow), S::None},
    {"fast", Bound, WD(Fast), S::None},
    {"frame", Bound, WD(FrameForward), S::None},
    {"capture", Bound, WD(Snapshot), S::OutputPathGuard},
    {"stopAll", Bound, W(StopRealPlayAll), S::StopAll},
    {"arrangeWindow", Bound, WD(ArrangeWindow), S::None},
    {"startTalk", BoundNoPlayer, D(StartVoiceTalk), S::None},
    {"stopTalk", BoundNoPlayer, D(StopVoiceTalk), S::None},
    {"setVolume", Bound, WD(SetVolume), S::None},
    {"enableZoom", Bound, WD(EnableEZoom), S::None},
    {"disableZoom", Bound, W(DisableEZoom), S::None},
    {"setFullScreenCapability", Bound, NONE, S::SetFullScreenCapability},
    {"fullScreen", Bound, NONE, S::FullScreen},
    {"setPlaybackDrawType", Bound, NONE, S::EmptyReply},
    {"setPlayBackType", Bound, NONE, S::SetPlayBackType},
    {"setSecretKey", Free, D(SetSecretKey), S::None},
    {"getEncryptString", Free, D(GetEncryptString), S::None},
    {"getDecryptString", Free, D(GetDecryptString), S::LengthLimit},
    {"setOriginalString", Free, D(SetOriginalString), S::None},
    {"setPlayMode", Bound, NONE, S::EmptyReply},
    {"browseFilePath", Free, D(OpenFileBrowser), S::BrowseFilePath},
    {"openDirectory", Free, D(OpenDirectory), S::None},
    {"startAsynUpload", Free, D(StartAsynUpload), S::PathGuard},
    {"stopAsynUpload", Free, D(StopAsynUpload), S::None},
    {"uploadFile", Free, D(UploadFile), S::PathGuard},
    {"getUploadErrorInfo", Free, D(GetUploadErrorInfo), S::None},
    {"getIpcImportErrorInfo", Free, D(GetIpcImportErrorInfo), S::None},
    {"downloadFile", Free, D(Download), S::None},
    {"startUpgrade", Free, D(StartUpgrade), S::PathGuard},
    {"stopUpgrade", Free, D(StopUpgrade), S::None},
    {"getUpgradeStatus", Free, D(UpgradeStatus), S::None},
    {"getUpgradeProgress", Free, D(UpgradeProgress), S::None},
    {"exportDeviceLog", Free, D(ExportDeviceLog), S::None},
    {"exportReport", Free, D(ExportDeviceConfig), S::None},
    {"setPTZCtrlEnable", Bound, NONE, S::EmptyReply},
    {"startAsyncDownload", Free, D(StartDownload), S::None},
    {"stopAsyncDownload", Free, D(StopDownload), S::None},
    {"getDownloadStatus", Free, D(GetDownloadStatus), S::None},
    {"getDownloadProgress", Free, D(GetDownloadProgress), S::None},
    {"SRInit", Bound, WD(SRInit), S::None},
    {"SRPTZ", Bound, WD(SRPTZ), S::None},
    {"getOSDTime", Bound, WD(GetOSDTime), S::None},
    {"getLastError", Free, NONE, S::EmptyReply},
    {"setCorrectionType", Bound, WD(SetCorrectionType), S::None},
    {"setPlaceType", Bound, WD(SetPlaceType), S::None},
    {"startFishListener", Bound, WD(StartFishListener), S::None},
    {"stopFishListener", Bound, WD(StopFishListener), S::None},
    {"setFishBoxListInfo", Bound, WD(SetFishBoxListInfo), S::None},
    {"getFishBoxListInfo", Bound, WD(GetFishBoxListInfo), S::None},
    {"clearAllWndFishBoxInfo", Bound, WD(ClearAllWndFishBoxInfo), S::None},
    {"setFishWndProperty", Bound, WD(SetFishWndProperty), S::None},
    {"arrangeFECWindow", Bound, WD(ArrangeFECWindow), S::None},
    {"startFECScan", Bound, WD(StartFECScan), S::None},
    {"stopFECScan", Bound, WD(StopFECScan), S::None},
    {"fishEyePTZ", Bound, WD(FishEyePTZ), S::None},
    {"fishEyeZoomIn", Bound, WD(FishEyeZoomIn), S::None},
    {"fishEyeZoomOut", Bound, WD(FishEyeZoomOut), S::None},
    {"fishEyeGetPreset", Bound, WD(FishEyeGetPreset), S::None},
    {"fishEyeSetPreset", Bound, WD(FishEyeSetPreset), S::None},
    {"startFECCruise", Bound, WD(StartFECCruise), S::None},
    {"stopFECCruise", Bound, WD(StopFECCruise), S::None},
    {"getLocalConfig", Free, D(GetLocalConfig), S::None},
    {"setLocalConfig", Free, D(SetLocalConfig), S::LocalConfigGuard},
    {"enablePDC", Bound, NONE, S::EmptyReply},
    {"setDrawStatus", Bound, WD(SetDrawStatus), S::None},
    {"clearRegion", Bound, W(ClearGraphics), S::None},
    {"setDrawShapeInfo", Bound, WD(SetDrawShapeInfo), S::None},
    {"setGridInfo", Bound, WD(SetGridInfo), S::None},
    {"getGridInfo", Bound, W(GetGridInfo), S::None},
    {"setRectInfo", Bound, WD(SetRectInfo), S::None},
    {"getRectInfo", Bound, WD(GetRectInfo), S::None},
    {"setPolygonInfo", Bound, WD(SetPolygonInfo), S::None},
    {"getPolygonInfo", Bound, WD(GetPolygonInfo), S::None},
    {"setTextOverlay", Bound, WD(SetTextOverlay), S::None},
    {"getTextOverlay", Bound, W(GetTextOverlay), S::None},
    {"setLineInfo", Bound, WD(SetLineInfo), S::None},
    {"getLineInfo", Bound, W(GetLineInfo), S::None},
    {"clearShapeByType", Bound, WD(ClearShapeByType), S::None},
    {"setDrawCallback", Bound, WD(SetDrawCallback), S::None},
    {"setPointInfo", Bound, WD(SetPointInfo), S::None},
    {"getPointInfo", Bound, W(GetPointInfo), S::None},
    {"chooseShape", Bound, WD(SelectShape), S::None},
    {"getPlayInfo", Bound, WD(QueryPlayStatus), S::None},
    {"setIsHttps", Bound, WD(SetHttps), S::None},
    {"setReconnectInfo", Bound, WD(SetReconnectInfo), S::None},
    {"setWndResolution", Bound, WD(SetWndResolution), S::None},
    {"setWndRatioMode", Bound, WD(SetWndRatioMode), S::None},
    {"getEngineSupport", Free, D(GetEngineSupport), S::None},
    {"audioPlay", Bound, WD(AudioPlay), S::None},
    {"stopAudioPlay", Bound, D(StopAudioPlay), S::None},
    {"startAudioRecord", Free, D(StartAudioRecord), S::OutputPathGuard},
    {"stopAudioSave", Free, D(StopAudioSave), S::None},
    {"getAudioPlayedTime", Free, D(GetAudioPlayedTime), S::None},
    {"audioPlayPasue", Free, D(AudioPlayPasue), S::None},
    {"audioPlayResume", Free, D(AudioPlayResume), S::None},
    {"setAudioVolume", Free, D(SetAudioVolume), S::None},
    {"enableIVS", Bound, WD(EnableIVS), S::None},
    {"getSlfPointList", Free, NONE, S::PointList},
    {"setAudioPlayStatus", Free, D(SetAudioPlayStatus), S::None},
    {"setPicInfoToPlayer", Bound, WD(SetPicInfoToPlayer), S::None},
    {"setAudioPlayWin", Bound, WD(SetAudioPlayWin), S::None},
    {"setLPHPInfo", Bound, WD(SetLPHPInfo), S::None},
    {"setFrequencyInfo", Bound, WD(SetFrequencyInfo), S::None},
    {"startPlayV2", Bound, WD(Play2), S::None},
    {"startFormAsynUpload", Free, D(StartFormAsynUpload), S::PathGuard},
    {"stopFormAsynUpload", Free, D(StopFormAsynUpload), S::None},
    {"getFormUploadErrorInfo", Free, D(GetFormUploadErrorInfo), S::None},
    {"startAlarmChan", Bound, WD(StartAlarmChan), S::None},
    {"stopAlarmChan", Bound, D(StopAlarmChan), S::None},
    {"getPictureSize", Bound, WD(GetPictureSize), S::None},
    {"browseFilePathV2", Free, D(ChangeSaveFilePath2), S::BrowseFilePathV2},
    {"startSycVA", Free, D(SycVideoAndAudio), S::None},
    {"stopSycVA", Free, D(StopSycVideoAndAudio), S::None},
    {"getSycVAStatus", Free, D(GetSycVideoAndAudioStatus), S::None},
    {"getDownFilePath", Free, D(GetDownFilePath), S::None},
    {"startSycAudioPlay", Bound, WD(StartSycAudioPlay), S::None},
    {"stopSycAudioPlay", Bound, WD(StopSycAudioPlay), S::None},
    {"deleteDownloadFile", Unbound, NONE, S::Acknowledge},
    // Page rendering: deliveries into the page, the page's size and mouse.
    {"setDelivery", Bound, WD(SetDelivery), S::None},
    {"deliverySignal", Bound, WD(DeliverySignal), S::None},
    {"deliveryReport", Bound, WD(DeliveryReport), S::None},
    {"pageInput", Bound, WD(PageInput), S::None},
    {"setPageSize", Bound, WD(SetPageSize), S::None},
};

#undef WD
#undef D
#undef W
#undef N
#undef NONE

} // namespace

const VideoCommand* VideoCommandTable::begin()
{
    return std::begin(kCommands);
}

const VideoCommand* VideoCommandTable::end()
{
    return std::end(kCommands);
}

int VideoCommandTable::size()
{
    return int(std::size(kCommands));
}

const VideoCommand* VideoCommandTable::find(const QString& strName)
{
    static const QHash<QString, const VideoCommand*> index = [] {
        QHash<QString, const VideoCommand*> h;
        for (const VideoCommand& c : kCommands)
            h.insert(QLatin1String(c.name), &c);
        return h;
    }();
    return index.value(strName, nullptr);
}
