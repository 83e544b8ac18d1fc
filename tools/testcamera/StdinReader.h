#pragma once

#include <glib.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>

// Reads the control commands, one per line, from standard input on a thread
// of its own and hands each line to the default GLib main context, in order.
// The end of input is reported once, after the last line.
//
// The reading thread may still be blocked in a read when the program ends,
// so a reader is created with create() and lives as long as the process.
class StdinReader
{
public:
    using LineHandler = std::function<void(const std::string& line)>;
    using EndHandler = std::function<void()>;

    // Starts reading; the handlers run on the default main context.
    static void create(LineHandler onLine, EndHandler onEnd);

private:
    StdinReader(LineHandler onLine, EndHandler onEnd);
    void run();
    void post(const std::string* line);
    static gboolean deliver(gpointer self);

    static StdinReader* s_reader; // the one reader, for the life of the process

    LineHandler m_onLine;
    EndHandler m_onEnd;
    std::mutex m_mutex;
    std::deque<std::string> m_lines; // guarded by m_mutex
    bool m_ended = false;            // guarded by m_mutex
};
