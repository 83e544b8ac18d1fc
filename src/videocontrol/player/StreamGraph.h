#pragma once

// How a stream's pipeline grows while it starts, on the streaming threads:
// the source's pads, each taken apart by a parsebin (RTP by the best
// depayloader first), the elementary streams teed to the picture, the
// sound, the recorder and a page's delivery, the decoders set up for the
// play profile, and what the live profile does on a lost packet. Each
// callback gets the pipeline's PipelineShared as its data and touches
// nothing else of the player: what the GUI thread must hear goes through
// the bus.

typedef struct _GstElement GstElement;
typedef struct _GstMessage GstMessage;
typedef struct _GstPad GstPad;
typedef void* gpointer;
struct PipelineShared;

class StreamGraph
{
public:
    // The bus messages a player wants besides those of every pipeline, seen
    // on the thread that posted them.
    static bool wantedByPlayer(PipelineShared* shared, GstMessage* message);
    // "new-manager" of an RTSP source: its RTP session manager.
    static void onRtpManager(GstElement* source, GstElement* manager, gpointer data);
    // "pad-added" of the stream's source.
    static void onSourcePad(GstElement* source, GstPad* pad, gpointer data);
};
