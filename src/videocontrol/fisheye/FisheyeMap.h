#pragma once

// The remap table of one fisheye view for one decoded picture size and
// format: for every pixel of the corrected picture, where it is taken from
// in the decoded one (the top-left of the four neighbours and the bilinear
// weights, or nothing: outside the lens's circle), one table for each
// sampling grid of the format (full size; chroma planes subsampled by 2).
// Made once per change of the view or of the caps, never changed after;
// applied to every picture on the streaming thread.
//
// Formats: every format of 8-bit components GStreamer describes plainly
// (I420, YV12, NV12, NV21, Y42B, Y444, YUY2, UYVY, GRAY8, RGB, BGR, RGBx,
// BGRx, xRGB, xBGR, RGBA, BGRA, ARGB, ABGR, AYUV …); supported() says.

#include "FisheyeView.h"

#include <gst/video/video.h>

#include <cstdint>
#include <memory>
#include <vector>

class FisheyeMap
{
public:
    static bool supported(GstVideoFormat format);
    // The table of a view for pictures of `in` made into pictures of `out` (same format).
    static std::shared_ptr<const FisheyeMap> build(const FisheyeView& view, const GstVideoInfo& in,
                                                   const GstVideoInfo& out);

    // Whether it was made for these pictures.
    bool fits(const GstVideoInfo& in, const GstVideoInfo& out) const;
    // Writes the corrected picture; both frames mapped, of the sizes and format it was made for.
    void apply(const GstVideoFrame* in, GstVideoFrame* out) const;

private:
    struct Entry {
        uint16_t x; // kOutside: nothing there
        uint16_t y;
        uint8_t fx; // weight of the right and lower neighbours, in 256ths
        uint8_t fy;
    };
    static constexpr uint16_t kOutside = 0xFFFF;
    struct Grid {
        int wSub = 0, hSub = 0;
        int width = 0, height = 0; // of the output component
        std::vector<Entry> entries;
    };
    const Grid* grid(int wSub, int hSub) const;

    GstVideoFormat m_format = GST_VIDEO_FORMAT_UNKNOWN;
    int m_inWidth = 0, m_inHeight = 0, m_outWidth = 0, m_outHeight = 0;
    std::vector<Grid> m_grids;
};
