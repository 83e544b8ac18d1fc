#pragma once

// The pages' media sockets: which connection carries the stream of which
// delivery (by the delivery's token). A token has at most one socket; a
// socket carries one token. GUI thread.

#include <QHash>
#include <QString>

class MediaSockets
{
public:
    // Binds the connection to the token; false when the token already has a socket.
    bool bind(const QString& token, const QString& connection);
    QString connectionOf(const QString& token) const { return m_connectionOf.value(token); }
    // Forgets the connection; returns the token it carried (empty for none).
    QString unbind(const QString& connection);
    int count() const { return int(m_connectionOf.size()); }

private:
    QHash<QString, QString> m_connectionOf; // token → connection uuid
    QHash<QString, QString> m_tokenOf;      // connection uuid → token
};
