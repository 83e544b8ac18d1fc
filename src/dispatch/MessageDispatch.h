#pragma once

// Router between the connection server and the three command modules. Reads
// the module from "cmd" and hands the unchanged request text to that module;
// every reply and notification of every module leaves through
// messageResponse. Lives on the GUI thread, owned by the server.

#include <QObject>
#include <QString>

class WindowMessageDispatch;
class VideoMessageDispatch;
class COtherMessageDispatch;

class MessageDispatch : public QObject
{
    Q_OBJECT

public:
    explicit MessageDispatch(QObject* parent = nullptr);
    ~MessageDispatch() override;

    void dispatchMessage(const QString& message);
    void closePageWindow(const QString& strUUID);

    // The connect reply and the refused-handshake reply (compact JSON).
    static QString versionReply(const QString& strUUID);
    static QString versionErrorReply(const QString& strUUID);

signals:
    void messageResponse(QString strUUID, QString message);

private:
    WindowMessageDispatch* m_pWindow = nullptr;
    VideoMessageDispatch* m_pVideo = nullptr;
    COtherMessageDispatch* m_pOther = nullptr;
};
