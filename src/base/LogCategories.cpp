#include "LogCategories.h"

#include <ctime>

Q_LOGGING_CATEGORY(lcApp, "porthole.app", QtWarningMsg)
Q_LOGGING_CATEGORY(lcServer, "porthole.server", QtWarningMsg)
Q_LOGGING_CATEGORY(lcWindow, "porthole.window", QtWarningMsg)
Q_LOGGING_CATEGORY(lcVideo, "porthole.video", QtWarningMsg)
Q_LOGGING_CATEGORY(lcTiming, "porthole.timing", QtWarningMsg)

qint64 monotonicMicroseconds()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}
