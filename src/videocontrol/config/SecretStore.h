#pragma once

// The secrets of pages and the texts they encrypt: "setSecretKey",
// "setOriginalString", "getEncryptString" and "getDecryptString". Each page
// (the request's "uuid") has its own key, so one page cannot decrypt with
// another's; the pages of the most recent kMaxPages keys are kept. GUI thread.

#include "StringCipher.h"

#include <QHash>
#include <QJsonObject>
#include <QStringList>

class SecretStore
{
public:
    static constexpr int kMaxPages = 256;

    // "secretKey": a non-empty text.
    QJsonObject setSecretKey(const QJsonObject& args);
    // "originalString": the text a later "getEncryptString" without one encrypts.
    QJsonObject setOriginalString(const QJsonObject& args);
    // "originalString" (or the one set before) in, "encryptString" out.
    QJsonObject encrypt(const QJsonObject& args);
    // "encryptString" in, "originalString" out.
    QJsonObject decrypt(const QJsonObject& args);

private:
    struct Page
    {
        StringCipher cipher;
        QString original;
        bool hasOriginal = false;
    };
    Page& page(const QJsonObject& args);

    QHash<QString, Page> m_pages;
    QStringList m_order; // least recently set first
};
