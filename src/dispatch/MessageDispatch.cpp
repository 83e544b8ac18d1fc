#include "MessageDispatch.h"

#include "COtherMessageDispatch.h"
#include "Envelope.h"
#include "LogCategories.h"
#include "LogText.h"
#include "VideoMessageDispatch.h"
#include "WindowMessageDispatch.h"

MessageDispatch::MessageDispatch(QObject* parent)
    : QObject(parent)
    // The module dispatchers are children: they go with this object, also when
    // it is destroyed after the event loop has ended.
    , m_pWindow(new WindowMessageDispatch(this))
    , m_pVideo(new VideoMessageDispatch(this))
    , m_pOther(new COtherMessageDispatch(this))
{
    connect(m_pWindow, &WindowMessageDispatch::messageResponse, this, &MessageDispatch::messageResponse);
    connect(m_pVideo, &VideoMessageDispatch::messageResponse, this, &MessageDispatch::messageResponse);
    connect(m_pOther, &COtherMessageDispatch::messageResponse, this, &MessageDispatch::messageResponse);
}

MessageDispatch::~MessageDispatch() = default;

void MessageDispatch::dispatchMessage(const QString& message)
{
    QJsonObject request;
    if (!Envelope::parse(message, &request))
        return;
    const QString cmd = Envelope::readString(request, QStringLiteral("cmd"));
    const QString module = Envelope::moduleOf(cmd);
    const qint64 started = lcTiming().isDebugEnabled() ? monotonicMicroseconds() : 0;
    if (module == QLatin1String("window"))
        m_pWindow->processMessage(message);
    else if (module == QLatin1String("video"))
        m_pVideo->processMessage(message);
    else if (module == QLatin1String("other"))
        m_pOther->processMessage(message);
    // "ran": the command's work is done and its reply handed on; X requests
    // it made may still wait in the connection's buffer until the event loop
    // flushes it.
    if (started)
        qCDebug(lcTiming).noquote() << "ran" << started << monotonicMicroseconds() << LogText::safe(cmd)
                                    << LogText::safe(Envelope::readString(request, QStringLiteral("sequence")));
}

void MessageDispatch::closePageWindow(const QString& strUUID)
{
    m_pWindow->closePageWindow(strUUID);
}

namespace {
QString versionText(const QString& strUUID, int errorCode)
{
    return Envelope::compact(QJsonObject{
        {QStringLiteral("errorModule"), 0},
        {QStringLiteral("errorCode"), errorCode},
        {QStringLiteral("uuid"), strUUID},
        {QStringLiteral("version"), QStringLiteral("1.0")},
    });
}
} // namespace

QString MessageDispatch::versionReply(const QString& strUUID)
{
    return versionText(strUUID, 0);
}

QString MessageDispatch::versionErrorReply(const QString& strUUID)
{
    return versionText(strUUID, -1);
}
