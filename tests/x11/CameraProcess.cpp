#include "CameraProcess.h"

#include <QDeadlineTimer>

CameraProcess::~CameraProcess()
{
    stop();
}

bool CameraProcess::start(const QString& executable, const QStringList& arguments)
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(executable, arguments);
    if (!m_process.waitForStarted(10000)) {
        m_strError = QStringLiteral("the camera did not start: ") + m_process.errorString();
        return false;
    }
    QString line;
    while (readLine(&line, 20000)) {
        if (line.startsWith(QLatin1String("READY "))) {
            m_nPort = quint16(line.section(QLatin1Char(':'), -1).toUInt());
            return m_nPort != 0;
        }
    }
    m_strError = QStringLiteral("the camera did not say READY");
    return false;
}

void CameraProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.write("quit\n");
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString CameraProcess::url(const QString& mount) const
{
    return QStringLiteral("rtsp://127.0.0.1:%1/%2").arg(m_nPort).arg(mount);
}

bool CameraProcess::command(const QString& line)
{
    m_process.write(line.toUtf8() + '\n');
    QString answer;
    while (readLine(&answer, 10000)) {
        if (answer.startsWith(QLatin1String("OK"))) {
            m_strAnswer = answer;
            return true;
        }
        if (answer.startsWith(QLatin1String("ERR"))) {
            m_strError = answer;
            return false;
        }
    }
    m_strError = QStringLiteral("no answer to ") + line;
    return false;
}

bool CameraProcess::readLine(QString* line, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!m_process.canReadLine()) {
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return false;
        m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    *line = QString::fromUtf8(m_process.readLine()).trimmed();
    return true;
}
