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
#include <QPointer>
#include <QThread>
#include <QThreadPool>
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

// The thread that encodes overlays: one, so that however many pages draw,
// overlays never take more than a core; it leaves when idle. It lives on the
// GUI thread and outlives every encoding (its end waits for them), so the
// encodings hand their results back through it.
QThreadPool* overlayEncoder()
{
    static QPointer<QThreadPool> pool;
    if (!pool && QCoreApplication::instance()) {
        pool = new QThreadPool(QCoreApplication::instance());
        pool->setMaxThreadCount(1);
        pool->setExpiryTimeout(1000);
    }
    return pool;
}

QString pngDataUrl(const QImage& image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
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
    m_bOverlayAwaited = false;
    const QJsonObject current = view();
    // A view whose overlay is being made waits for it, so that the page
    // gets the shapes with the zoom and the cells they go with; but only
    // until one is made, so that a drag that changes them faster than they
    // are made still shows them moving.
    if (m_bOverlayAwaited && !m_bOverlayMade)
        return;
    m_bOverlayMade = false;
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

QJsonObject PageView::input(const QJsonObject& request)
{
    const QJsonObject result = m_input.deliver(request);
    if (m_input.hasPendingMove() && !m_bMoveScheduled) {
        m_bMoveScheduled = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_bMoveScheduled = false;
                m_input.applyPendingMove();
            },
            Qt::QueuedConnection);
    }
    return result;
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
    Overlay& cached = m_overlays[index];
    if (cached.source == source)
        return cached.url;
    // The one under way was made from older shapes; its end brings a new view, which asks again.
    if (!cached.encoding.isEmpty()) {
        m_bOverlayAwaited = true;
        return cached.url;
    }

    // At most MaxOverlayPixels, of the cell's aspect: the page stretches it over the cell.
    const double pixels = double(surface.width()) * double(surface.height());
    const double factor = pixels > double(MaxOverlayPixels) ? std::sqrt(double(MaxOverlayPixels) / pixels) : 1.0;
    const QSize size(qMax(1, int(surface.width() * factor)), qMax(1, int(surface.height() * factor)));
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return cached.url;
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.scale(double(size.width()) / surface.width(), double(size.height()) / surface.height());
        painter.setClipRect(shown);
        painter.translate(origin);
        ShapeLayer::paint(painter, QSize(qRound(scale.width()), qRound(scale.height())), shapes, selectedType,
                          selectedId);
    }
    QThreadPool* encoder = overlayEncoder();
    if (!encoder) {
        cached.source = source;
        cached.url = pngDataUrl(image);
        return cached.url;
    }
    cached.encoding = source;
    m_bOverlayAwaited = true;
    QPointer<PageView> self(this);
    encoder->start([encoder, self, index, source, image] {
        const QString url = pngDataUrl(image);
        QMetaObject::invokeMethod(
            encoder,
            [self, index, source, url] {
                if (self)
                    self->overlayEncoded(index, source, url);
            },
            Qt::QueuedConnection);
    });
    return cached.url;
}

void PageView::overlayEncoded(int index, const QByteArray& source, const QString& url)
{
    // Shapes cleared or a picture gone meanwhile dropped the entry; a newer
    // encoding started since then has its own source.
    const auto found = m_overlays.find(index);
    if (found == m_overlays.end() || found->encoding != source)
        return;
    found->source = source;
    found->url = url;
    found->encoding.clear();
    m_bOverlayMade = true;
    schedule();
}
