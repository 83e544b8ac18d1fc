#pragma once

#include <QtGlobal>

class WebServer;

// Starts the server on a port that the system reports free, and returns it
// (0 when the server could not listen).
quint16 listenOnFreePort(WebServer* server);
