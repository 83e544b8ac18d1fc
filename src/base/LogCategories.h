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
// porthole.timing: when each page command arrives and when the GUI thread has
// run it, in CLOCK_MONOTONIC microseconds (benches set these beside the X
// server's and the page's clocks: bench/scroll_bench.mjs). Debug only.
Q_DECLARE_LOGGING_CATEGORY(lcTiming)

// CLOCK_MONOTONIC in microseconds, the clock of porthole.timing's lines.
qint64 monotonicMicroseconds();
