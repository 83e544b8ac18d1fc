#include "SoundServer.h"

#include <QByteArray>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

SoundServer::~SoundServer()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
}

bool SoundServer::installed()
{
    return !QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty()
        && !QStandardPaths::findExecutable(QStringLiteral("parec")).isEmpty();
}

bool SoundServer::start(const QString& folder)
{
    m_strSocket = folder + QStringLiteral("/native");
    const QByteArray socketModule = "module-native-protocol-unix auth-anonymous=1 socket=" + m_strSocket.toLocal8Bit();
    const QByteArray runtime = folder.toLocal8Bit();
    m_pid = ::fork();
    if (m_pid == 0) {
        ::setenv("XDG_RUNTIME_DIR", runtime.constData(), 1);
        ::setenv("HOME", runtime.constData(), 1);
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 1);
        ::dup2(quiet, 2);
        ::execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                 "--disallow-exit", "-L", "module-null-sink sink_name=out", "-L", socketModule.constData(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (m_pid < 0)
        return false;
    for (int i = 0; i < 100 && !QFileInfo::exists(m_strSocket); ++i)
        QThread::msleep(50);
    if (!QFileInfo::exists(m_strSocket))
        return false;
    ::setenv("PULSE_SERVER", ("unix:" + m_strSocket).toLocal8Bit().constData(), 1);
    return true;
}

int SoundServer::peak(int ms) const
{
    QProcess listen;
    listen.start(QStringLiteral("parec"), {"--raw", "--format=s16le", "--rate=8000", "--channels=1", "-d", "out.monitor"});
    if (!listen.waitForStarted(5000))
        return -1;
    QThread::msleep(ulong(ms));
    listen.terminate();
    listen.waitForFinished(5000);
    const QByteArray samples = listen.readAllStandardOutput();
    if (samples.size() < 2)
        return -1;
    int loudest = 0;
    const auto* s = reinterpret_cast<const qint16*>(samples.constData());
    for (int i = 0; i < samples.size() / 2; ++i)
        loudest = qMax(loudest, qAbs(int(s[i])));
    return loudest;
}
