#pragma once

// Replaces the RandR monitors of an X server for a test, and puts the
// server's own back. Kept apart from Qt: it speaks through Xlib's RandR
// library (xcb's SetMonitor request is mis-encoded in the Debian 12 release),
// whose headers do not mix with Qt's.

#include <string>
#include <vector>

class MonitorLayout
{
public:
    struct Monitor {
        int x = 0, y = 0, width = 0, height = 0;
        bool primary = false;
    };

    // Each monitor replaces what the server had; the first one takes the
    // screen's output, so that the output's own monitor gives way.
    static bool apply(const std::string& display, const std::vector<Monitor>& monitors);
    // Deletes the monitors that apply() made.
    static void reset(const std::string& display);
};
