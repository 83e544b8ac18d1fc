#pragma once

// The end of a pipeline's video branch: a bin with one sink pad that shows
// decoded pictures on a VideoSurface, with the sink kind of GstRuntime.
// Xv and GL sinks draw into the surface's X window and scale themselves; the
// X sink gets pictures scaled on the CPU to the surface's size; the painter
// sink hands pictures to the surface, which Qt paints. Made and driven on the
// GUI thread; the bin lives in one pipeline.
//
// Digital zoom: the bin starts with a cropper that shows one region of the
// decoded picture (normalised, 0…1); the sink or the scaler brings it to
// the surface's size. No decoding again, and a full picture passes through
// untouched.
//
// Shapes: the last stage before the sink draws the sub-window's ShapeLayer
// onto the pictures as they will be shown — scaled already where the CPU
// scales, so blending costs the shown size, on pictures made by the
// scaler or converter that may be written in place; a sink that composes
// overlays itself (GL) gets them as metadata. The layer follows the zoom.
//
// Fisheye correction: the bin's first element is the FisheyeFilter, which
// passes pictures through until the sub-window's view corrects them; zoom
// and shapes then act on the corrected picture. With the GL sink (and
// GStreamer's GL elements) the branch starts with FisheyeShader instead,
// which corrects and shows the zoom's region on the GPU.
//
// Page rendering (SinkKind::Page): nothing is drawn, scaled or converted
// here, and no window is touched. The bin is the FisheyeFilter and an
// appsink: the player keeps the newest decoded picture as with every sink
// (snapshots, the picture's size), and the sink hands pictures on to the
// sub-window's delivery only while it transcodes them (DeliveryFeed). The
// page shows the zoom's region and the shapes itself.
//
// Timing: a window's sink shows each picture at its time on the pipeline's
// clock, or (show at once: the live profile) as soon as it arrives, which
// spares the pipeline's whole latency; the sound stays synchronised (see
// StreamPlayer). The page's sink keeps its delivery's own timing.

#include "FisheyeFilter.h"
#include "FisheyeShader.h"
#include "GstRuntime.h"

#include <QRectF>
#include <QSize>
#include <QtGlobal>
#include <QStringList>

#include <memory>

typedef struct _GstElement GstElement;
class DeliveryFeed;
class ShapeLayer;
class VideoSurface;

class VideoOutput
{
public:
    explicit VideoOutput(bool bShowAtOnce = false)
        : m_bShowAtOnce(bShowAtOnce)
    {
    }
    ~VideoOutput();
    VideoOutput(const VideoOutput&) = delete;
    VideoOutput& operator=(const VideoOutput&) = delete;

    // Builds the bin for the surface (with a feed: for the page); false (with
    // the missing elements) when it cannot.
    bool create(VideoSurface* surface, quint64 playerId, const std::shared_ptr<ShapeLayer>& shapes,
                QStringList* missing, const std::shared_ptr<DeliveryFeed>& feed = {});

    GstElement* bin() const { return m_pBin; }
    GstElement* sink() const { return m_pSink; }
    // Letterboxed (true) or filling the surface (false).
    void setKeepAspect(bool bKeep);
    // The surface was exposed or resized.
    void refresh();
    // The surface has a new native window: draw there.
    void retarget();
    // The region of the picture to show (normalised; the whole is 0, 0, 1, 1).
    void setZoom(const QRectF& region);
    // The fisheye view the pictures are corrected to (the original: passed through).
    void setFisheye(const FisheyeView& view);
    FisheyeFilter::Status fisheyeStatus() const;

    // The cropper's state, shared with the streaming thread that learns the picture's size.
    struct Crop;

private:
    bool createForPage(const std::shared_ptr<DeliveryFeed>& feed, QStringList* missing);
    void applyScale();

    GstRuntime::SinkKind m_kind = GstRuntime::SinkKind::Painter;
    VideoSurface* m_pSurface = nullptr;
    GstElement* m_pBin = nullptr;     // owned reference
    GstElement* m_pSink = nullptr;    // inside the bin
    GstElement* m_pScale = nullptr;   // videoscale of the X sink
    GstElement* m_pSize = nullptr;    // capsfilter of the X sink
    GstElement* m_pShapes = nullptr;  // overlaycomposition, before the sink
    GstElement* m_pCrop = nullptr;    // videocrop, after the fisheye filter
    GstElement* m_pFisheye = nullptr; // FisheyeFilter, first in the bin (not with m_pGpu)
    std::unique_ptr<FisheyeShader> m_pGpu; // the GL sink's correction and zoom, first in the bin
    std::shared_ptr<Crop> m_pCropState;
    std::shared_ptr<ShapeLayer> m_pShapeLayer;
    bool m_bKeepAspect = true;
    bool m_bShowAtOnce = false;
};
