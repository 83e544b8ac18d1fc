#include "BenchHost.h"

#include <QFile>
#include <QHostAddress>
#include <QSysInfo>
#include <QTcpServer>
#include <QThread>

#ifndef PORTHOLE_BUILD_TYPE
#define PORTHOLE_BUILD_TYPE "unknown"
#endif

namespace {

QString cpuModel()
{
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    if (cpuinfo.open(QIODevice::ReadOnly))
        for (const QByteArray& line : cpuinfo.readAll().split('\n'))
            if (line.startsWith("model name"))
                return QString::fromUtf8(line.mid(line.indexOf(':') + 1).trimmed());
    return QStringLiteral("unknown CPU");
}

} // namespace

namespace BenchHost {

QString machineText()
{
    return QStringLiteral("%1, %2 cores, %3 %4, Qt %5, build %6")
        .arg(cpuModel())
        .arg(QThread::idealThreadCount())
        .arg(QSysInfo::kernelType(), QSysInfo::kernelVersion(), QLatin1String(qVersion()),
            QLatin1String(PORTHOLE_BUILD_TYPE));
}

rlim_t raiseFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

quint16 pickFreePort(int* next)
{
    QTcpServer server;
    if (*next == 0)
        return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
    for (; *next <= 65535; ++*next)
        if (server.listen(QHostAddress::LocalHost, quint16(*next)))
            return quint16((*next)++);
    return 0;
}

} // namespace BenchHost
