#pragma once

// An HTTP response as the bench's client reads it off its socket: interim
// (1xx) responses skipped, then the status line, the headers and a body of
// Content-Length bytes, or, without that header, everything up to the close.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

class HttpResponse
{
public:
    enum class Parse { Incomplete, Complete, Malformed };

    // A head larger than this is taken as malformed, not waited for.
    static constexpr int kMaxHeadBytes = 64 * 1024;

    // Parses everything the server wrote so far; `closed`: the server has
    // closed the connection, so nothing more will come.
    Parse parse(const QByteArray& raw, bool closed);

    int status() const { return m_status; }
    // The value of the first header of that name (case-insensitive); empty if none.
    QByteArray header(const QByteArray& name) const;
    const QByteArray& body() const { return m_body; }
    // Why parse() said Malformed.
    QString problem() const { return m_problem; }

private:
    Parse malformed(const QString& problem);

    int m_status = 0;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    QByteArray m_body;
    QString m_problem;
};
