#pragma once

// Turns SIGINT and SIGTERM into an orderly quit of the event loop, so the
// server stops its worker threads and the single-instance guard is released.
// The handler only writes a byte to a pipe; the quit happens on the GUI thread.

#include <QObject>

class QSocketNotifier;

class QuitSignalHandler : public QObject
{
    Q_OBJECT

public:
    explicit QuitSignalHandler(QObject* parent = nullptr);
    ~QuitSignalHandler() override;

private:
    static void onSignal(int signalNumber);
    static int s_fds[2];
    QSocketNotifier* m_pNotifier = nullptr;
};
