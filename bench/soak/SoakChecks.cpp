#include "SoakChecks.h"

void SoakChecks::add(const QString& name, bool pass, const QString& detail)
{
    m_checks.append(Check{name, pass, detail});
}

int SoakChecks::failures() const
{
    int count = 0;
    for (const Check& check : m_checks)
        count += check.pass ? 0 : 1;
    return count;
}

QString SoakChecks::toText() const
{
    QString text;
    for (const Check& check : m_checks) {
        text += (check.pass ? QStringLiteral("  PASS  ") : QStringLiteral("  FAIL  ")) + check.name + QLatin1Char('\n');
        if (!check.detail.isEmpty())
            text += QStringLiteral("        ") + check.detail + QLatin1Char('\n');
    }
    text += QStringLiteral("  %1 of %2 checks passed\n").arg(m_checks.size() - failures()).arg(m_checks.size());
    return text;
}
