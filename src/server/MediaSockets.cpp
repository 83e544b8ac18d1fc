#include "MediaSockets.h"

bool MediaSockets::bind(const QString& token, const QString& connection)
{
    if (m_connectionOf.contains(token) || m_tokenOf.contains(connection))
        return false;
    m_connectionOf.insert(token, connection);
    m_tokenOf.insert(connection, token);
    return true;
}

QString MediaSockets::unbind(const QString& connection)
{
    const QString token = m_tokenOf.take(connection);
    if (!token.isEmpty())
        m_connectionOf.remove(token);
    return token;
}
