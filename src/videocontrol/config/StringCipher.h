#pragma once

// Authenticated encryption of short texts for pages ("getEncryptString",
// "getDecryptString"): AES-256-GCM through OpenSSL's libcrypto, a fresh
// random 96-bit nonce per message, the key derived from the page's secret
// with PBKDF2-HMAC-SHA256. The encrypted form is Base64 of
//
//     version (1 byte, 1) | nonce (12 bytes) | ciphertext | tag (16 bytes)
//
// with the version byte authenticated too. A text that was changed or cut,
// or made with another key, never decrypts: it is refused, not turned into
// garbage.

#include <QByteArray>
#include <QString>

class StringCipher
{
public:
    static constexpr int kKeyBytes = 32;
    static constexpr int kNonceBytes = 12;
    static constexpr int kTagBytes = 16;
    static constexpr int kIterations = 100000;
    static constexpr char kVersion = 1;

    // Derives the key from the secret (UTF-8). False for an empty secret.
    bool setSecret(const QString& secret);
    bool hasKey() const { return !m_key.isEmpty(); }

    // The Base64 form; empty, with the reason, when libcrypto failed.
    QByteArray encrypt(const QString& text, QString* error) const;
    // False, with the reason, when the text is not one this key encrypted.
    bool decrypt(const QByteArray& base64, QString* text, QString* error) const;

private:
    QByteArray m_key;
};
