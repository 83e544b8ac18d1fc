#include "WindowControlManager.h"

#include "Envelope.h"

WindowControlManager::WindowControlManager() = default;

WindowControlManager::~WindowControlManager() = default;

WindowControl* WindowControlManager::findWindow(const QString& strUUID) const
{
    return m_mapWindows.value(strUUID, nullptr);
}

void WindowControlManager::addWindow(const QString& strUUID, WindowControl* pWindow)
{
    m_mapWindows.insert(strUUID, pWindow);
}

void WindowControlManager::removeWindow(const QString& strUUID)
{
    m_mapWindows.remove(strUUID);
}

QString WindowControlManager::getLocalServiceVersion(const QString& strRequest)
{
    QJsonObject request;
    Envelope::parse(strRequest, &request);
    return Envelope::compact(QJsonObject{
        {QStringLiteral("sequence"), Envelope::readString(request, QStringLiteral("sequence"))},
        {QStringLiteral("uuid"), Envelope::readString(request, QStringLiteral("uuid"))},
        {QStringLiteral("errorModule"), 0},
        {QStringLiteral("errorCode"), 0},
        {QStringLiteral("localServiceVersion"), QStringLiteral("1.0.0.114")},
    });
}

void WindowControlManager::closePageWindow(const QString& strUUID)
{
    // Plugin windows are not created yet; nothing can be registered under the uuid.
    removeWindow(strUUID);
}
