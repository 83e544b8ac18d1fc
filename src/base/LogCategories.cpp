#include "LogCategories.h"

Q_LOGGING_CATEGORY(lcApp, "porthole.app", QtWarningMsg)
Q_LOGGING_CATEGORY(lcServer, "porthole.server", QtWarningMsg)
Q_LOGGING_CATEGORY(lcWindow, "porthole.window", QtWarningMsg)
Q_LOGGING_CATEGORY(lcVideo, "porthole.video", QtWarningMsg)
