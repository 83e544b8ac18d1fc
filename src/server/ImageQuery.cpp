#include "ImageQuery.h"

namespace {

int readNumber(const QString& text)
{
    bool ok = false;
    const int n = text.toInt(&ok, 10);
    return ok ? n : 0;
}

} // namespace

ImageQuery::ImageQuery(const QString& query)
    : m_strQuery(query)
{
}

QString ImageQuery::value(const QString& query, const QString& marker)
{
    const int start = query.indexOf(marker);
    if (start < 0)
        return QString();
    const int from = start + marker.size();
    const int end = query.indexOf(QLatin1Char('&'), from);
    return query.mid(from, end < 0 ? -1 : end - from);
}

QByteArray ImageQuery::data() const
{
    return value(m_strQuery, QStringLiteral("&data=")).toUtf8();
}

QByteArray ImageQuery::sequence() const
{
    return value(m_strQuery, QStringLiteral("&sequence=")).toUtf8();
}

bool ImageQuery::isLast() const
{
    return m_strQuery.contains(QLatin1String("&isLast=true"));
}

SessionDigest::Values ImageQuery::detectValues() const
{
    SessionDigest::Values v;
    v.sessionID = value(m_strQuery, QStringLiteral("&sessionID=")).toLatin1();
    v.user = QString::fromUtf8(QByteArray::fromPercentEncoding(value(m_strQuery, QStringLiteral("&user=")).toUtf8()))
                 .toLatin1();
    v.challenge = value(m_strQuery, QStringLiteral("&challenge=")).toLatin1();
    v.iterations = readNumber(value(m_strQuery, QStringLiteral("&iterations=")));
    v.random = readNumber(value(m_strQuery, QStringLiteral("&random=")));
    return v;
}
