#pragma once

// The fisheye correction on the GPU, for the GL sink: glupload !
// glcolorconvert ! glshader ! capsfilter, at the head of the video branch.
// The fragment shader computes, for every pixel shown, the same projection
// as FisheyeView (the view's kind, mount, lens circle and PTZ positions are
// its uniforms) and samples the decoded picture there (linear filtering);
// it also shows the digital zoom's region of the corrected picture, so that
// the GL branch needs no videocrop. The original view is the identity. The
// capsfilter asks for the size of the region shown (FisheyeView::outputSize
// times the region).
//
// setView() and setRegion() are called on the GUI thread; the uniforms go to
// the shader element (which applies them on the GL thread with the next
// picture) and the size to the capsfilter, under the state's mutex, which
// the streaming thread also takes when the decoded picture's size arrives.

#include "FisheyeFilter.h"
#include "FisheyeView.h"

#include <QRectF>
#include <QStringList>

#include <memory>
#include <vector>

typedef struct _GstElement GstElement;

class FisheyeShader
{
public:
    // Whether GStreamer's GL elements are installed.
    static bool available();

    // Makes the elements (floating references, in their order); false with
    // the missing ones.
    bool create(QStringList* missing);
    const std::vector<GstElement*>& elements() const { return m_elements; }

    void setView(const FisheyeView& view);
    // The region of the corrected picture shown (normalised; the whole is 0, 0, 1, 1).
    void setRegion(const QRectF& region);
    FisheyeFilter::Status status() const;

    struct State;

private:
    std::vector<GstElement*> m_elements;
    std::shared_ptr<State> m_pState;
};
