#pragma once

// The media files the tests that play real streams make for themselves,
// written by GStreamer's own elements (gst-launch-1.0).

#include <QColor>
#include <QSize>
#include <QString>

namespace MediaFiles {

// A video of one colour and no sound: H.264 in MP4, 25 pictures a second, a
// key frame every second. "clip-<seconds>s.mp4" in the folder, written the
// first time it is asked for (a folder holds one clip of each length); its
// path, or an empty text when it could not be written.
QString clip(const QString& folder, int seconds, const QSize& size, const QColor& colour);

} // namespace MediaFiles
