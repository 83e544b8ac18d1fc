#include "MainWindow.h"

#include "Envelope.h"
#include "LogCategories.h"
#include "video_control.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QKeyEvent>

namespace NEVER_USE_ME {

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent)
{
}

void MainWindow::setFullScreenState(bool bOn, Foreground foreground)
{
    if (isFullScreen() == bOn)
        return;
    if (bOn)
        enterFullScreen(foreground);
    else
        leaveFullScreen();
}

void MainWindow::enterFullScreen(Foreground foreground)
{
    m_pSavedParent = parentWidget();
    m_rcSaved = geometry();
    setParent(QApplication::desktop()); // a top-level window from here on

    NativeWindowSystem* desktop = NativeWindowSystem::instance();
    quint32 nForegroundThread = 0;
    if (foreground == Foreground::Restore) {
        m_hPrevForeground = desktop->foregroundWindow();
        // Our window may only take the focus from the foreground window while
        // its thread's input is attached to ours.
        nForegroundThread = desktop->windowThreadId(m_hPrevForeground);
        desktop->attachThreadInput(nForegroundThread, desktop->currentThreadId(), true);
    }
    setFocus(Qt::OtherFocusReason);
    showFullScreen();
    if (foreground == Foreground::Restore)
        desktop->attachThreadInput(nForegroundThread, desktop->currentThreadId(), false);
}

void MainWindow::leaveFullScreen()
{
    if (m_hPrevForeground) {
        qCDebug(lcWindow) << "enter exit fullscreen";
        NativeWindowSystem* desktop = NativeWindowSystem::instance();
        const quint32 nThread = desktop->windowThreadId(desktop->foregroundWindow());
        desktop->attachThreadInput(nThread, desktop->currentThreadId(), true);
        desktop->setForegroundWindow(m_hPrevForeground);
        desktop->attachThreadInput(nThread, desktop->currentThreadId(), false);
        m_hPrevForeground = 0;
    }
    showNormal();
    setParent(m_pSavedParent);
    if (m_pSavedParent)
        show();
    else
        hide(); // its plugin window is gone: nowhere to go back to
    m_pSavedParent = nullptr;
    setGeometry(m_rcSaved);

    emit sigFullScreenChange(Envelope::indented(QJsonObject{
        {QStringLiteral("cmd"), QStringLiteral("window.onFullScreenChange")},
        {QStringLiteral("errorCode"), 0},
        {QStringLiteral("errorModule"), QString()},
        {QStringLiteral("uuid"), objectName()},
        {QStringLiteral("full"), false},
    }));
    emit sigQuitedFullScreen();
}

void MainWindow::showAllSubWindows()
{
    const int nCount = VC_WindowCount(this);
    for (int i = 0; i < nCount; ++i)
        VC_ShowWindow(this, i);
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    // Every key stops here; only Escape in full screen does something.
    event->accept();
    if (event->key() == Qt::Key_Escape && isFullScreen()) {
        showAllSubWindows();
        leaveFullScreen();
    }
}

void MainWindow::onFullScreenToggle(int nWndIndex)
{
    if (m_bPageRendered)
        return;
    if (!m_bDblClickFullScreen) {
        setFullScreenState(false);
        return;
    }
    if (!VC_IsWindowPlaying(this, nWndIndex))
        return;
    if (!isFullScreen()) {
        setFullScreenState(true);
        const int nCount = VC_WindowCount(this);
        for (int i = 0; i < nCount; ++i)
            if (i != nWndIndex)
                VC_HideWindow(this, i);
        m_nFullScreenKind = ByToggleEvent;
        return;
    }
    if (m_nFullScreenKind == ByToggleEvent) {
        showAllSubWindows();
        leaveFullScreen();
    } else if (m_nFullScreenKind == ByCommand) {
        // Full screen stays; the toggle switches between the whole layout and
        // the one sub-window.
        const int nCount = VC_WindowCount(this);
        for (int i = 0; i < nCount; ++i) {
            if (i == nWndIndex || VC_IsWindowHidden(this, i))
                VC_ShowWindow(this, i);
            else
                VC_HideWindow(this, i);
        }
    }
}

} // namespace NEVER_USE_ME
