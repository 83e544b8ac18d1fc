#pragma once

// The streams of one player widget: a StreamPlayer per sub-window that
// plays, each drawing into a VideoSurface laid over the inside of its cell.
// Follows the widget's size, its layout and its hidden sub-windows, says
// which sub-windows play (those with a stream), and raises their
// stream events (type 3) with the sub-window's index. Keeps the shapes of
// each sub-window (DrawingBoard), which outlive its streams, and raises
// their events, and the fisheye correction of each sub-window
// (FisheyeControl), which outlives its streams too. A child object of the player widget, on the GUI thread; made
// at VC_Initialize.

#include "StreamSettings.h"

#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QRect>

class DrawingBoard;
class FisheyeControl;
class QWidget;
class StreamPlayer;

class PlayerVideo final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PlayerVideo)

public:
    explicit PlayerVideo(QWidget* player);
    ~PlayerVideo() override;

    // The instance of a player widget (null for widgets the library has not initialised).
    static PlayerVideo* of(QWidget* player);

    // Starts a stream in the sub-window, in place of what played there.
    void play(int index, const StreamSettings& settings);
    void stop(int index);
    void stopAll();
    StreamPlayer* stream(int index) const { return m_mapStreams.value(index); }
    QList<StreamPlayer*> streams() const { return m_mapStreams.values(); }

    void setReconnectPolicy(const ReconnectPolicy& policy);
    ReconnectPolicy reconnectPolicy() const { return m_reconnect; }
    void setKeepAspect(bool bKeep);
    bool keepAspect() const { return m_bKeepAspect; }

    // The shapes of a sub-window (made on first use).
    DrawingBoard* board(int index);
    // The fisheye correction of a sub-window (made on first use), and all made so far.
    FisheyeControl* fisheye(int index);
    QList<FisheyeControl*> fisheyeControls() const { return m_mapFisheye.values(); }

    // The layout or the hidden sub-windows changed: streams past the layout
    // end, the others move to their cells.
    void relayout();
    // Where the surfaces of the sub-windows shown lie in the player: inside
    // their cells' borders.
    static QMap<int, QRect> surfaceRects(QWidget* player);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onStreamEvent(StreamPlayer* player, QJsonObject event);
    void onStreamFinished(StreamPlayer* player);
    int indexOf(const StreamPlayer* player) const;

    QWidget* m_pPlayer;
    QMap<int, StreamPlayer*> m_mapStreams;
    QMap<int, DrawingBoard*> m_mapBoards;
    QMap<int, FisheyeControl*> m_mapFisheye;
    ReconnectPolicy m_reconnect;
    bool m_bKeepAspect = true;
};
