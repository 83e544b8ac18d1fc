#pragma once

// The service's logging categories, one per part of it. Each prints warnings
// and worse by default; its debug lines appear with --verbose (every
// porthole category) or with a rule such as
// QT_LOGGING_RULES="porthole.window.debug=true". The video library has its
// own (porthole.video.gst, porthole.video.stream).

#include <QLoggingCategory>

// porthole.app: start-up and the end of the process.
Q_DECLARE_LOGGING_CATEGORY(lcApp)
// porthole.server: connections, transports, access checks, permitted paths.
Q_DECLARE_LOGGING_CATEGORY(lcServer)
// porthole.window: plugin windows, their browser windows and player events.
Q_DECLARE_LOGGING_CATEGORY(lcWindow)
// porthole.video: the video module's commands.
Q_DECLARE_LOGGING_CATEGORY(lcVideo)
