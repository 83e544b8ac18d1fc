#pragma once

// One stream in one sub-window: its GStreamer pipeline, from the source
// through the parsers to a tee per elementary stream, with the decoding
// branch to the sub-window's surface, the sound branch and, while recording,
// the recorder; and what happens to it (first picture, errors, loss and
// reconnection, end of stream), reported as stream events. Its helpers: a
// StreamRecorder while it records, the CaptureClock of each pipeline (the
// camera's time of the pictures) and the ZoomGeometry of its digital zoom.
//
//   urisourcebin ─ [RTP depayloader] ─ parsebin ─ tee ─ queue ─ decodebin ─ VideoOutput
//                  (per pad)                     │     └ (recorder: queue ─ parser ─ mux ─ filesink)
//                                               tee ─ queue ─ valve ─ decodebin ─ convert ─ volume ─ audio sink
//
// Lives on the GUI thread and never waits there on the network or a stream:
// starting only sets the pipeline going, ending hands it to the
// PipelineReaper (the pipeline's life is a ManagedPipeline's). Streaming
// threads reach it only through the PlayerMailbox, by number.

#include "KeyFrameRequester.h"
#include "ManagedPipeline.h"
#include "PlayerMailbox.h"
#include "StreamSettings.h"
#include "VcResult.h"
#include "VideoOutput.h"
#include "VideoSurface.h"
#include "ZoomGeometry.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QRectF>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <memory>

typedef struct _GstElement GstElement;
typedef struct _GstMessage GstMessage;
typedef struct _GstSample GstSample;
struct PipelineShared;

class DeliveryFeed;
class ShapeLayer;
class StreamRecorder;
class SyncedSound;

class StreamPlayer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StreamPlayer)

public:
    enum class State { Connecting, Playing, Paused, Reconnecting, Ended, Failed, Stopped };

    // Takes the surface over: it is deleted once no pipeline draws into it.
    StreamPlayer(const StreamSettings& settings, const ReconnectPolicy& reconnect, VideoSurface* surface,
                 QObject* parent = nullptr);
    ~StreamPlayer() override;

    // Sets the pipeline going; what follows comes as stream events.
    void start();
    // Ends the pipeline (the surface goes with it).
    void stop();

    State state() const { return m_state; }
    // Holds a stream: connecting, playing, paused, retrying or at its end.
    bool isActive() const;
    VideoSurface* surface() const;
    void setReconnectPolicy(const ReconnectPolicy& policy) { m_reconnect = policy; }
    void setKeepAspect(bool bKeep);

    // Digital zoom: the region of the picture shown (normalised, the whole
    // is 0, 0, 1, 1); BadArgument for a region outside the picture or
    // smaller than a 64th of it. In zoom mode the mouse chooses it: a
    // dragged rectangle fills the sub-window, the wheel zooms about the pointer.
    QJsonObject setZoom(const QRectF& region);
    QRectF zoom() const { return m_zoom.region(); }
    void setZoomMode(bool bOn);

    // Fisheye correction: the view the pictures are corrected to (kept for
    // the pipelines of reconnections); what the filter does now; whether
    // the mouse moves the PTZ views (VideoSurface's fisheye mode).
    void setFisheyeView(const FisheyeView& view);
    // Whether the pictures are a fisheye correction, not what the camera sent.
    bool correctsFisheye() const { return m_fisheye.corrects(); }
    FisheyeFilter::Status fisheyeStatus() const;
    void setFisheyeMode(bool bOn);
    // Where the corrected picture lies on the surface, in its pixels.
    QRectF correctedArea() const;

    // Shapes drawn over the pictures; the layer outlives reconnections (set before start).
    void setShapeLayer(std::shared_ptr<ShapeLayer> layer) { m_pShapeLayer = std::move(layer); }
    void setDrawMode(bool bOn);
    // A point of the surface in picture coordinates (0…1 inside the picture).
    QPointF pictureAt(const QPoint& at) const;
    // Surface pixels per picture unit (the whole picture's size on the screen).
    QSizeF pictureScale() const;

    // Playback control; each answers a result object.
    QJsonObject pause();
    QJsonObject resume();
    // Rates go from 1/8 to 8 in factors of two; negative plays backwards.
    QJsonObject setRate(double rate);
    // One rate step faster (1) or slower (-1).
    QJsonObject rateStep(int direction);
    double rate() const { return m_dRate; }
    QJsonObject step();
    QJsonObject seek(double seconds);

    QJsonObject info() const;
    QJsonObject pictureSize() const;
    QJsonObject osdTime() const;
    // Writes the newest picture to a file of that format ("jpeg", "png", "bmp").
    QJsonObject snapshot(const QString& filePath, const QByteArray& format) const;

    QJsonObject startRecording(const QString& filePath, const QString& container);
    QJsonObject stopRecording();
    bool isRecording() const { return m_pRecorder != nullptr; }

    QJsonObject openSound();
    void closeSound();
    bool soundOpen() const { return m_bSoundOpen; }
    QJsonObject setVolume(int volume);

    // A sound track (a file or URL) played in step with this stream: it
    // pauses, resumes, seeks and changes rate with the video. One at a time.
    QJsonObject startSyncedSound(const QUrl& url);
    QJsonObject stopSyncedSound();
    // "synced", and with a track its "url", "videoPosition", "audioPosition" and "audioDuration" (ms).
    QJsonObject syncedSoundStatus() const;

    // Page rendering: the pictures and sound of every pipeline of this stream
    // go to the feed of the sub-window's delivery instead of a window and a
    // sound output (set before start).
    // Page rendering: the feed of the sub-window's delivery, whose key-frame requester becomes the stream's.
    void setDeliveryFeed(std::shared_ptr<DeliveryFeed> feed);
    // What a delivery starts from, once the first picture is there: the
    // caps of the parsed video and of the decoded pictures.
    struct DeliveredFormat {
        QString encodedCaps;
        QString pictureCaps;
        bool bCorrected = false; // the pictures are a fisheye correction, not what the camera sent
    };
    DeliveredFormat deliveredFormat() const;

    // From the PlayerMailbox, on the GUI thread.
    void deliver(PlayerMailbox::Kind kind, GstMessage* message);

signals:
    // "event" and its keys; the owner adds the sub-window.
    void streamEvent(const QJsonObject& event);
    // A mouse action over the picture, in picture coordinates.
    void pictureMouse(VideoSurface::Pointer kind, const QPointF& at, Qt::MouseButton button);
    // The player no longer holds a stream (failed for good, or stopped).
    void finished();

private:
    bool buildPipeline(QString* error);
    // Hands the pipeline to the reaper; the surface goes with it unless a
    // new pipeline is to draw into it.
    void retirePipeline(bool bKeepSurface);
    // Takes the recorder out of the running pipeline.
    void removeRecorder();
    void onBusMessage(GstMessage* message);
    void onFirstPicture();
    void onFailure(VcResult::Code code, const QString& message, bool bWasPlaying);
    void scheduleReconnect();
    void checkStall();
    void finishRecording();
    void emitEvent(const QString& name, QJsonObject extra = {});
    QJsonObject seekTo(double rate, qint64 positionNs);
    qint64 positionNs() const;
    // Where the video branch is (the pipeline's position is the furthest of its branches).
    qint64 videoPositionNs() const;
    // The newest decoded picture (a reference of the caller's), or null.
    GstSample* latestPicture() const;
    qint64 durationNs() const;
    // Where the shown region of the picture lies on the surface, in its pixels.
    QRectF shownArea() const;
    void zoomToArea(const QRect& area);
    void zoomAbout(const QPoint& at, int steps);

    StreamSettings m_settings;
    ReconnectPolicy m_reconnect;
    QPointer<VideoSurface> m_pSurface;
    std::unique_ptr<VideoOutput> m_pOutput;
    ZoomGeometry m_zoom;
    FisheyeView m_fisheye;
    std::shared_ptr<ShapeLayer> m_pShapeLayer;
    std::shared_ptr<DeliveryFeed> m_pFeed;
    // One for the stream, whichever of its pipelines runs (the feed's, when it has one).
    std::shared_ptr<KeyFrameRequester> m_pKeyFrames = std::make_shared<KeyFrameRequester>();
    ManagedPipeline m_pipeline;
    std::shared_ptr<PipelineShared> m_pShared;
    std::unique_ptr<StreamRecorder> m_pRecorder;
    State m_state = State::Stopped;
    bool m_bMissingPlugin = false;
    bool m_bSoundOpen = false;
    std::unique_ptr<SyncedSound> m_pSyncedSound;
    bool m_bLive = false;
    int m_nStalledSeconds = 0;
    QString m_strMissing;
    int m_nVolume = 100;
    double m_dRate = 1.0;
    int m_nAttempt = 0;
    QTimer m_reconnectTimer;
    QTimer m_stallTimer;
    quint64 m_nFramesAtLastCheck = 0;
    QElapsedTimer m_sinceFirstPicture;
};
