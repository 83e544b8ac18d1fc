#pragma once

// An X server of the test's own: Xvfb on a display number that the server
// picks itself (-displayfd), so runs never collide, and on demand the openbox
// window manager on it. Plain POSIX process handling, so that it can start
// before the Qt application (which must find DISPLAY set). Stops what it
// started, and only that, by process id; the processes also end with the
// test's main thread if the test is killed. Call it from the main thread.

#include <QSize>
#include <QString>

#include <sys/types.h>

class XServerSession
{
public:
    XServerSession() = default;
    ~XServerSession();
    XServerSession(const XServerSession&) = delete;
    XServerSession& operator=(const XServerSession&) = delete;

    static bool xvfbInstalled();
    static bool openboxInstalled();

    // Starts Xvfb with one screen of that size (24-bit) and waits until it
    // accepts clients. False, with error() telling why, when it did not.
    bool start(const QSize& screen);
    void stop();
    bool running() const { return m_xvfb > 0; }
    QString display() const { return m_display; }
    QString error() const { return m_error; }

    // Starts openbox and waits until it has announced itself on the root
    // window (_NET_SUPPORTING_WM_CHECK) and manages windows; stopWindowManager
    // waits until it is gone.
    bool startWindowManager();
    void stopWindowManager();
    bool windowManagerRunning() const { return m_openbox > 0; }

private:
    pid_t spawn(const QByteArray& program, const QList<QByteArray>& arguments, int displayFd);
    static void terminate(pid_t* pid);
    bool windowManagerAnnounced() const;
    bool windowManagerManages() const;

    pid_t m_xvfb = 0;
    pid_t m_openbox = 0;
    QString m_display;
    QString m_error;
};
