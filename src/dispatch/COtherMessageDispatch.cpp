#include "COtherMessageDispatch.h"

#include "Envelope.h"
#include "video_control.h"

#include <QJsonValue>

namespace {

// One row per command: the library function, and what the reply holds when
// the library returns nothing.
struct OtherCommand {
    const char* name;
    QJsonDocument* (*function)(const QJsonDocument*);
    const char* failureText;
    const char* extraKey; // nullptr: no extra key
    QJsonValue extraValue;
};

const OtherCommand kCommands[] = {
    {"loginUSBDefaultDevice", &VC_LoginUSBDefaultDevice, "VC_LoginUSBDefaultDevice error!", "userID", -1},
    {"logoutUSBDevice", &VC_LogoutUSBDevice, "VC_LogoutUSBDevice error!", nullptr, QJsonValue()},
    {"getUSBCardSerial", &VC_GetUSBCardSerial, "VC_GetUSBCardSerial error!", "cardSer", QString()},
};

} // namespace

COtherMessageDispatch::COtherMessageDispatch(QObject* parent)
    : QObject(parent)
{
}

void COtherMessageDispatch::processMessage(const QString& message)
{
    QJsonObject request;
    if (!Envelope::parse(message, &request))
        return;
    const QString command = Envelope::commandOf(Envelope::readString(request, QStringLiteral("cmd")));
    for (const OtherCommand& c : kCommands) {
        if (command != QLatin1String(c.name))
            continue;
        const QJsonDocument args(request);
        QJsonObject reply;
        if (QJsonDocument* result = c.function(&args)) {
            reply = result->object();
            VC_Release(result);
        } else {
            reply.insert(QStringLiteral("errorCode"), -1);
            reply.insert(QStringLiteral("errorModule"), QLatin1String(c.failureText));
            reply.insert(QStringLiteral("sequence"), Envelope::readString(request, QStringLiteral("sequence")));
            reply.insert(QStringLiteral("uuid"), Envelope::readString(request, QStringLiteral("uuid")));
            if (c.extraKey)
                reply.insert(QLatin1String(c.extraKey), c.extraValue);
        }
        emit messageResponse(Envelope::readString(request, QStringLiteral("uuid")), Envelope::indented(reply));
        return;
    }
}
