#pragma once

// The fisheye correction in a pipeline: a video filter of the library's own
// ("portholefisheye", a GstVideoFilter registered statically with the
// process's GStreamer) that writes each picture through the FisheyeMap of
// the sub-window's FisheyeView, on the CPU (bilinear), in the decoded
// format: no conversion before or after it.
//
// With the original view (or a format FisheyeMap does not take) it passes
// pictures through untouched, without a copy. The output size is the
// view's (FisheyeView::outputSize); the sink scales it to the sub-window.
//
// setView() is called on the GUI thread: when the size stays (PTZ moves,
// presets, the circle) the new table is made there and swapped in under the
// element's object lock, the streaming thread keeps using the old one until
// then; when the size or the kind changes the source pad is renegotiated and
// the table is made on the streaming thread as the new caps arrive.

#include "FisheyeView.h"

#include <QSize>

typedef struct _GstElement GstElement;

class FisheyeFilter
{
public:
    // A new filter (floating reference), passing pictures through.
    static GstElement* create();
    static void setView(GstElement* filter, const FisheyeView& view);

    struct Status {
        bool negotiated = false; // caps have arrived
        bool correcting = false; // pictures are corrected (not passed through)
        bool formatSupported = true;
        bool gpu = false; // corrected by FisheyeShader rather than this filter
        QSize input;
        QSize output;
        QString format;
    };
    static Status status(GstElement* filter);
};
