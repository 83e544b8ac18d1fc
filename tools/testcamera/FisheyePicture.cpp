/*
 * Renders a synthetic fisheye picture into a new I420 buffer. Each pixel inside the inscribed
 * circle is turned into a viewing direction (pan, tilt), colourAt picks that direction's colour,
 * and toYuv converts it. Pixels outside the circle are black. The converted values are kept
 * unrounded in a temporary array, and then packed as full-resolution luma and as chroma averaged
 * over each 2×2 block.
 */
#include "FisheyePicture.h"

#include <gst/video/video.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Yuv {
    double y, u, v;
};

// BT.601 limited range. Black 0x000000 gives (16, 128, 128), and white 0xFFFFFF gives Y = 16 + 219
// = 235 with both chroma terms summing to 0, so (235, 128, 128).
Yuv toYuv(uint32_t rgb)
{
    const double r = (rgb >> 16) & 0xFF;
    const double g = (rgb >> 8) & 0xFF;
    const double b = rgb & 0xFF;
    return {16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255, 128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255,
            128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255};
}

uint8_t clampByte(double v)
{
    // Rounds first and then clamps to 0…255, so 255.6 becomes 255 and -0.4 becomes 0.
    return uint8_t(std::max(0.0, std::min(255.0, std::round(v))));
}

} // namespace

uint32_t FisheyePicture::colourAt(double pan, double tilt)
{
    // White wins over every pan. The test is strictly greater, so tilt 60 exactly falls through to
    // the pan colours.
    if (tilt > 60)
        return 0xFFFFFF;
    // fmod keeps the sign, so a negative pan is shifted up. For example, -30 becomes -30 and then
    // 330, which is red; 45 exactly is green and 315 exactly is red.
    pan = std::fmod(pan, 360.0);
    if (pan < 0)
        pan += 360;
    if (pan >= 315 || pan < 45)
        return 0xFF0000;
    if (pan < 135)
        return 0x00FF00;
    if (pan < 225)
        return 0x0000FF;
    return 0xFFFF00;
}

GstBuffer* FisheyePicture::render(int width, int height)
{
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, guint(width), guint(height));
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    GstMapInfo map;
    // On a failed map the fresh buffer is released and the caller gets nullptr.
    if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        gst_buffer_unref(buffer);
        return nullptr;
    }
    const double cx = width / 2.0;
    const double cy = height / 2.0;
    // The radius is half the smaller side, so the circle is inscribed. For 640×480 the centre is
    // (320, 240) and the radius is 240.
    const double radius = std::min(width, height) / 2.0;
    // Kept in double precision so that chroma is averaged before any rounding.
    std::vector<Yuv> pixels(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The +0.5 samples each pixel at its centre rather than its top-left corner.
            const double dx = x + 0.5 - cx;
            const double dy = y + 0.5 - cy;
            const double r = std::hypot(dx, dy);
            uint32_t rgb = 0;
            if (r <= radius) {
                // Equidistant mapping: the angle from the axis grows linearly with r, from 0° at
                // the centre to 90° (the horizon) at the rim. With radius 240, r = 80 gives θ = 30
                // and tilt 60, which is the edge of the white disc.
                const double theta = r / radius * 90; // from the optical axis, straight down
                const double psi = std::atan2(dy, dx) * 180 / kPi;
                // Picture y grows downward, so psi grows clockwise on screen and straight up is
                // -90. Adding 90 puts pan 0 at the top. A pixel right of the centre gets psi 0,
                // pan 90 (green); below gets pan 180 (blue); left gets pan 270 (yellow).
                rgb = colourAt(psi + 90, 90 - theta);
            }
            pixels[size_t(y) * size_t(width) + size_t(x)] = toYuv(rgb);
        }
    }
    // Strides and offsets come from GstVideoInfo because rows may be padded past the width.
    // Indexing must therefore use the stride, never the width.
    const int yStride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
    const int uStride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 1);
    const int vStride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 2);
    uint8_t* yPlane = map.data + GST_VIDEO_INFO_PLANE_OFFSET(&info, 0);
    uint8_t* uPlane = map.data + GST_VIDEO_INFO_PLANE_OFFSET(&info, 1);
    uint8_t* vPlane = map.data + GST_VIDEO_INFO_PLANE_OFFSET(&info, 2);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            yPlane[y * yStride + x] = clampByte(pixels[size_t(y) * size_t(width) + size_t(x)].y);
    // Chroma: the mean of each 2×2 block.
    for (int y = 0; y < height / 2; ++y) {
        for (int x = 0; x < width / 2; ++x) {
            double u = 0, v = 0;
            for (int k = 0; k < 4; ++k) {
                // k walks the 2×2 block: k / 2 is the row offset and k % 2 the column offset,
                // giving (0,0), (0,1), (1,0), (1,1).
                const Yuv& p = pixels[size_t(2 * y + k / 2) * size_t(width) + size_t(2 * x + k % 2)];
                u += p.u;
                v += p.v;
            }
            uPlane[y * uStride + x] = clampByte(u / 4);
            vPlane[y * vStride + x] = clampByte(v / 4);
        }
    }
    // The buffer is unmapped before it is returned; the caller receives its single reference.
    gst_buffer_unmap(buffer, &map);
    return buffer;
}
