#include "SecretStore.h"

#include "VcResult.h"

using VcResult::failure;

namespace {

const QString kSecretKey = QStringLiteral("secretKey");
const QString kOriginal = QStringLiteral("originalString");
const QString kEncrypted = QStringLiteral("encryptString");

QString pageOf(const QJsonObject& args)
{
    return args.value(QStringLiteral("uuid")).toString();
}

} // namespace

SecretStore::Page& SecretStore::page(const QJsonObject& args)
{
    const QString uuid = pageOf(args);
    if (!m_pages.contains(uuid)) {
        m_order.append(uuid);
        while (m_order.size() > kMaxPages)
            m_pages.remove(m_order.takeFirst());
    }
    return m_pages[uuid];
}

QJsonObject SecretStore::setSecretKey(const QJsonObject& args)
{
    const QJsonValue secret = args.value(kSecretKey);
    if (!secret.isString() || secret.toString().isEmpty())
        return failure(VcResult::BadArgument, QStringLiteral("\"secretKey\" must be a text that is not empty"));
    StringCipher cipher;
    if (!cipher.setSecret(secret.toString()))
        return failure(VcResult::BadArgument, QStringLiteral("no key could be derived from \"secretKey\""));
    page(args).cipher = cipher;
    return VcResult::ok();
}

QJsonObject SecretStore::setOriginalString(const QJsonObject& args)
{
    const QJsonValue text = args.value(kOriginal);
    if (!text.isString())
        return failure(VcResult::BadArgument, QStringLiteral("\"originalString\" must be a text"));
    Page& p = page(args);
    p.original = text.toString();
    p.hasOriginal = true;
    return VcResult::ok();
}

QJsonObject SecretStore::encrypt(const QJsonObject& args)
{
    const auto found = m_pages.constFind(pageOf(args));
    if (found == m_pages.constEnd() || !found->cipher.hasKey())
        return failure(VcResult::NoKey, QStringLiteral("no secret key has been set (\"setSecretKey\")"));
    const QJsonValue text = args.value(kOriginal);
    if (!text.isUndefined() && !text.isString())
        return failure(VcResult::BadArgument, QStringLiteral("\"originalString\" must be a text"));
    if (text.isUndefined() && !found->hasOriginal)
        return failure(VcResult::BadArgument, QStringLiteral("\"originalString\" is missing and none was set"));
    QString error;
    const QByteArray encrypted = found->cipher.encrypt(text.isString() ? text.toString() : found->original, &error);
    if (encrypted.isEmpty())
        return failure(VcResult::NotAuthentic, error);
    return VcResult::ok({{kEncrypted, QString::fromLatin1(encrypted)}});
}

QJsonObject SecretStore::decrypt(const QJsonObject& args)
{
    const auto found = m_pages.constFind(pageOf(args));
    if (found == m_pages.constEnd() || !found->cipher.hasKey())
        return failure(VcResult::NoKey, QStringLiteral("no secret key has been set (\"setSecretKey\")"));
    const QJsonValue encrypted = args.value(kEncrypted);
    if (!encrypted.isString())
        return failure(VcResult::BadArgument, QStringLiteral("\"encryptString\" must be a text"));
    QString text;
    QString error;
    if (!found->cipher.decrypt(encrypted.toString().toLatin1(), &text, &error))
        return failure(VcResult::NotAuthentic, error);
    return VcResult::ok({{kOriginal, text}});
}
