#pragma once

// Scriptable stand-in for the video library, linked into the tests in place
// of the product's library. Every VC_ call is recorded; results are set per
// function; events are raised on demand on the calling thread.
//
// Thread-safe: the service calls it on the GUI thread, a test may raise
// events from any thread.

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class VcFake
{
public:
    struct Call {
        QString function;      // "VC_Play"
        QWidget* widget = nullptr;
        bool hasWidget = false; // the call shape carries a widget argument
        bool hasArgs = false;   // the call shape carries an argument document
        QJsonDocument args;     // copy of the argument document (null when none)
    };

    // Forgets calls, results, sub-window state and installed handlers.
    static void reset();

    // Result of a function: a document, or std::nullopt for a null pointer.
    // Functions without a set result return null.
    static void setResult(const QString& function, const std::optional<QJsonDocument>& result);
    static void setResult(const QString& function, const QJsonObject& result);

    static QList<Call> calls();
    static QList<Call> callsOf(const QString& function);
    static QStringList functionsCalled();
    static void clearCalls();

    // Returned documents not yet handed back with VC_Release, and how many were released.
    static int outstandingDocuments();
    static int releasedDocuments();

    // Sub-window state answered by VC_WindowCount / VC_IsWindowPlaying / VC_IsWindowHidden.
    // VC_ShowWindow / VC_HideWindow change the hidden state.
    static void setWindowCount(QWidget* widget, int count);
    static void setWindowPlaying(QWidget* widget, int index, bool playing);
    static void setWindowHidden(QWidget* widget, int index, bool hidden);

    // Colours last given to VC_SetWndColor (background, sub, border, select).
    static QStringList windowColors();

    // Calls the handler installed for the type, on this thread. Returns false
    // when none is installed.
    static bool raiseEvent(int type, QWidget* widget, const QJsonDocument& event);
    static bool hasHandler(int type);
    // Calls the media handler, on this thread. Returns false when none is installed.
    static bool raiseMedia(const QByteArray& token, const QByteArray& data);

    // Used by the generated VC_ functions.
    static QJsonDocument* record(const char* function, QWidget* widget, bool hasWidget,
                                 const QJsonDocument* args, bool hasArgs);
};
