#pragma once

// The verdicts of a soak run: each check is reported PASS or FAIL with a
// line of detail, and the run fails when any check does.

#include <QList>
#include <QString>

class SoakChecks {
public:
    void add(const QString& name, bool pass, const QString& detail = QString());

    int failures() const;
    QString toText() const;

private:
    struct Check {
        QString name;
        bool pass = false;
        QString detail;
    };
    QList<Check> m_checks;
};
