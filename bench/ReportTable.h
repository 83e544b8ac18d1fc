#pragma once

// A plain-text table: header rows, a rule, then the data rows. Column widths
// fit the widest cell; the first column is left-aligned (it names the row),
// the others right-aligned (they hold numbers).

#include <QList>
#include <QString>
#include <QStringList>

class ReportTable
{
public:
    explicit ReportTable(const QList<QStringList>& headerRows);

    void addRow(const QStringList& cells);
    QString toText() const;

private:
    QString formatRow(const QStringList& cells, const QList<int>& widths) const;

    QList<QStringList> m_header;
    QList<QStringList> m_rows;
};
