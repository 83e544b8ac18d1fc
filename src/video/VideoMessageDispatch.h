#pragma once

// Dispatcher of the "video" module: picks the command from the table, runs
// it through the window registry (or for no window) and emits its reply; and
// relays the player-event notifications to the page. GUI thread.

#include <QObject>
#include <QString>

struct VideoCommand;

class VideoMessageDispatch : public QObject
{
    Q_OBJECT

public:
    // Requests longer than this (in UTF-16 units) get an empty decryption reply.
    static constexpr int kMaxDecryptRequestLength = 512;

    explicit VideoMessageDispatch(QObject* parent = nullptr);

    void processMessage(const QString& message);

signals:
    void messageResponse(QString strUUID, QString message);

private slots:
    void onMessageProcess(QString strResponse);

private:
    // The reply text of one command; a null QString when nothing is sent at all.
    QString run(const VideoCommand& command, const QString& message, const QJsonObject& request);
    // Reads the point list on a pool thread; the GUI thread keeps serving meanwhile.
    void runPointList(const QJsonObject& request);
    void emitReply(const QString& message, const QString& reply);
};
