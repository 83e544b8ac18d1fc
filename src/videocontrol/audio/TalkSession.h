#pragma once

// A talk: this machine's microphone to a camera, over the RTSP back channel
// of ONVIF cameras (rtspsrc with backchannel=onvif), in G.711 µ-law or A-law
// as the camera describes its back channel. A pipeline of its own:
//
//   rtspsrc backchannel=onvif            (only the back channel is set up)
//     ↑ "push-backchannel-sample"
//   microphone ─ audioconvert ─ audioresample ─ level ─ 8 kHz mono
//              ─ mulawenc | alawenc ─ rtppcmupay | rtppcmapay ─ appsink
//
// The microphone's branch is built when the camera has described its back
// channel, on the RTSP source's thread, so the microphone is opened there and
// never on the GUI thread. What happens next comes as events:
// "talkStarted" (the camera takes the sound), "talkError" (with the code:
// no back channel, no microphone, the camera's refusals and losses) and
// "level" (the microphone's level, twice a second).

#include "AudioPipeline.h"
#include "StreamSettings.h"
#include "VcResult.h"

#include <QJsonObject>

#include <memory>

struct TalkShared;

class TalkSession final : public AudioPipeline
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TalkSession)

public:
    explicit TalkSession(const StreamSettings& settings, QObject* parent = nullptr);
    ~TalkSession() override;

    // Builds the pipeline and sets it going: the result of the call
    // (MissingElement when an element is not installed).
    QJsonObject start();
    QString displayUrl() const { return m_settings.displayUrl(); }
    // The camera takes the sound.
    bool isTalking() const { return m_bTalking; }

signals:
    // "event" and its keys (see docs/VIDEO_API.md, event type 9).
    void talkEvent(const QJsonObject& event);
    // The talk ended by itself (an error, or the camera ended it).
    void finished();

protected:
    void onBusMessage(GstMessage* message) override;

private:
    void fail(VcResult::Code code, const QString& message);

    StreamSettings m_settings;
    std::shared_ptr<TalkShared> m_pShared;
    bool m_bTalking = false;
    bool m_bEnded = false;
};
