#pragma once

// The result objects of the product's video library: every VC_ call answers
// with an object carrying "errorCode" (0 when the call did its work) and, on
// failure, the reason as text in "errorMessage" (and in "errorModule", where
// the service's replies carry a failure text). Every code the library uses is
// listed here, once; docs/VIDEO_API.md has the same table for page authors.

#include <QJsonObject>
#include <QString>

namespace VcResult {

// Of type int: a code read back from a reply may be any number.
enum Code : int {
    Ok = 0,
    // Replies to calls.
    BadArgument = 1,        // a key missing, of the wrong kind, or an unknown value
    BadUrl = 2,             // not an absolute URL of a scheme the call takes
    UnknownJob = 3,         // transfers: no job of the family with that id
    TooManyJobs = 4,        // transfers: too many running
    FileError = 5,          // a local file or folder cannot be created, read or written
    NotAvailable = 6,       // no application event loop, or called off the GUI thread
    WindowOutOfRange = 7,   // "wndIndex" names no sub-window of the layout
    NotSupported = 8,       // this library does not implement the function
    NoStream = 9,           // the sub-window plays nothing
    NotPossible = 10,       // the stream cannot do that (seek, pause, rate, step)
    NoAudioTrack = 11,      // the stream carries no sound
    NoAudioOutput = 12,     // this machine has no sound output
    NoPicture = 13,         // no frame has been shown yet
    MissingElement = 14,    // a GStreamer element that is needed is not installed
    WrongState = 15,        // already recording, not recording, …
    // Why a transfer job failed ("failureCode" of its state; FileError as well).
    RedirectRefused = 16,   // the server redirected the transfer to where it does not go
    TransferFailed = 17,    // the server or the network failed the transfer otherwise
    // Encrypted strings.
    NoKey = 18,             // no secret key has been set for the page
    NotAuthentic = 19,      // the encrypted text was changed, cut, or made with another key
    // Talk and microphone (also the codes of their events).
    NoBackchannel = 20,     // the camera takes no sound: it has no back channel for G.711
    NoMicrophone = 21,      // this machine's microphone (sound input) cannot be opened
    // Fisheye correction.
    NoFisheyePtz = 22,      // the sub-window shows no fisheye PTZ view ("ptz" or "quadPtz")
    NoPreset = 23,          // no fisheye preset of that number has been set
    // Page rendering (pictures delivered into the page).
    NotPageRendered = 24,   // the player is rendered natively: the call is for page-rendered players
    TooManyTranscodes = 25, // the stream needs transcoding and the limit of simultaneous transcodes is reached
    UnknownDelivery = 26,   // no delivery of the player with that session or token
    SignallingLimit = 27,   // the page's signalling is over a limit: an SDP over 64 KiB, a candidate
                            // over 1 KiB, more than 50 candidates in a session
    // Codes of stream events ("event": "error", "disconnected", "recordError").
    Unreachable = 101,      // host unknown, no route, or no answer in time
    Refused = 102,          // the host refused the connection
    Unauthorized = 103,     // the camera refused the user name or password
    UnsupportedCodec = 104, // no decoder or parser for the stream's format
    NotFound = 105,         // no such stream or file on the server
    StreamLost = 106,       // the stream ended and reconnecting gave up
    StreamError = 107,      // the stream or its decoding failed otherwise
    RecordError = 108,      // the recording could not be written; live view goes on
    // Page-side delivery failures, reported by the page (then the other delivery is tried).
    WebRtcFailed = 110,     // the peer connection failed (ICE or DTLS) or WebRTC is off in the browser
    PageNoDecoder = 111,    // the browser cannot decode the delivered stream
    MseFailed = 112,        // Media Source Extensions refused the stream, or the media socket failed
};

inline QJsonObject ok(QJsonObject extra = {})
{
    extra.insert(QStringLiteral("errorCode"), int(Ok));
    return extra;
}

inline QJsonObject failure(Code code, const QString& message)
{
    return QJsonObject{{QStringLiteral("errorCode"), int(code)},
                       {QStringLiteral("errorMessage"), message},
                       {QStringLiteral("errorModule"), message}};
}

inline bool succeeded(const QJsonObject& result)
{
    return result.value(QStringLiteral("errorCode")).toInt(-1) == Ok;
}

} // namespace VcResult
