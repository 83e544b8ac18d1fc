#pragma once

// The contract between Porthole and its video library.
//
// Every operation takes and returns JSON documents. A returned document
// belongs to the library: the caller copies what it needs and hands the
// pointer back with VC_Release, exactly once. A null result means "nothing to
// say" and reads as an empty object. Argument documents are borrowed for the
// duration of the call.
//
// Two implementations link in place of each other: the product's own library
// (target video_control) and the scriptable fake that the tests link
// (target video_control_fake). Porthole calls the library on the GUI thread,
// except for the sub-window queries inside the full-screen toggle handler,
// which run on whatever thread the library raised that event.
//
// The operations are listed once, as data, grouped by their call shape; the
// declarations below and both implementations are generated from these lists.

class QWidget;
class QJsonDocument;
class QString;

// QJsonDocument* VC_<name>(QWidget* widget, const QJsonDocument* args)
#define VC_FUNCTIONS_WIDGET_DOC(X) \
    X(Play) \
    X(Stop) \
    X(ReversePlay) \
    X(SetTrsPlayBackParam) \
    X(StartSave) \
    X(StopSave) \
    X(OpenSound) \
    X(Pause) \
    X(Resume) \
    X(Slow) \
    X(Fast) \
    X(FrameForward) \
    X(Snapshot) \
    X(ArrangeWindow) \
    X(SetVolume) \
    X(EnableEZoom) \
    X(SRInit) \
    X(SRPTZ) \
    X(GetOSDTime) \
    X(SetCorrectionType) \
    X(SetPlaceType) \
    X(StartFishListener) \
    X(StopFishListener) \
    X(SetFishBoxListInfo) \
    X(GetFishBoxListInfo) \
    X(ClearAllWndFishBoxInfo) \
    X(SetFishWndProperty) \
    X(ArrangeFECWindow) \
    X(StartFECScan) \
    X(StopFECScan) \
    X(FishEyePTZ) \
    X(FishEyeZoomIn) \
    X(FishEyeZoomOut) \
    X(FishEyeGetPreset) \
    X(FishEyeSetPreset) \
    X(StartFECCruise) \
    X(StopFECCruise) \
    X(SetDrawStatus) \
    X(SetDrawShapeInfo) \
    X(SetGridInfo) \
    X(SetRectInfo) \
    X(GetRectInfo) \
    X(SetPolygonInfo) \
    X(GetPolygonInfo) \
    X(SetTextOverlay) \
    X(SetLineInfo) \
    X(ClearShapeByType) \
    X(SetDrawCallback) \
    X(SetPointInfo) \
    X(SelectShape) \
    X(QueryPlayStatus) \
    X(SetHttps) \
    X(SetReconnectInfo) \
    X(SetWndResolution) \
    X(SetWndRatioMode) \
    X(AudioPlay) \
    X(EnableIVS) \
    X(SetPicInfoToPlayer) \
    X(SetAudioPlayWin) \
    X(SetLPHPInfo) \
    X(SetFrequencyInfo) \
    X(Play2) \
    X(StartAlarmChan) \
    X(GetPictureSize) \
    X(StartSycAudioPlay) \
    X(StopSycAudioPlay) \
    X(SetLayout) \
    X(SelectPlayWindow)

// QJsonDocument* VC_<name>(const QJsonDocument* args)
#define VC_FUNCTIONS_DOC(X) \
    X(StartVoiceTalk) \
    X(StopVoiceTalk) \
    X(SetSecretKey) \
    X(GetEncryptString) \
    X(GetDecryptString) \
    X(SetOriginalString) \
    X(OpenFileBrowser) \
    X(OpenDirectory) \
    X(StartAsynUpload) \
    X(StopAsynUpload) \
    X(UploadFile) \
    X(GetUploadErrorInfo) \
    X(GetIpcImportErrorInfo) \
    X(Download) \
    X(StartUpgrade) \
    X(StopUpgrade) \
    X(UpgradeStatus) \
    X(UpgradeProgress) \
    X(ExportDeviceLog) \
    X(ExportDeviceConfig) \
    X(StartDownload) \
    X(StopDownload) \
    X(GetDownloadStatus) \
    X(GetDownloadProgress) \
    X(GetLocalConfig) \
    X(SetLocalConfig) \
    X(GetEngineSupport) \
    X(StopAudioPlay) \
    X(StartAudioRecord) \
    X(StopAudioSave) \
    X(GetAudioPlayedTime) \
    X(AudioPlayPasue) \
    X(AudioPlayResume) \
    X(SetAudioVolume) \
    X(SetAudioPlayStatus) \
    X(StartFormAsynUpload) \
    X(StopFormAsynUpload) \
    X(GetFormUploadErrorInfo) \
    X(StopAlarmChan) \
    X(ChangeSaveFilePath2) \
    X(SycVideoAndAudio) \
    X(StopSycVideoAndAudio) \
    X(GetSycVideoAndAudioStatus) \
    X(GetDownFilePath) \
    X(LoginUSBDefaultDevice) \
    X(LogoutUSBDevice) \
    X(GetUSBCardSerial)

// QJsonDocument* VC_<name>(QWidget* widget); VC_Initialize also takes no widget
// (nullptr) once at start-up.
#define VC_FUNCTIONS_WIDGET(X) \
    X(Initialize) \
    X(DestroyedWnd) \
    X(StopRealPlayAll) \
    X(DisableEZoom) \
    X(ClearGraphics) \
    X(GetGridInfo) \
    X(GetTextOverlay) \
    X(GetLineInfo) \
    X(GetPointInfo)

// QJsonDocument* VC_<name>()
#define VC_FUNCTIONS_NONE(X) \
    X(CloseSound)

#define VC_DECLARE_WIDGET_DOC(name) QJsonDocument* VC_##name(QWidget* widget, const QJsonDocument* args);
#define VC_DECLARE_DOC(name) QJsonDocument* VC_##name(const QJsonDocument* args);
#define VC_DECLARE_WIDGET(name) QJsonDocument* VC_##name(QWidget* widget);
#define VC_DECLARE_NONE(name) QJsonDocument* VC_##name();

VC_FUNCTIONS_WIDGET_DOC(VC_DECLARE_WIDGET_DOC)
VC_FUNCTIONS_DOC(VC_DECLARE_DOC)
VC_FUNCTIONS_WIDGET(VC_DECLARE_WIDGET)
VC_FUNCTIONS_NONE(VC_DECLARE_NONE)

// Sub-windows of a player widget (the cells of its layout).
bool VC_IsWindowPlaying(QWidget* widget, int index);
bool VC_IsWindowHidden(QWidget* widget, int index);
int VC_WindowCount(QWidget* widget);
void VC_ShowWindow(QWidget* widget, int index);
void VC_HideWindow(QWidget* widget, int index);

// Colours of every player, as six hexadecimal digits without prefix.
void VC_SetWndColor(const QString& background, const QString& subBackground, const QString& border,
                    const QString& selectBorder);

// The keys of the "localConfig" object of VC_GetLocalConfig and VC_SetLocalConfig:
// the user's folders for each kind of file, in their fixed order.
inline constexpr const char* VC_LocalConfigKeys[] = {
    "FaceSnapPicPath", "audioDownloadPath", "audioRecordPath", "capturePath",
    "downloadPath", "eventSubscribePath", "playbackFilePath", "playbackPicPath",
    "recordPath", "snapScenePicPath", "snapViewPicPath",
};

// Hands a returned document back to the library.
void VC_Release(void* document);

// Player events. The library calls the handler installed for a type, on any
// thread, with the player widget concerned and a borrowed event document.
enum VC_EventType {
    VC_EVENT_WINDOW_SELECTED = 0,   // a sub-window was selected
    VC_EVENT_FULLSCREEN_TOGGLE = 1, // a sub-window asks to toggle full screen ("wndIndex")
    VC_EVENT_DRAW_ENDED = 2,        // a shape has been drawn
    VC_EVENT_NET_STREAM = 3,        // stream state changed
    VC_EVENT_FISHEYE_PTZ = 4,       // fisheye position changed
    VC_EVENT_MOUSE = 5,             // mouse action over a sub-window
    VC_EVENT_DRAW_SELECTED = 6,     // a shape has been selected
    VC_EVENT_DRAW = 7,              // drawing event
    VC_EVENT_DRAW_EX = 8,           // drawing event, second kind
    VC_EVENT_VOICE_INFO = 9,        // voice talk information
    VC_EVENT_AUDIO_INFO = 10,       // audio file information
    VC_EVENT_UPLOAD_ALARM = 11,     // alarm data uploaded by a device
    VC_EVENT_TYPE_COUNT = 12
};

typedef void (*VC_EventHandler)(int eventType, QWidget* widget, const QJsonDocument* event);

// Installs the handler for one event type and returns the previous one.
VC_EventHandler VC_InstallEventCallback(VC_EventType type, VC_EventHandler handler);
