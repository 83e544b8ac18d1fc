#include "FisheyeFilter.h"

#include "FisheyeMap.h"

#include <QLoggingCategory>

#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>

#include <memory>
#include <mutex>

Q_LOGGING_CATEGORY(lcFisheye, "porthole.video.fisheye", QtWarningMsg)

namespace {

// What the element keeps; the fields are guarded by the element's object lock.
struct FilterState {
    std::shared_ptr<const FisheyeView> view = std::make_shared<const FisheyeView>();
    std::shared_ptr<const FisheyeMap> map;
    std::shared_ptr<const FisheyeView> mapView; // the view the map was made for
    bool negotiated = false;
    bool correcting = false;
    GstVideoInfo in;
    GstVideoInfo out;
};

struct PortholeFisheye {
    GstVideoFilter parent;
    FilterState* state;
};

struct PortholeFisheyeClass {
    GstVideoFilterClass parent_class;
};

GType porthole_fisheye_get_type();
G_DEFINE_TYPE(PortholeFisheye, porthole_fisheye, GST_TYPE_VIDEO_FILTER)

PortholeFisheye* asFilter(gpointer p)
{
    return reinterpret_cast<PortholeFisheye*>(p);
}

std::shared_ptr<const FisheyeView> currentView(PortholeFisheye* self)
{
    GST_OBJECT_LOCK(self);
    std::shared_ptr<const FisheyeView> view = self->state->view;
    GST_OBJECT_UNLOCK(self);
    return view;
}

// Caps on one side for caps on the other: the same format and rate; with a
// view that corrects, the view's size downstream (any size upstream).
GstCaps* transformCaps(GstBaseTransform* trans, GstPadDirection direction, GstCaps* caps, GstCaps* filter)
{
    const std::shared_ptr<const FisheyeView> view = currentView(asFilter(trans));
    GstCaps* result = nullptr;
    if (!view->corrects()) {
        result = gst_caps_ref(caps);
    } else {
        result = gst_caps_new_empty();
        for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
            GstStructure* s = gst_structure_copy(gst_caps_get_structure(caps, i));
            const gchar* format = gst_structure_get_string(s, "format");
            const bool fixedUnsupported = format && !FisheyeMap::supported(gst_video_format_from_string(format));
            int width = 0;
            int height = 0;
            if (fixedUnsupported) {
                // Passed through as it is.
            } else if (direction == GST_PAD_SINK && gst_structure_get_int(s, "width", &width)
                       && gst_structure_get_int(s, "height", &height)) {
                const QSize size = view->outputSize(width, height);
                gst_structure_set(s, "width", G_TYPE_INT, size.width(), "height", G_TYPE_INT, size.height(),
                                  "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
            } else {
                gst_structure_set(s, "width", GST_TYPE_INT_RANGE, 1, G_MAXINT, "height", GST_TYPE_INT_RANGE, 1,
                                  G_MAXINT, nullptr);
                gst_structure_remove_field(s, "pixel-aspect-ratio");
            }
            gst_caps_append_structure_full(result, s, gst_caps_features_copy(gst_caps_get_features(caps, i)));
        }
    }
    if (filter) {
        GstCaps* both = gst_caps_intersect_full(filter, result, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(result);
        result = both;
    }
    return result;
}

gboolean setInfo(GstVideoFilter* filter, GstCaps*, GstVideoInfo* in, GstCaps*, GstVideoInfo* out)
{
    auto* self = asFilter(filter);
    const std::shared_ptr<const FisheyeView> view = currentView(self);
    const bool sameShape = GST_VIDEO_INFO_WIDTH(in) == GST_VIDEO_INFO_WIDTH(out)
        && GST_VIDEO_INFO_HEIGHT(in) == GST_VIDEO_INFO_HEIGHT(out);
    const bool supported
        = FisheyeMap::supported(GST_VIDEO_INFO_FORMAT(in)) && GST_VIDEO_INFO_FORMAT(in) == GST_VIDEO_INFO_FORMAT(out);
    if (!supported && !sameShape)
        return FALSE;
    // Caps of a view replaced meanwhile by the original are still corrected
    // (by the view in place) until the renegotiation that setView() asked for.
    const bool correcting = supported && (view->corrects() || !sameShape);
    std::shared_ptr<const FisheyeMap> map = correcting ? FisheyeMap::build(*view, *in, *out) : nullptr;
    GST_OBJECT_LOCK(self);
    self->state->in = *in;
    self->state->out = *out;
    self->state->negotiated = true;
    self->state->correcting = correcting;
    self->state->map = map;
    self->state->mapView = view;
    GST_OBJECT_UNLOCK(self);
    gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(filter), !correcting);
    if (view->corrects() && !supported)
        qCWarning(lcFisheye) << "fisheye correction: pictures in"
                             << gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(in)) << "are shown uncorrected";
    qCDebug(lcFisheye) << "fisheye filter negotiated" << GST_VIDEO_INFO_WIDTH(in) << GST_VIDEO_INFO_HEIGHT(in) << "to"
                       << GST_VIDEO_INFO_WIDTH(out) << GST_VIDEO_INFO_HEIGHT(out) << "correcting" << correcting;
    return TRUE;
}

GstFlowReturn transformFrame(GstVideoFilter* filter, GstVideoFrame* in, GstVideoFrame* out)
{
    auto* self = asFilter(filter);
    GST_OBJECT_LOCK(self);
    std::shared_ptr<const FisheyeMap> map = self->state->map;
    const bool current = self->state->mapView == self->state->view;
    std::shared_ptr<const FisheyeView> view = self->state->view;
    GST_OBJECT_UNLOCK(self);
    if (!map || !current || !map->fits(in->info, out->info)) {
        // A table for another view or size (the view changed while new caps
        // were negotiated): made here, once.
        map = FisheyeMap::build(*view, in->info, out->info);
        GST_OBJECT_LOCK(self);
        if (self->state->view == view) {
            self->state->map = map;
            self->state->mapView = view;
        }
        GST_OBJECT_UNLOCK(self);
    }
    map->apply(in, out);
    return GST_FLOW_OK;
}

void finalize(GObject* object)
{
    delete asFilter(object)->state;
    G_OBJECT_CLASS(porthole_fisheye_parent_class)->finalize(object);
}

void porthole_fisheye_class_init(PortholeFisheyeClass* klass)
{
    G_OBJECT_CLASS(klass)->finalize = finalize;
    auto* element = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_static_metadata(element, "Porthole fisheye correction", "Filter/Effect/Video",
                                          "Corrects the pictures of a fisheye lens into panoramas and PTZ views",
                                          "Porthole");
    static GstStaticPadTemplate sinkTemplate
        = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw"));
    static GstStaticPadTemplate srcTemplate
        = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw"));
    gst_element_class_add_static_pad_template(element, &sinkTemplate);
    gst_element_class_add_static_pad_template(element, &srcTemplate);
    auto* base = GST_BASE_TRANSFORM_CLASS(klass);
    base->transform_caps = transformCaps;
    base->passthrough_on_same_caps = FALSE;
    auto* video = GST_VIDEO_FILTER_CLASS(klass);
    video->set_info = setInfo;
    video->transform_frame = transformFrame;
}

void porthole_fisheye_init(PortholeFisheye* self)
{
    self->state = new FilterState;
    gst_video_info_init(&self->state->in);
    gst_video_info_init(&self->state->out);
    gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), TRUE);
    gst_base_transform_set_qos_enabled(GST_BASE_TRANSFORM(self), TRUE);
}

} // namespace

GstElement* FisheyeFilter::create()
{
    static std::once_flag registered;
    std::call_once(registered, [] {
        gst_element_register(nullptr, "portholefisheye", GST_RANK_NONE, porthole_fisheye_get_type());
    });
    return gst_element_factory_make("portholefisheye", nullptr);
}

void FisheyeFilter::setView(GstElement* filter, const FisheyeView& view)
{
    auto* self = asFilter(filter);
    GST_OBJECT_LOCK(self);
    const std::shared_ptr<const FisheyeView> old = self->state->view;
    const bool negotiated = self->state->negotiated;
    const bool correcting = self->state->correcting;
    const GstVideoInfo in = self->state->in;
    const GstVideoInfo out = self->state->out;
    GST_OBJECT_UNLOCK(self);
    if (*old == view)
        return;
    auto next = std::make_shared<const FisheyeView>(view);
    std::shared_ptr<const FisheyeMap> map;
    bool renegotiate = true;
    if (negotiated) {
        const bool supported = FisheyeMap::supported(GST_VIDEO_INFO_FORMAT(&in));
        const QSize size = view.outputSize(GST_VIDEO_INFO_WIDTH(&in), GST_VIDEO_INFO_HEIGHT(&in));
        if (!view.corrects() || !supported) {
            renegotiate = correcting || !old->corrects() != !view.corrects();
        } else if (correcting && size == QSize(GST_VIDEO_INFO_WIDTH(&out), GST_VIDEO_INFO_HEIGHT(&out))) {
            map = FisheyeMap::build(view, in, out); // on this (the GUI) thread
            renegotiate = false;
        }
    }
    GST_OBJECT_LOCK(self);
    self->state->view = next;
    self->state->map = map;
    self->state->mapView = map ? next : nullptr;
    GST_OBJECT_UNLOCK(self);
    if (renegotiate)
        gst_base_transform_reconfigure_src(GST_BASE_TRANSFORM(filter));
}

FisheyeFilter::Status FisheyeFilter::status(GstElement* filter)
{
    auto* self = asFilter(filter);
    Status s;
    GST_OBJECT_LOCK(self);
    s.negotiated = self->state->negotiated;
    s.correcting = self->state->correcting;
    const GstVideoInfo in = self->state->in;
    const GstVideoInfo out = self->state->out;
    GST_OBJECT_UNLOCK(self);
    if (s.negotiated) {
        s.formatSupported = FisheyeMap::supported(GST_VIDEO_INFO_FORMAT(&in));
        s.input = QSize(GST_VIDEO_INFO_WIDTH(&in), GST_VIDEO_INFO_HEIGHT(&in));
        s.output = QSize(GST_VIDEO_INFO_WIDTH(&out), GST_VIDEO_INFO_HEIGHT(&out));
        s.format = QString::fromLatin1(gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&in)));
    }
    return s;
}
