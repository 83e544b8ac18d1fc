#pragma once

// Tells why a network stream could not be opened when GStreamer only says
// that it failed to connect: looks the host up and connects to its port, on
// the GUI thread's event loop without waiting there, and answers an unknown
// or unreachable host (VcResult::Unreachable), a refused connection
// (VcResult::Refused) or, when the port answers, nothing more specific than
// the error it was given. Deletes itself once it has answered.

#include "VcResult.h"

#include <QObject>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <functional>

class ConnectionProbe final : public QObject
{
    Q_OBJECT

public:
    using Verdict = std::function<void(VcResult::Code code, const QString& message)>;

    // Probes the URL's host and port; `fallback` is the answer when the port accepts.
    static void diagnose(const QUrl& url, VcResult::Code fallback, const QString& fallbackMessage, QObject* context,
                         Verdict verdict);

private:
    ConnectionProbe(QObject* context, VcResult::Code fallback, const QString& fallbackMessage, Verdict verdict);
    void answer(VcResult::Code code, const QString& message);

    QTcpSocket m_socket;
    QTimer m_timeout;
    VcResult::Code m_fallback;
    QString m_strFallback;
    Verdict m_verdict;
    bool m_bAnswered = false;
};
