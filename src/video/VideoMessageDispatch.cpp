#include "VideoMessageDispatch.h"

#include "Envelope.h"
#include "PointListTask.h"
#include "VideoCommandTable.h"
#include "WebServer.h"
#include "WindowControlManager.h"
#include "video_control.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QJsonArray>
#include <QPointer>
#include <QThreadPool>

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
    connect(manager, &WindowControlManager::sigPageEvent, this, &VideoMessageDispatch::onMessageProcess);
}

void VideoMessageDispatch::processMessage(const QString& message)
{
    QJsonObject request;
    if (!Envelope::parse(message, &request))
        return;
    const VideoCommand* command =
        VideoCommandTable::find(Envelope::commandOf(Envelope::readString(request, QStringLiteral("cmd"))));
    if (!command)
        return;
    if (command->special == VideoCommand::Special::PointList) {
        runPointList(request);
        return;
    }
    const QString reply = run(*command, message, request);
    if (!reply.isNull())
        emitReply(message, reply);
}

namespace {

bool isValidPath(const QString& strUUID, const QString& strPath)
{
    WebServer* server = WebServer::instance();
    return server && server->isValidPath(strUUID, strPath);
}

void addValidPath(const QString& strUUID, const QString& strPath)
{
    if (WebServer* server = WebServer::instance())
        server->addValidPath(strUUID, strPath);
}

} // namespace

QString VideoMessageDispatch::run(const VideoCommand& command, const QString& message, const QJsonObject& request)
{
    using Special = VideoCommand::Special;
    const QString strUUID = Envelope::readString(request, QStringLiteral("uuid"));
    switch (command.special) {
    case Special::EmptyReply:
        return QStringLiteral("");
    case Special::LengthLimit:
        if (message.size() > kMaxDecryptRequestLength)
            return QStringLiteral("");
        break;
    case Special::Acknowledge:
        return Envelope::indented(QJsonObject{
            {QStringLiteral("errorCode"), 0},
            {QStringLiteral("errorModule"), QString()},
            {QStringLiteral("sequence"), Envelope::readString(request, QStringLiteral("sequence"))},
            {QStringLiteral("uuid"), strUUID},
        });
    case Special::PathGuard:
        // Refused silently: the only trace is the check's debug line.
        if (!isValidPath(strUUID, Envelope::readString(request, QStringLiteral("filepath"))))
            return QString();
        break;
    case Special::OutputPathGuard:
        // Files go into the configured folders, or into a folder the page may use.
        if (request.contains(QStringLiteral("filepath"))
            && !isValidPath(strUUID, Envelope::readString(request, QStringLiteral("filepath"))))
            return QString();
        break;
    case Special::LocalConfigGuard: {
        const QJsonObject config = request.value(QStringLiteral("localConfig")).toObject();
        for (const char* key : VC_LocalConfigKeys)
            if (!isValidPath(strUUID, Envelope::readString(config, QLatin1String(key))))
                return QString();
        break;
    }
    default:
        break;
    }

    const QString reply = WindowControlManager::instance()->videoCommand(command, message);

    if (command.special == Special::BrowseFilePath || command.special == Special::BrowseFilePathV2) {
        // What the user picked in the library's dialog may be named by this connection from now on.
        QJsonObject result;
        Envelope::parse(reply, &result);
        if (command.special == Special::BrowseFilePath) {
            addValidPath(strUUID, Envelope::readString(result, QStringLiteral("filepath")));
        } else {
            for (const QJsonValue& file : result.value(QStringLiteral("FileList")).toArray())
                addValidPath(strUUID, Envelope::readString(file.toObject(), QStringLiteral("path")));
        }
    }
    // Window-bound commands without a window answer with an empty text.
    return reply.isNull() ? QStringLiteral("") : reply;
}

void VideoMessageDispatch::emitReply(const QString& message, const QString& reply)
{
    QJsonObject request;
    if (Envelope::parse(message, &request))
        emit messageResponse(Envelope::readString(request, QStringLiteral("uuid")), reply);
}

void VideoMessageDispatch::runPointList(const QJsonObject& request)
{
    QEventLoop loop;
    QPointer<QEventLoop> waiting(&loop);
    QPointer<VideoMessageDispatch> self(this);
    QThreadPool::globalInstance()->start([request, waiting, self] {
        const QString reply = PointListTask::run(request);
        // From the pool thread: the connection to the dispatcher queues it to the GUI thread.
        if (!self)
            return;
        emit self->messageResponse(Envelope::readString(request, QStringLiteral("uuid")), reply);
        // Queued to the GUI thread (behind the reply), so it also ends a wait
        // that has not begun yet; the loop is checked there, where it lives.
        QMetaObject::invokeMethod(
            self, [waiting] { if (waiting) waiting->quit(); }, Qt::QueuedConnection);
    });
    // Requests that were already queued when this one was delivered would
    // otherwise wait in the nested loop until some later event arrives: the
    // event dispatcher has already counted them as handled. A wake-up makes
    // the nested loop look at the queue at once.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->wakeUp();
    loop.exec();
}

void VideoMessageDispatch::onMessageProcess(QString strResponse)
{
    QJsonObject notification;
    if (!Envelope::parse(strResponse, &notification))
        return;
    emit messageResponse(Envelope::readString(notification, QStringLiteral("uuid")), strResponse);
}
