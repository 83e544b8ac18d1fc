#pragma once

// The pipelines alive now, as GStreamer's leak tracer lists them: for tests
// that run with GST_TRACERS=leaks(filters=GstPipeline) and check that what a
// stream built is gone once it ends.

#include <gst/gst.h>

#include <functional>

// Hands the tracer's list of live objects (a GstValueList of structures with
// an "object" field; null when it has none) to `visit`; false without the tracer.
inline bool visitLivePipelines(const std::function<void(const GValue* objects)>& visit)
{
    bool bTraced = false;
    GList* tracers = gst_tracing_get_active_tracers();
    for (GList* it = tracers; it; it = it->next) {
        if (g_strcmp0(G_OBJECT_TYPE_NAME(it->data), "GstLeaksTracer") != 0)
            continue;
        GstStructure* live = nullptr;
        g_signal_emit_by_name(it->data, "get-live-objects", &live);
        visit(live ? gst_structure_get_value(live, "live-objects-list") : nullptr);
        bTraced = true;
        // Not freed: GStreamer 1.22's tracer lists the objects without taking
        // references of its own, so freeing the list would release them.
    }
    g_list_free_full(tracers, gst_object_unref);
    return bTraced;
}
