#pragma once

// The service of the tests that play real streams and sound
// (tst_videoplayback, tst_audiotalk), in the test's own process with the
// product's video library: on an X server of the test's own, a WebServer
// with pages on real WebSockets, a plain X window standing for each page's
// browser window, and every line the process logs kept for the tests to
// look through.

#include <QColor>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class EventPage;
class ForeignClient;
class SoundServer;
class WebServer;
class XServerSession;

class X11ServiceBench
{
public:
    X11ServiceBench();
    ~X11ServiceBench();
    X11ServiceBench(const X11ServiceBench&) = delete;
    X11ServiceBench& operator=(const X11ServiceBench&) = delete;

    using TestMaker = std::function<std::unique_ptr<QObject>(XServerSession*, SoundServer*)>;
    // A test program's main(): an X server of that size (Xvfb; without it
    // the offscreen platform, where the tests skip), a home folder and a
    // sound server of the test's own, GStreamer with its leak tracer counting
    // the pipelines alive (GST_TRACERS=leaks, which reports at the end what
    // is still alive), every porthole log category on; runs the test object.
    static int main(int argc, char* argv[], const QSize& screen, const TestMaker& make);

    // The X11 window system, the browser stand-in's X client, the video
    // library and the service listening; false, with the reason, otherwise.
    bool start(XServerSession* server, QString* error);
    // After each test: deleted objects go, the browser stand-ins too; a
    // GLib warning or critical during the test fails it; a failed test
    // function's last log lines are printed.
    void cleanup();
    // The service, the window registry and the X client go.
    void stop();

    quint16 port() const { return m_nPort; }
    ForeignClient& client() { return *m_pClient; }

    // Opens the page with a plugin window (`area`, in the browser window)
    // over a browser window of its own (`browser`, titled "<title> <uuid>").
    bool openPage(EventPage* page, const QString& title, const QRect& browser, const QRect& area, const QColor& colour);

    // Whether a line the process has logged since start() contains `text`
    // (lines kept as "<category>: <message>"; debug lines are printed only
    // with PORTHOLE_TEST_VERBOSE set).
    static bool logged(const QString& text);
    // A port on 127.0.0.1 where nothing listens.
    static quint16 closedPort();
    // Runs gst-launch-1.0 quietly with those arguments (a test's media
    // files), for a minute at the most; whether it succeeded.
    static bool gstLaunch(const QStringList& arguments);

private:
    std::unique_ptr<ForeignClient> m_pClient;
    WebServer* m_pServer = nullptr;
    quint16 m_nPort = 0;
};
