// Finding the browser window, embedding in it or following it, stacking
// order, settling after a move, the taskbar over a full-screen browser and
// adopting a new parent window; driven by window commands and by controlled
// ticks of the registry's timers.

#include "MainWindow.h"
#include "SimulatedDesktop.h"
#include "VcFake.h"
#include "WebClientComponents.h"
#include "WindowBench.h"
#include "WindowControl.h"
#include "WindowControlManager.h"

#include <QEvent>
#include <QJsonDocument>
#include <QTest>

#include <memory>

namespace {

const QString kUuid = QStringLiteral("{0c3a5d7e-1111-4b2c-8d9e-0a1b2c3d4e01}");
const QString kUuidB = QStringLiteral("{0c3a5d7e-1111-4b2c-8d9e-0a1b2c3d4e02}");
const QString kChromeClass = QStringLiteral("Chrome_WidgetWin_1");

QJsonObject createArgs(const QString& className = QString(), int left = 10, int top = 20, int width = 400,
                       int height = 300)
{
    QJsonObject args{{"rect", QJsonObject{{"left", left}, {"top", top}, {"width", width}, {"height", height}}}};
    if (!className.isNull())
        args.insert("className", className);
    return args;
}

// Counts the re-layouts of a window: each shows as a resize.
class ResizeCounter : public QObject
{
public:
    explicit ResizeCounter(QWidget* w) { w->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize)
            ++count;
        return false;
    }
};

} // namespace

class TestBrowserTracking : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<WindowBench> bench;
    SimulatedDesktop& desktop() { return bench->desktop(); }
    WindowControl* create(const QString& uuid, const QJsonObject& args)
    {
        const QJsonObject reply = bench->command("createWnd", uuid, args);
        if (reply.value("errorCode").toInt() != 0)
            return nullptr;
        return bench->window(uuid);
    }

private slots:
    void init() { bench = std::make_unique<WindowBench>(); }
    void cleanup() { bench.reset(); }

    void findsTheBrowserWindow_data();
    void findsTheBrowserWindow();
    void chromePageOrigin_data();
    void chromePageOrigin();
    void noRedirectionBitmapFollowsEvery15ms();
    void settlesAfterDragExactlyOnce_data();
    void settlesAfterDragExactlyOnce();
    void settleUsesTheRenderWindow();
    void zOrderOfAWindowThatFollows_data();
    void zOrderOfAWindowThatFollows();
    void zOrderPassVisitsWindowsInUuidOrder();
    void showWndTakesTheBrowserOutOfTheTopmostBand();
    void taskbarOverFullScreenBrowser_data();
    void taskbarOverFullScreenBrowser();
    void taskbarWithoutRenderWindow_data();
    void taskbarWithoutRenderWindow();
    void destroyingTheWindowShowsTheTaskbar();
    void updateParentWndAdoptsTheForeground();
    void survivesTheDestructionOfItsBrowser();
    void hiddenWindowsAreLeftAloneByTheTimers();
};

void TestBrowserTracking::findsTheBrowserWindow_data()
{
    // Two candidate windows, created in this order (so the second is higher
    // in z-order), each a title and a class.
    QTest::addColumn<QString>("lowerTitle");
    QTest::addColumn<QString>("lowerClass");
    QTest::addColumn<QString>("upperTitle");
    QTest::addColumn<QString>("upperClass");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("expected"); // "lower", "upper" or "none"

    const QString page = "Camera - " + kUuid + " - Browser";
    QTest::newRow("higher in z-order wins") << page << kChromeClass << page << kChromeClass << "Chrome" << "upper";
    QTest::newRow("higher wins, empty class") << page << "A" << page << "B" << "" << "upper";
    QTest::newRow("Chrome accepts any class") << "other" << kChromeClass << page << "MozillaWindowClass" << "Chrome"
                                              << "upper";
    QTest::newRow("class must match exactly") << page << "MozillaWindowClass" << page << kChromeClass
                                              << "MozillaWindowClass" << "lower";
    QTest::newRow("class case differs") << page << "mozillawindowclass" << "other" << "X" << "MozillaWindowClass"
                                        << "none";
    QTest::newRow("only the title counts") << "other" << kChromeClass << kUuid.toUpper() << kChromeClass << "Chrome"
                                           << "none";
    QTest::newRow("uuid anywhere in the title") << "other" << "A" << "x" + kUuid << "A" << "" << "upper";
}

void TestBrowserTracking::findsTheBrowserWindow()
{
    QFETCH(QString, lowerTitle);
    QFETCH(QString, lowerClass);
    QFETCH(QString, upperTitle);
    QFETCH(QString, upperClass);
    QFETCH(QString, className);
    QFETCH(QString, expected);

    const NativeHandle hLower = bench->addBrowser(lowerTitle, lowerClass);
    const NativeHandle hUpper = bench->addBrowser(upperTitle, upperClass);
    const QJsonObject reply = bench->command("createWnd", kUuid, createArgs(className));
    const NativeHandle hExpected = expected == "lower" ? hLower : expected == "upper" ? hUpper : 0;
    QCOMPARE(reply.value("errorCode").toInt(), hExpected ? 0 : int(WindowControl::InitNoBrowser));
    WindowControl* w = bench->window(kUuid);
    QCOMPARE(w->parentWnd(), hExpected);
    QCOMPARE(desktop().parent(w->nativeHandle()), hExpected);
    QCOMPARE(w->isVisible(), hExpected != 0);
}

void TestBrowserTracking::chromePageOrigin_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<bool>("noRedirection");
    QTest::addColumn<QRect>("screenRect");
    QTest::addColumn<bool>("clipSiblings");

    // Browser at (100, 50): client area from (108, 81); Chrome's page starts 60 lower.
    QTest::newRow("Chrome, embedded") << "Chrome" << false << QRect(118, 161, 400, 300) << true;
    QTest::newRow("Chrome, following") << "Chrome" << true << QRect(118, 161, 400, 300) << false;
    QTest::newRow("other, embedded") << "" << false << QRect(118, 101, 400, 300) << false;
    QTest::newRow("other, following") << "" << true << QRect(110, 70, 400, 300) << false;
}

void TestBrowserTracking::chromePageOrigin()
{
    QFETCH(QString, className);
    QFETCH(bool, noRedirection);
    QFETCH(QRect, screenRect);
    QFETCH(bool, clipSiblings);

    const NativeHandle hBrowser = bench->addBrowser(kUuid);
    if (noRedirection)
        desktop().setExStyle(hBrowser, NativeWindowSystem::ExStyleNoRedirectionBitmap);
    QVERIFY(create(kUuid, createArgs(className)));
    QCOMPARE(bench->screenRect(kUuid), screenRect);
    const NativeHandle hCompositor = bench->compositorWindowOf(hBrowser);
    QCOMPARE(bool(desktop().style(hCompositor) & NativeWindowSystem::StyleClipSiblings), clipSiblings);
}

void TestBrowserTracking::noRedirectionBitmapFollowsEvery15ms()
{
    const NativeHandle hBrowser = bench->addBrowser(kUuid, "MozillaWindowClass", QRect(100, 50, 1200, 800), false);
    desktop().setExStyle(hBrowser, NativeWindowSystem::ExStyleNoRedirectionBitmap);
    WindowControl* w = create(kUuid, createArgs());
    QVERIFY(w);
    QVERIFY(!w->isEmbed());
    QCOMPARE(desktop().parent(w->nativeHandle()), NativeHandle(0));
    QCOMPARE(bench->screenRect(kUuid), QRect(110, 70, 400, 300));

    // The user drags the browser; the next 15 ms tick brings the window along
    // and keeps it directly above the browser.
    desktop().setRect(hBrowser, QRect(300, 200, 1200, 800));
    WindowBench::followTick();
    QCOMPARE(bench->screenRect(kUuid), QRect(310, 220, 400, 300));
    QCOMPARE(desktop().relative(hBrowser, NativeWindowSystem::Relation::PreviousInZOrder), w->nativeHandle());

    // A tick without movement touches nothing.
    desktop().clearLogs();
    ResizeCounter resizes(w);
    WindowBench::followTick();
    QVERIFY(desktop().positionCalls().isEmpty());
    QCOMPARE(resizes.count, 0);

    // The 15 ms timer leaves embedded windows alone.
    const NativeHandle hOther = bench->addBrowser(kUuidB, "MozillaWindowClass", QRect(0, 0, 800, 600), false);
    WindowControl* embedded = create(kUuidB, createArgs());
    QVERIFY(embedded && embedded->isEmbed());
    desktop().setRect(hOther, QRect(40, 40, 800, 600));
    ResizeCounter embeddedResizes(embedded);
    const QRect before = embedded->geometry();
    WindowBench::followTick();
    QCOMPARE(embedded->geometry(), before);
    QCOMPARE(embeddedResizes.count, 0);
}

void TestBrowserTracking::settlesAfterDragExactlyOnce_data()
{
    // One character per 100 ms tick: 'M' the browser moved before the tick,
    // '.' it did not. The re-layouts expected, one character per tick: 'R'
    // the window was laid out again on that tick.
    QTest::addColumn<QString>("ticks");
    QTest::addColumn<QString>("relayouts");
    QTest::newRow("five quiet ticks are not enough") << "M....." << "......";
    QTest::newRow("sixth quiet tick") << "M......" << "......R";
    QTest::newRow("exactly once") << "M.........." << "......R....";
    QTest::newRow("a move restarts the count") << "M...M......" << "..........R";
    QTest::newRow("a long drag") << "MMMMM......" << "..........R";
    QTest::newRow("two drags") << "M......M......" << "......R......R";
}

void TestBrowserTracking::settlesAfterDragExactlyOnce()
{
    QFETCH(QString, ticks);
    QFETCH(QString, relayouts);
    const NativeHandle hBrowser = bench->addBrowser(kUuid, "MozillaWindowClass", QRect(0, 0, 1200, 800), false);
    WindowControl* w = create(kUuid, createArgs());
    QVERIFY(w && w->isEmbed());
    // The browser has been at (0, 0) all along: the first tick sees no move.
    WindowBench::zOrderTick();

    ResizeCounter resizes(w);
    QString seen;
    int x = 0;
    for (const QChar tick : ticks) {
        if (tick == 'M') {
            x += 25;
            desktop().setRect(hBrowser, QRect(x, x, 1200, 800));
        }
        const int before = resizes.count;
        WindowBench::zOrderTick();
        // A re-layout grows the window by a pixel and shrinks it back.
        QVERIFY(resizes.count == before || resizes.count == before + 2);
        seen += resizes.count == before ? '.' : 'R';
    }
    QCOMPARE(seen, relayouts);
    QCOMPARE(w->geometry(), QRect(10, 20, 400, 300));
}

void TestBrowserTracking::settleUsesTheRenderWindow()
{
    const NativeHandle hBrowser = bench->addBrowser(kUuid);
    WindowControl* w = create(kUuid, createArgs("Chrome"));
    QVERIFY(w);
    QCOMPARE(w->geometry(), QRect(10, 80, 400, 300));
    // Chrome moved its page down by 20 while the browser was dragged.
    desktop().setRect(bench->renderWindowOf(hBrowser), QRect(0, 80, 1184, 681));
    desktop().setRect(hBrowser, QRect(200, 60, 1200, 800));
    for (int i = 0; i < 7; ++i)
        WindowBench::zOrderTick();
    QCOMPARE(w->geometry(), QRect(10, 100, 400, 300));

    // The render window went away: the page starts at the client area.
    desktop().destroyWindow(bench->renderWindowOf(hBrowser));
    desktop().setRect(hBrowser, QRect(220, 60, 1200, 800));
    for (int i = 0; i < 7; ++i)
        WindowBench::zOrderTick();
    QCOMPARE(w->geometry(), QRect(10, 20, 400, 300));
}

void TestBrowserTracking::zOrderOfAWindowThatFollows_data()
{
    QTest::addColumn<QString>("foreground"); // "other", "browser", "plugin", "none"
    QTest::addColumn<bool>("browserFullScreen");
    QTest::addColumn<bool>("directlyAboveBrowser");
    QTest::addColumn<bool>("topmost");
    QTest::addColumn<QString>("foregroundAfter");

    QTest::newRow("behind another application") << "other" << false << true << false << "other";
    QTest::newRow("no foreground window") << "none" << false << true << false << "none";
    QTest::newRow("browser active") << "browser" << false << true << false << "browser";
    QTest::newRow("plugin active") << "plugin" << false << true << false << "plugin";
    QTest::newRow("browser active, full screen") << "browser" << true << false << true << "browser";
    QTest::newRow("other application, full screen") << "other" << true << true << false << "other";
}

void TestBrowserTracking::zOrderOfAWindowThatFollows()
{
    QFETCH(QString, foreground);
    QFETCH(bool, browserFullScreen);
    QFETCH(bool, directlyAboveBrowser);
    QFETCH(bool, topmost);
    QFETCH(QString, foregroundAfter);

    const QRect browserRect = browserFullScreen ? WindowBench::kPrimary : QRect(100, 50, 1200, 800);
    const NativeHandle hBrowser = bench->addBrowser(kUuid, "MozillaWindowClass", browserRect, false);
    desktop().setExStyle(hBrowser, NativeWindowSystem::ExStyleNoRedirectionBitmap);
    WindowControl* w = create(kUuid, createArgs());
    QVERIFY(w && !w->isEmbed());
    QCOMPARE(w->isBrowserFullScreen(), browserFullScreen);
    const NativeHandle hSelf = w->nativeHandle();

    // Another application comes to the front, over browser and plugin.
    const NativeHandle hOther = desktop().createWindow("Editor", "Notepad", QRect(0, 0, 500, 500));
    const QHash<QString, NativeHandle> handles{{"other", hOther}, {"browser", hBrowser}, {"plugin", hSelf},
                                               {"none", 0}};
    if (handles.value(foreground)) {
        desktop().setForegroundWindow(handles.value(foreground));
    } else {
        // Nothing has the foreground: the window that had it is gone.
        const NativeHandle hGone = desktop().createWindow("Gone", "X", QRect());
        desktop().setForegroundWindow(hGone);
        desktop().destroyWindow(hGone);
        QCOMPARE(desktop().foregroundWindow(), NativeHandle(0));
    }
    // Something pushed the plugin window far down.
    desktop().setWindowPos(hSelf, NativeWindowSystem::InsertBottom, 0, 0, 0, 0,
                           NativeWindowSystem::NoMove | NativeWindowSystem::NoSize | NativeWindowSystem::NoActivate);

    WindowBench::zOrderTick();
    const QList<NativeHandle> order = desktop().topLevelWindows();
    QCOMPARE(order.indexOf(hSelf) + 1 == order.indexOf(hBrowser), directlyAboveBrowser);
    QCOMPARE(desktop().isTopmost(hSelf), topmost);
    QCOMPARE(desktop().foregroundWindow(), handles.value(foregroundAfter));
    if (foreground == "other")
        QVERIFY(order.indexOf(hOther) < order.indexOf(hSelf));
}

void TestBrowserTracking::zOrderPassVisitsWindowsInUuidOrder()
{
    // Created "B" first, then "A"; both follow their browsers and sit behind
    // another application, so each pass moves both.
    NativeHandle hSelf[2];
    const QString uuids[2] = {kUuidB, kUuid};
    for (int i = 0; i < 2; ++i) {
        const NativeHandle hBrowser = bench->addBrowser(uuids[i], "MozillaWindowClass", QRect(100, 50, 800, 600), false);
        desktop().setExStyle(hBrowser, NativeWindowSystem::ExStyleNoRedirectionBitmap);
        WindowControl* w = create(uuids[i], createArgs());
        QVERIFY(w);
        hSelf[i] = w->nativeHandle();
        desktop().setWindowPos(hSelf[i], NativeWindowSystem::InsertBottom, 0, 0, 0, 0,
                               NativeWindowSystem::NoMove | NativeWindowSystem::NoSize);
    }
    desktop().setForegroundWindow(desktop().createWindow("Editor", "Notepad", QRect(0, 0, 500, 500)));
    desktop().clearLogs();
    WindowBench::zOrderTick();
    QList<NativeHandle> moved;
    for (const auto& call : desktop().positionCalls())
        if (moved.isEmpty() || moved.last() != call.window)
            moved.append(call.window);
    QCOMPARE(moved, (QList<NativeHandle>{hSelf[1], hSelf[0]})); // kUuid < kUuidB
}

void TestBrowserTracking::showWndTakesTheBrowserOutOfTheTopmostBand()
{
    const NativeHandle hBrowser = bench->addBrowser(kUuid);
    QVERIFY(create(kUuid, createArgs()));
    QCOMPARE(bench->command("hideWnd", kUuid).value("errorCode"), 0);
    desktop().setWindowPos(hBrowser, NativeWindowSystem::InsertTopMost, 0, 0, 0, 0,
                           NativeWindowSystem::NoMove | NativeWindowSystem::NoSize);
    QVERIFY(desktop().isTopmost(hBrowser));
    const NativeHandle hForeground = desktop().foregroundWindow();

    QCOMPARE(bench->command("showWnd", kUuid).value("errorCode"), 0);
    QVERIFY(!desktop().isTopmost(hBrowser));
    QCOMPARE(desktop().foregroundWindow(), hForeground); // not activated
    QVERIFY(desktop().isWindowVisible(bench->window(kUuid)->nativeHandle()));
}

void TestBrowserTracking::taskbarOverFullScreenBrowser_data()
{
    QTest::addColumn<QRect>("browserRect");
    QTest::addColumn<QString>("className");
    QTest::addColumn<bool>("pageAtTop"); // Chrome shows no tabs or toolbar
    QTest::addColumn<bool>("fullScreen");
    QTest::addColumn<bool>("primaryTrayVisible");
    QTest::addColumn<bool>("secondaryTrayVisible");

    const QRect primary = WindowBench::kPrimary;
    const QRect secondary = WindowBench::kSecondary;
    QTest::newRow("Chrome full screen, primary") << primary << "Chrome" << true << true << false << true;
    QTest::newRow("Chrome full screen, secondary") << secondary << "Chrome" << true << true << true << false;
    QTest::newRow("Chrome full width, page at top") << QRect(0, 100, 1920, 500) << "Chrome" << true << true << false
                                                     << true;
    QTest::newRow("Chrome maximised with toolbar") << primary << "Chrome" << false << false << true << true;
    QTest::newRow("Chrome in a window") << QRect(100, 50, 1200, 800) << "Chrome" << true << false << true << true;
    // Without Chrome's render window the page-top test holds only at the monitor's top edge.
    QTest::newRow("other browser full screen") << primary << "" << false << true << true << true;
}

void TestBrowserTracking::taskbarOverFullScreenBrowser()
{
    QFETCH(QRect, browserRect);
    QFETCH(QString, className);
    QFETCH(bool, pageAtTop);
    QFETCH(bool, fullScreen);
    QFETCH(bool, primaryTrayVisible);
    QFETCH(bool, secondaryTrayVisible);

    const NativeHandle hBrowser = className == "Chrome"
        ? bench->addBrowser(kUuid, kChromeClass, browserRect, true)
        : bench->addBrowser(kUuid, "MozillaWindowClass", browserRect, false);
    if (pageAtTop && className == "Chrome") {
        // Full screen Chrome: no frame, the page fills the window.
        desktop().setRect(bench->renderWindowOf(hBrowser), QRect(QPoint(-8, -31), browserRect.size()));
    }
    WindowControl* w = create(kUuid, createArgs(className));
    QVERIFY(w);
    const NativeHandle hTray = desktop().findWindow("Shell_TrayWnd");
    const NativeHandle hStart = desktop().findWindow("Button");
    const NativeHandle hSecondaryTray = desktop().findWindow("Shell_SecondaryTrayWnd");
    QCOMPARE(w->isBrowserFullScreen(), fullScreen);
    QCOMPARE(desktop().isWindowVisible(hTray), primaryTrayVisible);
    QCOMPARE(desktop().isWindowVisible(hStart), primaryTrayVisible);
    QCOMPARE(desktop().isWindowVisible(hSecondaryTray), secondaryTrayVisible);

    // The browser leaves full screen: the next placement shows the taskbars again.
    desktop().setRect(hBrowser, QRect(browserRect.topLeft() + QPoint(100, 100), QSize(800, 600)));
    QCOMPARE(bench->command("setWndGeometry", kUuid, createArgs()).value("errorCode"), 0);
    QVERIFY(!w->isBrowserFullScreen());
    QVERIFY(desktop().isWindowVisible(hTray));
    QVERIFY(desktop().isWindowVisible(hStart));
    QVERIFY(desktop().isWindowVisible(hSecondaryTray));
}

void TestBrowserTracking::taskbarWithoutRenderWindow_data()
{
    QTest::addColumn<QRect>("browserRect");
    QTest::addColumn<bool>("fullScreen");
    // A Chrome-kind browser that draws tabs, toolbar and page in one window
    // (as Chromium does on X11): only covering the whole monitor is full screen.
    QTest::newRow("whole monitor") << WindowBench::kPrimary << true;
    QTest::newRow("maximised above a bottom panel") << QRect(0, 0, 1920, 1040) << false;
    QTest::newRow("full height, not full width") << QRect(0, 0, 1200, 1080) << false;
}

void TestBrowserTracking::taskbarWithoutRenderWindow()
{
    QFETCH(QRect, browserRect);
    QFETCH(bool, fullScreen);
    bench->addBrowser(kUuid, kChromeClass, browserRect, false);
    WindowControl* w = create(kUuid, createArgs("Chrome"));
    QVERIFY(w);
    QCOMPARE(w->isBrowserFullScreen(), fullScreen);
    QCOMPARE(desktop().isWindowVisible(desktop().findWindow("Shell_TrayWnd")), !fullScreen);
}

void TestBrowserTracking::destroyingTheWindowShowsTheTaskbar()
{
    const NativeHandle hBrowser = bench->addBrowser(kUuid, kChromeClass, WindowBench::kPrimary, true);
    desktop().setRect(bench->renderWindowOf(hBrowser), QRect(QPoint(-8, -31), WindowBench::kPrimary.size()));
    QVERIFY(create(kUuid, createArgs("Chrome")));
    const NativeHandle hTray = desktop().findWindow("Shell_TrayWnd");
    QVERIFY(!desktop().isWindowVisible(hTray));
    QCOMPARE(bench->command("destroyWnd", kUuid).value("errorCode"), 0);
    WindowBench::flushDeletions();
    QVERIFY(desktop().isWindowVisible(hTray));
    QVERIFY(desktop().isWindowVisible(desktop().findWindow("Button")));
}

void TestBrowserTracking::updateParentWndAdoptsTheForeground()
{
    const NativeHandle hFirst = bench->addBrowser(kUuid);
    WindowControl* w = create(kUuid, createArgs("Chrome"));
    QVERIFY(w);
    desktop().setForegroundWindow(hFirst);
    QCOMPARE(bench->command("updateParentWnd", kUuid).value("errorCode"), 0);
    QVERIFY(!w->parentChanged());
    QCOMPARE(desktop().parent(w->nativeHandle()), hFirst);

    // The page moved to another browser window (a tab dragged out).
    const NativeHandle hSecond = bench->addBrowser("Other window", kChromeClass, QRect(300, 300, 900, 700), true);
    desktop().setForegroundWindow(hSecond);
    QCOMPARE(bench->command("updateParentWnd", kUuid).value("errorCode"), 0);
    QVERIFY(w->parentChanged());
    QCOMPARE(w->parentWnd(), hSecond);
    QCOMPARE(desktop().parent(w->nativeHandle()), hSecond);
    QVERIFY(desktop().style(bench->compositorWindowOf(hSecond)) & NativeWindowSystem::StyleClipSiblings);
    QVERIFY(w->isVisible());
}

void TestBrowserTracking::survivesTheDestructionOfItsBrowser()
{
    const NativeHandle hBrowser = bench->addBrowser(kUuid);
    WindowControl* w = create(kUuid, createArgs());
    QVERIFY(w);
    const NativeHandle hSelf = w->nativeHandle();
    QCOMPARE(desktop().parent(hSelf), hBrowser);

    desktop().destroyWindow(hBrowser);
    QVERIFY(!desktop().isWindow(hBrowser));
    QVERIFY(desktop().isWindow(hSelf));
    QCOMPARE(desktop().parent(hSelf), NativeHandle(0));
    QVERIFY(!w->isVisible());
    QVERIFY(w->isHiddenByDestroy());

    // Commands and ticks keep working on a window whose browser is gone.
    for (const char* command : {"setWndGeometry", "hideWnd", "setWndZOrder", "cuttingPartWindow"})
        QCOMPARE(bench->command(command, kUuid, createArgs()).value("errorCode"), 0);
    WindowBench::followTick();
    WindowBench::zOrderTick();

    // The page's new browser window comes to the front and the page says so.
    const NativeHandle hNew = bench->addBrowser("New window");
    desktop().setForegroundWindow(hNew);
    QCOMPARE(bench->command("updateParentWnd", kUuid).value("errorCode"), 0);
    QCOMPARE(desktop().parent(hSelf), hNew);
    QVERIFY(w->isVisible());
    QVERIFY(!w->isHiddenByDestroy());
    QVERIFY(desktop().isWindowVisible(hSelf));
}

void TestBrowserTracking::hiddenWindowsAreLeftAloneByTheTimers()
{
    const NativeHandle hBrowser = bench->addBrowser(kUuid, "MozillaWindowClass", QRect(100, 50, 800, 600), false);
    desktop().setExStyle(hBrowser, NativeWindowSystem::ExStyleNoRedirectionBitmap);
    WindowControl* w = create(kUuid, createArgs());
    QVERIFY(w);
    QCOMPARE(bench->command("hideWnd", kUuid).value("errorCode"), 0);
    const QRect before = bench->screenRect(kUuid);
    desktop().setRect(hBrowser, QRect(400, 300, 800, 600));
    desktop().setForegroundWindow(desktop().createWindow("Editor", "Notepad", QRect(0, 0, 500, 500)));
    desktop().clearLogs();
    WindowBench::followTick();
    WindowBench::zOrderTick();
    QCOMPARE(bench->screenRect(kUuid), before);
    QVERIFY(desktop().positionCalls().isEmpty());
}

QTEST_MAIN(TestBrowserTracking)
#include "tst_browsertracking.moc"
