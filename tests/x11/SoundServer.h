#pragma once

// A sound server of the test's own: PulseAudio with one null sink ("out"),
// on a socket in a folder of its own, so that the process under test has a
// sound output on any machine and the test can listen to what reaches it.
// Start it before GStreamer and Qt start (it sets PULSE_SERVER); it ends
// with the object.

#include <QString>

#include <sys/types.h>

class SoundServer
{
public:
    SoundServer() = default;
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    static bool installed();
    // Starts the server in `folder` and waits until it takes clients.
    bool start(const QString& folder);
    bool running() const { return m_pid > 0; }

    // The loudest sample (0 to 32767) that reaches the null sink while
    // listening for `ms` milliseconds; -1 when it cannot be listened to.
    int peak(int ms) const;

private:
    pid_t m_pid = 0;
    QString m_strSocket;
};
