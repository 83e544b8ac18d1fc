#include "VideoControlLibrary.h"

#include "PlayerPainter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QObject>
#include <QWidget>

namespace {

QJsonObject ok(QJsonObject extra = {})
{
    extra.insert(QStringLiteral("errorCode"), 0);
    return extra;
}

QJsonObject failure(const QString& message)
{
    return QJsonObject{{QStringLiteral("errorCode"), -1}, {QStringLiteral("errorModule"), message}};
}

} // namespace

template <TransferJobs::Operation operation>
QJsonObject VideoControlLibrary::transfer(QWidget*, const QJsonDocument& args)
{
    return TransferJobs::run(operation, args.object(), m_localConfig);
}

VideoControlLibrary& VideoControlLibrary::instance()
{
    static VideoControlLibrary library;
    return library;
}

const QHash<QByteArray, VideoControlLibrary::Behaviour>& VideoControlLibrary::behaviours()
{
    static const QHash<QByteArray, Behaviour> table{
        {"VC_Initialize", &VideoControlLibrary::initialize},
        {"VC_DestroyedWnd", &VideoControlLibrary::destroyedWnd},
        {"VC_SetLayout", &VideoControlLibrary::setLayout},
        {"VC_ArrangeWindow", &VideoControlLibrary::arrangeWindow},
        {"VC_SelectPlayWindow", &VideoControlLibrary::selectPlayWindow},
        {"VC_Play", &VideoControlLibrary::play},
        {"VC_Play2", &VideoControlLibrary::play},
        {"VC_Stop", &VideoControlLibrary::stop},
        {"VC_StopRealPlayAll", &VideoControlLibrary::stopRealPlayAll},
        {"VC_GetLocalConfig", &VideoControlLibrary::getLocalConfig},
        {"VC_SetLocalConfig", &VideoControlLibrary::setLocalConfig},
        // Transfers (TransferJobs); a direct download is an ordinary download job.
        {"VC_StartDownload", &VideoControlLibrary::transfer<&TransferJobs::startDownload>},
        {"VC_Download", &VideoControlLibrary::transfer<&TransferJobs::startDownload>},
        {"VC_StopDownload", &VideoControlLibrary::transfer<&TransferJobs::stopDownload>},
        {"VC_GetDownloadStatus", &VideoControlLibrary::transfer<&TransferJobs::downloadState>},
        {"VC_GetDownloadProgress", &VideoControlLibrary::transfer<&TransferJobs::downloadState>},
        {"VC_GetDownFilePath", &VideoControlLibrary::transfer<&TransferJobs::downloadState>},
        {"VC_StartAsynUpload", &VideoControlLibrary::transfer<&TransferJobs::startUpload>},
        {"VC_UploadFile", &VideoControlLibrary::transfer<&TransferJobs::startUpload>},
        {"VC_StopAsynUpload", &VideoControlLibrary::transfer<&TransferJobs::stopUpload>},
        {"VC_GetUploadErrorInfo", &VideoControlLibrary::transfer<&TransferJobs::uploadState>},
        {"VC_StartFormAsynUpload", &VideoControlLibrary::transfer<&TransferJobs::startFormUpload>},
        {"VC_StopFormAsynUpload", &VideoControlLibrary::transfer<&TransferJobs::stopFormUpload>},
        {"VC_GetFormUploadErrorInfo", &VideoControlLibrary::transfer<&TransferJobs::formUploadState>},
    };
    return table;
}

QJsonDocument* VideoControlLibrary::call(const char* function, QWidget* widget, const QJsonDocument* args)
{
    const Behaviour behaviour = behaviours().value(QByteArray(function));
    const QJsonDocument argDoc = args ? *args : QJsonDocument();
    const QJsonObject result = behaviour ? (this->*behaviour)(widget, argDoc) : ok();
    return new QJsonDocument(result);
}

void VideoControlLibrary::setColors(const QStringList& colors)
{
    {
        QMutexLocker lock(&m_colorMutex);
        m_colors = colors;
    }
    for (QWidget* widget : m_players.widgets())
        PlayerPainter::repaint(widget);
}

QStringList VideoControlLibrary::colors() const
{
    QMutexLocker lock(&m_colorMutex);
    return m_colors;
}

QJsonObject VideoControlLibrary::initialize(QWidget* widget, const QJsonDocument&)
{
    if (widget) {
        m_players.setLayout(widget, QJsonValue(1));
        // A player widget that goes away without VC_DestroyedWnd must not leave state behind.
        QObject::connect(widget, &QObject::destroyed, [this, widget] { m_players.forget(widget); });
        // The library draws the empty player itself (called on the widget's thread).
        if (!widget->findChild<PlayerPainter*>(QString(), Qt::FindDirectChildrenOnly))
            new PlayerPainter(widget);
    }
    return ok();
}

QJsonObject VideoControlLibrary::destroyedWnd(QWidget* widget, const QJsonDocument&)
{
    m_players.forget(widget);
    return ok();
}

QJsonObject VideoControlLibrary::setLayout(QWidget* widget, const QJsonDocument& args)
{
    // The layout document is either the grid itself ([[{}, {}], [{}, {}]]) or an object
    // holding it under "layout".
    const QJsonValue layout = args.isArray() ? QJsonValue(args.array()) : args.object().value("layout");
    m_players.setLayout(widget, layout);
    PlayerPainter::repaint(widget);
    return ok({{QStringLiteral("windowCount"), m_players.count(widget)}});
}

QJsonObject VideoControlLibrary::arrangeWindow(QWidget* widget, const QJsonDocument& args)
{
    m_players.setLayout(widget, args.object().value("layout"));
    PlayerPainter::repaint(widget);
    return ok({{QStringLiteral("windowCount"), m_players.count(widget)}});
}

QJsonObject VideoControlLibrary::selectPlayWindow(QWidget* widget, const QJsonDocument& args)
{
    const QJsonValue index = args.object().value("wndIndex");
    const int selected = m_players.select(widget, index.isDouble() ? index.toInt(-1) : -1);
    if (selected < 0)
        return failure(QStringLiteral("wndIndex out of range"));
    PlayerPainter::repaint(widget);
    m_events.raise(VC_EVENT_WINDOW_SELECTED, widget, QJsonObject{{QStringLiteral("wndIndex"), selected}});
    return ok({{QStringLiteral("wndIndex"), selected}});
}

QJsonObject VideoControlLibrary::play(QWidget* widget, const QJsonDocument& args)
{
    const int index = m_players.targetIndex(widget, args.object().value("wndIndex"));
    m_players.setPlaying(widget, index, true);
    return ok({{QStringLiteral("wndIndex"), index}});
}

QJsonObject VideoControlLibrary::stop(QWidget* widget, const QJsonDocument& args)
{
    const int index = m_players.targetIndex(widget, args.object().value("wndIndex"));
    m_players.setPlaying(widget, index, false);
    return ok({{QStringLiteral("wndIndex"), index}});
}

QJsonObject VideoControlLibrary::stopRealPlayAll(QWidget* widget, const QJsonDocument&)
{
    m_players.stopAll(widget);
    return ok();
}

QJsonObject VideoControlLibrary::getLocalConfig(QWidget*, const QJsonDocument&)
{
    return ok({{QStringLiteral("localConfig"), m_localConfig.config()}});
}

QJsonObject VideoControlLibrary::setLocalConfig(QWidget*, const QJsonDocument& args)
{
    QString error;
    if (!m_localConfig.update(args.object().value("localConfig").toObject(), &error))
        return failure(QStringLiteral("local configuration not saved: ") + error);
    return ok({{QStringLiteral("localConfig"), m_localConfig.config()}});
}
