#include "HttpResponse.h"

HttpResponse::Parse HttpResponse::malformed(const QString& problem)
{
    m_problem = problem;
    return Parse::Malformed;
}

HttpResponse::Parse HttpResponse::parse(const QByteArray& raw, bool closed)
{
    m_status = 0;
    m_headers.clear();
    m_body.clear();
    m_problem.clear();
    int from = 0;
    for (;;) {
        const int headEnd = raw.indexOf("\r\n\r\n", from);
        if (headEnd < 0) {
            if (raw.size() - from > kMaxHeadBytes)
                return malformed(QStringLiteral("a head of more than %1 bytes").arg(kMaxHeadBytes));
            return closed ? malformed(QStringLiteral("closed after %1 bytes, before the end of a head").arg(raw.size()))
                          : Parse::Incomplete;
        }
        const QList<QByteArray> lines = raw.mid(from, headEnd - from).split('\n');
        const QByteArray statusLine = lines.first().trimmed();
        bool ok = false;
        m_status = statusLine.mid(9, 3).toInt(&ok);
        if (!statusLine.startsWith("HTTP/1.") || !ok)
            return malformed(QStringLiteral("status line \"%1\"").arg(QString::fromLatin1(statusLine.left(80))));
        from = headEnd + 4;
        if (m_status >= 100 && m_status < 200)
            continue; // an interim response; the final one follows
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines.at(i).indexOf(':');
            if (colon <= 0)
                return malformed(QStringLiteral("header line \"%1\"").arg(QString::fromLatin1(lines.at(i).left(80))));
            m_headers.append({lines.at(i).left(colon).trimmed(), lines.at(i).mid(colon + 1).trimmed()});
        }
        break;
    }
    const QByteArray lengthText = header("Content-Length");
    if (lengthText.isEmpty()) {
        if (!closed)
            return Parse::Incomplete;
        m_body = raw.mid(from);
        return Parse::Complete;
    }
    bool ok = false;
    const int length = lengthText.toInt(&ok);
    if (!ok || length < 0)
        return malformed(QStringLiteral("Content-Length \"%1\"").arg(QString::fromLatin1(lengthText.left(40))));
    const int have = raw.size() - from;
    if (have > length)
        return malformed(QStringLiteral("%1 bytes after a body of %2").arg(have - length).arg(length));
    if (have < length)
        return closed ? malformed(QStringLiteral("closed after %1 of %2 body bytes").arg(have).arg(length))
                      : Parse::Incomplete;
    m_body = raw.mid(from);
    return Parse::Complete;
}

QByteArray HttpResponse::header(const QByteArray& name) const
{
    for (const auto& h : m_headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return QByteArray();
}
