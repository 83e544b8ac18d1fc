#pragma once

// Who may talk to the service: the sites whose pages may drive it (by the
// request's Origin, or its Referer when a request carries no Origin), and the
// names under which it may be addressed (the Host header).
//
// Without a configured list, pages served from the local network are
// admitted: an origin whose host is an IP literal in the loopback, private
// (10/8, 172.16/12, 192.168/16, fc00::/7), link-local (169.254/16, fe80::/10)
// or shared (100.64/10) ranges, "localhost", or a name ending in ".local" —
// where cameras and recorders serve their pages from. A configured list
// replaces that rule; its patterns are "*" (every origin, including the
// opaque "null" of file pages and sandboxed frames), "null" (only that),
// "scheme://host[:port]" and "scheme://*.domain[:port]" (any name below the
// domain, not the domain itself). A pattern without a port means the scheme's
// default port, as an origin does.
//
// Immutable once built; shared read-only by the connection threads.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

class AccessPolicy
{
public:
    // The local-network default.
    AccessPolicy() = default;

    // A configured list; patterns that cannot be read are left out and named in `rejected`.
    static AccessPolicy fromPatterns(const QStringList& patterns, QStringList* rejected = nullptr);

    // Whether a page of `origin` (an Origin header's text) may drive the service.
    bool admitsOrigin(const QByteArray& origin) const;

    // The origin of a page address (a Referer header): "scheme://host[:port]",
    // with the port only when it is not the scheme's default; empty when the
    // address is not an http(s) URL.
    static QByteArray originOfUrl(const QByteArray& url);

    // Whether a Host header names the service itself on `port`:
    // "127.0.0.1:<port>", "localhost:<port>" or "[::1]:<port>". The bare
    // names are taken too (some native clients leave the port out): a page
    // reaching the service through a name of its own site, as DNS rebinding
    // does, always names that site.
    static bool isServiceHost(const QByteArray& host, quint16 port);

    // The default rule for a host name or IP literal (without brackets).
    static bool isLocalNetworkHost(const QString& host);

    bool admitsEverything() const { return m_bAny; }

private:
    struct Origin
    {
        QString scheme;
        QString host; // lower case; an IPv6 literal without brackets
        int port = -1;
    };
    struct Pattern
    {
        Origin origin;
        bool subdomains = false; // "*.domain": origin.host holds "domain"
    };

    static bool parseOrigin(const QString& text, Origin* out);
    static bool matches(const Pattern& pattern, const Origin& origin);

    bool m_bConfigured = false;
    bool m_bAny = false;
    bool m_bNull = false;
    QVector<Pattern> m_lstPatterns;
};
