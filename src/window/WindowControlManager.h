#pragma once

// Registry of the plugin windows, one per page uuid, and relay of their
// player-event signals to the module dispatchers. Process-wide singleton that
// lives on the GUI thread; its first instance() must come from there.

#include "CSingleton.h"

#include <QMap>
#include <QObject>
#include <QString>

class WindowControl;

class WindowControlManager : public QObject, public Base::CSingleton<WindowControlManager>
{
    Q_OBJECT
    friend class Base::CSingleton<WindowControlManager>;

public:
    ~WindowControlManager() override;

    WindowControl* findWindow(const QString& strUUID) const;
    void addWindow(const QString& strUUID, WindowControl* pWindow);
    void removeWindow(const QString& strUUID);

    // Window commands: each takes the request text and returns the reply text.
    QString getLocalServiceVersion(const QString& strRequest);

    // The page's connection has ended: release its plugin window, if any.
    void closePageWindow(const QString& strUUID);

signals:
    void sigWindowSelected(QString strRet);
    void sigDrawEnd(QString strRet);
    void sigNetStreamEvent(QString strRet);
    void sigVoiceInfo(QString strRet);
    void sigAudioInfoEvent(QString strRet);
    void sigFisheyePTZEvent(QString strRet);
    void sigFullScreenChange(QString strRet);
    void sigMouseEvent(QString strRet);
    void sigUploadAlarmInfo(QString strRet);

private:
    WindowControlManager();

    QMap<QString, WindowControl*> m_mapWindows;
};
