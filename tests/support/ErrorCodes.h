#pragma once

// The error codes of the video library's replies and events by their names,
// from the one table of them (src/videocontrol/library/VcResult.h), for the tests'
// checks and their tables of cases:
//
//     QCOMPARE(errorCodeOf(reply), VcResult::NoStream);
//     QTest::addColumn<VcResult::Code>("code");
//
// A comparison that fails prints the numbers.

#include "VcResult.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMetaType>

Q_DECLARE_METATYPE(VcResult::Code)

namespace VcResult {

// Found by QtTest through the type's namespace.
inline char* toString(Code code)
{
    return qstrdup(QByteArray::number(int(code)));
}

} // namespace VcResult

// The "errorCode" of a reply or an event; -1 when it has none.
inline VcResult::Code errorCodeOf(const QJsonObject& message)
{
    return VcResult::Code(message.value(QStringLiteral("errorCode")).toInt(-1));
}
