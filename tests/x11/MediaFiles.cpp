#include "MediaFiles.h"

#include "X11ServiceBench.h"

#include <QDir>
#include <QFileInfo>

namespace MediaFiles {

QString clip(const QString& folder, int seconds, const QSize& size, const QColor& colour)
{
    const QString path = QDir(folder).filePath(QStringLiteral("clip-%1s.mp4").arg(seconds));
    if (QFileInfo::exists(path))
        return path;
    const bool bWritten = X11ServiceBench::gstLaunch(
        {"videotestsrc", QStringLiteral("num-buffers=%1").arg(seconds * 25), "pattern=solid-color",
         QStringLiteral("foreground-color=0x%1").arg(colour.rgba(), 8, 16, QLatin1Char('0')), "!",
         QStringLiteral("video/x-raw,width=%1,height=%2,framerate=25/1").arg(size.width()).arg(size.height()), "!",
         "x264enc", "key-int-max=25", "!", "h264parse", "!", "mp4mux", "!", "filesink", "location=" + path});
    return bWritten && QFileInfo(path).size() > 0 ? path : QString();
}

} // namespace MediaFiles
