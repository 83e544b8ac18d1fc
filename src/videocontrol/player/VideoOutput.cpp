#include "VideoOutput.h"

#include "DeliveryFeed.h"
#include "FisheyeShader.h"
#include "PlayerMailbox.h"
#include "ShapeLayer.h"
#include "VideoSurface.h"

#include <QImage>
#include <QMutex>
#include <QMutexLocker>

#include <cmath>

#include <gst/app/gstappsink.h>
#include <gst/base/gstbasesink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gst/video/videooverlay.h>

namespace {

// What the painter sink's streaming thread may touch: the surface's picture
// slot (shared) and the player's number, never the surface itself.
struct PainterTarget {
    std::shared_ptr<VideoSurface::PictureSlot> slot;
    quint64 playerId;
};

// The painter sink: each new picture becomes the surface's image, and the
// player is told so that it repaints the surface on the GUI thread.
GstFlowReturn onPainterSample(GstAppSink* sink, gpointer data)
{
    auto* target = static_cast<PainterTarget*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_EOS;
    GstVideoInfo info;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) && buffer
        && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        const QImage view(map.data, GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info),
                          GST_VIDEO_INFO_PLANE_STRIDE(&info, 0), QImage::Format_RGB32);
        const QImage copy = view.copy();
        gst_buffer_unmap(buffer, &map);
        {
            QMutexLocker lock(&target->slot->mutex);
            target->slot->image = copy;
        }
        PlayerMailbox::instance().post(target->playerId, PlayerMailbox::Kind::Picture);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// An even number of pixels: chroma planes are subsampled by two.
int even(double pixels)
{
    return int(std::lround(pixels / 2.0)) * 2;
}

} // namespace

struct VideoOutput::Crop {
    QMutex mutex;
    QRectF region{0, 0, 1, 1};
    int width = 0; // of the decoded picture, once known
    int height = 0;
    GstElement* element = nullptr; // the cropper; lives as long as its pad's probe
    // The X sink's scaling: the size filter after the scaler, the window's
    // size and the mode; the size asked for last.
    GstElement* sizeFilter = nullptr;
    QSize window;
    bool keepAspect = true;
    QSize asked;

    // Sets the cropper's margins for the region; the caller holds the mutex.
    void apply() const
    {
        if (!element || width <= 0 || height <= 0)
            return;
        const int left = even(region.left() * width);
        const int top = even(region.top() * height);
        const int right = qMax(0, width - left - qMax(2, even(region.width() * width)));
        const int bottom = qMax(0, height - top - qMax(2, even(region.height() * height)));
        g_object_set(element, "left", left, "top", top, "right", right, "bottom", bottom, nullptr);
    }

    // The size the scaler makes (the caller holds the mutex): the window's in
    // fill mode; in letterbox mode the largest of the shown region's shape
    // that fits, which the X sink centres between black borders. Known before
    // the first picture passes, so no picture is shown out of shape.
    void applySize()
    {
        if (!sizeFilter || window.isEmpty())
            return;
        QSize size = window;
        if (keepAspect && width > 0 && height > 0) {
            const double aspect = width * region.width() / (height * region.height());
            size = QSizeF(aspect * 1000, 1000).scaled(QSizeF(window), Qt::KeepAspectRatio).toSize().expandedTo(QSize(2, 2));
        }
        if (size == asked)
            return;
        asked = size;
        GstCaps* caps = gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, size.width(), "height", G_TYPE_INT,
                                            size.height(), "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
        g_object_set(sizeFilter, "caps", caps, nullptr);
        gst_caps_unref(caps);
    }
};

namespace {

// Streaming thread: the shapes for this picture.
GstVideoOverlayComposition* onDrawShapes(GstElement*, GstSample* sample, gpointer data)
{
    auto& layer = **static_cast<std::shared_ptr<ShapeLayer>*>(data);
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample)))
        return nullptr;
    return layer.composition(QSize(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info)));
}

// Streaming thread, the X sink's pad: after a change of the pictures' size
// the sink is to paint its black borders with the first picture of the new
// size, but an expose that comes between the new caps and that picture
// repaints the old, larger one and takes the borders' turn, and a new
// picture that comes late is not shown at all; the old picture would stay
// visible beside the new ones. So once the sink has shown a picture of the
// new size (its last sample has the new caps), it redraws it, borders
// included.
struct XSinkBorders {
    GstCaps* caps = nullptr; // of the pictures whose borders are due; only this thread touches it
    ~XSinkBorders() { gst_clear_caps(&caps); }
};

GstPadProbeReturn onXSinkData(GstPad* pad, GstPadProbeInfo* info, gpointer data)
{
    auto* borders = static_cast<XSinkBorders*>(data);
    if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
            GstCaps* caps = nullptr;
            gst_event_parse_caps(event, &caps);
            gst_caps_replace(&borders->caps, caps);
        }
        return GST_PAD_PROBE_OK;
    }
    if (!borders->caps)
        return GST_PAD_PROBE_OK;
    GstElement* sink = GST_PAD_PARENT(pad);
    if (GstSample* shown = gst_base_sink_get_last_sample(GST_BASE_SINK(sink))) {
        if (gst_caps_is_equal(gst_sample_get_caps(shown), borders->caps)) {
            gst_clear_caps(&borders->caps);
            gst_video_overlay_expose(GST_VIDEO_OVERLAY(sink));
        }
        gst_sample_unref(shown);
    }
    return GST_PAD_PROBE_OK;
}

GstElement* chainBin(std::initializer_list<GstElement*> chain)
{
    GstElement* b = gst_bin_new(nullptr);
    GstElement* previous = nullptr;
    for (GstElement* e : chain) {
        gst_bin_add(GST_BIN(b), e);
        if (previous)
            gst_element_link(previous, e);
        previous = e;
    }
    GstPad* target = gst_element_get_static_pad(*chain.begin(), "sink");
    gst_element_add_pad(b, gst_ghost_pad_new("sink", target));
    gst_object_unref(target);
    return b;
}

} // namespace

VideoOutput::~VideoOutput()
{
    if (m_pBin)
        gst_object_unref(m_pBin);
}

bool VideoOutput::create(VideoSurface* surface, quint64 playerId, const std::shared_ptr<ShapeLayer>& shapes,
                         QStringList* missing, const std::shared_ptr<DeliveryFeed>& feed)
{
    m_pSurface = surface;
    if (feed)
        return createForPage(feed, missing);
    m_kind = GstRuntime::sinkKind();
    const int nMissingBefore = missing->size();
    m_pShapes = GstRuntime::make("overlaycomposition", missing);
    m_pCrop = GstRuntime::make("videocrop", missing);
    m_pFisheye = FisheyeFilter::create();
    if (!m_pFisheye)
        missing->append(QStringLiteral("portholefisheye"));
    GstElement* convert = GstRuntime::make("videoconvert", missing);
    switch (m_kind) {
    case GstRuntime::SinkKind::Xv:
        m_pSink = GstRuntime::make("xvimagesink", missing);
        break;
    case GstRuntime::SinkKind::Gl:
        m_pSink = GstRuntime::make("glimagesink", missing);
        break;
    case GstRuntime::SinkKind::X:
        m_pScale = GstRuntime::make("videoscale", missing);
        m_pSize = GstRuntime::make("capsfilter", missing);
        m_pSink = GstRuntime::make("ximagesink", missing);
        break;
    case GstRuntime::SinkKind::Painter:
    case GstRuntime::SinkKind::Page:
        m_pSink = GstRuntime::make("appsink", missing);
        break;
    }
    if (missing->size() > nMissingBefore) {
        for (GstElement* e : {m_pFisheye, m_pShapes, m_pCrop, convert, m_pScale, m_pSize, m_pSink})
            if (e)
                gst_object_unref(gst_object_ref_sink(e));
        m_pSink = m_pScale = m_pSize = m_pCrop = m_pShapes = m_pFisheye = nullptr;
        return false;
    }
    m_pShapeLayer = shapes;
    g_signal_connect_data(m_pShapes, "draw", G_CALLBACK(onDrawShapes), new std::shared_ptr<ShapeLayer>(shapes),
                          [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<ShapeLayer>*>(p); },
                          GConnectFlags(0));
    // The GL sink corrects fisheye pictures and shows the zoom's region on
    // the GPU: its branch has no videocrop or CPU filter; the converter
    // passes what GL uploads and converts formats it does not (10-bit).
    if (m_kind == GstRuntime::SinkKind::Gl && FisheyeShader::available()) {
        auto gpu = std::make_unique<FisheyeShader>();
        QStringList gpuMissing; // without them the CPU's branch does it all
        if (gpu->create(&gpuMissing)) {
            for (GstElement* e : {m_pFisheye, m_pCrop})
                gst_object_unref(gst_object_ref_sink(e));
            m_pFisheye = m_pCrop = nullptr;
            m_pGpu = std::move(gpu);
        }
    }
    m_pCropState = std::make_shared<Crop>();
    m_pCropState->element = m_pCrop;
    m_pCropState->sizeFilter = m_pSize; // the X sink's; null for the others
    if (m_pCrop) {
        // Streaming thread: the picture's size arrives with its caps.
        GstRuntime::onPictureSize(m_pCrop, [crop = m_pCropState](int width, int height) {
            QMutexLocker lock(&crop->mutex);
            crop->width = width;
            crop->height = height;
            crop->apply();
            crop->applySize();
        });
    }

    if (m_kind == GstRuntime::SinkKind::Painter) {
        GstCaps* caps = gst_caps_from_string("video/x-raw,format=BGRx");
        g_object_set(m_pSink, "caps", caps, "max-buffers", 1, "drop", TRUE, "qos", TRUE, nullptr);
        gst_caps_unref(caps);
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = &onPainterSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(m_pSink), &callbacks,
                                   new PainterTarget{surface->pictureSlot(), playerId},
                                   [](gpointer p) { delete static_cast<PainterTarget*>(p); });
        m_pBin = chainBin({m_pFisheye, m_pCrop, convert, m_pShapes, m_pSink});
    } else if (m_kind == GstRuntime::SinkKind::X) {
        m_pBin = chainBin({m_pFisheye, m_pCrop, convert, m_pScale, m_pSize, m_pShapes, m_pSink});
        GstPad* sinkPad = gst_element_get_static_pad(m_pSink, "sink");
        gst_pad_add_probe(sinkPad, GstPadProbeType(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_BUFFER),
                          onXSinkData, new XSinkBorders, [](gpointer p) { delete static_cast<XSinkBorders*>(p); });
        gst_object_unref(sinkPad);
    } else if (m_pGpu) {
        const std::vector<GstElement*>& gpu = m_pGpu->elements();
        m_pBin = chainBin({convert, gpu[0], gpu[1], gpu[2], gpu[3], m_pShapes, m_pSink});
    } else {
        m_pBin = chainBin({m_pFisheye, m_pCrop, convert, m_pShapes, m_pSink});
    }
    gst_object_ref_sink(m_pBin);
    if (m_bShowAtOnce) {
        // No waiting for the picture's time, so no picture is late either:
        // nothing for QoS to drop or to tell the decoder to skip.
        g_object_set(m_pSink, "sync", FALSE, "qos", FALSE, nullptr);
    }

    if (m_kind != GstRuntime::SinkKind::Painter) {
        // Events of the window stay with Qt (a second client selecting button
        // presses on it would take them from Qt); the surface asks for redraws.
        g_object_set(m_pSink, "handle-events", FALSE, nullptr);
        gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(m_pSink), guintptr(surface->windowHandle()));
    }
    setKeepAspect(surface->keepAspect());
    return true;
}

bool VideoOutput::createForPage(const std::shared_ptr<DeliveryFeed>& feed, QStringList* missing)
{
    m_kind = GstRuntime::SinkKind::Page;
    // The page draws the shapes and the digital zoom itself; the fisheye
    // correction is the library's projection, applied here before the
    // pictures are encoded for the page (see PlayerDeliveries).
    m_pFisheye = FisheyeFilter::create();
    if (!m_pFisheye)
        missing->append(QStringLiteral("portholefisheye"));
    m_pSink = DeliveryFeed::makeSink(feed, DeliveryFeed::Input::Pictures);
    if (!m_pSink)
        missing->append(QStringLiteral("appsink"));
    if (!m_pSink || !m_pFisheye) {
        for (GstElement* e : {m_pFisheye, m_pSink})
            if (e)
                gst_object_unref(gst_object_ref_sink(e));
        m_pSink = m_pFisheye = nullptr;
        return false;
    }
    m_pBin = chainBin({m_pFisheye, m_pSink});
    gst_object_ref_sink(m_pBin);
    return true;
}

void VideoOutput::setKeepAspect(bool bKeep)
{
    if (!m_pSink)
        return;
    switch (m_kind) {
    case GstRuntime::SinkKind::Xv:
    case GstRuntime::SinkKind::Gl:
        g_object_set(m_pSink, "force-aspect-ratio", gboolean(bKeep), nullptr);
        refresh();
        break;
    case GstRuntime::SinkKind::X:
        m_bKeepAspect = bKeep;
        applyScale();
        break;
    case GstRuntime::SinkKind::Painter:
    case GstRuntime::SinkKind::Page:
        break;
    }
}

void VideoOutput::refresh()
{
    if (!m_pSink)
        return;
    if (m_kind == GstRuntime::SinkKind::X)
        applyScale();
    if (m_kind != GstRuntime::SinkKind::Painter && m_kind != GstRuntime::SinkKind::Page)
        gst_video_overlay_expose(GST_VIDEO_OVERLAY(m_pSink));
}

void VideoOutput::retarget()
{
    if (!m_pSink || m_kind == GstRuntime::SinkKind::Painter || m_kind == GstRuntime::SinkKind::Page)
        return;
    gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(m_pSink), guintptr(m_pSurface->windowHandle()));
    refresh();
}

void VideoOutput::setZoom(const QRectF& region)
{
    if (!m_pCropState)
        return;
    QMutexLocker lock(&m_pCropState->mutex);
    m_pCropState->region = region;
    m_pCropState->apply();
    m_pCropState->applySize(); // the shown region's shape changed
    lock.unlock();
    if (m_pGpu)
        m_pGpu->setRegion(region);
    if (m_pShapeLayer)
        m_pShapeLayer->setView(region);
}

void VideoOutput::setFisheye(const FisheyeView& view)
{
    if (m_pGpu)
        m_pGpu->setView(view);
    else if (m_pFisheye)
        FisheyeFilter::setView(m_pFisheye, view);
}

FisheyeFilter::Status VideoOutput::fisheyeStatus() const
{
    if (m_pGpu)
        return m_pGpu->status();
    return m_pFisheye ? FisheyeFilter::status(m_pFisheye) : FisheyeFilter::Status{};
}

void VideoOutput::applyScale()
{
    // The scaler never adds borders: the size asked for keeps the shape.
    g_object_set(m_pScale, "add-borders", FALSE, nullptr);
    QMutexLocker lock(&m_pCropState->mutex);
    m_pCropState->window = m_pSurface->size().expandedTo(QSize(2, 2));
    m_pCropState->keepAspect = m_bKeepAspect;
    m_pCropState->applySize();
}
