#include "PageView.h"

#include "DrawingBoard.h"
#include "JsonArgs.h"
#include "PlayerPainter.h"
#include "PlayerVideo.h"
#include "ShapeLayer.h"
#include "StreamPlayer.h"
#include "VcResult.h"
#include "VideoControlLibrary.h"
#include "VideoSurface.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPainter>
#include <QResizeEvent>
#include <QThread>
#include <QWidget>

#include <cmath>

Q_LOGGING_CATEGORY(lcPageView, "porthole.video.pageview", QtWarningMsg)

namespace {

const QString kObjectName = QStringLiteral("PageView");

QString hex(const QColor& color)
{
    return color.name().mid(1).toUpper();
}

QJsonObject rectObject(const QRect& r)
{
    return {{QStringLiteral("x"), r.x()}, {QStringLiteral("y"), r.y()}, {QStringLiteral("width"), r.width()},
            {QStringLiteral("height"), r.height()}};
}

// What the mouse does over a sub-window's surface, as VideoSurface decides it.
QString mouseMode(const VideoSurface* surface)
{
    if (!surface)
        return QString();
    if (surface->drawMode())
        return QStringLiteral("draw");
    if (surface->zoomMode())
        return QStringLiteral("zoom");
    if (surface->fisheyeMode())
        return QStringLiteral("fisheye");
    return QString();
}

} // namespace

PageView::PageView(QWidget* player)
    : QObject(player)
    , m_pPlayer(player)
    , m_input(player)
{
    setObjectName(kObjectName);
    player->installEventFilter(this);
    schedule();
}

PageView* PageView::of(QWidget* player)
{
    return player ? player->findChild<PageView*>(kObjectName, Qt::FindDirectChildrenOnly) : nullptr;
}

void PageView::changed(QWidget* player)
{
    if (!player)
        return;
    if (QThread::currentThread() != player->thread()) {
        QMetaObject::invokeMethod(player, [player] { changed(player); }, Qt::QueuedConnection);
        return;
    }
    if (PageView* view = of(player))
        view->schedule();
}

void PageView::schedule()
{
    // Once per turn of the event loop, however many changes it brings.
    if (!m_bScheduled.exchange(true))
        QMetaObject::invokeMethod(this, &PageView::report, Qt::QueuedConnection);
}

void PageView::report()
{
    m_bScheduled = false;
    if (!VideoControlLibrary::instance().players().player(m_pPlayer).pageRendered)
        return;
    const QJsonObject current = view();
    if (current == m_last)
        return;
    m_last = current;
    qCDebug(lcPageView) << "page view of" << m_pPlayer->objectName() << "changed";
    VideoControlLibrary::instance().events().raise(VC_EVENT_PAGE_VIEW, m_pPlayer, current);
}

bool PageView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_pPlayer && event->type() == QEvent::Resize)
        schedule();
    return false;
}

QJsonObject PageView::setSize(const QJsonObject& request)
{
    int width = 0;
    int height = 0;
    // The page's CSS pixels may be fractions: the player has whole ones.
    const auto side = [](const QJsonValue& value, int* out) {
        if (!value.isDouble() || !std::isfinite(value.toDouble()))
            return false;
        return JsonArgs::wholeNumber(QJsonValue(std::round(value.toDouble())), 1, MaxSide, out);
    };
    if (!side(request.value(QStringLiteral("width")), &width) || !side(request.value(QStringLiteral("height")), &height))
        return VcResult::failure(VcResult::BadArgument,
                                 QStringLiteral("\"width\" and \"height\" are the page element's size, 1 to %1 pixels")
                                     .arg(MaxSide));
    const QSize old = m_pPlayer->size();
    m_pPlayer->resize(width, height);
    // A widget that is not shown gets its resize event only when it is
    // shown, which this one never is: the cells and surfaces follow now.
    if (m_pPlayer->testAttribute(Qt::WA_PendingResizeEvent)) {
        m_pPlayer->setAttribute(Qt::WA_PendingResizeEvent, false);
        QResizeEvent resized(m_pPlayer->size(), old);
        QCoreApplication::sendEvent(m_pPlayer, &resized);
    }
    return VcResult::ok({{QStringLiteral("width"), width}, {QStringLiteral("height"), height}});
}

QJsonObject PageView::view()
{
    const PlayerRegistry::Player state = VideoControlLibrary::instance().players().player(m_pPlayer);
    const PlayerPainter::Palette palette = PlayerPainter::palette();
    QMap<int, QRect> frames;
    for (const PlayerPainter::Cell& cell : PlayerPainter::cells(m_pPlayer))
        frames.insert(cell.index, cell.rect);
    const QMap<int, QRect> surfaces = PlayerVideo::surfaceRects(m_pPlayer);
    const PlayerVideo* video = PlayerVideo::of(m_pPlayer);

    QJsonArray cells;
    QJsonArray windows;
    for (int index = 0; index < state.count; ++index) {
        const bool bShown = surfaces.contains(index);
        const QRect surface = surfaces.value(index);
        QJsonObject cell = rectObject(surface);
        cell.insert(QStringLiteral("wndIndex"), index);
        cell.insert(QStringLiteral("hidden"), !bShown);
        QJsonObject frame = rectObject(frames.value(index));
        frame.insert(QStringLiteral("border"), PlayerPainter::borderWidth(index == state.selected));
        cell.insert(QStringLiteral("frame"), frame);
        cells.append(cell);

        const StreamPlayer* stream = video ? video->stream(index) : nullptr;
        const QRectF zoom = stream ? stream->zoom() : QRectF(0, 0, 1, 1);
        windows.append(QJsonObject{
            {QStringLiteral("wndIndex"), index},
            {QStringLiteral("zoom"), QJsonObject{{QStringLiteral("x"), zoom.x()},
                                                 {QStringLiteral("y"), zoom.y()},
                                                 {QStringLiteral("width"), zoom.width()},
                                                 {QStringLiteral("height"), zoom.height()}}},
            {QStringLiteral("mouse"), mouseMode(stream ? stream->surface() : nullptr)},
            {QStringLiteral("overlay"), bShown ? overlay(index, surface) : QString()}});
    }
    return {{QStringLiteral("width"), m_pPlayer->width()},
            {QStringLiteral("height"), m_pPlayer->height()},
            {QStringLiteral("selected"), state.selected},
            {QStringLiteral("colors"), QJsonObject{{QStringLiteral("background"), hex(palette.background)},
                                                   {QStringLiteral("subBackground"), hex(palette.subBackground)},
                                                   {QStringLiteral("border"), hex(palette.border)},
                                                   {QStringLiteral("selectBorder"), hex(palette.selectBorder)}}},
            {QStringLiteral("cells"), cells},
            {QStringLiteral("windows"), windows}};
}

QString PageView::overlay(int index, const QRect& surface)
{
    // As natively, shapes are drawn over the pictures of a stream: a
    // sub-window without pictures shows none.
    PlayerVideo* video = PlayerVideo::of(m_pPlayer);
    const StreamPlayer* stream = video ? video->stream(index) : nullptr;
    if (!stream || surface.isEmpty()) {
        m_overlays.remove(index);
        return QString();
    }
    const std::shared_ptr<ShapeLayer> layer = video->board(index)->layer();
    const QJsonArray shapes = layer->shapes();
    if (shapes.isEmpty()) {
        m_overlays.remove(index);
        return QString();
    }
    // Where the whole picture lies on the surface (it reaches beyond it when
    // zoomed): the player's own mapping of its surface to the picture. Until
    // the first picture says how large it is, nothing is shown to draw over.
    const QSizeF scale = stream->pictureScale();
    const QPoint centre(surface.width() / 2, surface.height() / 2);
    const QPointF atCentre = stream->pictureAt(centre);
    if (!(scale.width() > 0 && scale.height() > 0) || !std::isfinite(scale.width())
        || !std::isfinite(scale.height()) || !VcResult::succeeded(stream->pictureSize())) {
        m_overlays.remove(index);
        return QString();
    }
    const QPointF origin = QPointF(centre) - QPointF(atCentre.x() * scale.width(), atCentre.y() * scale.height());
    const QRectF region = stream->zoom();
    const QRectF shown(origin + QPointF(region.x() * scale.width(), region.y() * scale.height()),
                       QSizeF(region.width() * scale.width(), region.height() * scale.height()));

    const QString selectedType = layer->selectedType();
    const QString selectedId = layer->selectedId();
    const QByteArray source = QJsonDocument(QJsonArray{shapes, selectedType, selectedId, surface.width(), surface.height(),
                                                       origin.x(), origin.y(), scale.width(), scale.height(),
                                                       region.x(), region.y(), region.width(), region.height()})
                                  .toJson(QJsonDocument::Compact);
    const auto cached = m_overlays.constFind(index);
    if (cached != m_overlays.constEnd() && cached->source == source)
        return cached->url;

    QImage image(surface.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setClipRect(shown);
        painter.translate(origin);
        ShapeLayer::paint(painter, QSize(qRound(scale.width()), qRound(scale.height())), shapes, selectedType,
                          selectedId);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    const QString url = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
    m_overlays.insert(index, {source, url});
    return url;
}
