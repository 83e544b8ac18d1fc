#pragma once

// The project's RTSP test camera (build/testcamera) as a child process of a
// test: started with its streams, waited for until it serves, driven through
// its stdin commands (colour switch, back channel counts, drop, restore),
// stopped at the end.

#include <QProcess>
#include <QString>
#include <QStringList>

class CameraProcess
{
public:
    CameraProcess() = default;
    ~CameraProcess();
    CameraProcess(const CameraProcess&) = delete;
    CameraProcess& operator=(const CameraProcess&) = delete;

    // Starts the camera with those arguments; false (error() says why) when it does not serve.
    bool start(const QString& executable, const QStringList& arguments);
    void stop();
    // rtsp://127.0.0.1:<port>/<mount>
    QString url(const QString& mount) const;
    quint16 port() const { return m_nPort; }
    // Sends a stdin command and waits for its "OK" line.
    bool command(const QString& line);
    // The "OK" line of the last command that succeeded.
    QString answer() const { return m_strAnswer; }
    QString error() const { return m_strError; }

private:
    bool readLine(QString* line, int timeoutMs);

    QProcess m_process;
    quint16 m_nPort = 0;
    QString m_strError;
    QString m_strAnswer;
};
