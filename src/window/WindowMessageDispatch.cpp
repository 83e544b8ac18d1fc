#include "WindowMessageDispatch.h"

#include "Envelope.h"
#include "WindowControlManager.h"

namespace {

using Manager = WindowControlManager;
using Lookup = WindowControlManager::Lookup;

struct WindowCommand {
    const char* name;
    Lookup lookup; // whether the command acts on the request's window
    Manager::Operation operation;
};

// The window commands, in the order their names are compared.
const WindowCommand kCommands[] = {
    {"createWnd", Lookup::None, &Manager::createWnd},
    {"showWnd", Lookup::NativeWindow, &Manager::showWnd},
    {"hideWnd", Lookup::NativeWindow, &Manager::hideWnd},
    {"destroyWnd", Lookup::Window, &Manager::destroyWnd},
    {"setWndGeometry", Lookup::NativeWindow, &Manager::setWndGeometry},
    {"setWndZOrder", Lookup::NativeWindow, &Manager::setWndZOrder},
    {"setWndCover", Lookup::NativeWindow, &Manager::setWndCover},
    {"updateParentWnd", Lookup::NativeWindow, &Manager::updateParentWnd},
    {"getLocalServiceVersion", Lookup::None, &Manager::getLocalServiceVersion},
    {"cuttingPartWindow", Lookup::NativeWindow, &Manager::cuttingPartWindow},
    {"repairPartWindow", Lookup::NativeWindow, &Manager::repairPartWindow},
    {"setWindowSelected", Lookup::Window, &Manager::setWindowSelected},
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
            const QString reply = WindowControlManager::instance()->runCommand(message, c.lookup, c.operation);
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
