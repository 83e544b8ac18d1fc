#pragma once

// Dispatcher of the "other" module: the USB device commands, each a
// pass-through to one library function. GUI thread, no state.

#include <QObject>
#include <QString>

class COtherMessageDispatch : public QObject
{
    Q_OBJECT

public:
    explicit COtherMessageDispatch(QObject* parent = nullptr);

    void processMessage(const QString& message);

signals:
    void messageResponse(QString strUUID, QString message);
};
