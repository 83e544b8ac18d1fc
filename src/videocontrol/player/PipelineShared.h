#pragma once

#include "CaptureClock.h"
#include "DeliveryFeed.h"
#include "KeyFrameRequester.h"
#include "StreamRecorder.h"

#include <QMutex>
#include <QString>

#include <atomic>
#include <memory>

#include <gst/gst.h>

// What the streaming threads of one pipeline share with the GUI thread. The
// pipeline keeps it alive (as its data) while any of its threads can run.
struct PipelineShared {
    GstElement* pipeline = nullptr;    // not a reference: the pipeline owns this
    GstElement* videoOutput = nullptr; // reference, added to the pipeline with the first video stream
    GstElement* audioOutput = nullptr; // reference, added with the first audio stream
    GstElement* volume = nullptr;      // reference, inside audioOutput
    std::atomic<bool> bVideoLinked{false};
    std::atomic<bool> bAudioLinked{false};
    std::atomic<bool> bSoundOpen{false};
    // The live profile: decoders without frame delay, a key frame asked for
    // on a loss (set before the pipeline runs).
    bool bLowDelay = false;
    std::atomic<quint64> nFrames{0};
    std::atomic<quint64> nEncodedBytes{0};
    StreamRecorder::Guard recorderGuard;
    CaptureClock captureClock; // for the RTP streams
    std::shared_ptr<DeliveryFeed> feed; // page rendering: the sub-window's delivery
    std::shared_ptr<KeyFrameRequester> keyFrames; // the stream's, shared with its other pipelines and the feed
    GstPad* keyFrameSource = nullptr;   // reference: the video depayloader's sink pad, given to keyFrames

    QMutex mutex; // guards what follows
    GstElement* videoTee = nullptr;
    GstElement* audioTee = nullptr;
    GstElement* valve = nullptr;
    GstSample* latest = nullptr; // the newest decoded picture
    QString strVideoCaps;
    QString strAudioCaps;

    ~PipelineShared()
    {
        if (keyFrameSource) {
            // The pipeline goes: nobody asks through it any more.
            keyFrames->dropSource(keyFrameSource);
            gst_object_unref(keyFrameSource);
        }
        for (GstElement* e : {videoOutput, audioOutput, volume, videoTee, audioTee, valve})
            if (e)
                gst_object_unref(e);
        if (latest)
            gst_sample_unref(latest);
    }
};
