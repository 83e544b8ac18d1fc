#pragma once

// The URL query of an image-transport request, read the way pages write it:
// "&name=value" pairs, where a value runs to the next '&' or the end and the
// first occurrence of a name counts. A request carries either a package of a
// compressed command ("&data=", "&sequence=", "&isLast=true") or, without
// data, the detect form with the five values of the session check.
// Stateless apart from the query text; callable on any thread.

#include "SessionDigest.h"

#include <QByteArray>
#include <QString>

class ImageQuery
{
public:
    explicit ImageQuery(const QString& query);

    // The value after the first occurrence of `marker` up to the next '&' or the end.
    static QString value(const QString& query, const QString& marker);

    // The package ("&data="); empty for the detect form.
    QByteArray data() const;
    QByteArray sequence() const;
    // The last package of its sequence ("&isLast=true" anywhere in the query).
    bool isLast() const;
    // The detect form's values; a number that does not read as one counts as 0.
    SessionDigest::Values detectValues() const;

private:
    QString m_strQuery;
};
