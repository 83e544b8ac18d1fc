#pragma once

// Where a page-rendered sub-window's stream meets its delivery to the page.
// The stream's pipelines (the first one and those of its reconnections)
// hand over, on their streaming threads, what the delivery may need: the
// parsed pictures as the camera sent them (Encoded, from the video tee),
// the decoded pictures (Pictures, from the page sink) and the decoded sound
// (Sound). The delivery connects the app sources of its own pipeline for
// what it uses; anything else is not even pulled across.
//
// The two pipelines keep their own clocks' base times: each buffer is
// pushed with its time moved from the stream's running time to the
// delivery's (both pipelines run on the system clock), a new reference to
// the same memory, never a copy of the data. Encoded pictures start at a key
// frame, and again after any that had to be dropped (a delivery more than
// its queue behind); decoded pictures and sound are just dropped then.
//
// H.264 forwarded as the camera sent it starts at the camera's next key
// frame, seconds away with a long GOP; so whenever the delivery waits for
// one (its start, a loss, the page's own request) the stream is asked for
// one through its KeyFrameRequester, which the feed shares with the
// stream's pipelines.
//
// Shared (std::shared_ptr) by the stream's pipelines and the delivery; the
// app sources are connected and disconnected on the GUI thread.

#include "KeyFrameRequester.h"

#include <QMutex>

#include <array>
#include <atomic>
#include <memory>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;
typedef struct _GstSample GstSample;

class DeliveryFeed
{
public:
    enum class Input { Encoded, Pictures, Sound };
    static constexpr int kInputs = 3;

    DeliveryFeed() = default;
    ~DeliveryFeed();
    DeliveryFeed(const DeliveryFeed&) = delete;
    DeliveryFeed& operator=(const DeliveryFeed&) = delete;

    // Streaming threads: whether anything takes that input now, and the
    // hand-over of one sample that `from` (an element of the stream's
    // pipeline) has received. Does not take the sample.
    bool wants(Input input) const { return m_wanted[size_t(input)].load(); }
    void push(Input input, GstSample* sample, GstElement* from);

    // An app sink of the stream's pipeline that hands its samples of that
    // input to the feed (a reference of the caller's; null when appsink is
    // missing). In time, as the stream's own sinks would show them; encoded
    // pictures and sound are never dropped there, decoded pictures are (one
    // held at most), and only that sink prerolls a paused stream.
    static GstElement* makeSink(const std::shared_ptr<DeliveryFeed>& feed, Input input);

    // GUI thread: the app source of the delivery that takes the input from
    // now on (a reference of the feed's own); null for none.
    void connect(Input input, GstElement* appSource);
    // Takes nothing more into that app source (a newer delivery's stays connected).
    void disconnect(GstElement* appSource);
    void disconnectAll();

    // The stream's key-frame requester, the feed's own: the stream's
    // pipelines set its source. Any thread may ask through the feed: false
    // when nothing was sent (nowhere to ask, or asked too soon: then it is
    // sent later).
    const std::shared_ptr<KeyFrameRequester>& keyFrames() const { return m_pKeyFrames; }
    bool askForKeyFrame() { return m_pKeyFrames->ask(); }

private:
    struct Target {
        GstElement* source = nullptr;
        bool bWaitForKey = true;
    };

    QMutex m_mutex;
    std::array<Target, kInputs> m_targets;
    std::array<std::atomic<bool>, kInputs> m_wanted{};

    const std::shared_ptr<KeyFrameRequester> m_pKeyFrames = std::make_shared<KeyFrameRequester>();
};
