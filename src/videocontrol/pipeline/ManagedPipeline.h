#pragma once

// One GStreamer pipeline through its life, lived the same way by every
// pipeline of the library (a sub-window's stream, a talk, a sound file, a
// recording of the microphone):
//
// - taken over once built, its bus messages sent to its owner through the
//   PlayerMailbox by number, so that nothing a dying pipeline does reaches
//   an owner that has gone;
// - set going by its owner on the GUI thread, or by a launcher's thread
//   where starting may wait (opening a microphone or a sound output connects
//   to the sound server);
// - handed to the PipelineReaper at its end, once a start still running has
//   finished.
//
// Owned by its owner and used on the GUI thread. The static helpers are for
// building the graph and may run on any thread, the streaming threads too.

#include <QtGlobal>

#include <functional>
#include <initializer_list>
#include <memory>

typedef struct _GstElement GstElement;
typedef struct _GstEvent GstEvent;
typedef struct _GstMessage GstMessage;
typedef struct _GstStructure GstStructure;

class ManagedPipeline final
{
    Q_DISABLE_COPY_MOVE(ManagedPipeline)

public:
    // Sees every bus message, on the thread that posted it, and answers
    // whether the owner wants it too. Errors, warnings, the end of the
    // stream and application messages go to the owner in any case.
    using BusFilter = std::function<bool(GstMessage* message)>;

    ManagedPipeline() = default;
    // Retires the pipeline.
    ~ManagedPipeline();

    // Takes a new pipeline over (its floating reference too). Its bus
    // messages are posted to `mailId`, which its owner has enrolled at the
    // PlayerMailbox; retiring withdraws it.
    void adopt(GstElement* pipeline, quint64 mailId, BusFilter alsoWanted = {});
    // Null before adopt() and after retire().
    GstElement* get() const { return m_pPipeline; }
    // The held pointer itself, for an owner that keeps a name bound to it.
    GstElement* held() const { return m_pPipeline; }

    // Sets the pipeline playing on a launcher's thread.
    void launch();
    // Pauses or plays on; while a launch runs, the state it takes once it has finished.
    void setPaused(bool bPaused);
    // Sends the event into the pipeline, at once or once a running launch has finished. Takes the event.
    void sendEvent(GstEvent* event);
    // Hands the pipeline to the PipelineReaper (after a running launch);
    // no message of it reaches the owner any more. `afterwardsOnGuiThread`
    // runs once the pipeline has ended. Without a pipeline nothing happens.
    void retire(std::function<void()> afterwardsOnGuiThread = {});

    // Waits until every launch has finished and hands the pipelines retired
    // meanwhile to the PipelineReaper (GUI thread, at the end of the application).
    static void drainLaunches();

    // Posts an application message on the pipeline's bus. Takes the structure.
    static void postApplication(GstElement* pipeline, GstStructure* structure);
    // Adds the elements (nulls left out) to the bin and links them in order;
    // with `bStart`, sets them going with the bin, the last first. False when
    // they do not link.
    static bool addChain(GstElement* bin, std::initializer_list<GstElement*> chain, bool bStart = true);

private:
    struct Launch;

    GstElement* m_pPipeline = nullptr;
    quint64 m_nMailId = 0;
    std::shared_ptr<Launch> m_pLaunch;
};
