// porthole_pixel_probe: watches pixels of the X server's screen for a bench
// written in another language (bench/page_bench.mjs), the way the video bench
// watches them itself: 1x1 images of the root window (ForeignClient::pixels),
// where plugin windows and a browser's own window both end up.
//
// Reads commands from stdin, one a line:
//   watch INTERVAL_US X,Y [X,Y ...]   replaces the watched points (none: stop)
// and writes to stdout, one a line:
//   READY                             once connected to $DISPLAY
//   W                                 a watch command taken: what follows is
//                                     about its points
//   C NS INDEX RRGGBB                 a point's colour at its first reading and
//                                     whenever it changes; NS is CLOCK_MONOTONIC
//                                     in nanoseconds, taken once the reading came
//                                     back (node's process.hrtime uses that clock)
// Ends with stdin.

#include "ForeignClient.h"

#include <QPoint>
#include <QVector>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <poll.h>
#include <unistd.h>

namespace {

long long monotonicNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

struct Watch {
    int intervalUs = 0;
    QVector<QPoint> points;
    QVector<quint32> last;
};

// "watch 2000 10,20 30,40"; false when the line is not such a command.
bool parse(const std::string& line, Watch* watch)
{
    char* end = nullptr;
    if (line.compare(0, 6, "watch ") != 0)
        return false;
    const char* at = line.c_str() + 6;
    const long interval = std::strtol(at, &end, 10);
    if (end == at || interval < 100)
        return false;
    Watch next;
    next.intervalUs = int(interval);
    at = end;
    for (;;) {
        while (*at == ' ')
            ++at;
        if (*at == '\0')
            break;
        const long x = std::strtol(at, &end, 10);
        if (end == at || *end != ',')
            return false;
        at = end + 1;
        const long y = std::strtol(at, &end, 10);
        if (end == at)
            return false;
        at = end;
        next.points.append(QPoint(int(x), int(y)));
    }
    next.last.fill(0xFFFFFFFFu, next.points.size()); // never a pixel: the first reading is reported
    *watch = next;
    return true;
}

} // namespace

int main()
{
    const char* display = std::getenv("DISPLAY");
    ForeignClient client(QString::fromLocal8Bit(display ? display : ""));
    if (!client.connected()) {
        std::fprintf(stderr, "no X server at DISPLAY=%s\n", display ? display : "");
        return 1;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("READY\n");

    Watch watch;
    std::string pending;
    for (;;) {
        pollfd in {STDIN_FILENO, POLLIN, 0};
        const int timeoutMs = watch.points.isEmpty() ? -1 : 0;
        const int ready = ::poll(&in, 1, timeoutMs);
        if (ready < 0 && errno != EINTR)
            return 1;
        if (ready > 0) {
            char buffer[4096];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0)
                return 0;
            pending.append(buffer, size_t(n));
            for (size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, eol);
                pending.erase(0, eol + 1);
                if (line.empty())
                    continue;
                if (parse(line, &watch))
                    std::printf("W\n");
                else
                    std::fprintf(stderr, "not understood: %s\n", line.c_str());
            }
            continue;
        }
        if (watch.points.isEmpty())
            continue;
        const QVector<quint32> now = client.pixels(watch.points);
        const long long ns = monotonicNs();
        for (int i = 0; i < now.size(); ++i)
            if (now[i] != watch.last[i]) {
                watch.last[i] = now[i];
                std::printf("C %lld %d %06X\n", ns, i, now[i] & 0xFFFFFFu);
            }
        ::usleep(useconds_t(watch.intervalUs));
    }
}
