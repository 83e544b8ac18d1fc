#include "EventHub.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QThread>

VC_EventHandler EventHub::install(int type, VC_EventHandler handler)
{
    if (type < 0 || type >= VC_EVENT_TYPE_COUNT)
        return nullptr;
    QMutexLocker lock(&m_mutex);
    VC_EventHandler previous = m_handlers[size_t(type)];
    m_handlers[size_t(type)] = handler;
    return previous;
}

bool EventHub::raise(int type, QWidget* widget, const QJsonObject& event) const
{
    Q_ASSERT_X(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread(),
               "EventHub::raise", "the library raises its events on the GUI thread");
    if (type < 0 || type >= VC_EVENT_TYPE_COUNT)
        return false;
    VC_EventHandler handler;
    {
        QMutexLocker lock(&m_mutex);
        handler = m_handlers[size_t(type)];
    }
    if (!handler)
        return false;
    const QJsonDocument doc(event);
    handler(type, widget, &doc);
    return true;
}

bool EventHub::deliverMedia(const QByteArray& token, const QByteArray& data) const
{
    const VC_MediaHandler handler = m_media.load();
    if (!handler)
        return false;
    handler(token, data);
    return true;
}
