#pragma once

// The session check of the port-detection handshake: the page presents a
// digest computed from its user name, a challenge, an iteration count and a
// random number; the service computes the same digest and compares.
// Stateless; callable on any thread.

#include <QByteArray>

class QJsonObject;

class SessionDigest
{
public:
    struct Values {
        QByteArray sessionID;
        QByteArray user; // percent-decoded
        QByteArray challenge;
        int iterations = 0;
        int random = 0;
    };

    // The five values of a "detectport" request, read as the handshake defines them.
    static Values fromRequest(const QJsonObject& request);

    // The digest that a page must present for these values: 64 lowercase hex digits.
    static QByteArray expectedSessionID(const char* user, const char* challenge, int iterations, int random);

    // 0 when sessionID matches exactly (case-sensitive), non-zero otherwise.
    static int verifySessionID(const char* sessionID, const char* user, const char* challenge, int iterations,
                               int random);
    static int verify(const Values& v);
};
