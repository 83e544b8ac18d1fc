#include "XServerSession.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QStandardPaths>
#include <QThread>

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>


namespace {

constexpr int kStartTimeoutMs = 15000;
constexpr int kStopTimeoutMs = 5000;

} // namespace

XServerSession::~XServerSession()
{
    stop();
}

bool XServerSession::xvfbInstalled()
{
    return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty();
}

bool XServerSession::openboxInstalled()
{
    return !QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty();
}

pid_t XServerSession::spawn(const QByteArray& program, const QList<QByteArray>& arguments, int displayFd)
{
    std::vector<QByteArray> argStore;
    argStore.push_back(program);
    for (const QByteArray& a : arguments)
        argStore.push_back(a);
    std::vector<char*> argv;
    for (QByteArray& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // The child's environment: ours, with DISPLAY naming our server.
    std::vector<QByteArray> envStore;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0)
            envStore.emplace_back(*e);
    if (!m_display.isEmpty())
        envStore.push_back("DISPLAY=" + m_display.toLocal8Bit());
    std::vector<char*> envp;
    for (QByteArray& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child: it goes when the test goes, however the test ends.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127);
        // Quiet: Xvfb tells of every display it tries, openbox of its menus.
        ::dup2(devNull, STDIN_FILENO);
        ::dup2(devNull, STDOUT_FILENO);
        ::dup2(devNull, STDERR_FILENO);
        if (displayFd >= 0) {
            ::dup2(displayFd, 3);
            ::fcntl(3, F_SETFD, 0); // kept across exec, also when it was 3 already
        }
        ::execvpe(program.constData(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(devNull);
    return pid > 0 ? pid : 0;
}

void XServerSession::terminate(pid_t* pid)
{
    if (*pid <= 0)
        return;
    ::kill(*pid, SIGTERM);
    QElapsedTimer waited;
    waited.start();
    int status = 0;
    while (::waitpid(*pid, &status, WNOHANG) == 0) {
        if (waited.elapsed() > kStopTimeoutMs) {
            ::kill(*pid, SIGKILL);
            ::waitpid(*pid, &status, 0);
            break;
        }
        QThread::msleep(10);
    }
    *pid = 0;
}

bool XServerSession::start(const QSize& screen)
{
    if (running())
        return true;
    // Xvfb chooses a free display number and writes it to this pipe.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        m_error = QStringLiteral("pipe: ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const QByteArray geometry = QByteArray::number(screen.width()) + 'x' + QByteArray::number(screen.height()) + "x24";
    m_xvfb = spawn("Xvfb", {"-displayfd", "3", "-screen", "0", geometry, "-nolisten", "tcp", "-noreset"}, pipeFds[1]);
    ::close(pipeFds[1]);
    if (m_xvfb <= 0) {
        ::close(pipeFds[0]);
        m_error = QStringLiteral("Xvfb could not be started");
        m_xvfb = 0;
        return false;
    }
    QByteArray number;
    QElapsedTimer waited;
    waited.start();
    while (!number.endsWith('\n') && waited.elapsed() < kStartTimeoutMs) {
        pollfd p = {pipeFds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buffer[32];
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        number.append(buffer, int(n));
    }
    ::close(pipeFds[0]);
    bool ok = false;
    const int displayNumber = number.trimmed().toInt(&ok);
    if (!ok) {
        m_error = QStringLiteral("Xvfb did not report a display");
        terminate(&m_xvfb);
        return false;
    }
    m_display = QStringLiteral(":%1").arg(displayNumber);
    return true;
}

void XServerSession::stop()
{
    stopWindowManager();
    terminate(&m_xvfb);
    m_display.clear();
}

bool XServerSession::windowManagerAnnounced() const
{
    xcb_connection_t* c = xcb_connect(m_display.toLocal8Bit().constData(), nullptr);
    bool announced = false;
    if (!xcb_connection_has_error(c)) {
        xcb_ewmh_connection_t ewmh;
        xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(c, &ewmh);
        if (cookies && xcb_ewmh_init_atoms_replies(&ewmh, cookies, nullptr)) {
            xcb_window_t check = 0;
            xcb_window_t self = 0;
            const xcb_window_t root = ewmh.screens[0]->root;
            announced = xcb_ewmh_get_supporting_wm_check_reply(&ewmh, xcb_ewmh_get_supporting_wm_check(&ewmh, root),
                                                               &check, nullptr)
                && check
                && xcb_ewmh_get_supporting_wm_check_reply(&ewmh, xcb_ewmh_get_supporting_wm_check(&ewmh, check),
                                                          &self, nullptr)
                && self == check;
            xcb_ewmh_connection_wipe(&ewmh);
        }
    }
    xcb_disconnect(c);
    return announced;
}

bool XServerSession::windowManagerManages() const
{
    // A window manager that has announced itself may still be starting, and
    // may drop what it was asked meanwhile: it is ready once it frames a
    // window that is mapped (again) now.
    xcb_connection_t* c = xcb_connect(m_display.toLocal8Bit().constData(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t probe = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    bool framed = false;
    for (int attempt = 0; attempt < 20 && !framed; ++attempt) {
        xcb_unmap_window(c, probe);
        xcb_map_window(c, probe);
        xcb_flush(c);
        QElapsedTimer waited;
        waited.start();
        while (!framed && waited.elapsed() < 250) {
            xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, probe), nullptr);
            framed = tree && tree->parent != screen->root;
            std::free(tree);
            if (!framed)
                QThread::msleep(10);
        }
    }
    xcb_destroy_window(c, probe);
    xcb_flush(c);
    xcb_disconnect(c);
    return framed;
}

bool XServerSession::startWindowManager()
{
    if (!running())
        return false;
    if (m_openbox > 0)
        return true;
    m_openbox = spawn("openbox", {"--sm-disable"}, -1);
    if (m_openbox <= 0) {
        m_openbox = 0;
        m_error = QStringLiteral("openbox could not be started");
        return false;
    }
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < kStartTimeoutMs) {
        if (windowManagerAnnounced())
            break;
        QThread::msleep(20);
    }
    if (windowManagerAnnounced() && windowManagerManages())
        return true;
    m_error = QStringLiteral("openbox did not start managing windows");
    terminate(&m_openbox);
    return false;
}

void XServerSession::stopWindowManager()
{
    terminate(&m_openbox);
}
