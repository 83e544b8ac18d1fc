#pragma once

// One row of the video command table: the command's name, whether it acts on
// the page's plugin window, how it reaches the video library, and what it
// does beyond the standard call (most commands: nothing).

#include <QJsonDocument>

class QWidget;

// How a command calls the library: which function, with which arguments.
struct VideoCall {
    enum class Shape {
        None,       // no library call
        WidgetArgs, // (player widget, argument document)
        Args,       // (argument document)
        Widget,     // (player widget)
        NoArgs,     // ()
    };

    Shape shape = Shape::None;
    const char* function = nullptr; // "VC_Play", for logs and tests
    QJsonDocument* (*widgetArgs)(QWidget*, const QJsonDocument*) = nullptr;
    QJsonDocument* (*args)(const QJsonDocument*) = nullptr;
    QJsonDocument* (*widget)(QWidget*) = nullptr;
    QJsonDocument* (*noArgs)() = nullptr;

    bool takesWidget() const { return shape == Shape::WidgetArgs || shape == Shape::Widget; }
    // Makes the call; the returned document belongs to the library.
    QJsonDocument* invoke(QWidget* pWidget, const QJsonDocument* pArgs) const;
};

struct VideoCommand {
    enum class Scope {
        WindowBound,  // the plugin window of the request's "uuid", with its player
        WindowNoPlayer, // that window, but the call needs no player
        WindowFree,   // no window needed
        Unbound,      // neither looked up nor calling the library
    };

    enum class Special {
        None,                    // the standard call and reply
        StartPlay,               // adds the player's "playGroup" to the arguments
        SetPlayBackType,         // sets the player's play group; no library call
        SetFullScreenCapability, // sets whether the toggle event switches full screen
        FullScreen,              // enters or leaves the player's full screen
        StopAll,                 // leaves full screen before the call
        EmptyReply,              // no library call; the reply text is empty
        LengthLimit,             // requests longer than 512 characters get an empty reply
        Acknowledge,             // no library call; a success reply with text keys
        BrowseFilePath,          // file dialog; the chosen "filepath" becomes permitted
        BrowseFilePathV2,        // file dialog; every "FileList" "path" becomes permitted
        PathGuard,               // "filepath" must be a permitted path, or nothing happens
        OutputPathGuard,         // a "filepath" given (a folder to write into) must be permitted
        LocalConfigGuard,        // every "localConfig" path must be permitted, or nothing happens
        PointList,               // read on a pool thread while the GUI thread keeps serving
    };

    const char* name;
    Scope scope;
    VideoCall call;
    Special special;
};
