#include "ConnectionProbe.h"

namespace {
constexpr int kProbeTimeoutMs = 8000;
}

ConnectionProbe::ConnectionProbe(QObject* context, VcResult::Code fallback, const QString& fallbackMessage, Verdict verdict)
    : QObject(context)
    , m_fallback(fallback)
    , m_strFallback(fallbackMessage)
    , m_verdict(std::move(verdict))
{
}

void ConnectionProbe::diagnose(const QUrl& url, VcResult::Code fallback, const QString& fallbackMessage, QObject* context,
                               Verdict verdict)
{
    const QString scheme = url.scheme();
    const int port = url.port(scheme.startsWith(QLatin1String("rtsp")) ? 554 : scheme == QLatin1String("https") ? 443 : 80);
    auto* probe = new ConnectionProbe(context, fallback, fallbackMessage, std::move(verdict));
    connect(&probe->m_socket, &QTcpSocket::connected, probe, [probe] { probe->answer(probe->m_fallback, probe->m_strFallback); });
    connect(&probe->m_socket, &QAbstractSocket::errorOccurred, probe, [probe](QAbstractSocket::SocketError error) {
        switch (error) {
        case QAbstractSocket::ConnectionRefusedError:
            probe->answer(VcResult::Refused, QStringLiteral("the camera refused the connection"));
            break;
        case QAbstractSocket::HostNotFoundError:
            probe->answer(VcResult::Unreachable, QStringLiteral("the camera's host name is unknown"));
            break;
        case QAbstractSocket::NetworkError:
        case QAbstractSocket::SocketTimeoutError:
            probe->answer(VcResult::Unreachable, QStringLiteral("the camera cannot be reached"));
            break;
        default:
            probe->answer(probe->m_fallback, probe->m_strFallback);
            break;
        }
    });
    probe->m_timeout.setSingleShot(true);
    connect(&probe->m_timeout, &QTimer::timeout, probe,
            [probe] { probe->answer(VcResult::Unreachable, QStringLiteral("the camera does not answer")); });
    probe->m_timeout.start(kProbeTimeoutMs);
    probe->m_socket.connectToHost(url.host(), quint16(port));
}

void ConnectionProbe::answer(VcResult::Code code, const QString& message)
{
    if (m_bAnswered)
        return;
    m_bAnswered = true;
    m_socket.abort();
    m_timeout.stop();
    m_verdict(code, message);
    deleteLater();
}
