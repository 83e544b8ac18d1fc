#pragma once

// Ends pipelines off the GUI thread. Taking a pipeline down joins its
// streaming threads and may wait on the network (an RTSP source says goodbye
// to its camera), so the GUI thread only hands the pipeline over; a thread of
// the reaper sets it to NULL and drops it, then runs the given step on the GUI
// thread (deleting the window the pipeline drew into). Before the application
// ends, every pipeline handed over has been ended.

#include <functional>

typedef struct _GstElement GstElement;

class PipelineReaper
{
public:
    // GUI thread. Takes over the caller's reference of the pipeline.
    static void retire(GstElement* pipeline, std::function<void()> afterwardsOnGuiThread = {});
    // Waits until every retired pipeline has ended (GUI thread).
    static void drain();
};
