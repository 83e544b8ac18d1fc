#include "WindowMessageDispatch.h"

#include "Envelope.h"
#include "WindowControlManager.h"

namespace {

using Operation = QString (WindowControlManager::*)(const QString&);

struct WindowCommand {
    const char* name;
    Operation operation;
};

// The window commands, in the order their names are compared.
const WindowCommand kCommands[] = {
    {"getLocalServiceVersion", &WindowControlManager::getLocalServiceVersion},
};

} // namespace

WindowMessageDispatch::WindowMessageDispatch(QObject* parent)
    : QObject(parent)
{
    connect(WindowControlManager::instance(), &WindowControlManager::sigWindowSelected, this,
            &WindowMessageDispatch::onMessageProcess);
}

void WindowMessageDispatch::processMessage(const QString& message)
{
    QJsonObject request;
    if (!Envelope::parse(message, &request))
        return;
    const QString command = Envelope::commandOf(Envelope::readString(request, QStringLiteral("cmd")));
    for (const WindowCommand& c : kCommands) {
        if (command == QLatin1String(c.name)) {
            const QString reply = (WindowControlManager::instance()->*c.operation)(message);
            emit messageResponse(Envelope::readString(request, QStringLiteral("uuid")), reply);
            return;
        }
    }
}

void WindowMessageDispatch::closePageWindow(const QString& strUUID)
{
    WindowControlManager::instance()->closePageWindow(strUUID);
}

void WindowMessageDispatch::onMessageProcess(QString strResponse)
{
    QJsonObject notification;
    if (!Envelope::parse(strResponse, &notification))
        return;
    emit messageResponse(Envelope::readString(notification, QStringLiteral("uuid")), strResponse);
}
