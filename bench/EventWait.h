#pragma once

// Waiting without blocking the bench's event loop: the pages and sockets of
// the bench only make progress while events are processed, so every wait
// spins the loop instead of sleeping.

#include <QJsonObject>

#include <functional>

class QWebSocket;

namespace EventWait {

// Processes events until done() holds or timeoutMs has passed; returns done().
bool until(const std::function<bool()>& done, int timeoutMs);

// Processes events for ms milliseconds.
void pause(int ms);

// Calls step() about every intervalMs while events are processed (so that
// replies and notifications are taken, and stamped, as they arrive) until it
// answers true or timeoutMs has passed; answers step()'s last word.
bool every(const std::function<bool()>& step, int intervalMs, int timeoutMs);

// Sends one JSON request on the page and waits for its reply (the next text
// that is not a notification); an empty object after timeoutMs.
QJsonObject replyTo(QWebSocket& page, const QJsonObject& request, int timeoutMs = 10000);

} // namespace EventWait
