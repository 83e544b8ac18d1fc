#include "VideoMessageDispatch.h"

#include "Envelope.h"
#include "WindowControlManager.h"

VideoMessageDispatch::VideoMessageDispatch(QObject* parent)
    : QObject(parent)
{
    // Player events raised on library threads arrive here queued, on the GUI thread.
    const WindowControlManager* manager = WindowControlManager::instance();
    connect(manager, &WindowControlManager::sigDrawEnd, this, &VideoMessageDispatch::onMessageProcess);
    connect(manager, &WindowControlManager::sigNetStreamEvent, this, &VideoMessageDispatch::onMessageProcess);
    connect(manager, &WindowControlManager::sigFisheyePTZEvent, this, &VideoMessageDispatch::onMessageProcess);
    connect(manager, &WindowControlManager::sigFullScreenChange, this, &VideoMessageDispatch::onMessageProcess);
    connect(manager, &WindowControlManager::sigMouseEvent, this, &VideoMessageDispatch::onMessageProcess);
    connect(manager, &WindowControlManager::sigVoiceInfo, this, &VideoMessageDispatch::onMessageProcess);
    connect(manager, &WindowControlManager::sigAudioInfoEvent, this, &VideoMessageDispatch::onMessageProcess);
    connect(manager, &WindowControlManager::sigUploadAlarmInfo, this, &VideoMessageDispatch::onMessageProcess);
}

void VideoMessageDispatch::processMessage(const QString& message)
{
    // The video command table is not in place yet: no command is known, so
    // nothing is answered, as for any unknown command.
    Q_UNUSED(message);
}

void VideoMessageDispatch::onMessageProcess(QString strResponse)
{
    QJsonObject notification;
    if (!Envelope::parse(strResponse, &notification))
        return;
    emit messageResponse(Envelope::readString(notification, QStringLiteral("uuid")), strResponse);
}
