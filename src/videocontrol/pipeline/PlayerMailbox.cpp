#include "PlayerMailbox.h"

#include "StreamPlayer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHash>

#include <gst/gst.h>

namespace {

const QEvent::Type kMailEvent = QEvent::Type(QEvent::registerEventType());

class MailEvent final : public QEvent
{
public:
    MailEvent(quint64 id, PlayerMailbox::Kind kind, GstMessage* message)
        : QEvent(kMailEvent)
        , m_nId(id)
        , m_kind(kind)
        , m_pMessage(message ? gst_message_ref(message) : nullptr)
    {
    }
    ~MailEvent() override
    {
        if (m_pMessage)
            gst_message_unref(m_pMessage);
    }

    quint64 m_nId;
    PlayerMailbox::Kind m_kind;
    GstMessage* m_pMessage;
};

} // namespace

PlayerMailbox& PlayerMailbox::instance()
{
    // Never deleted: streaming threads of pipelines being torn down may still post.
    static PlayerMailbox* mailbox = new PlayerMailbox;
    return *mailbox;
}

quint64 PlayerMailbox::enroll(StreamPlayer* player)
{
    const quint64 id = m_nNextId++;
    m_mapPlayers.insert(id, player);
    return id;
}

quint64 PlayerMailbox::enroll(std::function<void(GstMessage*)> receiver)
{
    const quint64 id = m_nNextId++;
    m_mapReceivers.insert(id, std::move(receiver));
    return id;
}

void PlayerMailbox::withdraw(quint64 id)
{
    m_mapPlayers.remove(id);
    m_mapReceivers.remove(id);
}

void PlayerMailbox::post(quint64 id, Kind kind, GstMessage* message)
{
    QCoreApplication::postEvent(this, new MailEvent(id, kind, message));
}

bool PlayerMailbox::event(QEvent* event)
{
    if (event->type() != kMailEvent)
        return QObject::event(event);
    const auto* mail = static_cast<MailEvent*>(event);
    if (StreamPlayer* player = m_mapPlayers.value(mail->m_nId)) {
        player->deliver(mail->m_kind, mail->m_pMessage);
    } else if (mail->m_pMessage && m_mapReceivers.contains(mail->m_nId)) {
        // A copy: the receiver may withdraw itself while it runs.
        const std::function<void(GstMessage*)> receiver = m_mapReceivers.value(mail->m_nId);
        receiver(mail->m_pMessage);
    }
    return true;
}
