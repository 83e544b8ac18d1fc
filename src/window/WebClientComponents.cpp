#include "WebClientComponents.h"

#include "Envelope.h"
#include "MainWindow.h"
#include "PlayerEventHandlers.h"
#include "VideoCommand.h"
#include "VideoReply.h"
#include "video_control.h"

#include <QJsonDocument>

#include <cmath>

using NEVER_USE_ME::MainWindow;

WebClientComponents::WebClientComponents(QWidget* parent, const QString& strUUID)
    : QObject(nullptr)
    , m_pVideoWidget(new MainWindow(parent))
{
    MainWindow* player = m_pVideoWidget;
    player->setWindowFlags(Qt::FramelessWindowHint); // stays a child widget of the window
    player->setAttribute(Qt::WA_QuitOnClose, false);
    player->setAttribute(Qt::WA_DeleteOnClose, false);
    player->setAttribute(Qt::WA_NoSystemBackground, true);
    player->setAttribute(Qt::WA_OpaquePaintEvent, true);
    player->setAutoFillBackground(false);

    VideoReply::release(VC_Initialize(player));
    PlayerEventHandlers::install();
    const QJsonDocument layout = QJsonDocument::fromJson("[[{}]]");
    VideoReply::release(VC_SetLayout(player, &layout));

    connect(player, &MainWindow::sigWindowSelected, this, &WebClientComponents::sigWindowSelected);
    connect(player, &MainWindow::sigQuitedFullScreen, this, &WebClientComponents::sigQuitedFullScreen);
    connect(player, &MainWindow::sigDrawEnd, this, &WebClientComponents::sigDrawEnd);
    connect(player, &MainWindow::sigNetStreamEvent, this, &WebClientComponents::sigNetStreamEvent);
    connect(player, &MainWindow::sigVoiceInfo, this, &WebClientComponents::sigVoiceInfo);
    connect(player, &MainWindow::sigAudioInfoEvent, this, &WebClientComponents::sigAudioInfoEvent);
    connect(player, &MainWindow::sigFisheyePTZEvent, this, &WebClientComponents::sigFisheyePTZEvent);
    connect(player, &MainWindow::sigMouseEvent, this, &WebClientComponents::sigMouseEvent);
    connect(player, &MainWindow::sigFullScreenChange, this, &WebClientComponents::sigFullScreenChange);
    connect(player, &MainWindow::sigUploadAlarmInfo, this, &WebClientComponents::sigUploadAlarmInfo);
    connect(player, &MainWindow::sigPageEvent, this, &WebClientComponents::sigPageEvent);

    player->setObjectName(strUUID);
}

WebClientComponents::~WebClientComponents()
{
    // A player still in full screen is no child of its (destroyed) window and
    // would stay on the screen: it goes with its host.
    if (m_pVideoWidget && !m_pVideoWidget->parentWidget())
        delete m_pVideoWidget;
}

MainWindow* WebClientComponents::videoWidget() const
{
    return m_pVideoWidget;
}

void WebClientComponents::setVideoGeometry(int x, int y, int nWidth, int nHeight)
{
    if (m_pVideoWidget && !m_pVideoWidget->isFullScreen())
        m_pVideoWidget->setGeometry(x, y, nWidth, nHeight);
}

QRect WebClientComponents::videoGeometry() const
{
    return m_pVideoWidget ? m_pVideoWidget->geometry() : QRect();
}

bool WebClientComponents::isFullScreen() const
{
    return m_pVideoWidget && m_pVideoWidget->isFullScreen();
}

QString WebClientComponents::fullScreen(const QJsonObject& request)
{
    if (m_pVideoWidget) {
        const bool bFull = Envelope::readBool(request, QStringLiteral("full"), true, true);
        if (!bFull || m_pVideoWidget->isFullScreen()) {
            m_pVideoWidget->setFullScreenState(false, MainWindow::Foreground::Restore);
        } else {
            m_pVideoWidget->setFullScreenState(true, MainWindow::Foreground::Restore);
            m_pVideoWidget->setFullScreenKind(MainWindow::ByCommand);
        }
    }
    return Envelope::indented(VideoReply::base(request));
}

QString WebClientComponents::setFullScreenCapability(const QJsonObject& request)
{
    const QJsonValue mode = request.value(QStringLiteral("mode"));
    if (m_pVideoWidget && mode.isDouble()) {
        const double dMode = mode.toDouble();
        m_pVideoWidget->setDblClickFullScreen(dMode != 0 && dMode == std::floor(dMode));
    }
    return Envelope::indented(VideoReply::base(request));
}

void WebClientComponents::stopRealPlayAll()
{
    if (!m_pVideoWidget)
        return;
    m_pVideoWidget->setFullScreenState(false);
    VideoReply::release(VC_StopRealPlayAll(m_pVideoWidget));
}

void WebClientComponents::destroyedWnd()
{
    if (m_pVideoWidget)
        VideoReply::release(VC_DestroyedWnd(m_pVideoWidget));
}

void WebClientComponents::selectPlayWindow(const QJsonObject& request)
{
    if (!m_pVideoWidget)
        return;
    const QJsonDocument args(request);
    VideoReply::release(VC_SelectPlayWindow(m_pVideoWidget, &args));
}

QString WebClientComponents::videoCommand(const VideoCommand& command, const QJsonObject& request)
{
    using Special = VideoCommand::Special;
    QJsonObject args = request;
    switch (command.special) {
    case Special::SetPlayBackType: {
        int nGroup = 0;
        if (m_pVideoWidget && Envelope::wholeNumber(request.value(QStringLiteral("type")), &nGroup))
            m_pVideoWidget->setPlayGroup(nGroup);
        else if (m_pVideoWidget)
            m_pVideoWidget->setPlayGroup(0);
        return Envelope::indented(VideoReply::base(request));
    }
    case Special::SetFullScreenCapability:
        return setFullScreenCapability(request);
    case Special::FullScreen:
        return fullScreen(request);
    case Special::StopAll:
        // A foreground window remembered by the full-screen command gets the foreground back.
        if (m_pVideoWidget)
            m_pVideoWidget->setFullScreenState(false, MainWindow::Foreground::Restore);
        break;
    case Special::StartPlay:
        args.insert(QStringLiteral("playGroup"), m_pVideoWidget ? m_pVideoWidget->playGroup() : -1);
        break;
    default:
        break;
    }
    if (!m_pVideoWidget && command.call.takesWidget())
        return QString();
    const QJsonDocument argDoc(args);
    return VideoReply::build(request, command.call.invoke(m_pVideoWidget, &argDoc));
}

bool WebClientComponents::setPageRender(const QJsonObject& choices)
{
    if (!m_pVideoWidget)
        return false;
    m_pVideoWidget->setPageRendered(true);
    QJsonObject page = choices;
    page.insert(QStringLiteral("render"), QStringLiteral("page"));
    const QJsonDocument args(page);
    QJsonDocument* result = VC_SetPageRender(m_pVideoWidget, &args);
    const int nCode = result ? result->object().value(QStringLiteral("errorCode")).toInt() : 0;
    VideoReply::release(result);
    return nCode == 0;
}
