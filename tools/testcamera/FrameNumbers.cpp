/*
 * A buffer probe that stamps a running counter into each I420 picture. The low kBits bits are
 * painted as blocks at the positions FrameNumbers::block gives: luma 235 for a one, 16 for a zero,
 * with neutral chroma 128. attach gives each probe a heap copy of the shared counter pointer,
 * which the probe's destroy callback deletes. Pictures without caps or in another format pass
 * untouched and are not counted.
 */
#include "FrameNumbers.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstring>

namespace {

GstPadProbeReturn onPicture(GstPad* pad, GstPadProbeInfo* info, gpointer data)
{
    // data is the heap-allocated Counter (a shared_ptr). Dereferencing twice reaches the atomic it
    // shares with the mount.
    auto& sent = **static_cast<FrameNumbers::Counter*>(data);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    GstVideoInfo video;
    const bool bKnown = caps && gst_video_info_from_caps(&video, caps) && GST_VIDEO_INFO_FORMAT(&video) == GST_VIDEO_FORMAT_I420;
    if (caps)
        gst_caps_unref(caps);
    if (!bKnown)
        return GST_PAD_PROBE_OK;
    // A picture of its own to write into: the source may hand out one
    // buffer more than once (a solid colour does not change).
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    // The probe holds the reference in info. A copy replaces it there, the old reference is
    // dropped, and the copy travels on downstream.
    if (!gst_buffer_is_writable(buffer) || !gst_buffer_is_all_memory_writable(buffer)) {
        GstBuffer* copy = gst_buffer_copy_deep(buffer);
        gst_buffer_unref(buffer);
        buffer = copy;
        GST_PAD_PROBE_INFO_DATA(info) = buffer;
    }
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &video, buffer, GST_MAP_WRITE))
        return GST_PAD_PROBE_OK;
    // fetch_add returns the previous value, so the first picture carries 0. A picture whose map
    // failed is not counted.
    const uint64_t number = sent.fetch_add(1);
    const int width = GST_VIDEO_INFO_WIDTH(&video);
    const int height = GST_VIDEO_INFO_HEIGHT(&video);
    for (int bit = 0; bit < FrameNumbers::kBits; ++bit) {
        const FrameNumbers::Block b = FrameNumbers::block(width, height, bit);
        // Bit 0 reads the most significant of the low eight bits. Number 5 (00000101) lights
        // blocks 5 and 7, and 261 looks the same, since higher bits are never read.
        const bool bOne = (number >> (FrameNumbers::kBits - 1 - bit)) & 1;
        for (int plane = 0; plane < 3; ++plane) {
            // For height 480 the side is 53 and block 0 starts at (26, 421). Chroma halves both,
            // giving rows 210 to 236 and a width of 26.
            const int shift = plane == 0 ? 0 : 1; // chroma is half the size each way
            const uint8_t value = plane == 0 ? (bOne ? 235 : 16) : 128;
            auto* data = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane));
            const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane);
            for (int y = b.y >> shift; y < (b.y + b.side) >> shift; ++y)
                std::memset(data + y * stride + (b.x >> shift), value, size_t(b.side >> shift));
        }
    }
    gst_video_frame_unmap(&frame);
    return GST_PAD_PROBE_OK;
}

} // namespace

void FrameNumbers::attach(GstPad* rawPicturesPad, const Counter& sent)
{
    gst_pad_add_probe(rawPicturesPad, GST_PAD_PROBE_TYPE_BUFFER, onPicture, new Counter(sent),
                      [](gpointer p) { delete static_cast<Counter*>(p); });
}
