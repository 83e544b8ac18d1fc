#pragma once

// ICE of the page deliveries stays on this machine. The page runs in a
// browser on the same machine, so the only addresses that make sense are
// the loopback ones: webrtcbin's agent (libnice) gathers 127.0.0.1 and ::1
// only (where the machine has them), asks no STUN or TURN server and opens
// no TCP candidates; remote candidates that are not loopback are ignored.
// libnice leaves loopback out when it finds the addresses itself, so they
// are given to it before gathering. Any thread.

#include <QString>

typedef struct _GstElement GstElement;

class LoopbackIce
{
public:
    // Sets up the ICE agent of a new webrtcbin; false when that agent is
    // not libnice (then nothing would keep it on loopback).
    static bool keepOnLoopback(GstElement* webrtcbin);
    // Whether an ICE candidate line ("candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host")
    // is of a loopback address.
    static bool isLoopback(const QString& candidate);
};
