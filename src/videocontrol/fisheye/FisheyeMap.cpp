#include "FisheyeMap.h"

#include <algorithm>
#include <cmath>

namespace {

// The size of a component subsampled by 2^sub (rounded up, as GStreamer does).
int scaled(int sub, int size)
{
    return -((-size) >> sub);
}

} // namespace

bool FisheyeMap::supported(GstVideoFormat format)
{
    const GstVideoFormatInfo* info = gst_video_format_get_info(format);
    if (!info || format == GST_VIDEO_FORMAT_UNKNOWN || format == GST_VIDEO_FORMAT_ENCODED)
        return false;
    const unsigned odd = GST_VIDEO_FORMAT_FLAG_COMPLEX | GST_VIDEO_FORMAT_FLAG_PALETTE | GST_VIDEO_FORMAT_FLAG_TILED;
    if (GST_VIDEO_FORMAT_INFO_FLAGS(info) & odd)
        return false;
    if (GST_VIDEO_FORMAT_INFO_N_COMPONENTS(info) < 1)
        return false;
    for (guint c = 0; c < GST_VIDEO_FORMAT_INFO_N_COMPONENTS(info); ++c)
        if (GST_VIDEO_FORMAT_INFO_DEPTH(info, c) != 8 || GST_VIDEO_FORMAT_INFO_SHIFT(info, c) != 0
            || GST_VIDEO_FORMAT_INFO_W_SUB(info, c) > 2 || GST_VIDEO_FORMAT_INFO_H_SUB(info, c) > 2)
            return false;
    return true;
}

std::shared_ptr<const FisheyeMap> FisheyeMap::build(const FisheyeView& view, const GstVideoInfo& in,
                                                    const GstVideoInfo& out)
{
    auto map = std::make_shared<FisheyeMap>();
    map->m_format = GST_VIDEO_INFO_FORMAT(&in);
    map->m_inWidth = GST_VIDEO_INFO_WIDTH(&in);
    map->m_inHeight = GST_VIDEO_INFO_HEIGHT(&in);
    map->m_outWidth = GST_VIDEO_INFO_WIDTH(&out);
    map->m_outHeight = GST_VIDEO_INFO_HEIGHT(&out);
    const GstVideoFormatInfo* info = in.finfo;
    const QSize outSize(map->m_outWidth, map->m_outHeight);
    for (guint c = 0; c < GST_VIDEO_FORMAT_INFO_N_COMPONENTS(info); ++c) {
        const int wSub = GST_VIDEO_FORMAT_INFO_W_SUB(info, c);
        const int hSub = GST_VIDEO_FORMAT_INFO_H_SUB(info, c);
        if (map->grid(wSub, hSub))
            continue;
        Grid g;
        g.wSub = wSub;
        g.hSub = hSub;
        g.width = scaled(wSub, map->m_outWidth);
        g.height = scaled(hSub, map->m_outHeight);
        const int srcW = scaled(wSub, map->m_inWidth);
        const int srcH = scaled(hSub, map->m_inHeight);
        const double sx = double(1 << wSub);
        const double sy = double(1 << hSub);
        g.entries.resize(size_t(g.width) * size_t(g.height));
        Entry* entry = g.entries.data();
        for (int y = 0; y < g.height; ++y) {
            for (int x = 0; x < g.width; ++x, ++entry) {
                // The component's sample centre in full-size output pixels.
                const FisheyeView::Direction d = view.directionAt((x + 0.5) * sx, (y + 0.5) * sy, outSize);
                QPointF at;
                if (!view.project(d, map->m_inWidth, map->m_inHeight, &at)) {
                    *entry = Entry{kOutside, 0, 0, 0};
                    continue;
                }
                // Into the component's grid, relative to sample centres.
                const double px = qBound(0.0, at.x() / sx - 0.5, double(srcW - 1));
                const double py = qBound(0.0, at.y() / sy - 0.5, double(srcH - 1));
                const int x0 = int(px);
                const int y0 = int(py);
                entry->x = uint16_t(x0);
                entry->y = uint16_t(y0);
                entry->fx = uint8_t(std::min(255L, std::lround((px - x0) * 256)));
                entry->fy = uint8_t(std::min(255L, std::lround((py - y0) * 256)));
            }
        }
        map->m_grids.push_back(std::move(g));
    }
    return map;
}

const FisheyeMap::Grid* FisheyeMap::grid(int wSub, int hSub) const
{
    for (const Grid& g : m_grids)
        if (g.wSub == wSub && g.hSub == hSub)
            return &g;
    return nullptr;
}

bool FisheyeMap::fits(const GstVideoInfo& in, const GstVideoInfo& out) const
{
    return GST_VIDEO_INFO_FORMAT(&in) == m_format && GST_VIDEO_INFO_FORMAT(&out) == m_format
        && GST_VIDEO_INFO_WIDTH(&in) == m_inWidth && GST_VIDEO_INFO_HEIGHT(&in) == m_inHeight
        && GST_VIDEO_INFO_WIDTH(&out) == m_outWidth && GST_VIDEO_INFO_HEIGHT(&out) == m_outHeight;
}

void FisheyeMap::apply(const GstVideoFrame* in, GstVideoFrame* out) const
{
    const GstVideoFormatInfo* info = in->info.finfo;
    const bool yuv = GST_VIDEO_FORMAT_INFO_IS_YUV(info);
    for (guint c = 0; c < GST_VIDEO_FORMAT_INFO_N_COMPONENTS(info); ++c) {
        const Grid* g = grid(GST_VIDEO_FORMAT_INFO_W_SUB(info, c), GST_VIDEO_FORMAT_INFO_H_SUB(info, c));
        if (!g || g->width != GST_VIDEO_FRAME_COMP_WIDTH(out, c) || g->height != GST_VIDEO_FRAME_COMP_HEIGHT(out, c))
            continue;
        // Outside the circle: black (and opaque).
        const uint8_t empty = c == GST_VIDEO_COMP_A ? 255 : (yuv && c != GST_VIDEO_COMP_Y) ? 128 : yuv ? 16 : 0;
        const auto* src = static_cast<const uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(in, c));
        auto* dst = static_cast<uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(out, c));
        const int srcStride = GST_VIDEO_FRAME_COMP_STRIDE(in, c);
        const int srcStep = GST_VIDEO_FRAME_COMP_PSTRIDE(in, c);
        const int dstStride = GST_VIDEO_FRAME_COMP_STRIDE(out, c);
        const int dstStep = GST_VIDEO_FRAME_COMP_PSTRIDE(out, c);
        const int lastX = GST_VIDEO_FRAME_COMP_WIDTH(in, c) - 1;
        const int lastY = GST_VIDEO_FRAME_COMP_HEIGHT(in, c) - 1;
        const Entry* entry = g->entries.data();
        for (int y = 0; y < g->height; ++y) {
            uint8_t* row = dst + ptrdiff_t(y) * dstStride;
            for (int x = 0; x < g->width; ++x, ++entry, row += dstStep) {
                if (entry->x == kOutside) {
                    *row = empty;
                    continue;
                }
                const int x1 = entry->x < lastX ? srcStep : 0;
                const int y1 = entry->y < lastY ? srcStride : 0;
                const uint8_t* p = src + ptrdiff_t(entry->y) * srcStride + ptrdiff_t(entry->x) * srcStep;
                const uint32_t fx = entry->fx;
                const uint32_t fy = entry->fy;
                const uint32_t top = p[0] * (256 - fx) + p[x1] * fx;
                const uint32_t bottom = p[y1] * (256 - fx) + p[y1 + x1] * fx;
                *row = uint8_t((top * (256 - fy) + bottom * fy + 32768) >> 16);
            }
        }
    }
}
