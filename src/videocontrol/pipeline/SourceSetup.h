#pragma once

// How a source element is set up from what a page asked for
// (StreamSettings): the credentials, the RTSP transports and latency, the
// time-outs, the cameras' own certificates. One place for the sub-windows'
// streams, the talk and the sound files, which differ only where their use
// does (Use). A property the element does not have is left out, so the same
// set-up serves rtspsrc, souphttpsrc and filesrc.
//
// A value, not changed once made: applied on the thread that makes the
// source (for "source-setup", the thread that sets the bin going; a
// streaming or launcher's thread as much as the GUI thread).

#include "StreamSettings.h"

#include <functional>

typedef struct _GstElement GstElement;

class SourceSetup
{
public:
    enum class Use {
        Stream,    // a sub-window's stream
        Talk,      // a talk's back channel: over TCP unless UDP was asked for; nothing comes back over UDP
        SoundFile, // a sound file: the credentials, the source's own defaults otherwise
    };

    SourceSetup(const StreamSettings& settings, Use use);

    // Sets the source's properties.
    void apply(GstElement* source) const;
    // Applies the set-up to each source the bin makes (urisourcebin,
    // playbin: "source-setup"); `then` runs after it, on the same thread.
    void applyToSourcesOf(GstElement* bin, std::function<void(GstElement* source)> then = {}) const;

private:
    // GstRTSPLowerTrans flags.
    unsigned protocols() const;

    StreamSettings m_settings;
    Use m_use;
};
