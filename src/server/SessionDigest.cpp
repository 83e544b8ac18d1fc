#include "SessionDigest.h"

#include "Envelope.h"

#include <QCryptographicHash>
#include <QJsonObject>
#include <QMessageAuthenticationCode>

namespace {
constexpr int kMaxMessageBytes = 127;
constexpr int kMaxKeySourceBytes = 1023;
}

SessionDigest::Values SessionDigest::fromRequest(const QJsonObject& request)
{
    Values v;
    v.sessionID = Envelope::readString(request, QStringLiteral("sessionID")).toLatin1();
    // Percent-decoded, the bytes read as UTF-8, then taken as Latin-1.
    const QByteArray decoded =
        QByteArray::fromPercentEncoding(Envelope::readString(request, QStringLiteral("user")).toUtf8());
    v.user = QString::fromUtf8(decoded).toLatin1();
    v.challenge = Envelope::readString(request, QStringLiteral("challenge")).toLatin1();
    v.iterations = Envelope::readInt(request, QStringLiteral("iterations"));
    bool ok = false;
    const int random = Envelope::readString(request, QStringLiteral("random")).toInt(&ok, 10);
    v.random = ok ? random : 0;
    return v;
}

QByteArray SessionDigest::expectedSessionID(const char* user, const char* challenge, int iterations, int random)
{
    const QByteArray message = (QByteArrayLiteral("GET/VXNET/Security/sessionLogin/capabilities")
                                + QByteArray(user) + QByteArray::number(random))
                                   .left(kMaxMessageBytes);
    const QByteArray keySource =
        (QByteArray(user) + QByteArray::number(iterations) + QByteArray(challenge)).left(kMaxKeySourceBytes);
    // The MAC is keyed with the 64 hex characters of the hash, not its 32 raw bytes.
    const QByteArray key = QCryptographicHash::hash(keySource, QCryptographicHash::Sha256).toHex();
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256).toHex();
}

int SessionDigest::verifySessionID(const char* sessionID, const char* user, const char* challenge, int iterations,
                                   int random)
{
    return QByteArray(sessionID) == expectedSessionID(user, challenge, iterations, random) ? 0 : 1;
}

int SessionDigest::verify(const Values& v)
{
    return verifySessionID(v.sessionID.constData(), v.user.constData(), v.challenge.constData(), v.iterations,
                           v.random);
}
