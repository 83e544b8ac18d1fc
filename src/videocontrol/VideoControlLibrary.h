#pragma once

// The product's own video library behind the VC_ contract. It answers every
// call with a result object carrying "errorCode" (0 on success), keeps the
// state of each player widget and the user's local configuration, and raises
// player events through the installed handlers.
//
// Each VC_ function is one row of a behaviour table; functions without a row
// of their own simply succeed.

#include "EventHub.h"
#include "LocalConfigStore.h"
#include "PlayerRegistry.h"
#include "TransferJobs.h"

#include <QHash>
#include <QJsonObject>
#include <QMutex>
#include <QStringList>

class QJsonDocument;
class QWidget;

class VideoControlLibrary
{
public:
    static VideoControlLibrary& instance();

    // The one entry of every document-returning VC_ function.
    QJsonDocument* call(const char* function, QWidget* widget, const QJsonDocument* args);

    PlayerRegistry& players() { return m_players; }
    EventHub& events() { return m_events; }
    LocalConfigStore& localConfig() { return m_localConfig; }

    void setColors(const QStringList& colors);
    QStringList colors() const;

private:
    VideoControlLibrary() = default;

    using Behaviour = QJsonObject (VideoControlLibrary::*)(QWidget*, const QJsonDocument&);
    static const QHash<QByteArray, Behaviour>& behaviours();

    QJsonObject initialize(QWidget* widget, const QJsonDocument& args);
    QJsonObject destroyedWnd(QWidget* widget, const QJsonDocument& args);
    QJsonObject setLayout(QWidget* widget, const QJsonDocument& args);
    QJsonObject arrangeWindow(QWidget* widget, const QJsonDocument& args);
    QJsonObject selectPlayWindow(QWidget* widget, const QJsonDocument& args);
    QJsonObject play(QWidget* widget, const QJsonDocument& args);
    QJsonObject stop(QWidget* widget, const QJsonDocument& args);
    QJsonObject stopRealPlayAll(QWidget* widget, const QJsonDocument& args);
    QJsonObject getLocalConfig(QWidget* widget, const QJsonDocument& args);
    QJsonObject setLocalConfig(QWidget* widget, const QJsonDocument& args);
    // The transfer commands: one operation of the process-wide jobs.
    template <TransferJobs::Operation operation>
    QJsonObject transfer(QWidget* widget, const QJsonDocument& args);

    PlayerRegistry m_players;
    EventHub m_events;
    LocalConfigStore m_localConfig;
    mutable QMutex m_colorMutex;
    QStringList m_colors;
};
