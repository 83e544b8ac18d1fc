#pragma once

// Dispatcher of the "window" module: picks the command from "cmd", runs the
// registry operation of that command and emits its reply. GUI thread.

#include <QObject>
#include <QString>

class WindowMessageDispatch : public QObject
{
    Q_OBJECT

public:
    explicit WindowMessageDispatch(QObject* parent = nullptr);

    void processMessage(const QString& message);
    void closePageWindow(const QString& strUUID);

signals:
    void messageResponse(QString strUUID, QString message);

private slots:
    void onMessageProcess(QString strResponse);
};
