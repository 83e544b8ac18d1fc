// A recording on a real pipeline (StreamRecorder): a recorder that fails
// ends the recording, never the stream it records. Nothing here takes the
// failed recorder out, as the player does once it hears of the failure, so
// the stream goes on only if the recorder's gates stop feeding it. What a
// recording holds is checked by tst_videoplayback, which plays it back.

#include "GstRuntime.h"
#include "StreamRecorder.h"

#include <QTest>

#include <gst/gst.h>

#include <atomic>

namespace {

// A live JPEG stream into a tee, its one branch counting the pictures that
// reach its sink; the bus's errors go to the recorder's guard as the player's do.
class TeePipeline
{
public:
    TeePipeline()
    {
        m_pipeline = gst_parse_launch("videotestsrc is-live=true ! video/x-raw,width=160,height=120,framerate=50/1 "
                                      "! jpegenc ! tee name=tee allow-not-linked=true ! queue ! fakesink name=sink",
                                      nullptr);
        GstElement* sink = gst_bin_get_by_name(GST_BIN(m_pipeline), "sink");
        GstPad* pad = gst_element_get_static_pad(sink, "sink");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, onPicture, this, nullptr);
        gst_object_unref(pad);
        gst_object_unref(sink);
        m_tee = gst_bin_get_by_name(GST_BIN(m_pipeline), "tee");
        GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(m_pipeline));
        gst_bus_set_sync_handler(bus, onMessage, this, nullptr);
        gst_object_unref(bus);
    }
    ~TeePipeline()
    {
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        m_pRecorder.reset();
        gst_object_unref(m_tee);
        gst_object_unref(m_pipeline);
    }

    bool play() { return gst_element_set_state(m_pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE; }
    QJsonObject record(const QString& path)
    {
        QJsonObject result;
        const StreamRecorder::Taps taps(m_tee, nullptr, QStringLiteral("image/jpeg"), QString());
        m_pRecorder = StreamRecorder::start(m_pipeline, &m_guard, taps, path, QStringLiteral("mkv"), &result);
        return result;
    }

    std::atomic<int> pictures{0};
    std::atomic<int> recorderErrors{0};
    std::atomic<int> streamErrors{0};

private:
    static GstPadProbeReturn onPicture(GstPad*, GstPadProbeInfo*, gpointer data)
    {
        ++static_cast<TeePipeline*>(data)->pictures;
        return GST_PAD_PROBE_OK;
    }
    static GstBusSyncReply onMessage(GstBus*, GstMessage* message, gpointer data)
    {
        auto* self = static_cast<TeePipeline*>(data);
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            GstObject* source = GST_MESSAGE_SRC(message);
            self->m_guard.noteError(source);
            // The stream's own elements are the pipeline's children; the recorder's are in its bin.
            const bool bStream = GST_OBJECT_PARENT(source) == GST_OBJECT(self->m_pipeline) && !GST_IS_BIN(source);
            ++(bStream ? self->streamErrors : self->recorderErrors);
        }
        gst_message_unref(message);
        return GST_BUS_DROP;
    }

    GstElement* m_pipeline = nullptr;
    GstElement* m_tee = nullptr;
    StreamRecorder::Guard m_guard;
    std::unique_ptr<StreamRecorder> m_pRecorder;
};

} // namespace

class TestStreamRecorder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void failingRecorderLeavesTheStreamGoing();
};

void TestStreamRecorder::initTestCase()
{
    QVERIFY(GstRuntime::ensure());
    for (const char* element : {"videotestsrc", "jpegenc", "jpegparse", "matroskamux"})
        if (!GstRuntime::hasElement(element))
            QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(element))));
}

void TestStreamRecorder::failingRecorderLeavesTheStreamGoing()
{
    TeePipeline pipeline;
    QVERIFY(pipeline.play());
    QTRY_VERIFY_WITH_TIMEOUT(pipeline.pictures > 0, 20000);
    // A full disk: the first write fails.
    const QJsonObject started = pipeline.record(QStringLiteral("/dev/full"));
    QCOMPARE(started.value(QStringLiteral("errorCode")).toInt(-1), 0);
    QTRY_VERIFY_WITH_TIMEOUT(pipeline.recorderErrors > 0, 20000);
    // A second's pictures after the failure still reach the stream's sink.
    const int before = pipeline.pictures;
    QTRY_VERIFY_WITH_TIMEOUT(pipeline.pictures > before + 50 || pipeline.streamErrors > 0, 20000);
    QCOMPARE(pipeline.streamErrors.load(), 0);
}

QTEST_GUILESS_MAIN(TestStreamRecorder)
#include "tst_streamrecorder.moc"
