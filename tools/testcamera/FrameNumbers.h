#pragma once

// Numbered pictures (--numbered): each picture a mount sends carries its
// number, modulo 256, as a row of eight square blocks along its bottom edge,
// white for a one and black for a zero, the most significant bit on the left;
// the mount counts the pictures it has sent. A client that watches the blocks
// can tell which pictures it was shown and which it missed, without the
// picture's centre changing colour (colour switches keep working).
//
// The layout is plain arithmetic on the picture's size, so that a reader (the
// video bench) computes the same places from this header alone.

#include <atomic>
#include <cstdint>
#include <memory>

typedef struct _GstPad GstPad;
typedef struct _GstPadProbeInfo GstPadProbeInfo;

namespace FrameNumbers {

constexpr int kBits = 8;

// The block of a bit (0: most significant) in a picture of that size: its
// top-left corner and its side, in pixels.
struct Block {
    int x;
    int y;
    int side;
};

inline Block block(int width, int height, int bit)
{
    (void)width;
    const int side = height / 9;
    return Block{side / 2 + bit * (side + side / 4), height - side - side / 8, side};
}

// A probe on the raw pictures (I420): writes the next number into the
// picture, counting it in *sent.
using Counter = std::shared_ptr<std::atomic<uint64_t>>;
void attach(GstPad* rawPicturesPad, const Counter& sent);

} // namespace FrameNumbers
