#pragma once

// What the library's sound pipelines have in common: the talk to a camera
// (TalkSession), a sound file played (AudioFilePlayer) and a recording of the
// microphone (AudioRecorder). Each owns one GStreamer pipeline, which
//
// - is set going off the GUI thread: opening a microphone or a sound output
//   connects to the sound server (or opens a device), which may wait;
// - reports its bus messages (errors, warnings, end of stream, application
//   messages, the microphone's level) through the PlayerMailbox, on the GUI
//   thread;
// - is ended by the PipelineReaper, once its start has finished.
//
// Lives on the GUI thread, like the stream players.

#include <QJsonObject>
#include <QObject>
#include <QStringList>

#include <initializer_list>
#include <memory>

typedef struct _GstElement GstElement;
typedef struct _GstEvent GstEvent;
typedef struct _GstMessage GstMessage;
typedef struct _GstStructure GstStructure;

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

    // Waits until every start handed to other threads has finished, and
    // hands the pipelines retired meanwhile to the PipelineReaper (GUI thread,
    // at the end of the application).
    static void drainLaunches();

    // Posts an application message on the pipeline's bus; any thread. Takes the structure.
    static void postApplication(GstElement* pipeline, GstStructure* structure);
    // Adds the elements (nulls left out) to the pipeline and links them in
    // order; with `bStart`, sets them going with the pipeline, the last first.
    // False when they do not link.
    static bool addChain(GstElement* pipeline, std::initializer_list<GstElement*> chain, bool bStart);

protected:
    explicit AudioPipeline(QObject* parent = nullptr);

    // Takes the new pipeline over and sends its messages to onBusMessage().
    void adopt(GstElement* pipeline);
    GstElement* pipeline() const { return m_pPipeline; }
    // Sets the pipeline playing, off the GUI thread.
    void launch();
    // Pauses or plays on; before the start has finished, the state it takes
    // once it has.
    void setPaused(bool bPaused);
    // Sends the event into the pipeline, at once or once its start has finished.
    void sendEvent(GstEvent* event);
    // Hands the pipeline to the PipelineReaper (after its start); no message
    // of it arrives any more.
    void retire();

    virtual void onBusMessage(GstMessage* message) = 0;

    // The "level" event of a level element's message: `source`, and the
    // first channel's "rms" and "peak" in dBFS (-100 … 0); empty for other messages.
    static QJsonObject levelEvent(GstMessage* message, const QString& source);
    // Whether the message comes from the element or from inside it.
    static bool comesFrom(GstMessage* message, GstElement* element);

private:
    struct Launch;

    GstElement* m_pPipeline = nullptr;
    quint64 m_nMailId = 0;
    std::shared_ptr<Launch> m_pLaunch;
};
