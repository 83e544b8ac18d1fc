#include "ReportTable.h"

#include <algorithm>

namespace {
const QString kGap = QStringLiteral("  ");
}

ReportTable::ReportTable(const QList<QStringList>& headerRows)
    : m_header(headerRows)
{
}

void ReportTable::addRow(const QStringList& cells)
{
    m_rows.append(cells);
}

QString ReportTable::toText() const
{
    QList<int> widths;
    for (const QList<QStringList>* rows : {&m_header, &m_rows})
        for (const QStringList& row : *rows)
            for (int i = 0; i < row.size(); ++i) {
                if (widths.size() <= i)
                    widths.append(0);
                widths[i] = std::max(widths[i], int(row[i].size()));
            }
    int total = 0;
    for (int w : widths)
        total += w + int(kGap.size());

    QString text;
    for (const QStringList& row : m_header)
        text += formatRow(row, widths);
    text += QString(std::max(0, total - int(kGap.size())), QLatin1Char('-')) + QLatin1Char('\n');
    for (const QStringList& row : m_rows)
        text += formatRow(row, widths);
    return text;
}

QString ReportTable::formatRow(const QStringList& cells, const QList<int>& widths) const
{
    QString line;
    for (int i = 0; i < widths.size(); ++i) {
        const QString cell = cells.value(i);
        if (i > 0)
            line += kGap;
        line += i == 0 ? cell.leftJustified(widths[i]) : cell.rightJustified(widths[i]);
    }
    // No trailing blanks from a short first column.
    while (line.endsWith(QLatin1Char(' ')))
        line.chop(1);
    return line + QLatin1Char('\n');
}
