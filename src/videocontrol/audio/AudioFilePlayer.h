#pragma once

// A sound file or stream played to this machine's sound output: playbin with
// sound only (no picture is decoded), its own volume, pause and resume, the
// position played. What happens comes as events: "audioStarted" (the first
// sound reached the output), "audioEos" (it played to its end) and
// "audioError" (with the code of the failure).

#include "AudioPipeline.h"
#include "StreamSettings.h"
#include "VcResult.h"

#include <QJsonObject>

class AudioFilePlayer final : public AudioPipeline
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AudioFilePlayer)

public:
    enum class State { Connecting, Playing, Paused, Ended, Failed };

    // `volume` 0 … 100.
    AudioFilePlayer(const StreamSettings& settings, int volume, QObject* parent = nullptr);
    ~AudioFilePlayer() override;

    // Builds the pipeline and sets it going: the result of the call.
    QJsonObject start();
    // WrongState once it has ended or failed.
    QJsonObject pause();
    QJsonObject resume();
    QJsonObject setVolume(int volume);
    // "state", "position" and "duration" (ms, -1 when unknown), "volume", "url".
    QJsonObject info() const;
    QString displayUrl() const { return m_settings.displayUrl(); }

signals:
    // "event" and its keys (see docs/VIDEO_API.md, event type 10).
    void audioEvent(const QJsonObject& event);

protected:
    void onBusMessage(GstMessage* message) override;

private:
    QJsonObject changeState(State from, State to, bool bPaused);
    qint64 milliseconds(bool bDuration) const;
    void end(State state, const QString& event, QJsonObject extra);

    StreamSettings m_settings;
    int m_nVolume = 100;
    State m_state = State::Connecting;
    qint64 m_nEndedAtMs = -1; // the position where it ended
    qint64 m_nDurationMs = -1;
};
