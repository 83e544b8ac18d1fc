#pragma once

// A sound track played with a sub-window's video, in step with it: a branch
// of the video's own pipeline (uridecodebin ─ convert ─ resample ─ volume ─
// audio sink) from its source to its own sink, so that it runs on the
// pipeline's clock and goes with every pause, resume, seek and rate change
// of the video. A file's video and sound are lined up by the player (one
// seek of the whole pipeline to the video's position once the sound's
// source has its pad); a live video's sound starts where the video is: its
// timestamps are moved by the pipeline's running time at that moment.
//
// Made and ended on the GUI thread; the pad handler runs on a streaming
// thread and touches only what it is given.

#include <QString>
#include <QUrl>

typedef struct _GstElement GstElement;
typedef struct _GstObject GstObject;

class SyncedSound
{
public:
    // The bin inside `pipeline`, set going with it; null, with the reason,
    // when an element is missing. Posts the application message
    // kLinkedMessage on the pipeline's bus once its sound is linked.
    // bLowDelay: the video's pictures are shown as they come (the live
    // profile); the track's sink keeps a short buffer, as the stream's own.
    static SyncedSound* create(GstElement* pipeline, const QUrl& url, bool bLive, bool bLowDelay, int volume,
                               QString* error);
    // Takes the branch out of its pipeline (if it is still in one) and ends it off the GUI thread.
    ~SyncedSound();
    SyncedSound(const SyncedSound&) = delete;
    SyncedSound& operator=(const SyncedSound&) = delete;

    static constexpr const char* kLinkedMessage = "porthole-synced-sound-linked";

    // The message comes from inside this branch.
    bool owns(GstObject* source) const;
    // It comes from inside a branch of this kind, perhaps one that has ended
    // (its last messages may still be on their way).
    static bool isPartOfOne(GstObject* source);
    // The track's URL as pages, events and logs may see it (no credentials).
    const QString& displayUrl() const { return m_strDisplayUrl; }
    // Where the sound is in its own file, and how long it is (ms; -1: unknown).
    qint64 positionMs() const;
    qint64 durationMs() const;
    void setVolume(int volume);

private:
    SyncedSound(GstElement* pipeline, GstElement* bin, GstElement* volume, const QUrl& url);

    GstElement* m_pPipeline; // not a reference: the player's pipeline outlives this
    GstElement* m_pBin;      // reference
    GstElement* m_pVolume;   // inside the bin
    QString m_strDisplayUrl;
};
