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
// which run on the thread that raised that event (see the events below).
//
// The operations are listed once, as data, grouped by their call shape; the
// declarations below and both implementations are generated from these lists.
// A row names the operation and the product library's handler for it (a
// member of VideoControlLibrary; notSupported where that library does not do
// the operation): the declarations and the fake read only the name, and a
// handler that does not exist fails the product library's build. Adding an
// operation is a row here, its handler, its documentation in
// docs/VIDEO_API.md and its row in the tests.

class QWidget;
class QJsonDocument;
class QString;

// QJsonDocument* VC_<name>(QWidget* widget, const QJsonDocument* args)
#define VC_FUNCTIONS_WIDGET_DOC(X) \
    X(Play, play) \
    X(Stop, stop) \
    X(ReversePlay, reversePlay) \
    X(SetTrsPlayBackParam, seek) \
    X(StartSave, startSave) \
    X(StopSave, stopSave) \
    X(OpenSound, openSound) \
    X(Pause, pause) \
    X(Resume, resume) \
    X(Slow, slow) \
    X(Fast, fast) \
    X(FrameForward, frameForward) \
    X(Snapshot, snapshot) \
    X(ArrangeWindow, arrangeWindow) \
    X(SetVolume, setVolume) \
    X(EnableEZoom, enableZoom) \
    X(SRInit, notSupported) \
    X(SRPTZ, notSupported) \
    X(GetOSDTime, getOSDTime) \
    X(SetCorrectionType, fisheye<&FisheyeControl::setCorrectionType>) \
    X(SetPlaceType, fisheye<&FisheyeControl::setPlaceType>) \
    X(StartFishListener, fisheye<&FisheyeControl::startListener>) \
    X(StopFishListener, fisheye<&FisheyeControl::stopListener>) \
    X(SetFishBoxListInfo, fisheye<&FisheyeControl::setBoxList>) \
    X(GetFishBoxListInfo, fisheyeQuery<&FisheyeControl::boxList>) \
    X(ClearAllWndFishBoxInfo, clearFisheyeBoxes) \
    X(SetFishWndProperty, fisheye<&FisheyeControl::setWindowProperty>) \
    X(ArrangeFECWindow, fisheye<&FisheyeControl::arrangeWindow>) \
    X(StartFECScan, fisheye<&FisheyeControl::startScan>) \
    X(StopFECScan, fisheye<&FisheyeControl::stopScan>) \
    X(FishEyePTZ, fisheye<&FisheyeControl::ptz>) \
    X(FishEyeZoomIn, fisheye<&FisheyeControl::zoomIn>) \
    X(FishEyeZoomOut, fisheye<&FisheyeControl::zoomOut>) \
    X(FishEyeGetPreset, fisheye<&FisheyeControl::getPreset>) \
    X(FishEyeSetPreset, fisheye<&FisheyeControl::setPreset>) \
    X(StartFECCruise, fisheye<&FisheyeControl::startCruise>) \
    X(StopFECCruise, fisheye<&FisheyeControl::stopCruise>) \
    X(SetDrawStatus, drawing<&DrawingBoard::setDrawStatus>) \
    X(SetDrawShapeInfo, drawing<&DrawingBoard::setDrawStyle>) \
    X(SetGridInfo, setShapes<DrawingBoard::Grid>) \
    X(SetRectInfo, setShapes<DrawingBoard::Rect>) \
    X(GetRectInfo, getShapes<DrawingBoard::Rect>) \
    X(SetPolygonInfo, setShapes<DrawingBoard::Polygon>) \
    X(GetPolygonInfo, getShapes<DrawingBoard::Polygon>) \
    X(SetTextOverlay, setShapes<DrawingBoard::Text>) \
    X(SetLineInfo, setShapes<DrawingBoard::Line>) \
    X(ClearShapeByType, drawing<&DrawingBoard::clear>) \
    X(SetDrawCallback, drawing<&DrawingBoard::setEventsEnabled>) \
    X(SetPointInfo, setShapes<DrawingBoard::Point>) \
    X(SelectShape, drawing<&DrawingBoard::choose>) \
    X(QueryPlayStatus, queryPlayStatus) \
    X(SetHttps, notSupported) \
    X(SetReconnectInfo, setReconnectInfo) \
    X(SetWndResolution, notSupported) \
    X(SetWndRatioMode, setWndRatioMode) \
    X(AudioPlay, audio<&AudioSessions::audioPlay>) \
    X(EnableIVS, notSupported) \
    X(SetPicInfoToPlayer, notSupported) \
    X(SetAudioPlayWin, notSupported) \
    X(SetLPHPInfo, notSupported) \
    X(SetFrequencyInfo, notSupported) \
    X(Play2, play) \
    X(StartAlarmChan, notSupported) \
    X(GetPictureSize, getPictureSize) \
    X(StartSycAudioPlay, syncedSound<&startSyncedSound>) \
    X(StopSycAudioPlay, syncedSound<&stopSyncedSound>) \
    X(SetLayout, setLayout) \
    X(SelectPlayWindow, selectPlayWindow) \
    X(SetPageRender, setPageRender) \
    X(SetDelivery, setDelivery) \
    X(DeliverySignal, deliverySignal) \
    X(DeliveryReport, deliveryReport) \
    X(PageInput, pageInput) \
    X(SetPageSize, setPageSize)

// QJsonDocument* VC_<name>(const QJsonDocument* args)
#define VC_FUNCTIONS_DOC(X) \
    X(StartVoiceTalk, audio<&AudioSessions::startTalk>) \
    X(StopVoiceTalk, audio<&AudioSessions::stopTalk>) \
    X(SetSecretKey, secret<&SecretStore::setSecretKey>) \
    X(GetEncryptString, secret<&SecretStore::encrypt>) \
    X(GetDecryptString, secret<&SecretStore::decrypt>) \
    X(SetOriginalString, secret<&SecretStore::setOriginalString>) \
    X(OpenFileBrowser, notSupported) \
    X(OpenDirectory, notSupported) \
    X(StartAsynUpload, transfer<&TransferJobs::startUpload>) \
    X(StopAsynUpload, transfer<&TransferJobs::stopUpload>) \
    X(UploadFile, transfer<&TransferJobs::startUpload>) \
    X(GetUploadErrorInfo, transfer<&TransferJobs::uploadState>) \
    X(GetIpcImportErrorInfo, notSupported) \
    X(Download, transfer<&TransferJobs::startDownload>) \
    X(StartUpgrade, notSupported) \
    X(StopUpgrade, notSupported) \
    X(UpgradeStatus, notSupported) \
    X(UpgradeProgress, notSupported) \
    X(ExportDeviceLog, notSupported) \
    X(ExportDeviceConfig, notSupported) \
    X(StartDownload, transfer<&TransferJobs::startDownload>) \
    X(StopDownload, transfer<&TransferJobs::stopDownload>) \
    X(GetDownloadStatus, transfer<&TransferJobs::downloadState>) \
    X(GetDownloadProgress, transfer<&TransferJobs::downloadState>) \
    X(GetLocalConfig, getLocalConfig) \
    X(SetLocalConfig, setLocalConfig) \
    X(GetEngineSupport, getEngineSupport) \
    X(StopAudioPlay, audio<&AudioSessions::stopAudioPlay>) \
    X(StartAudioRecord, startAudioRecord) \
    X(StopAudioSave, audio<&AudioSessions::stopRecord>) \
    X(GetAudioPlayedTime, audio<&AudioSessions::audioPlayedTime>) \
    X(AudioPlayPasue, audio<&AudioSessions::pauseAudio>) \
    X(AudioPlayResume, audio<&AudioSessions::resumeAudio>) \
    X(SetAudioVolume, audio<&AudioSessions::setAudioVolume>) \
    X(SetAudioPlayStatus, audio<&AudioSessions::setAudioPlayStatus>) \
    X(StartFormAsynUpload, transfer<&TransferJobs::startFormUpload>) \
    X(StopFormAsynUpload, transfer<&TransferJobs::stopFormUpload>) \
    X(GetFormUploadErrorInfo, transfer<&TransferJobs::formUploadState>) \
    X(StopAlarmChan, notSupported) \
    X(ChangeSaveFilePath2, notSupported) \
    X(SycVideoAndAudio, syncedSound<&startSyncedSound>) \
    X(StopSycVideoAndAudio, syncedSound<&stopSyncedSound>) \
    X(GetSycVideoAndAudioStatus, syncedSound<&syncedSoundStatus>) \
    X(GetDownFilePath, transfer<&TransferJobs::downloadState>) \
    X(LoginUSBDefaultDevice, notSupported) \
    X(LogoutUSBDevice, notSupported) \
    X(GetUSBCardSerial, notSupported) \
    X(MediaAttach, mediaAttach) \
    X(MediaDetach, mediaDetach)

// QJsonDocument* VC_<name>(QWidget* widget); VC_Initialize also takes no widget
// (nullptr) once at start-up.
#define VC_FUNCTIONS_WIDGET(X) \
    X(Initialize, initialize) \
    X(DestroyedWnd, destroyedWnd) \
    X(StopRealPlayAll, stopRealPlayAll) \
    X(DisableEZoom, disableZoom) \
    X(ClearGraphics, drawing<&DrawingBoard::clear>) \
    X(GetGridInfo, getShapes<DrawingBoard::Grid>) \
    X(GetTextOverlay, getShapes<DrawingBoard::Text>) \
    X(GetLineInfo, getShapes<DrawingBoard::Line>) \
    X(GetPointInfo, getShapes<DrawingBoard::Point>)

// QJsonDocument* VC_<name>()
#define VC_FUNCTIONS_NONE(X) \
    X(CloseSound, closeSound)

// Every document-returning operation, of all four call shapes.
#define VC_FUNCTIONS_ALL(X) VC_FUNCTIONS_WIDGET_DOC(X) VC_FUNCTIONS_DOC(X) VC_FUNCTIONS_WIDGET(X) VC_FUNCTIONS_NONE(X)

#define VC_DECLARE_WIDGET_DOC(name, handler) QJsonDocument* VC_##name(QWidget* widget, const QJsonDocument* args);
#define VC_DECLARE_DOC(name, handler) QJsonDocument* VC_##name(const QJsonDocument* args);
#define VC_DECLARE_WIDGET(name, handler) QJsonDocument* VC_##name(QWidget* widget);
#define VC_DECLARE_NONE(name, handler) QJsonDocument* VC_##name();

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

// Player events. The library calls the handler installed for a type with the
// player widget concerned and a borrowed event document. The product library
// raises every event on the GUI thread; the service does not rely on it (the
// test fake raises events on whichever thread a test raises them), so a
// handler that touches widgets gets to the widget's thread first.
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
    VC_EVENT_DELIVERY = 12,         // a page-rendered sub-window's delivery: offer, candidate, media, ended
    VC_EVENT_PAGE_VIEW = 13,        // what a page-rendered player draws around its videos changed
    VC_EVENT_TYPE_COUNT = 14
};

typedef void (*VC_EventHandler)(int eventType, QWidget* widget, const QJsonDocument* event);

// Installs the handler for one event type and returns the previous one.
VC_EventHandler VC_InstallEventCallback(VC_EventType type, VC_EventHandler handler);

// Page rendering (players whose pictures are delivered into the page, see
// docs/VIDEO_API.md): the fragmented MP4 of a delivery by media socket. The
// library calls the handler on a streaming thread with the delivery's token
// and the next piece of the stream (the first after VC_MediaAttach is the
// initialisation segment); the handler copies what it needs and returns at
// once. Returns the previous handler.
class QByteArray;
typedef void (*VC_MediaHandler)(const QByteArray& token, const QByteArray& data);
VC_MediaHandler VC_InstallMediaCallback(VC_MediaHandler handler);

