#include "AccessPolicy.h"

#include <QHostAddress>
#include <QUrl>

namespace {

int defaultPort(const QString& scheme)
{
    return scheme == QLatin1String("https") ? 443 : 80;
}

// A port number of 1..65535 written in decimal digits only; -1 otherwise.
int readPort(const QString& text)
{
    // More than five characters cannot be a port; leading zeros pass, so "0443" reads as 443.
    if (text.isEmpty() || text.size() > 5)
        return -1;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
    const int port = text.toInt();
    return port >= 1 && port <= 65535 ? port : -1;
}

const QLatin1String kWildcard("*.");

} // namespace

bool AccessPolicy::parseOrigin(const QString& text, Origin* out)
{
    const int separator = text.indexOf(QLatin1String("://"));
    // Zero means an empty scheme ("://host") and -1 means no separator; both are refused.
    if (separator <= 0)
        return false;
    Origin o;
    o.scheme = text.left(separator).toLower();
    if (o.scheme != QLatin1String("http") && o.scheme != QLatin1String("https"))
        return false;
    QString rest = text.mid(separator + 3);
    // One trailing slash is tolerated; any other path, query, fragment, userinfo or whitespace
    // fails the check below.
    if (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    for (const char c : {'/', '?', '#', '@', ' ', '\t', '\\'})
        if (rest.contains(QLatin1Char(c)))
            return false;
    QString port;
    // A bracketed IPv6 literal: "[::1]:8080" gives host "::1" and port "8080", and anything after
    // the bracket other than ":port" is refused.
    if (rest.startsWith(QLatin1Char('['))) {
        const int close = rest.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        o.host = rest.mid(1, close - 1);
        const QString after = rest.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(QLatin1Char(':')))
                return false;
            port = after.mid(1);
            if (port.isEmpty())
                return false;
        }
    } else {
        // The last colon separates the port, so "example.com:8080" gives host "example.com" and
        // port "8080"; a bare trailing colon is refused.
        const int colon = rest.lastIndexOf(QLatin1Char(':'));
        o.host = colon < 0 ? rest : rest.left(colon);
        if (colon >= 0) {
            port = rest.mid(colon + 1);
            if (port.isEmpty())
                return false;
        }
    }
    if (o.host.isEmpty())
        return false;
    o.host = o.host.toLower();
    // A port that readPort rejects, such as "0" or "99999", yields -1 and fails the whole origin;
    // out is written only on success.
    o.port = port.isEmpty() ? defaultPort(o.scheme) : readPort(port);
    if (o.port < 0)
        return false;
    *out = o;
    return true;
}

AccessPolicy AccessPolicy::fromPatterns(const QStringList& patterns, QStringList* rejected)
{
    AccessPolicy policy;
    policy.m_bConfigured = true;
    for (const QString& raw : patterns) {
        const QString text = raw.trimmed();
        if (text == QLatin1String("*")) {
            policy.m_bAny = true;
            continue;
        }
        if (text == QLatin1String("null")) {
            policy.m_bNull = true;
            continue;
        }
        Pattern pattern;
        QString plain = text;
        const int separator = text.indexOf(QLatin1String("://"));
        if (separator > 0 && text.midRef(separator + 3).startsWith(kWildcard)) {
            pattern.subdomains = true;
            plain.remove(separator + 3, kWildcard.size());
        }
        if (!parseOrigin(plain, &pattern.origin) || pattern.origin.host.contains(QLatin1Char('*'))) {
            if (rejected)
                rejected->append(raw);
            continue;
        }
        policy.m_lstPatterns.append(pattern);
    }
    return policy;
}

bool AccessPolicy::matches(const Pattern& pattern, const Origin& origin)
{
    // Scheme and port must match exactly, for subdomain patterns too.
    if (pattern.origin.scheme != origin.scheme || pattern.origin.port != origin.port)
        return false;
    if (!pattern.subdomains)
        return pattern.origin.host == origin.host;
    // With pattern host "example.com" (11 characters), "cam.example.com" passes both tests,
    // "example.com" itself fails the length test, and "badexample.com" lacks the dot.
    return origin.host.size() > pattern.origin.host.size() + 1
        && origin.host.endsWith(QLatin1Char('.') + pattern.origin.host);
}

bool AccessPolicy::admitsOrigin(const QByteArray& origin) const
{
    // The wildcard admits any text, even text that does not parse, and it is checked before
    // "null".
    if (m_bAny)
        return true;
    const QString text = QString::fromUtf8(origin).trimmed();
    if (text == QLatin1String("null"))
        return m_bNull;
    Origin parsed;
    if (!parseOrigin(text, &parsed))
        return false;
    // Without a configured list, "null" has already been refused above, because m_bNull stays
    // false.
    if (!m_bConfigured)
        return isLocalNetworkHost(parsed.host);
    for (const Pattern& pattern : m_lstPatterns)
        if (matches(pattern, parsed))
            return true;
    return false;
}

QByteArray AccessPolicy::originOfUrl(const QByteArray& url)
{
    const QUrl address(QString::fromUtf8(url), QUrl::StrictMode);
    const QString scheme = address.scheme().toLower();
    if (!address.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || address.host().isEmpty())
        return QByteArray();
    // QUrl gives an IPv6 host without brackets; they are put back so the result reads as an
    // origin.
    QString host = address.host(QUrl::FullyEncoded).toLower();
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    QString origin = scheme + QLatin1String("://") + host;
    const int port = address.port();
    if (port >= 0 && port != defaultPort(scheme))
        origin += QLatin1Char(':') + QString::number(port);
    return origin.toUtf8();
}

bool AccessPolicy::isServiceHost(const QByteArray& host, quint16 port)
{
    QByteArray name = host.trimmed().toLower();
    const QByteArray suffix = ':' + QByteArray::number(port);
    // Only the suffix for this port is removed: with port 8080, "localhost:8080" and "localhost"
    // pass, but "localhost:9090" does not.
    if (name.endsWith(suffix))
        name.chop(suffix.size());
    return name == "127.0.0.1" || name == "localhost" || name == "[::1]";
}

bool AccessPolicy::isLocalNetworkHost(const QString& host)
{
    QHostAddress address;
    if (address.setAddress(host)) {
        bool mapped = false;
        const quint32 v4 = address.toIPv4Address(&mapped);
        if (mapped)
            address = QHostAddress(v4); // ::ffff:a.b.c.d is the IPv4 host
        if (address.isLoopback())
            return true;
        static const char* const ranges[] = {"10.0.0.0/8",     "172.16.0.0/12", "192.168.0.0/16",
                                             "169.254.0.0/16", "100.64.0.0/10", "fc00::/7",
                                             "fe80::/10"};
        for (const char* range : ranges)
            if (address.isInSubnet(QHostAddress::parseSubnet(QLatin1String(range))))
                return true;
        return false;
    }
    QString name = host.toLower();
    // A name with a trailing dot, such as "cam.local.", is judged without the dot.
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    // The length test refuses a bare ".local", while "cam.local" passes.
    return name == QLatin1String("localhost")
        || (name.endsWith(QLatin1String(".local")) && name.size() > int(sizeof(".local") - 1));
}
