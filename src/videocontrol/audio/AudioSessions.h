#pragma once

// The library's sound work for pages: the one talk of the process
// (TalkSession), a sound file per page (AudioFilePlayer) and a recording of
// the microphone per page (AudioRecorder), kept by the page's "uuid". Each
// call answers a result object; what happens later comes as events through
// the EventHub: type 9 (talk and the microphone's level) and type 10 (sound
// files and recordings), raised on the GUI thread with the page's player
// widget and carrying the page's "uuid". A page without a player widget gets
// no events.
//
// GUI thread. At the end of the application every session ends and its
// pipeline is ended before GStreamer goes.

#include "AudioRecorder.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>

#include <functional>

class AudioFilePlayer;
class EventHub;
class PlayerRegistry;
class TalkSession;
class QWidget;

class AudioSessions final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AudioSessions)

public:
    AudioSessions(EventHub& events, PlayerRegistry& players);
    ~AudioSessions() override;

    // A file of the recording, by its suffix; false with the failure when it cannot be made.
    using FileMaker = std::function<bool(const QString& suffix, QString* path, QJsonObject* failure)>;

    QJsonObject startTalk(QWidget* widget, const QJsonObject& request);
    QJsonObject stopTalk(QWidget* widget, const QJsonObject& request);

    QJsonObject audioPlay(QWidget* widget, const QJsonObject& request);
    QJsonObject stopAudioPlay(QWidget* widget, const QJsonObject& request);
    QJsonObject pauseAudio(QWidget* widget, const QJsonObject& request);
    QJsonObject resumeAudio(QWidget* widget, const QJsonObject& request);
    QJsonObject audioPlayedTime(QWidget* widget, const QJsonObject& request);
    QJsonObject setAudioVolume(QWidget* widget, const QJsonObject& request);
    QJsonObject setAudioPlayStatus(QWidget* widget, const QJsonObject& request);

    QJsonObject startRecord(const QJsonObject& request, const FileMaker& makeFile);
    QJsonObject stopRecord(QWidget* widget, const QJsonObject& request);

    // Ends every session now (the end of the application).
    void endAll();

private:
    // Runs an operation on the page's sound file; NoStream when it has none.
    QJsonObject withFile(const QJsonObject& request, const std::function<QJsonObject(AudioFilePlayer&)>& operation) const;
    // Raises an event of that type to the page, with its "uuid".
    void raise(int type, const QString& page, QWidget* widget, QJsonObject event) const;
    void watchApplicationEnd();

    EventHub& m_events;
    PlayerRegistry& m_players;
    QPointer<TalkSession> m_pTalk;
    QString m_strTalkPage;
    QHash<QString, QPointer<AudioFilePlayer>> m_mapFiles;
    QHash<QString, QPointer<AudioRecorder>> m_mapRecorders;
};
