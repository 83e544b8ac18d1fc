#pragma once

// Waiting without blocking the bench's event loop: the pages and sockets of
// the bench only make progress while events are processed, so every wait
// spins the loop instead of sleeping.

#include <functional>

namespace EventWait {

// Processes events until done() holds or timeoutMs has passed; returns done().
bool until(const std::function<bool()>& done, int timeoutMs);

// Processes events for ms milliseconds.
void pause(int ms);

} // namespace EventWait
