#pragma once

// The product's own video library behind the VC_ contract. It answers every
// call with a result object carrying "errorCode" (0 on success; the codes are
// in VcResult), keeps the state of each player widget and the user's local
// configuration, plays streams into the sub-windows (PlayerVideo,
// StreamPlayer), and raises player events through the installed handlers, on
// the GUI thread.
//
// Each VC_ function's handler is the one its row in the contract's lists
// names (video_control.h): the rows generate the Function enumeration and the
// switch from a function to its handler, so a row naming no handler of this
// class does not build. Functions this library does not do name notSupported.
//
// A handler that acts on a sub-window gets it resolved once, from "wndIndex"
// or else the selection (subWindow), and passes the index down: nothing below
// reads "wndIndex" from the request again.

#include "AudioSessions.h"
#include "EventHub.h"
#include "LocalConfigStore.h"
#include "PlayerRegistry.h"
#include "SecretStore.h"
#include "TransferJobs.h"
#include "video_control.h"

#include <QJsonObject>
#include <QMutex>
#include <QPointer>
#include <QStringList>

#include <functional>

class DrawingBoard;
class FisheyeControl;
class PageView;
class PlayerDeliveries;
class PlayerVideo;
class StreamPlayer;

class QJsonDocument;
class QWidget;

class VideoControlLibrary
{
public:
    static VideoControlLibrary& instance();

    // The contract's document-returning functions, one per row.
    enum class Function {
#define VC_FUNCTION_ENUMERATOR(name, handler) name,
        VC_FUNCTIONS_ALL(VC_FUNCTION_ENUMERATOR)
#undef VC_FUNCTION_ENUMERATOR
    };

    // The one entry of every document-returning VC_ function: runs the
    // handler its row names.
    QJsonDocument* call(Function function, QWidget* widget, const QJsonDocument* args);

    PlayerRegistry& players() { return m_players; }
    EventHub& events() { return m_events; }
    LocalConfigStore& localConfig() { return m_localConfig; }

    void setColors(const QStringList& colors);
    QStringList colors() const;

private:
    VideoControlLibrary() = default;

    // A row's handler: a behaviour answers from the call's widget and
    // arguments; notSupported answers from the function's name alone.
    using Behaviour = QJsonObject (VideoControlLibrary::*)(QWidget*, const QJsonDocument&);
    using Refusal = QJsonObject (*)(const char* function);
    QJsonObject answer(Function function, QWidget* widget, const QJsonDocument& args);
    QJsonObject run(Behaviour behaviour, const char* function, QWidget* widget, const QJsonDocument& args);
    QJsonObject run(Refusal refusal, const char* function, QWidget* widget, const QJsonDocument& args);
    static QJsonObject notSupported(const char* function);

    QJsonObject initialize(QWidget* widget, const QJsonDocument& args);
    QJsonObject destroyedWnd(QWidget* widget, const QJsonDocument& args);
    QJsonObject setLayout(QWidget* widget, const QJsonDocument& args);
    QJsonObject arrangeWindow(QWidget* widget, const QJsonDocument& args);
    QJsonObject selectPlayWindow(QWidget* widget, const QJsonDocument& args);
    // Page rendering: {"render": "page" | "native", "delivery": "webrtc" | "mse"}.
    QJsonObject setPageRender(QWidget* widget, const QJsonDocument& args);
    // A page-rendered player: the page element's size, and the page's mouse over it (PageView).
    QJsonObject setPageSize(QWidget* widget, const QJsonDocument& args);
    QJsonObject pageInput(QWidget* widget, const QJsonDocument& args);
    QJsonObject withPageView(QWidget* widget, const std::function<QJsonObject(PageView&)>& operation);
    // Page rendering's deliveries (PlayerDeliveries): the delivery of the
    // player's streams, the page's signalling and reports for a sub-window's
    // session, and the media sockets by token (for a player of a page, "uuid").
    QJsonObject setDelivery(QWidget* widget, const QJsonDocument& args);
    QJsonObject deliverySignal(QWidget* widget, const QJsonDocument& args);
    QJsonObject deliveryReport(QWidget* widget, const QJsonDocument& args);
    QJsonObject mediaAttach(QWidget* widget, const QJsonDocument& args);
    QJsonObject mediaDetach(QWidget* widget, const QJsonDocument& args);
    // Runs an operation on the deliveries of a page-rendered player for the
    // sub-window a call names; NotPageRendered for a native one.
    QJsonObject withDeliveries(QWidget* widget, const QJsonDocument& args,
                               const std::function<QJsonObject(PlayerDeliveries&, int, const QJsonObject&)>& operation);
    QJsonObject play(QWidget* widget, const QJsonDocument& args);
    QJsonObject stop(QWidget* widget, const QJsonDocument& args);
    QJsonObject stopRealPlayAll(QWidget* widget, const QJsonDocument& args);
    QJsonObject pause(QWidget* widget, const QJsonDocument& args);
    QJsonObject resume(QWidget* widget, const QJsonDocument& args);
    QJsonObject slow(QWidget* widget, const QJsonDocument& args);
    QJsonObject fast(QWidget* widget, const QJsonDocument& args);
    QJsonObject frameForward(QWidget* widget, const QJsonDocument& args);
    QJsonObject reversePlay(QWidget* widget, const QJsonDocument& args);
    QJsonObject seek(QWidget* widget, const QJsonDocument& args);
    QJsonObject queryPlayStatus(QWidget* widget, const QJsonDocument& args);
    QJsonObject getPictureSize(QWidget* widget, const QJsonDocument& args);
    QJsonObject getOSDTime(QWidget* widget, const QJsonDocument& args);
    QJsonObject snapshot(QWidget* widget, const QJsonDocument& args);
    QJsonObject startSave(QWidget* widget, const QJsonDocument& args);
    QJsonObject stopSave(QWidget* widget, const QJsonDocument& args);
    QJsonObject openSound(QWidget* widget, const QJsonDocument& args);
    QJsonObject closeSound(QWidget* widget, const QJsonDocument& args);
    QJsonObject setVolume(QWidget* widget, const QJsonDocument& args);
    QJsonObject setReconnectInfo(QWidget* widget, const QJsonDocument& args);
    QJsonObject setWndRatioMode(QWidget* widget, const QJsonDocument& args);
    QJsonObject enableZoom(QWidget* widget, const QJsonDocument& args);
    // Drawing: the shapes of the sub-window a call names (DrawingBoard).
    template <int kind>
    QJsonObject setShapes(QWidget* widget, const QJsonDocument& args);
    template <int kind>
    QJsonObject getShapes(QWidget* widget, const QJsonDocument& args);
    template <QJsonObject (DrawingBoard::*operation)(const QJsonObject&)>
    QJsonObject drawing(QWidget* widget, const QJsonDocument& args);
    QJsonObject disableZoom(QWidget* widget, const QJsonDocument& args);
    // Fisheye correction: one operation of the named sub-window's FisheyeControl.
    template <QJsonObject (FisheyeControl::*operation)(const QJsonObject&)>
    QJsonObject fisheye(QWidget* widget, const QJsonDocument& args);
    template <QJsonObject (FisheyeControl::*operation)(const QJsonObject&) const>
    QJsonObject fisheyeQuery(QWidget* widget, const QJsonDocument& args);
    QJsonObject clearFisheyeBoxes(QWidget* widget, const QJsonDocument& args);
    QJsonObject getEngineSupport(QWidget* widget, const QJsonDocument& args);
    // A sound track in step with a sub-window's video: an operation on the
    // named sub-window's stream, of the widget's player or, called without a
    // widget, of the player of the page that "uuid" names.
    template <QJsonObject (*operation)(StreamPlayer&, const QJsonObject&)>
    QJsonObject syncedSound(QWidget* widget, const QJsonDocument& args);

    // The sub-window a call names: its "wndIndex" (given here), else the
    // selected one; false with the failure when the index is not a sub-window
    // of the layout.
    bool subWindow(QWidget* widget, const QJsonValue& wndIndex, int* index, QJsonObject* failure);
    // Runs an operation on the player's video for the sub-window a call names
    // (resolved, its index given along).
    QJsonObject withSubWindow(QWidget* widget, const QJsonDocument& args,
                              const std::function<QJsonObject(PlayerVideo&, int, const QJsonObject&)>& operation);
    // Runs an operation on the stream of the sub-window a call names (its index given along).
    QJsonObject withStream(QWidget* widget, const QJsonDocument& args,
                           const std::function<QJsonObject(StreamPlayer&, int, const QJsonObject&)>& operation);
    // One of the local configuration's folders ("capturePath", "recordPath").
    QString configuredFolder(const char* configKey) const;
    QJsonObject getLocalConfig(QWidget* widget, const QJsonDocument& args);
    QJsonObject setLocalConfig(QWidget* widget, const QJsonDocument& args);
    // The transfer commands: one operation of the process-wide jobs.
    template <TransferJobs::Operation operation>
    QJsonObject transfer(QWidget* widget, const QJsonDocument& args);

    // The encrypted-string commands: one operation of the pages' secrets.
    template <QJsonObject (SecretStore::*operation)(const QJsonObject&)>
    QJsonObject secret(QWidget* widget, const QJsonDocument& args);

    // Talk, sound files and recordings: one operation of the pages' sound work.
    template <QJsonObject (AudioSessions::*operation)(QWidget*, const QJsonObject&)>
    QJsonObject audio(QWidget* widget, const QJsonDocument& args);
    QJsonObject startAudioRecord(QWidget* widget, const QJsonDocument& args);

    PlayerRegistry m_players;
    SecretStore m_secrets;
    EventHub m_events;
    LocalConfigStore m_localConfig;
    AudioSessions m_audio{m_events, m_players};
    mutable QMutex m_colorMutex;
    QStringList m_colors;
    // The one sub-window whose sound is open, of all players.
    QPointer<StreamPlayer> m_pAudible;
};
