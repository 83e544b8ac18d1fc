#pragma once

// A recording of this machine's microphone into a file, as WAV (16-bit PCM,
// 16 kHz mono) or as Ogg Opus (48 kHz mono):
//
//   microphone ─ queue ─ audioconvert ─ audioresample ─ level ─ capsfilter
//              ─ wavenc | opusenc ─ oggmux ─ filesink
//
// Stopping lets the end of stream run through it, so that the file is
// complete (a WAV header with its sizes, the last Ogg page); the
// "audioRecorded" event says so, with the length recorded. A microphone that
// cannot be opened, or a file that cannot be written, ends it with the
// "audioRecordError" event. The microphone's level comes as "level" events.

#include "AudioPipeline.h"
#include "VcResult.h"

#include <QJsonObject>
#include <QString>

#include <atomic>
#include <memory>

class AudioRecorder final : public AudioPipeline
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AudioRecorder)

public:
    enum class Format { Wav, Opus };

    AudioRecorder(const QString& filePath, Format format, QObject* parent = nullptr);
    ~AudioRecorder() override;

    // The file's suffix for a format (".wav", ".ogg").
    static QString suffix(Format format);

    // Builds the pipeline and sets it going: the result of the call.
    QJsonObject start();
    // Ends the recording; the "audioRecorded" event follows once the file is
    // complete. WrongState when it is ending already.
    QJsonObject stop();
    QString filePath() const { return m_strPath; }

signals:
    // "event" and its keys (see docs/VIDEO_API.md, event types 9 and 10).
    void recordEvent(const QJsonObject& event);
    // The recording has ended (complete or failed); the owner lets go of it.
    void finished();

protected:
    void onBusMessage(GstMessage* message) override;

private:
    void finish(const QString& event, QJsonObject extra);
    qint64 recordedMs() const;

    QString m_strPath;
    Format m_format;
    int m_nRate;
    GstElement* m_pMicrophone = nullptr; // reference
    std::shared_ptr<std::atomic<quint64>> m_pSamples = std::make_shared<std::atomic<quint64>>(0);
    bool m_bStopping = false;
    bool m_bEnded = false;
};
