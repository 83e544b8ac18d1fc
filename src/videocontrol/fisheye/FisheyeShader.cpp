#include "FisheyeShader.h"

#include "GstRuntime.h"

#include <QMutex>
#include <QMutexLocker>

#include <cmath>

#include <gst/gst.h>
#include <gst/video/video.h>

namespace {

// Without #version both stages are GLSL 1.10 on desktop GL and GLSL ES 1.00
// on GLES: the same text compiles on both.
const char kVertex[] = R"(
attribute vec4 a_position;
attribute vec2 a_texcoord;
varying vec2 v_texcoord;
void main()
{
    gl_Position = a_position;
    v_texcoord = a_texcoord;
}
)";

// FisheyeView::directionAt and FisheyeView::project, per pixel shown.
const char kFragment[] = R"(
#ifdef GL_ES
precision highp float;
#endif
varying vec2 v_texcoord;
uniform sampler2D tex;
uniform float kind;      // 0 original, 1 panorama, 2 double panorama, 3 PTZ, 4 four PTZ
uniform float mount;     // 0 ceiling, 1 wall, 2 desk
uniform float cx;
uniform float cy;
uniform float radius;    // share of the shorter side
uniform float halfField; // radians
uniform float inW;
uniform float inH;
uniform float outAspect; // height / width of the corrected picture
uniform float rx;
uniform float ry;
uniform float rw;
uniform float rh;
uniform float pan0;
uniform float tilt0;
uniform float zoom0;
uniform float pan1;
uniform float tilt1;
uniform float zoom1;
uniform float pan2;
uniform float tilt2;
uniform float zoom2;
uniform float pan3;
uniform float tilt3;
uniform float zoom3;

vec3 lookAt(float pan, float tilt)
{
    float t = radians(tilt);
    if (mount > 0.5 && mount < 1.5) {
        float p = radians(pan);
        return vec3(cos(t) * sin(p), -sin(t), cos(t) * cos(p));
    }
    float psi = mount < 0.5 ? radians(pan - 90.0) : radians(-90.0 - pan);
    return vec3(cos(t) * cos(psi), cos(t) * sin(psi), sin(t));
}

vec3 perspective(float pan, float tilt, float zoom, float u, float v)
{
    vec3 f = lookAt(pan, tilt);
    vec3 r;
    if (mount > 0.5 && mount < 1.5) {
        float p = radians(pan);
        r = vec3(cos(p), 0.0, -sin(p));
    } else if (mount < 0.5) {
        float psi = radians(pan - 90.0);
        r = vec3(-sin(psi), cos(psi), 0.0);
    } else {
        float psi = radians(-90.0 - pan);
        r = vec3(sin(psi), -cos(psi), 0.0);
    }
    vec3 up = cross(r, f);
    float spread = tan(radians(90.0 / clamp(zoom, 1.0, 8.0)) / 2.0);
    return normalize(f + u * spread * r - v * spread * outAspect * up);
}

void main()
{
    vec2 o = vec2(rx, ry) + v_texcoord * vec2(rw, rh);
    if (kind < 0.5) {
        gl_FragColor = texture2D(tex, o);
        return;
    }
    vec3 d;
    bool wall = mount > 0.5 && mount < 1.5;
    if (kind < 2.5) {
        float fx = o.x;
        float fy = o.y;
        float panStart = 0.0;
        float panSpan = wall ? 180.0 : 360.0;
        if (kind > 1.5) {
            float lower = fy < 0.5 ? 0.0 : 1.0;
            fy = fy * 2.0 - lower;
            panStart = 180.0 * lower;
            panSpan = 180.0;
        }
        if (wall)
            d = lookAt(-90.0 + 180.0 * fx, 45.0 - 90.0 * fy);
        else
            d = lookAt(panStart + panSpan * fx, mount < 0.5 ? 90.0 * fy : 90.0 * (1.0 - fy));
    } else if (kind < 3.5) {
        d = perspective(pan0, tilt0, zoom0, 2.0 * o.x - 1.0, 2.0 * o.y - 1.0);
    } else {
        float col = o.x < 0.5 ? 0.0 : 1.0;
        float row = o.y < 0.5 ? 0.0 : 1.0;
        float u = 4.0 * (o.x - 0.5 * col) - 1.0;
        float v = 4.0 * (o.y - 0.5 * row) - 1.0;
        float i = row * 2.0 + col;
        if (i < 0.5)
            d = perspective(pan0, tilt0, zoom0, u, v);
        else if (i < 1.5)
            d = perspective(pan1, tilt1, zoom1, u, v);
        else if (i < 2.5)
            d = perspective(pan2, tilt2, zoom2, u, v);
        else
            d = perspective(pan3, tilt3, zoom3, u, v);
    }
    d = normalize(d);
    float theta = acos(clamp(d.z, -1.0, 1.0));
    float r = radius * min(inW, inH) * theta / halfField;
    float psi = atan(d.y, d.x);
    vec2 p = vec2(cx * inW + r * cos(psi), cy * inH + r * sin(psi));
    if (theta > halfField + 1e-6 || p.x < 0.0 || p.y < 0.0 || p.x > inW || p.y > inH) {
        gl_FragColor = vec4(0.0, 0.0, 0.0, 1.0);
        return;
    }
    gl_FragColor = texture2D(tex, p / vec2(inW, inH));
}
)";

int even(double pixels)
{
    return qMax(2, int(std::lround(pixels / 2.0)) * 2);
}

} // namespace

struct FisheyeShader::State {
    QMutex mutex;
    FisheyeView view;
    QRectF region{0, 0, 1, 1};
    int width = 0; // of the decoded picture, once known
    int height = 0;
    GstElement* shader = nullptr; // lives as long as the probe
    GstElement* sizeFilter = nullptr;
    QSize asked;

    // The corrected picture's size.
    QSize corrected() const { return view.outputSize(width, height); }

    // Uniforms and size for the present view and region; the caller holds the mutex.
    void apply()
    {
        const double halfField = view.fieldOfView * M_PI / 360.0;
        const QSize out = width > 0 && height > 0 ? corrected() : QSize(1, 1);
        GstStructure* u = gst_structure_new(
            "uniforms", "kind", G_TYPE_FLOAT, float(view.kind), "mount", G_TYPE_FLOAT, float(view.mount), "cx",
            G_TYPE_FLOAT, float(view.centreX), "cy", G_TYPE_FLOAT, float(view.centreY), "radius", G_TYPE_FLOAT,
            float(view.radius), "halfField", G_TYPE_FLOAT, float(halfField), "inW", G_TYPE_FLOAT, float(qMax(1, width)),
            "inH", G_TYPE_FLOAT, float(qMax(1, height)), "outAspect", G_TYPE_FLOAT,
            float(double(out.height()) / qMax(1, out.width())), "rx", G_TYPE_FLOAT, float(region.x()), "ry",
            G_TYPE_FLOAT, float(region.y()), "rw", G_TYPE_FLOAT, float(region.width()), "rh", G_TYPE_FLOAT,
            float(region.height()), nullptr);
        for (int i = 0; i < FisheyeView::kViews; ++i) {
            const FisheyeView::Ptz& p = view.ptz[size_t(i)];
            const QByteArray n = QByteArray::number(i);
            gst_structure_set(u, ("pan" + n).constData(), G_TYPE_FLOAT, float(p.pan), ("tilt" + n).constData(),
                              G_TYPE_FLOAT, float(p.tilt), ("zoom" + n).constData(), G_TYPE_FLOAT, float(p.zoom),
                              nullptr);
        }
        g_object_set(shader, "uniforms", u, nullptr);
        gst_structure_free(u);
        if (width <= 0 || height <= 0)
            return;
        const QSize size(even(out.width() * region.width()), even(out.height() * region.height()));
        if (size == asked)
            return;
        asked = size;
        GstCaps* caps = gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, size.width(), "height", G_TYPE_INT,
                                            size.height(), "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
        gst_caps_set_features(caps, 0, gst_caps_features_new("memory:GLMemory", nullptr));
        g_object_set(sizeFilter, "caps", caps, nullptr);
        gst_caps_unref(caps);
    }
};

bool FisheyeShader::available()
{
    return GstRuntime::hasElement("glupload") && GstRuntime::hasElement("glcolorconvert")
        && GstRuntime::hasElement("glshader");
}

bool FisheyeShader::create(QStringList* missing)
{
    const int before = missing->size();
    GstElement* upload = GstRuntime::make("glupload", missing);
    GstElement* convert = GstRuntime::make("glcolorconvert", missing);
    GstElement* shader = GstRuntime::make("glshader", missing);
    GstElement* size = GstRuntime::make("capsfilter", missing);
    if (missing->size() > before) {
        for (GstElement* e : {upload, convert, shader, size})
            if (e)
                gst_object_unref(gst_object_ref_sink(e));
        return false;
    }
    g_object_set(shader, "vertex", kVertex, "fragment", kFragment, nullptr);
    m_pState = std::make_shared<State>();
    m_pState->shader = shader;
    m_pState->sizeFilter = size;
    {
        QMutexLocker lock(&m_pState->mutex);
        m_pState->apply();
    }
    // Streaming thread: the decoded picture's size arrives with its caps.
    GstRuntime::onPictureSize(upload, [state = m_pState](int width, int height) {
        QMutexLocker lock(&state->mutex);
        state->width = width;
        state->height = height;
        state->apply();
    });
    m_elements = {upload, convert, shader, size};
    return true;
}

void FisheyeShader::setView(const FisheyeView& view)
{
    if (!m_pState)
        return;
    QMutexLocker lock(&m_pState->mutex);
    if (m_pState->view == view)
        return;
    m_pState->view = view;
    m_pState->apply();
}

void FisheyeShader::setRegion(const QRectF& region)
{
    if (!m_pState)
        return;
    QMutexLocker lock(&m_pState->mutex);
    m_pState->region = region;
    m_pState->apply();
}

FisheyeFilter::Status FisheyeShader::status() const
{
    FisheyeFilter::Status s;
    if (!m_pState)
        return s;
    QMutexLocker lock(&m_pState->mutex);
    s.negotiated = m_pState->width > 0 && m_pState->height > 0;
    s.correcting = s.negotiated && m_pState->view.corrects();
    s.gpu = true;
    s.input = QSize(m_pState->width, m_pState->height);
    s.output = s.negotiated ? m_pState->corrected() : QSize();
    s.format = QStringLiteral("RGBA");
    return s;
}
