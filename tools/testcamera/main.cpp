// testcamera: an RTSP test camera on 127.0.0.1 for tests, benchmarks and
// page development. See README.md next to this file.
//
// Prints "READY rtsp://127.0.0.1:PORT" once it serves, then takes control
// commands on stdin (color NAME RRGGBB, backchannel NAME, drop, restore, quit), answering each
// with one line "OK <command>" or "ERR <why>". Ends on quit, at the end of
// stdin, or on SIGINT/SIGTERM.

#include "CameraOptions.h"
#include "StdinReader.h"
#include "TestCamera.h"

#include <glib-unix.h>
#include <gst/gst.h>

#include <csignal>
#include <cstdio>
#include <string>

namespace {

void say(const std::string& line)
{
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

gboolean quitLoop(gpointer loop)
{
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_CONTINUE;
}

} // namespace

// In a LeakSanitizer build: memory that libraries never give back and the
// camera cannot release. Fontconfig's caches are filled by the clock
// overlay's text rendering; libx265 keeps some of each encoder it opened
// (its SAO buffers); GLib gives up its first quark block, allocated in its
// library constructor, once GStreamer's quarks outgrow it.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libx265.so\n"
           "leak:_dl_init\n";
}

int main(int argc, char* argv[])
{
    gst_init(&argc, &argv);

    CameraOptions options;
    std::string error;
    if (!options.parse(argc, argv, &error)) {
        if (error.empty()) {
            std::fputs(CameraOptions::usage(), stdout);
            return 0;
        }
        std::fprintf(stderr, "testcamera: %s\n%s", error.c_str(), CameraOptions::usage());
        return 2;
    }

    // Writes to a peer that has gone must not end the camera.
    std::signal(SIGPIPE, SIG_IGN);

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    TestCamera camera(options);
    if (!camera.start(&error)) {
        std::fprintf(stderr, "testcamera: %s\n", error.c_str());
        return 1;
    }

    g_unix_signal_add(SIGINT, quitLoop, loop);
    g_unix_signal_add(SIGTERM, quitLoop, loop);
    StdinReader::create(
        [&camera, loop](const std::string& line) {
            if (line.find_first_not_of(" \t\r") == std::string::npos)
                return;
            bool quit = false;
            say(camera.command(line, &quit));
            if (quit)
                g_main_loop_quit(loop);
        },
        [loop] { g_main_loop_quit(loop); });

    say("READY rtsp://127.0.0.1:" + std::to_string(camera.port()));
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return 0; // the camera closes every connection as it goes
}
