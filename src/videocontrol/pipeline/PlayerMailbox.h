#pragma once

// The one way from GStreamer's threads to the stream players. Streaming
// threads know a player only by its number; they post what happened (a bus
// message, including the first picture and the end of a recording, or a new
// picture for the painter sink) here, and the
// GUI thread hands it to the player of that number if it still exists. A
// player that has gone is simply not found, so nothing a pipeline does while
// it is being torn down can reach a deleted object.
//
// One instance, made on the GUI thread on first use and kept for the life of
// the process.
//
// Pipelines of other owners (talk, audio files, sound recordings) enroll a
// receiver of their bus messages instead of a stream player.

#include <QHash>
#include <QObject>

#include <functional>

typedef struct _GstMessage GstMessage;
class StreamPlayer;

class PlayerMailbox final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PlayerMailbox)

public:
    enum class Kind {
        BusMessage, // a message of the player's pipeline (also the first picture, the end of a recording)
        Picture,    // a new picture for the painter sink
    };

    // GUI thread.
    static PlayerMailbox& instance();
    quint64 enroll(StreamPlayer* player);
    // A receiver of bus messages (Kind::BusMessage), called on the GUI thread.
    quint64 enroll(std::function<void(GstMessage*)> receiver);
    void withdraw(quint64 id);

    // Any thread. Takes its own reference of the message.
    void post(quint64 id, Kind kind, GstMessage* message = nullptr);

protected:
    bool event(QEvent* event) override;

private:
    PlayerMailbox() = default;

    quint64 m_nNextId = 1;
    QHash<quint64, StreamPlayer*> m_mapPlayers;
    QHash<quint64, std::function<void(GstMessage*)>> m_mapReceivers;
};
