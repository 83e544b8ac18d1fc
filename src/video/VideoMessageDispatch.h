#pragma once

// Dispatcher of the "video" module, and relay of the player-event
// notifications to the page. GUI thread.

#include <QObject>
#include <QString>

class VideoMessageDispatch : public QObject
{
    Q_OBJECT

public:
    explicit VideoMessageDispatch(QObject* parent = nullptr);

    void processMessage(const QString& message);

signals:
    void messageResponse(QString strUUID, QString message);

private slots:
    void onMessageProcess(QString strResponse);
};
