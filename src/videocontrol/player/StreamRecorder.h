#pragma once

// The recording of a sub-window's stream into a file, as the camera sent it
// (no re-encoding): a bin hung on the stream's tees, queue ─ parser ─ muxer ─
// filesink for the video, and queue ─ parser into the same muxer for the
// sound where the container takes its format. It records from the next key
// frame. Closing it takes it off the tees and lets the end of stream run
// through it, so that the muxer writes its last fragment; kRecordedMessage
// on the pipeline's bus then says the file is complete.
//
// Threads: made, closed and taken out by its StreamPlayer on the GUI thread.
// Its gates (on the tees' pads) and the probe that sees the end reach the
// file run on streaming threads: they read atomic flags (the Guard's, and
// the one the recorder's bin keeps for them) and post a message, nothing
// else.

#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

typedef struct _GstElement GstElement;
typedef struct _GstObject GstObject;

class StreamRecorder
{
    Q_DISABLE_COPY_MOVE(StreamRecorder)

public:
    // What a pipeline's streaming threads know of its recorder, so that a
    // recorder that fails (a full disk, say) ends the recording and not the
    // stream: an error from inside the running recorder makes its gates drop
    // all they are given from then on. Part of what the pipeline shares with
    // the GUI thread, so it lives as long as the pipeline. The GUI thread
    // sets the running recorder under the guard's mutex, the bus's sync
    // handler looks under it; the gates read an atomic flag.
    class Guard
    {
        Q_DISABLE_COPY_MOVE(Guard)

    public:
        Guard() = default;
        ~Guard();
        // Any streaming thread (the bus's sync handler): an error message came from `source`.
        void noteError(GstObject* source);
        // Whether the running recorder has failed.
        bool failed() const { return m_bFailed; }

    private:
        friend class StreamRecorder;
        void watch(GstElement* recorder);
        void forget();

        QMutex m_mutex;
        GstElement* m_pRunning = nullptr; // reference, under m_mutex
        std::atomic<bool> m_bFailed{false};
    };

    // Where a recording takes the stream from: the tees of the video and the
    // sound (references of their own, or null) and the caps of what they carry.
    struct Taps {
        Taps(GstElement* videoTee, GstElement* audioTee, const QString& videoCaps, const QString& audioCaps);
        ~Taps();
        Taps(const Taps&) = delete;
        Taps& operator=(const Taps&) = delete;

        GstElement* videoTee = nullptr;
        GstElement* audioTee = nullptr;
        QString videoCaps;
        QString audioCaps;
    };

    static constexpr const char* kRecordedMessage = "porthole-recorded";

    // Starts recording that pipeline's stream into `filePath`: Matroska for
    // the container "mkv", fragmented mp4 otherwise. Answers the recorder
    // and in `result` the reply ("filepath", "audio", "format"), or null and
    // in `result` the failure.
    static std::unique_ptr<StreamRecorder> start(GstElement* pipeline, Guard* guard, const Taps& taps,
                                                 const QString& filePath, const QString& container, QJsonObject* result);
    // Lets go of the recorder: it stays in its pipeline and goes with it.
    ~StreamRecorder();

    QString filePath() const { return m_strPath; }
    bool isClosing() const { return m_bClosing; }
    // Whether a message comes from inside the recorder.
    bool owns(GstObject* source) const;
    // Takes the recorder off the tees and lets the end of stream run
    // through it: kRecordedMessage follows once the file is complete.
    void close();
    // Takes the recorder out of the running pipeline at once (closed first
    // if it was not).
    void takeOut();

private:
    StreamRecorder(GstElement* pipeline, Guard* guard, const QString& filePath, bool bMatroska);
    // queue ─ parser ─ muxer ─ filesink in the bin, its "video" pad; false
    // (with the names in `missing`) when an element is not installed.
    bool addVideoBranch(const char* parser, QStringList* missing);
    // queue ─ parser into the muxer, the bin's "audio" pad, where the muxer
    // takes sound of those caps; whether it did.
    bool addSoundBranch(const QString& caps);
    // Into the pipeline and onto the tees.
    void attach(const Taps& taps);

    GstElement* m_pPipeline;
    Guard* m_pGuard;
    const QString m_strPath;
    const bool m_bMatroska;
    GstElement* m_pBin = nullptr; // reference
    GstElement* m_pMux = nullptr; // inside m_pBin
    bool m_bVideoLinked = false;
    bool m_bAudio = false;
    bool m_bClosing = false;
};
