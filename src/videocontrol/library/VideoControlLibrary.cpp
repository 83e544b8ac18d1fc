#include "VideoControlLibrary.h"

#include "DrawingBoard.h"
#include "FisheyeControl.h"

#include "GstRuntime.h"
#include "JsonArgs.h"
#include "OutputFile.h"
#include "PageView.h"
#include "PlayerDeliveries.h"
#include "PlayerPainter.h"
#include "PlayerVideo.h"
#include "StreamPlayer.h"
#include "VcResult.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QObject>
#include <QWidget>

#include <cmath>

namespace {

using VcResult::failure;
using VcResult::ok;
using JsonArgs::wholeNumber;

// A layout is a number of sub-windows (1 to 64) or a grid of rows of cells.
bool validLayout(const QJsonValue& layout)
{
    int n = 0;
    if (layout.isDouble())
        return wholeNumber(layout, 1, PlayerRegistry::MaxSubWindows, &n);
    if (!layout.isArray() || layout.toArray().isEmpty())
        return false;
    int total = 0;
    for (const QJsonValue& row : layout.toArray()) {
        if (!row.isArray() || row.toArray().isEmpty())
            return false;
        total += row.toArray().size();
    }
    return total <= PlayerRegistry::MaxSubWindows;
}

QJsonObject notInitialised()
{
    return failure(VcResult::NotAvailable, QStringLiteral("the player widget has not been initialised"));
}

} // namespace

template <TransferJobs::Operation operation>
QJsonObject VideoControlLibrary::transfer(QWidget*, const QJsonDocument& args)
{
    return TransferJobs::run(operation, args.object(), m_localConfig);
}

template <QJsonObject (SecretStore::*operation)(const QJsonObject&)>
QJsonObject VideoControlLibrary::secret(QWidget*, const QJsonDocument& args)
{
    return (m_secrets.*operation)(args.object());
}

template <int kind>
QJsonObject VideoControlLibrary::setShapes(QWidget* widget, const QJsonDocument& args)
{
    return withSubWindow(widget, args, [](PlayerVideo& video, int index, const QJsonObject& request) {
        return video.board(index)->setShapes(kind, request);
    });
}

template <int kind>
QJsonObject VideoControlLibrary::getShapes(QWidget* widget, const QJsonDocument& args)
{
    return withSubWindow(widget, args, [](PlayerVideo& video, int index, const QJsonObject&) {
        QJsonObject result = video.board(index)->shapes(kind);
        result.insert(QStringLiteral("wndIndex"), index);
        return result;
    });
}

template <QJsonObject (DrawingBoard::*operation)(const QJsonObject&)>
QJsonObject VideoControlLibrary::drawing(QWidget* widget, const QJsonDocument& args)
{
    return withSubWindow(widget, args, [](PlayerVideo& video, int index, const QJsonObject& request) {
        return (video.board(index)->*operation)(request);
    });
}

template <QJsonObject (FisheyeControl::*operation)(const QJsonObject&)>
QJsonObject VideoControlLibrary::fisheye(QWidget* widget, const QJsonDocument& args)
{
    return withSubWindow(widget, args, [](PlayerVideo& video, int index, const QJsonObject& request) {
        QJsonObject result = (video.fisheye(index)->*operation)(request);
        result.insert(QStringLiteral("wndIndex"), index);
        return result;
    });
}

template <QJsonObject (FisheyeControl::*operation)(const QJsonObject&) const>
QJsonObject VideoControlLibrary::fisheyeQuery(QWidget* widget, const QJsonDocument& args)
{
    return withSubWindow(widget, args, [](PlayerVideo& video, int index, const QJsonObject& request) {
        QJsonObject result = (video.fisheye(index)->*operation)(request);
        result.insert(QStringLiteral("wndIndex"), index);
        return result;
    });
}

QJsonObject VideoControlLibrary::clearFisheyeBoxes(QWidget* widget, const QJsonDocument&)
{
    PlayerVideo* video = PlayerVideo::of(widget);
    if (!video)
        return notInitialised();
    for (FisheyeControl* control : video->fisheyeControls())
        control->clearBoxes();
    return ok();
}

namespace {

QJsonObject startSyncedSound(StreamPlayer& stream, const QJsonObject& request)
{
    StreamSettings sound;
    QString message;
    const VcResult::Code code = StreamSettings::parseSoundSource(request, &sound, &message);
    if (code != VcResult::Ok)
        return failure(code, message);
    return stream.startSyncedSound(sound.sourceUrl());
}

QJsonObject stopSyncedSound(StreamPlayer& stream, const QJsonObject&)
{
    return stream.stopSyncedSound();
}

QJsonObject syncedSoundStatus(StreamPlayer& stream, const QJsonObject&)
{
    return stream.syncedSoundStatus();
}

} // namespace

template <QJsonObject (*operation)(StreamPlayer&, const QJsonObject&)>
QJsonObject VideoControlLibrary::syncedSound(QWidget* widget, const QJsonDocument& args)
{
    if (!widget)
        widget = m_players.playerOfPage(args.object().value(QStringLiteral("uuid")).toString());
    return withStream(widget, args, [](StreamPlayer& stream, int, const QJsonObject& request) { return operation(stream, request); });
}

template <QJsonObject (AudioSessions::*operation)(QWidget*, const QJsonObject&)>
QJsonObject VideoControlLibrary::audio(QWidget* widget, const QJsonDocument& args)
{
    return (m_audio.*operation)(widget, args.object());
}

VideoControlLibrary& VideoControlLibrary::instance()
{
    static VideoControlLibrary library;
    return library;
}

QJsonDocument* VideoControlLibrary::call(Function function, QWidget* widget, const QJsonDocument* args)
{
    return new QJsonDocument(answer(function, widget, args ? *args : QJsonDocument()));
}

QJsonObject VideoControlLibrary::answer(Function function, QWidget* widget, const QJsonDocument& args)
{
    // Each function's handler as its row in the contract names it.
    switch (function) {
#define VC_ANSWER(name, handler) \
    case Function::name: \
        return run(&VideoControlLibrary::handler, "VC_" #name, widget, args);
        VC_FUNCTIONS_ALL(VC_ANSWER)
#undef VC_ANSWER
    }
    Q_UNREACHABLE();
    return {};
}

QJsonObject VideoControlLibrary::run(Behaviour behaviour, const char*, QWidget* widget, const QJsonDocument& args)
{
    return (this->*behaviour)(widget, args);
}

QJsonObject VideoControlLibrary::run(Refusal refusal, const char* function, QWidget*, const QJsonDocument&)
{
    return refusal(function);
}

QJsonObject VideoControlLibrary::notSupported(const char* function)
{
    return failure(VcResult::NotSupported,
                   QStringLiteral("%1 is not supported by this video library").arg(QLatin1String(function)));
}

void VideoControlLibrary::setColors(const QStringList& colors)
{
    {
        QMutexLocker lock(&m_colorMutex);
        m_colors = colors;
    }
    for (QWidget* widget : m_players.widgets())
        PlayerPainter::repaint(widget);
}

QStringList VideoControlLibrary::colors() const
{
    QMutexLocker lock(&m_colorMutex);
    return m_colors;
}

QJsonObject VideoControlLibrary::initialize(QWidget* widget, const QJsonDocument&)
{
    if (!widget)
        GstRuntime::warmUp(); // the process starts: get GStreamer and the first pictures' plugins ready
    if (widget) {
        m_players.setLayout(widget, QJsonValue(1));
        m_players.enrol(widget);
        // The library draws the empty player itself and plays into its sub-windows.
        if (!widget->findChild<PlayerPainter*>(QString(), Qt::FindDirectChildrenOnly))
            new PlayerPainter(widget);
        if (!PlayerVideo::of(widget))
            new PlayerVideo(widget);
    }
    return ok();
}

QJsonObject VideoControlLibrary::destroyedWnd(QWidget* widget, const QJsonDocument&)
{
    delete PageView::of(widget);
    delete PlayerVideo::of(widget);
    m_players.forget(widget);
    return ok();
}

QJsonObject VideoControlLibrary::setLayout(QWidget* widget, const QJsonDocument& args)
{
    // The layout document is either the grid itself ([[{}, {}], [{}, {}]]) or an object
    // holding it under "layout".
    const QJsonValue layout = args.isArray() ? QJsonValue(args.array()) : args.object().value("layout");
    if (!validLayout(layout))
        return failure(VcResult::BadArgument,
                       QStringLiteral("\"layout\" must be 1 to 64 sub-windows, as a number or as rows of cells"));
    m_players.setLayout(widget, layout);
    if (PlayerVideo* video = PlayerVideo::of(widget))
        video->relayout();
    PlayerPainter::repaint(widget);
    return ok({{QStringLiteral("windowCount"), m_players.count(widget)}});
}

QJsonObject VideoControlLibrary::arrangeWindow(QWidget* widget, const QJsonDocument& args)
{
    return setLayout(widget, QJsonDocument(args.object()));
}

QJsonObject VideoControlLibrary::selectPlayWindow(QWidget* widget, const QJsonDocument& args)
{
    // Selecting needs the sub-window named: the selection is what it changes.
    const QJsonValue wndIndex = args.object().value(QStringLiteral("wndIndex"));
    if (wndIndex.isUndefined())
        return failure(VcResult::BadArgument, QStringLiteral("\"wndIndex\" is missing"));
    int index = -1;
    QJsonObject error;
    if (!subWindow(widget, wndIndex, &index, &error))
        return error;
    m_players.select(widget, index);
    PlayerPainter::repaint(widget);
    m_events.raise(VC_EVENT_WINDOW_SELECTED, widget, QJsonObject{{QStringLiteral("wndIndex"), index}});
    return ok({{QStringLiteral("wndIndex"), index}});
}

QJsonObject VideoControlLibrary::setPageRender(QWidget* widget, const QJsonDocument& args)
{
    const QJsonObject a = args.object();
    const QJsonValue render = a.value(QStringLiteral("render"));
    const bool bPage = render == QJsonValue(QStringLiteral("page"));
    DeliveryKind delivery = DeliveryKind::WebRtc;
    if ((!bPage && !render.isUndefined() && render != QJsonValue(QStringLiteral("native")))
        || (a.contains(QStringLiteral("delivery")) && !DeliveryKinds::parse(a.value(QStringLiteral("delivery")), &delivery)))
        return failure(VcResult::BadArgument,
                       QStringLiteral("\"render\" is \"page\" or \"native\", \"delivery\" \"webrtc\" or \"mse\""));
    PageCodecs codecs;
    QString why;
    if (!PageCodecs::parse(a.value(QStringLiteral("codecs")), &codecs, &why))
        return failure(VcResult::BadArgument, why);
    if (PlayerVideo* video = PlayerVideo::of(widget); video && !video->streams().isEmpty())
        return failure(VcResult::WrongState, QStringLiteral("the rendering is chosen before the first stream"));
    m_players.setPageRender(widget, bPage, delivery, codecs);
    // What the page draws around the videos follows a page-rendered player.
    if (bPage && widget && !PageView::of(widget))
        new PageView(widget);
    else if (!bPage)
        delete PageView::of(widget);
    return ok({{QStringLiteral("render"), bPage ? QStringLiteral("page") : QStringLiteral("native")},
               {QStringLiteral("delivery"), DeliveryKinds::name(delivery)}});
}

QJsonObject VideoControlLibrary::withPageView(QWidget* widget, const std::function<QJsonObject(PageView&)>& operation)
{
    if (!PlayerVideo::of(widget))
        return notInitialised();
    PageView* view = PageView::of(widget);
    if (!view || !m_players.player(widget).pageRendered)
        return failure(VcResult::NotPageRendered, QStringLiteral("the player is rendered natively"));
    return operation(*view);
}

QJsonObject VideoControlLibrary::setPageSize(QWidget* widget, const QJsonDocument& args)
{
    return withPageView(widget, [&args](PageView& view) { return view.setSize(args.object()); });
}

QJsonObject VideoControlLibrary::pageInput(QWidget* widget, const QJsonDocument& args)
{
    return withPageView(widget, [&args](PageView& view) { return view.input(args.object()); });
}

QJsonObject VideoControlLibrary::withDeliveries(
    QWidget* widget, const QJsonDocument& args,
    const std::function<QJsonObject(PlayerDeliveries&, int, const QJsonObject&)>& operation)
{
    return withSubWindow(widget, args, [this, widget, &operation](PlayerVideo& video, int index, const QJsonObject& request) {
        if (!m_players.player(widget).pageRendered)
            return failure(VcResult::NotPageRendered, QStringLiteral("the player is rendered natively"));
        PlayerDeliveries* deliveries = PlayerDeliveries::of(&video, widget, true);
        QJsonObject result = operation(*deliveries, index, request);
        if (!result.contains(QStringLiteral("wndIndex")))
            result.insert(QStringLiteral("wndIndex"), index);
        return result;
    });
}

QJsonObject VideoControlLibrary::setDelivery(QWidget* widget, const QJsonDocument& args)
{
    const QJsonObject a = args.object();
    DeliveryKind delivery = DeliveryKind::WebRtc;
    if (!DeliveryKinds::parse(a.value(QStringLiteral("delivery")), &delivery))
        return failure(VcResult::BadArgument, QStringLiteral("\"delivery\" is \"webrtc\" or \"mse\""));
    PageCodecs codecs;
    QString why;
    if (!PageCodecs::parse(a.value(QStringLiteral("codecs")), &codecs, &why))
        return failure(VcResult::BadArgument, why);
    const bool bCodecs = a.contains(QStringLiteral("codecs"));
    // Without "wndIndex" every sub-window that shows pictures is delivered again.
    const bool bAll = !a.contains(QStringLiteral("wndIndex"));
    QJsonObject result = withDeliveries(widget, args, [&](PlayerDeliveries& deliveries, int index, const QJsonObject&) {
        m_players.setDelivery(widget, delivery, bCodecs ? &codecs : nullptr);
        return deliveries.redeliver(bAll ? -1 : index);
    });
    if (bAll)
        result.remove(QStringLiteral("wndIndex"));
    if (result.value(QStringLiteral("errorCode")).toInt() == VcResult::Ok || result.contains(QStringLiteral("sessions")))
        result.insert(QStringLiteral("delivery"), DeliveryKinds::name(delivery));
    return result;
}

QJsonObject VideoControlLibrary::deliverySignal(QWidget* widget, const QJsonDocument& args)
{
    return withDeliveries(widget, args, [](PlayerDeliveries& deliveries, int index, const QJsonObject& request) {
        return deliveries.signal(index, request);
    });
}

QJsonObject VideoControlLibrary::deliveryReport(QWidget* widget, const QJsonDocument& args)
{
    return withDeliveries(widget, args, [](PlayerDeliveries& deliveries, int index, const QJsonObject& request) {
        return deliveries.report(index, request);
    });
}

QJsonObject VideoControlLibrary::mediaAttach(QWidget*, const QJsonDocument& args)
{
    // The token binds the socket only to a delivery of that page's player.
    const QJsonObject request = args.object();
    QWidget* player = m_players.playerOfPage(request.value(QStringLiteral("uuid")).toString());
    PlayerDeliveries* deliveries = player ? PlayerDeliveries::of(PlayerVideo::of(player)) : nullptr;
    const QByteArray token = request.value(QStringLiteral("token")).toString().toLatin1();
    if (!deliveries || !deliveries->hasToken(token))
        return failure(VcResult::UnknownDelivery, QStringLiteral("the page has no delivery with that token"));
    return deliveries->attach(token);
}

QJsonObject VideoControlLibrary::mediaDetach(QWidget*, const QJsonDocument& args)
{
    const QByteArray token = args.object().value(QStringLiteral("token")).toString().toLatin1();
    for (QWidget* player : m_players.widgets())
        if (PlayerDeliveries* deliveries = PlayerDeliveries::of(PlayerVideo::of(player)); deliveries && deliveries->hasToken(token))
            return deliveries->detach(token);
    return failure(VcResult::UnknownDelivery, QStringLiteral("no delivery has that token"));
}

bool VideoControlLibrary::subWindow(QWidget* widget, const QJsonValue& wndIndex, int* index, QJsonObject* error)
{
    const PlayerRegistry::Player player = m_players.player(widget);
    if (wndIndex.isUndefined() || wndIndex.isNull()) {
        *index = player.selected;
        return true;
    }
    if (!wholeNumber(wndIndex, 0, player.count - 1, index)) {
        *error = failure(VcResult::WindowOutOfRange,
                         QStringLiteral("\"wndIndex\" must be a sub-window of the layout, 0 to %1").arg(player.count - 1));
        return false;
    }
    return true;
}

QJsonObject VideoControlLibrary::withSubWindow(
    QWidget* widget, const QJsonDocument& args,
    const std::function<QJsonObject(PlayerVideo&, int, const QJsonObject&)>& operation)
{
    PlayerVideo* video = PlayerVideo::of(widget);
    if (!video)
        return notInitialised();
    int index = 0;
    QJsonObject error;
    const QJsonObject request = args.object();
    if (!subWindow(widget, request.value(QStringLiteral("wndIndex")), &index, &error))
        return error;
    return operation(*video, index, request);
}

QJsonObject VideoControlLibrary::withStream(QWidget* widget, const QJsonDocument& args,
                                            const std::function<QJsonObject(StreamPlayer&, int, const QJsonObject&)>& operation)
{
    return withSubWindow(widget, args, [&operation](PlayerVideo& video, int index, const QJsonObject& request) {
        StreamPlayer* stream = video.stream(index);
        if (!stream)
            return failure(VcResult::NoStream, QStringLiteral("sub-window %1 plays nothing").arg(index));
        QJsonObject result = operation(*stream, index, request);
        result.insert(QStringLiteral("wndIndex"), index);
        return result;
    });
}

QJsonObject VideoControlLibrary::play(QWidget* widget, const QJsonDocument& args)
{
    return withSubWindow(widget, args, [](PlayerVideo& video, int index, const QJsonObject& request) {
        StreamSettings settings;
        QString message;
        const VcResult::Code code = StreamSettings::parse(request, &settings, &message);
        if (code != VcResult::Ok)
            return failure(code, message);
        video.play(index, settings);
        return ok({{QStringLiteral("wndIndex"), index}, {QStringLiteral("url"), settings.displayUrl()}});
    });
}

QJsonObject VideoControlLibrary::stop(QWidget* widget, const QJsonDocument& args)
{
    return withSubWindow(widget, args, [](PlayerVideo& video, int index, const QJsonObject&) {
        video.stop(index);
        return ok({{QStringLiteral("wndIndex"), index}});
    });
}

QJsonObject VideoControlLibrary::stopRealPlayAll(QWidget* widget, const QJsonDocument&)
{
    if (PlayerVideo* video = PlayerVideo::of(widget))
        video->stopAll();
    return ok();
}

QJsonObject VideoControlLibrary::pause(QWidget* widget, const QJsonDocument& args)
{
    return withStream(widget, args, [](StreamPlayer& s, int, const QJsonObject&) { return s.pause(); });
}

QJsonObject VideoControlLibrary::resume(QWidget* widget, const QJsonDocument& args)
{
    return withStream(widget, args, [](StreamPlayer& s, int, const QJsonObject&) { return s.resume(); });
}

QJsonObject VideoControlLibrary::slow(QWidget* widget, const QJsonDocument& args)
{
    return withStream(widget, args, [](StreamPlayer& s, int, const QJsonObject&) { return s.rateStep(-1); });
}

QJsonObject VideoControlLibrary::fast(QWidget* widget, const QJsonDocument& args)
{
    return withStream(widget, args, [](StreamPlayer& s, int, const QJsonObject&) { return s.rateStep(1); });
}

QJsonObject VideoControlLibrary::frameForward(QWidget* widget, const QJsonDocument& args)
{
    return withStream(widget, args, [](StreamPlayer& s, int, const QJsonObject&) { return s.step(); });
}

QJsonObject VideoControlLibrary::reversePlay(QWidget* widget, const QJsonDocument& args)
{
    return withStream(widget, args, [](StreamPlayer& s, int, const QJsonObject& request) {
        const QJsonValue rate = request.value(QStringLiteral("rate"));
        if (!rate.isUndefined() && !(rate.isDouble() && rate.toDouble() > 0))
            return failure(VcResult::BadArgument, QStringLiteral("\"rate\" must be a positive number"));
        return s.setRate(-(rate.isDouble() ? rate.toDouble() : 1.0));
    });
}

QJsonObject VideoControlLibrary::seek(QWidget* widget, const QJsonDocument& args)
{
    return withStream(widget, args, [](StreamPlayer& s, int, const QJsonObject& request) {
        const QJsonValue position = request.value(QStringLiteral("position"));
        if (!position.isDouble() || position.toDouble() < 0)
            return failure(VcResult::BadArgument, QStringLiteral("\"position\" must be a number of seconds, 0 or more"));
        return s.seek(position.toDouble());
    });
}

QJsonObject VideoControlLibrary::queryPlayStatus(QWidget* widget, const QJsonDocument& args)
{
    return withSubWindow(widget, args, [](PlayerVideo& video, int index, const QJsonObject&) {
        StreamPlayer* stream = video.stream(index);
        if (!stream)
            return failure(VcResult::NoStream, QStringLiteral("sub-window %1 plays nothing").arg(index));
        QJsonObject info = stream->info();
        // The fisheye correction as set, and what the filter does with the pictures now.
        QJsonObject fish = video.fisheye(index)->state();
        const FisheyeFilter::Status status = stream->fisheyeStatus();
        fish.insert(QStringLiteral("applied"), status.correcting);
        fish.insert(QStringLiteral("renderer"), !status.correcting ? QStringLiteral("none")
                                                 : status.gpu      ? QStringLiteral("gpu")
                                                                   : QStringLiteral("cpu"));
        if (status.correcting) {
            fish.insert(QStringLiteral("width"), status.output.width());
            fish.insert(QStringLiteral("height"), status.output.height());
        }
        if (status.negotiated && !status.formatSupported)
            fish.insert(QStringLiteral("unsupportedFormat"), status.format);
        info.insert(QStringLiteral("fisheye"), fish);
        info.insert(QStringLiteral("wndIndex"), index);
        return ok(info);
    });
}

QJsonObject VideoControlLibrary::getPictureSize(QWidget* widget, const QJsonDocument& args)
{
    return withStream(widget, args, [](StreamPlayer& s, int, const QJsonObject&) { return s.pictureSize(); });
}

QJsonObject VideoControlLibrary::getOSDTime(QWidget* widget, const QJsonDocument& args)
{
    return withStream(widget, args, [](StreamPlayer& s, int, const QJsonObject&) { return s.osdTime(); });
}

QString VideoControlLibrary::configuredFolder(const char* configKey) const
{
    return m_localConfig.config().value(QLatin1String(configKey)).toString();
}

QJsonObject VideoControlLibrary::snapshot(QWidget* widget, const QJsonDocument& args)
{
    return withStream(widget, args, [this](StreamPlayer& s, int wndIndex, const QJsonObject& request) {
        const QString format = request.value(QStringLiteral("format")).toString(QStringLiteral("jpeg")).toLower();
        static const QHash<QString, QByteArray> kFormats{
            {QStringLiteral("jpeg"), "jpeg"}, {QStringLiteral("jpg"), "jpeg"}, {QStringLiteral("png"), "png"},
            {QStringLiteral("bmp"), "bmp"}};
        if (!kFormats.contains(format) || (request.contains(QStringLiteral("format")) && !request.value("format").isString()))
            return failure(VcResult::BadArgument, QStringLiteral("\"format\" must be \"jpeg\", \"png\" or \"bmp\""));
        const QByteArray kind = kFormats.value(format);
        OutputFile file;
        QJsonObject error;
        const QString suffix = QLatin1Char('.') + QString::fromLatin1(kind == "jpeg" ? "jpg" : kind);
        if (!file.open(request, configuredFolder("capturePath"), OutputFile::stem(QDateTime::currentDateTime(), wndIndex), suffix,
                       &error))
            return error;
        const QJsonObject result = s.snapshot(file.path(), kind);
        if (!VcResult::succeeded(result))
            file.discard();
        return result;
    });
}

QJsonObject VideoControlLibrary::startSave(QWidget* widget, const QJsonDocument& args)
{
    return withStream(widget, args, [this](StreamPlayer& s, int wndIndex, const QJsonObject& request) {
        const QJsonValue format = request.value(QStringLiteral("format"));
        const QString container = format.isUndefined() ? QStringLiteral("mp4") : format.toString();
        if (container != QLatin1String("mp4") && container != QLatin1String("mkv"))
            return failure(VcResult::BadArgument, QStringLiteral("\"format\" must be \"mp4\" or \"mkv\""));
        if (s.isRecording())
            return failure(VcResult::WrongState, QStringLiteral("the sub-window is recording already"));
        OutputFile file;
        QJsonObject error;
        if (!file.open(request, configuredFolder("recordPath"), OutputFile::stem(QDateTime::currentDateTime(), wndIndex),
                       QLatin1Char('.') + container, &error))
            return error;
        const QJsonObject result = s.startRecording(file.path(), container);
        if (!VcResult::succeeded(result))
            file.discard();
        return result;
    });
}

QJsonObject VideoControlLibrary::stopSave(QWidget* widget, const QJsonDocument& args)
{
    return withStream(widget, args, [](StreamPlayer& s, int, const QJsonObject&) { return s.stopRecording(); });
}

QJsonObject VideoControlLibrary::openSound(QWidget* widget, const QJsonDocument& args)
{
    return withStream(widget, args, [this](StreamPlayer& s, int, const QJsonObject&) {
        const QJsonObject result = s.openSound();
        if (VcResult::succeeded(result)) {
            // One sub-window is heard at a time.
            if (m_pAudible && m_pAudible != &s)
                m_pAudible->closeSound();
            m_pAudible = &s;
        }
        return result;
    });
}

QJsonObject VideoControlLibrary::closeSound(QWidget*, const QJsonDocument&)
{
    if (m_pAudible)
        m_pAudible->closeSound();
    m_pAudible = nullptr;
    return ok();
}

QJsonObject VideoControlLibrary::setVolume(QWidget* widget, const QJsonDocument& args)
{
    return withStream(widget, args, [](StreamPlayer& s, int, const QJsonObject& request) {
        int volume = 0;
        if (!wholeNumber(request.value(QStringLiteral("volume")), 0, 100, &volume))
            return failure(VcResult::BadArgument, QStringLiteral("\"volume\" must be a whole number, 0 to 100"));
        return s.setVolume(volume);
    });
}

QJsonObject VideoControlLibrary::setReconnectInfo(QWidget* widget, const QJsonDocument& args)
{
    PlayerVideo* video = PlayerVideo::of(widget);
    if (!video)
        return notInitialised();
    ReconnectPolicy policy = video->reconnectPolicy();
    QString message;
    const VcResult::Code code = ReconnectPolicy::parse(args.object(), &policy, &message);
    if (code != VcResult::Ok)
        return failure(code, message);
    video->setReconnectPolicy(policy);
    return ok({{QStringLiteral("enable"), policy.enabled},
               {QStringLiteral("intervalMs"), policy.intervalMs},
               {QStringLiteral("maxAttempts"), policy.maxAttempts}});
}

QJsonObject VideoControlLibrary::enableZoom(QWidget* widget, const QJsonDocument& args)
{
    return withStream(widget, args, [widget](StreamPlayer& s, int, const QJsonObject& request) {
        const QJsonValue rect = request.value(QStringLiteral("rect"));
        if (!rect.isUndefined()) {
            // A region the page chooses itself, normalised to the picture.
            const QJsonObject r = rect.toObject();
            const QStringList keys{QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("width"), QStringLiteral("height")};
            for (const QString& key : keys)
                if (!r.value(key).isDouble())
                    return failure(VcResult::BadArgument,
                                   QStringLiteral("\"rect\" needs the numbers \"x\", \"y\", \"width\" and \"height\" (0…1)"));
            const QJsonObject result = s.setZoom(QRectF(r.value(keys[0]).toDouble(), r.value(keys[1]).toDouble(),
                                                        r.value(keys[2]).toDouble(), r.value(keys[3]).toDouble()));
            if (!VcResult::succeeded(result))
                return result;
        }
        s.setZoomMode(true);
        PageView::changed(widget);
        return ok({{QStringLiteral("zoom"), s.info().value(QStringLiteral("zoom"))}});
    });
}

QJsonObject VideoControlLibrary::disableZoom(QWidget* widget, const QJsonDocument&)
{
    PlayerVideo* video = PlayerVideo::of(widget);
    if (!video)
        return notInitialised();
    for (StreamPlayer* stream : video->streams()) {
        stream->setZoomMode(false);
        stream->setZoom(QRectF(0, 0, 1, 1));
    }
    PageView::changed(widget);
    return ok();
}

QJsonObject VideoControlLibrary::setWndRatioMode(QWidget* widget, const QJsonDocument& args)
{
    PlayerVideo* video = PlayerVideo::of(widget);
    if (!video)
        return notInitialised();
    const QJsonValue mode = args.object().value(QStringLiteral("mode"));
    bool bKeep = true;
    if (mode == QJsonValue(QStringLiteral("keep")) || mode == QJsonValue(0))
        bKeep = true;
    else if (mode == QJsonValue(QStringLiteral("fill")) || mode == QJsonValue(1))
        bKeep = false;
    else
        return failure(VcResult::BadArgument, QStringLiteral("\"mode\" must be \"keep\" (0) or \"fill\" (1)"));
    video->setKeepAspect(bKeep);
    return ok({{QStringLiteral("mode"), bKeep ? QStringLiteral("keep") : QStringLiteral("fill")}});
}

QJsonObject VideoControlLibrary::getEngineSupport(QWidget*, const QJsonDocument&)
{
    if (!GstRuntime::ensure())
        return failure(VcResult::MissingElement, QStringLiteral("GStreamer cannot start"));
    return ok({{QStringLiteral("decoders"), GstRuntime::decoders()},
               {QStringLiteral("videoSink"), GstRuntime::sinkName(GstRuntime::sinkKind())},
               {QStringLiteral("audioOutput"), GstRuntime::hasAudioOutput()}});
}

QJsonObject VideoControlLibrary::getLocalConfig(QWidget*, const QJsonDocument&)
{
    return ok({{QStringLiteral("localConfig"), m_localConfig.config()}});
}

QJsonObject VideoControlLibrary::setLocalConfig(QWidget*, const QJsonDocument& args)
{
    QString error;
    if (!m_localConfig.update(args.object().value("localConfig").toObject(), &error))
        return failure(VcResult::FileError, QStringLiteral("local configuration not saved: ") + error);
    return ok({{QStringLiteral("localConfig"), m_localConfig.config()}});
}

QJsonObject VideoControlLibrary::startAudioRecord(QWidget*, const QJsonDocument& args)
{
    const QJsonObject request = args.object();
    OutputFile file;
    const QJsonObject result
        = m_audio.startRecord(request, [this, &request, &file](const QString& suffix, QString* path, QJsonObject* error) {
              if (!file.open(request, configuredFolder("audioRecordPath"), OutputFile::stem(QDateTime::currentDateTime()),
                             suffix, error))
                  return false;
              *path = file.path();
              return true;
          });
    if (!VcResult::succeeded(result))
        file.discard();
    return result;
}
