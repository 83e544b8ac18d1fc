#pragma once

// What a page asks a sub-window to play: the keys of startPlay/startPlayV2,
// read and checked once. Credentials travel apart from the URL, so that the
// URL can be shown (getPlayInfo, events, logs) without them.

#include "VcResult.h"

#include <QJsonObject>
#include <QString>
#include <QUrl>

struct StreamSettings {
    enum class Transport { Auto, Tcp, Udp };
    // How a stream trades delay for steadiness ("profile").
    //  Live:   each picture is shown as soon as it is decoded (a small
    //          jitter buffer, decoders without frame delay, sinks that do not
    //          wait); the default for live sources.
    //  Smooth: a jitter buffer that absorbs a poor network's delay variation,
    //          pictures shown at their time; the default for files and HTTP.
    enum class Profile { Live, Smooth };

    QUrl url;          // without user name and password
    QString username;
    QString password;
    Transport transport = Transport::Auto;
    Profile profile = Profile::Live;
    // The RTSP jitter buffer: "latency" when given, else the profile's.
    int latencyMs = latencyFor(Profile::Live);

    // Where the stream comes from is live (a camera), not a file.
    bool isLiveSource() const;
    // Pictures are shown as soon as they are decoded: the live profile of a live source.
    bool isLowDelay() const { return profile == Profile::Live && isLiveSource(); }
    // The profile's jitter buffer (ms) and name ("live", "smooth").
    static int latencyFor(Profile profile);
    static QString profileName(Profile profile);
    // The URL as pages, events and logs may see it.
    QString displayUrl() const;

    // Reads the request's keys. On failure answers the error code, with the
    // reason in `message`, and leaves `out` untouched.
    static VcResult::Code parse(const QJsonObject& request, StreamSettings* out, QString* message);
    // Where a sound comes from: "filepath" (the absolute path of a readable
    // file) or the keys of parse.
    static VcResult::Code parseSoundSource(const QJsonObject& request, StreamSettings* out, QString* message);
    // The URL with its credentials, for the source element only.
    QUrl sourceUrl() const;
};

// How a sub-window retries a live source that was lost or could not be reached.
struct ReconnectPolicy {
    bool enabled = true;
    int intervalMs = 2000;
    int maxAttempts = 0; // 0: without limit

    // Applies "enable", "intervalMs" and "maxAttempts" of a setReconnectInfo request.
    static VcResult::Code parse(const QJsonObject& request, ReconnectPolicy* inOut, QString* message);
};
