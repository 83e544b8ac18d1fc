#include "PlayerVideo.h"

#include "DrawingBoard.h"
#include "FisheyeControl.h"
#include "GstRuntime.h"
#include "PageView.h"
#include "PlayerDeliveries.h"
#include "PlayerPainter.h"
#include "StreamPlayer.h"
#include "VideoControlLibrary.h"
#include "VideoSurface.h"

#include <QEvent>
#include <QWidget>

namespace {
// The surface leaves the cell's border (at most two pixels wide) visible.
constexpr int kInset = 2;
} // namespace

PlayerVideo::PlayerVideo(QWidget* player)
    : QObject(player)
    , m_pPlayer(player)
{
    setObjectName(QStringLiteral("PlayerVideo"));
    player->installEventFilter(this);
}

PlayerVideo::~PlayerVideo()
{
    // Deleting the players hands their pipelines to the reaper.
    qDeleteAll(m_mapStreams);
}

PlayerVideo* PlayerVideo::of(QWidget* player)
{
    return player ? player->findChild<PlayerVideo*>(QStringLiteral("PlayerVideo"), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

void PlayerVideo::play(int index, const StreamSettings& settings)
{
    stop(index);
    // A page-rendered player's pictures go into the page: no native window.
    const bool bPage = VideoControlLibrary::instance().players().player(m_pPlayer).pageRendered;
    const bool bNative = !bPage && GstRuntime::sinkKind() != GstRuntime::SinkKind::Painter;
    auto* surface = new VideoSurface(m_pPlayer, bNative);
    surface->setKeepAspect(m_bKeepAspect);
    auto* player = new StreamPlayer(settings, m_reconnect, surface, this);
    m_mapStreams.insert(index, player);
    if (bPage)
        player->setDeliveryFeed(PlayerDeliveries::of(this, m_pPlayer, true)->feedFor(index, player));
    DrawingBoard* shapes = board(index);
    player->setShapeLayer(shapes->layer());
    player->setDrawMode(shapes->drawing());
    connect(player, &StreamPlayer::pictureMouse, shapes,
            [shapes, player](VideoSurface::Pointer kind, const QPointF& at, Qt::MouseButton button) {
                shapes->pointer(kind, at, button, player->pictureScale());
            });
    FisheyeControl* fish = fisheye(index);
    player->setFisheyeView(fish->view());
    player->setFisheyeMode(fish->view().ptzViews() > 0);
    // The mouse moves the PTZ views: surface pixels into the corrected picture.
    const auto corrected = [player](const QPoint& at) {
        const QRectF area = player->correctedArea();
        return area.isEmpty() ? QPointF(-1, -1)
                              : QPointF((at.x() - area.left()) / area.width(), (at.y() - area.top()) / area.height());
    };
    // The player is the context: a surface that outlives it (on its way to the reaper) moves nothing.
    connect(surface, &VideoSurface::fisheyeDragged, player,
            [fish, corrected](const QPoint& start, const QPoint& from, const QPoint& to) {
                fish->drag(corrected(start), corrected(from), corrected(to));
            });
    connect(surface, &VideoSurface::fisheyeWheel, player,
            [fish, corrected](const QPoint& at, int steps) { fish->wheel(corrected(at), steps); });
    // The mouse's zoom is part of what a page-rendered player shows.
    const auto zoomed = [this] { PageView::changed(m_pPlayer); };
    connect(surface, &VideoSurface::zoomDragged, player, zoomed);
    connect(surface, &VideoSurface::zoomWheel, player, zoomed);
    connect(player, &StreamPlayer::streamEvent, this,
            [this, player](const QJsonObject& event) { onStreamEvent(player, event); });
    connect(player, &StreamPlayer::finished, this, [this, player] { onStreamFinished(player); });
    relayout();
    // The X window must exist before the sink is given it.
    if (bNative)
        surface->windowHandle();
    player->start();
}

void PlayerVideo::stop(int index)
{
    if (PlayerDeliveries* deliveries = PlayerDeliveries::of(this))
        deliveries->end(index);
    StreamPlayer* player = m_mapStreams.take(index);
    if (!player)
        return;
    player->stop();
    player->deleteLater();
}

void PlayerVideo::stopAll()
{
    for (int index : m_mapStreams.keys())
        stop(index);
}

void PlayerVideo::setReconnectPolicy(const ReconnectPolicy& policy)
{
    m_reconnect = policy;
    for (StreamPlayer* player : qAsConst(m_mapStreams))
        player->setReconnectPolicy(policy);
}

void PlayerVideo::setKeepAspect(bool bKeep)
{
    m_bKeepAspect = bKeep;
    for (StreamPlayer* player : qAsConst(m_mapStreams))
        player->setKeepAspect(bKeep);
    PageView::changed(m_pPlayer);
}

void PlayerVideo::relayout()
{
    const int nCount = VideoControlLibrary::instance().players().count(m_pPlayer);
    for (int index : m_mapStreams.keys())
        if (index >= nCount)
            stop(index);
    const QMap<int, QRect> cells = surfaceRects(m_pPlayer);
    for (auto it = m_mapStreams.cbegin(); it != m_mapStreams.cend(); ++it) {
        VideoSurface* surface = it.value()->surface();
        if (!surface)
            continue;
        const QRect rect = cells.value(it.key());
        if (rect.isValid() && !rect.isEmpty()) {
            surface->setGeometry(rect);
            surface->show();
        } else {
            surface->hide();
        }
    }
    PageView::changed(m_pPlayer);
}

QMap<int, QRect> PlayerVideo::surfaceRects(QWidget* player)
{
    QMap<int, QRect> rects;
    for (const PlayerPainter::Cell& cell : PlayerPainter::cells(player))
        rects.insert(cell.index, cell.rect.adjusted(kInset, kInset, -kInset, -kInset));
    return rects;
}

DrawingBoard* PlayerVideo::board(int index)
{
    if (DrawingBoard* existing = m_mapBoards.value(index))
        return existing;
    auto* created = new DrawingBoard(index, this);
    m_mapBoards.insert(index, created);
    connect(created, &DrawingBoard::drawModeChanged, this, [this, index](bool bOn) {
        if (StreamPlayer* player = m_mapStreams.value(index))
            player->setDrawMode(bOn);
        PageView::changed(m_pPlayer);
    });
    connect(created, &DrawingBoard::shapesChanged, this, [this] { PageView::changed(m_pPlayer); });
    connect(created, &DrawingBoard::event, this, [this](int type, const QJsonObject& event) {
        VideoControlLibrary::instance().events().raise(type, m_pPlayer, event);
    });
    return created;
}

FisheyeControl* PlayerVideo::fisheye(int index)
{
    if (FisheyeControl* existing = m_mapFisheye.value(index))
        return existing;
    auto* created = new FisheyeControl(index, this);
    m_mapFisheye.insert(index, created);
    connect(created, &FisheyeControl::viewChanged, this, [this, index](const FisheyeView& view) {
        if (StreamPlayer* player = m_mapStreams.value(index)) {
            const bool bWasCorrected = player->correctsFisheye();
            player->setFisheyeView(view);
            player->setFisheyeMode(view.ptzViews() > 0);
            // In the page, a correction switched on or off changes what is
            // delivered: the camera's stream as it came, or corrected pictures.
            if (PlayerDeliveries* deliveries = PlayerDeliveries::of(this); deliveries && bWasCorrected != view.corrects())
                deliveries->redeliver(index);
        }
        PageView::changed(m_pPlayer);
    });
    connect(created, &FisheyeControl::event, this, [this](const QJsonObject& event) {
        VideoControlLibrary::instance().events().raise(VC_EVENT_FISHEYE_PTZ, m_pPlayer, event);
    });
    return created;
}

bool PlayerVideo::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_pPlayer && event->type() == QEvent::Resize)
        relayout();
    return false;
}

int PlayerVideo::indexOf(const StreamPlayer* player) const
{
    for (auto it = m_mapStreams.cbegin(); it != m_mapStreams.cend(); ++it)
        if (it.value() == player)
            return it.key();
    return -1;
}

void PlayerVideo::onStreamEvent(StreamPlayer* player, QJsonObject event)
{
    const int index = indexOf(player);
    if (index < 0)
        return;
    event.insert(QStringLiteral("wndIndex"), index);
    // The first picture tells where the picture lies in the sub-window.
    PageView::changed(m_pPlayer);
    // In the page, "playing" waits for the page to show the first picture.
    if (PlayerDeliveries* deliveries = PlayerDeliveries::of(this); deliveries && deliveries->holdBack(index, event))
        return;
    VideoControlLibrary::instance().events().raise(VC_EVENT_NET_STREAM, m_pPlayer, event);
}

void PlayerVideo::onStreamFinished(StreamPlayer* player)
{
    const int index = indexOf(player);
    if (index >= 0)
        stop(index);
}
