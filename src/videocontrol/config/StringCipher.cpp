#include "StringCipher.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace {

// Fixed and public: it separates these keys from any other use of the same
// secret; the secret itself is the page's.
const QByteArray kSalt = QByteArrayLiteral("porthole/string-cipher/v1");

using Context = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytes(const QByteArray& data)
{
    return reinterpret_cast<const unsigned char*>(data.constData());
}

unsigned char* bytes(QByteArray& data)
{
    return reinterpret_cast<unsigned char*>(data.data());
}

} // namespace

bool StringCipher::setSecret(const QString& secret)
{
    const QByteArray password = secret.toUtf8();
    if (password.isEmpty())
        return false;
    QByteArray key(kKeyBytes, '\0');
    if (PKCS5_PBKDF2_HMAC(password.constData(), password.size(), bytes(kSalt), kSalt.size(), kIterations,
                          EVP_sha256(), kKeyBytes, bytes(key))
        != 1)
        return false;
    m_key = key;
    return true;
}

QByteArray StringCipher::encrypt(const QString& text, QString* error) const
{
    const QByteArray plain = text.toUtf8();
    QByteArray out(1 + kNonceBytes + plain.size() + kTagBytes, '\0');
    out[0] = kVersion;
    unsigned char* nonce = bytes(out) + 1;
    unsigned char* cipher = nonce + kNonceBytes;
    const Context context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int length = 0;
    const bool done = hasKey() && context && RAND_bytes(nonce, kNonceBytes) == 1
        && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes(m_key), nonce) == 1
        && EVP_EncryptUpdate(context.get(), nullptr, &length, bytes(out), 1) == 1 // the version, authenticated
        && EVP_EncryptUpdate(context.get(), cipher, &length, bytes(plain), plain.size()) == 1
        && EVP_EncryptFinal_ex(context.get(), cipher + length, &length) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, cipher + plain.size()) == 1;
    if (!done) {
        if (error)
            *error = hasKey() ? QStringLiteral("encryption failed") : QStringLiteral("no secret key has been set");
        return QByteArray();
    }
    return out.toBase64();
}

bool StringCipher::decrypt(const QByteArray& base64, QString* text, QString* error) const
{
    const auto refuse = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (!hasKey())
        return refuse(QStringLiteral("no secret key has been set"));
    const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return refuse(QStringLiteral("the encrypted text is not Base64"));
    QByteArray data = *decoded;
    if (data.size() < 1 + kNonceBytes + kTagBytes || data.at(0) != kVersion)
        return refuse(QStringLiteral("the encrypted text is cut short or of an unknown version"));
    const int cipherBytes = data.size() - 1 - kNonceBytes - kTagBytes;
    unsigned char* nonce = bytes(data) + 1;
    unsigned char* cipher = nonce + kNonceBytes;
    unsigned char* tag = cipher + cipherBytes;
    QByteArray plain(cipherBytes, '\0');
    const Context context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int length = 0;
    const bool authentic = context
        && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes(m_key), nonce) == 1
        && EVP_DecryptUpdate(context.get(), nullptr, &length, bytes(data), 1) == 1
        && EVP_DecryptUpdate(context.get(), bytes(plain), &length, cipher, cipherBytes) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag) == 1
        && EVP_DecryptFinal_ex(context.get(), bytes(plain) + length, &length) == 1;
    if (!authentic)
        return refuse(QStringLiteral("the encrypted text was changed, or made with another key"));
    *text = QString::fromUtf8(plain);
    return true;
}
