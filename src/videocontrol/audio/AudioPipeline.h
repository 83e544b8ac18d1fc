#pragma once

// What the library's sound pipelines have in common: the talk to a camera
// (TalkSession), a sound file played (AudioFilePlayer) and a recording of the
// microphone (AudioRecorder). Each owns one GStreamer pipeline, living the
// life of a ManagedPipeline:
//
// - set going by a launcher's thread: opening a microphone or a sound output
//   connects to the sound server (or opens a device), which may wait;
// - its bus messages (errors, warnings, end of stream, application
//   messages, the microphone's level) arriving in onBusMessage() through
//   the PlayerMailbox, on the GUI thread;
// - ended by the PipelineReaper, once its start has finished.
//
// Lives on the GUI thread, like the stream players.

#include "ManagedPipeline.h"

#include <QJsonObject>
#include <QObject>
#include <QStringList>

typedef struct _GstElement GstElement;
typedef struct _GstEvent GstEvent;
typedef struct _GstMessage GstMessage;

class AudioPipeline : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AudioPipeline)

public:
    ~AudioPipeline() override;

    // The microphone of this process, a new element; null (its name added to
    // `missing`) when that element is not installed. PORTHOLE_AUDIO_SOURCE
    // chooses it: "test" (a 440 Hz tone at half scale standing in for a
    // microphone), "pulse", "alsa" or "auto"; by default pulsesrc where it
    // is installed, else autoaudiosrc.
    static GstElement* makeMicrophone(QStringList* missing);

protected:
    explicit AudioPipeline(QObject* parent = nullptr);

    // Takes the new pipeline over and sends its messages to onBusMessage().
    void adopt(GstElement* pipeline);
    GstElement* pipeline() const { return m_pipeline.get(); }
    // Sets the pipeline playing, off the GUI thread.
    void launch() { m_pipeline.launch(); }
    // Pauses or plays on; before the start has finished, the state it takes
    // once it has.
    void setPaused(bool bPaused) { m_pipeline.setPaused(bPaused); }
    // Sends the event into the pipeline, at once or once its start has finished.
    void sendEvent(GstEvent* event) { m_pipeline.sendEvent(event); }
    // Hands the pipeline to the PipelineReaper (after its start); no message
    // of it arrives any more.
    void retire() { m_pipeline.retire(); }

    virtual void onBusMessage(GstMessage* message) = 0;

    // The "level" event of a level element's message: `source`, and the
    // first channel's "rms" and "peak" in dBFS (-100 … 0); empty for other messages.
    static QJsonObject levelEvent(GstMessage* message, const QString& source);
    // Whether the message comes from the element or from inside it.
    static bool comesFrom(GstMessage* message, GstElement* element);

private:
    ManagedPipeline m_pipeline;
};
