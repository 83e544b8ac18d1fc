#pragma once

// The front half of every delivery's pipeline, the same for WebRTC and
// MSE: the app source the stream's DeliveryFeed pushes into, then for a
// transcode the encoder, then for H.264 the parser:
//
//   H.264 forwarded:   appsrc ─ h264parse ─▶
//   H.264 transcoded:  appsrc ─ videoconvert ─ x264enc ─ capsfilter ─ h264parse ─▶
//   VP8 (WebRTC):      appsrc ─ videoconvert ─ vp8enc ─▶
//
// A key frame is asked for from behind (askForKeyFrame on any pad after
// the tail): a transcode's encoder makes it; a forwarded stream's request
// reaches the app source, where a probe passes it to the feed, which asks
// the camera.
//
// Built and fed on the GUI thread; its elements belong to the pipeline.

#include "DeliveryPlan.h"

#include <QStringList>

#include <memory>

class DeliveryFeed;
typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;

class DeliverySource
{
public:
    // Makes the elements (the names of missing ones go to `missing`).
    DeliverySource(const DeliveryPlan& plan, std::shared_ptr<DeliveryFeed> feed, QStringList* missing);
    ~DeliverySource();
    DeliverySource(const DeliverySource&) = delete;
    DeliverySource& operator=(const DeliverySource&) = delete;

    // Adds them to the pipeline and links them; false when they do not link.
    bool addTo(GstElement* pipeline);
    // The element whose source pad carries what is delivered.
    GstElement* tail() const { return m_chain.back(); }

    // The feed pushes into the app source from now on, or no more.
    void connectFeed();
    void disconnectFeed();

    // Any thread of the delivery's pipeline: a key frame asked for from
    // `pad`, a pad downstream of the tail.
    static void askForKeyFrame(GstPad* pad);
    // The first caps that pass the pad (what the delivery sends) are posted
    // to the pipeline's bus as an application message of that name (a
    // string literal) with their text as "caps".
    static void postFirstCaps(GstPad* pad, const char* messageName);

private:
    DeliveryPlan m_plan;
    std::shared_ptr<DeliveryFeed> m_pFeed;
    GstElement* m_pAppSource = nullptr;
    std::vector<GstElement*> m_chain; // floating until added
    bool m_bAdded = false;
};
