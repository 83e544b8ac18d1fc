#pragma once

// The player-event handlers installed in the video library for every player
// widget: each turns the library's event document into a page notification
// and emits it as a signal of the player widget (NEVER_USE_ME::MainWindow);
// the sub-window toggle (type 1) switches the player's full screen instead.
// What each event type becomes is one row of a table.
//
// The product's library calls the handlers on the GUI thread; the contract
// does not promise it (the test fake calls them on whichever thread a test
// raises an event), so they do not rely on it: notifications only emit
// signals, which the relay chain queues to the GUI thread, and the toggle is
// queued to the player widget's thread before it touches any widget.

class QJsonDocument;
class QWidget;

class PlayerEventHandlers
{
public:
    // Installs the handlers for event types 0 to 5 and 7 to 13.
    static void install();

    // The handler of every installed type.
    static void onPlayerEvent(int nEventType, QWidget* pWidget, const QJsonDocument* pEvent);
};
