#pragma once

// The picture of the test camera's fisheye mounts: a scene seen through an
// equidistant fisheye lens (r = f·θ) of 180° hanging from a ceiling, so that
// tests can predict what a correction shows. The lens circle is inscribed,
// centred in the picture; outside it the picture is black.
//
// The scene, by the direction seen (pan and tilt as the video library's
// ceiling mount counts them: pan 0 towards the picture's top, growing
// clockwise in the picture; tilt 0 at the horizon, 90 straight down):
//   tilt above 60° (the middle third of the circle's radius)   white
//   otherwise, by pan:  315…45 red, 45…135 green, 135…225 blue, 225…315 yellow
//
// Rendered once, in I420 (BT.601, limited range), as one read-only buffer
// that every picture of the mount shares.

#include <gst/gst.h>

#include <cstdint>

class FisheyePicture
{
public:
    // A new buffer of that size (even numbers) in the default I420 layout.
    static GstBuffer* render(int width, int height);
    // The scene's colour (0xRRGGBB) in a direction of the ceiling mount.
    static uint32_t colourAt(double pan, double tilt);
};
