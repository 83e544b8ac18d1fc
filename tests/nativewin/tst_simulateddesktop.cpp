// The simulated desktop: stacking order with its topmost band, parents and
// coordinates, our own widgets seen through native calls and native calls
// seen by the widgets, the destroy message, monitors and regions.

#include "NativeMessage.h"
#include "SimulatedDesktop.h"

#include <QTest>
#include <QWidget>

namespace {

// A widget that hears native messages and, if told to, leaves a window that
// is being destroyed, as plugin windows do.
class Listener : public QWidget
{
public:
    explicit Listener(SimulatedDesktop* desktop, bool detach)
        : m_desktop(desktop)
        , m_detach(detach)
    {
    }
    QList<quint32> messages;

protected:
    bool nativeEvent(const QByteArray& eventType, void* message, long* result) override
    {
        if (eventType != NativeMessage::eventType())
            return QWidget::nativeEvent(eventType, message, result);
        const auto* m = static_cast<const NativeMessage*>(message);
        messages.append(m->message);
        if (m_detach && m->message == NativeMessage::Destroy)
            m_desktop->setParent(m_desktop->handleOf(this), 0);
        return true;
    }

private:
    SimulatedDesktop* m_desktop;
    bool m_detach;
};

constexpr quint32 kKeep = NativeWindowSystem::NoMove | NativeWindowSystem::NoSize | NativeWindowSystem::NoActivate;

} // namespace

class TestSimulatedDesktop : public QObject
{
    Q_OBJECT

private slots:
    void stacking_data();
    void stacking();
    void childCoordinates();
    void widgetAndNativeWindowAreOne();
    void destroyTellsEmbeddedWidgets_data();
    void destroyTellsEmbeddedWidgets();
    void nearestMonitor_data();
    void nearestMonitor();
    void regions();
    void lookups();
    void staleHandlesAreHarmless();
};

void TestSimulatedDesktop::stacking_data()
{
    // Windows a, b, c, d are created in this order (d on top); t is topmost.
    // One move, then the expected order from the top and the topmost ones.
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("insertAfter"); // a window name, or TOP, BOTTOM, TOPMOST, NOTOPMOST
    QTest::addColumn<QString>("order");
    QTest::addColumn<QString>("topmost");

    QTest::newRow("start") << "" << "" << "tdcba" << "t";
    QTest::newRow("top stays below the topmost band") << "a" << "TOP" << "tadcb" << "t";
    QTest::newRow("bottom") << "d" << "BOTTOM" << "tcbad" << "t";
    QTest::newRow("topmost") << "b" << "TOPMOST" << "btdca" << "bt";
    QTest::newRow("no-topmost leaves the band") << "t" << "NOTOPMOST" << "tdcba" << "";
    QTest::newRow("no-topmost on a plain window") << "b" << "NOTOPMOST" << "tdcba" << "t";
    QTest::newRow("after a sibling") << "d" << "b" << "tcbda" << "t";
    QTest::newRow("after the lowest") << "c" << "a" << "tdbac" << "t";
    QTest::newRow("plain after topmost: top of its band") << "a" << "t" << "tadcb" << "t";
    QTest::newRow("topmost after plain: leaves the band") << "t" << "c" << "dctba" << "";
    QTest::newRow("after itself: no change") << "c" << "c" << "tdcba" << "t";
    QTest::newRow("after a stranger: no change") << "c" << "child" << "tdcba" << "t";
}

void TestSimulatedDesktop::stacking()
{
    QFETCH(QString, window);
    QFETCH(QString, insertAfter);
    QFETCH(QString, order);
    QFETCH(QString, topmost);

    SimulatedDesktop desktop;
    QHash<QString, NativeHandle> h;
    for (const char* name : {"a", "b", "c", "d"})
        h.insert(name, desktop.createWindow(name, "W", QRect(0, 0, 10, 10)));
    h.insert("t", desktop.createWindow("t", "W", QRect(0, 0, 10, 10)));
    desktop.setWindowPos(h["t"], NativeWindowSystem::InsertTopMost, 0, 0, 0, 0, kKeep);
    h.insert("child", desktop.createWindow("child", "W", QRect(0, 0, 5, 5), h["a"]));
    h.insert("TOP", NativeWindowSystem::InsertTop);
    h.insert("BOTTOM", NativeWindowSystem::InsertBottom);
    h.insert("TOPMOST", NativeWindowSystem::InsertTopMost);
    h.insert("NOTOPMOST", NativeWindowSystem::InsertNoTopMost);

    if (!window.isEmpty())
        QVERIFY(desktop.setWindowPos(h[window], h[insertAfter], 0, 0, 0, 0, kKeep));
    QString seen;
    QString seenTopmost;
    for (NativeHandle w : desktop.topLevelWindows()) {
        seen += desktop.windowText(w);
        if (desktop.isTopmost(w))
            seenTopmost += desktop.windowText(w);
    }
    QCOMPARE(seen, order);
    QCOMPARE(seenTopmost, topmost);
    // Previous in z-order walks the same list upwards.
    const QList<NativeHandle> list = desktop.topLevelWindows();
    for (int i = 1; i < list.size(); ++i)
        QCOMPARE(desktop.relative(list.at(i), NativeWindowSystem::Relation::PreviousInZOrder), list.at(i - 1));
    QCOMPARE(desktop.relative(list.first(), NativeWindowSystem::Relation::PreviousInZOrder), NativeHandle(0));
}

void TestSimulatedDesktop::childCoordinates()
{
    SimulatedDesktop desktop;
    const NativeHandle top = desktop.createWindow("Browser", "B", QRect(100, 50, 800, 600), 0, QMargins(8, 31, 8, 8));
    const NativeHandle child = desktop.createWindow("", "R", QRect(0, 60, 784, 501), top);
    QRect rect;
    QVERIFY(desktop.windowRect(child, &rect));
    QCOMPARE(rect, QRect(108, 141, 784, 501));
    QVERIFY(desktop.clientRect(top, &rect));
    QCOMPARE(rect, QRect(0, 0, 784, 561));
    QPoint p(1, 2);
    QVERIFY(desktop.clientToScreen(top, &p));
    QCOMPARE(p, QPoint(109, 83));
    // A window taken out keeps its numbers, now in screen coordinates.
    QVERIFY(desktop.setParent(child, 0));
    QVERIFY(desktop.windowRect(child, &rect));
    QCOMPARE(rect, QRect(0, 60, 784, 501));
    QCOMPARE(desktop.topLevelWindows().first(), child);
    // No window inside itself.
    QVERIFY(desktop.setParent(top, child));
    QVERIFY(!desktop.setParent(child, top));
    QVERIFY(!desktop.setParent(child, child));
    // Visibility follows the ancestors.
    desktop.setVisible(child, false);
    QVERIFY(!desktop.isWindowVisible(top));
    QVERIFY(desktop.showWindow(child, NativeWindowSystem::Show) == false);
    QVERIFY(desktop.isWindowVisible(top));
}

void TestSimulatedDesktop::widgetAndNativeWindowAreOne()
{
    SimulatedDesktop desktop;
    QWidget widget;
    widget.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    widget.setWindowTitle("Mine");
    const NativeHandle h = desktop.handleOf(&widget);
    QCOMPARE(desktop.handleOf(&widget), h);
    QCOMPARE(desktop.windowText(h), "Mine");
    QVERIFY(desktop.className(h).contains("Qt5QWindow"));
    QCOMPARE(desktop.windowThreadId(h), SimulatedDesktop::GuiThreadId);

    // Qt calls, seen natively.
    widget.setGeometry(10, 20, 300, 200);
    widget.show();
    QRect rect;
    QVERIFY(desktop.windowRect(h, &rect));
    QCOMPARE(rect, QRect(10, 20, 300, 200));
    QVERIFY(desktop.isWindowVisible(h));
    widget.hide();
    QVERIFY(!desktop.isWindowVisible(h));

    // Native calls, seen by Qt.
    desktop.setWindowPos(h, 0, 40, 50, 60, 70, NativeWindowSystem::ShowWindowFlag | NativeWindowSystem::NoZOrder);
    QVERIFY(widget.isVisible());
    QCOMPARE(widget.geometry(), QRect(40, 50, 60, 70));
    desktop.setWindowPos(h, 0, 1, 2, 0, 0, NativeWindowSystem::NoSize | NativeWindowSystem::HideWindowFlag);
    QVERIFY(!widget.isVisible());
    QCOMPARE(widget.geometry(), QRect(1, 2, 60, 70));
    desktop.showWindow(h, NativeWindowSystem::Show);
    QVERIFY(widget.isVisible());
    // Embedded in another window, its position is in that window's client area.
    const NativeHandle host = desktop.createWindow("Host", "H", QRect(500, 400, 600, 500), 0, QMargins(5, 5, 5, 5));
    QVERIFY(desktop.setParent(h, host));
    QVERIFY(desktop.windowRect(h, &rect));
    QCOMPARE(rect, QRect(506, 407, 60, 70));
    QCOMPARE(desktop.children(host), QList<NativeHandle>{h});
    desktop.setVisible(host, false);
    QVERIFY(widget.isVisible());
    QVERIFY(!desktop.isWindowVisible(h));
}

void TestSimulatedDesktop::destroyTellsEmbeddedWidgets_data()
{
    QTest::addColumn<bool>("detach");
    QTest::newRow("widget leaves and survives") << true;
    QTest::newRow("widget stays and goes with it") << false;
}

void TestSimulatedDesktop::destroyTellsEmbeddedWidgets()
{
    QFETCH(bool, detach);
    SimulatedDesktop desktop;
    const NativeHandle browser = desktop.createWindow("Browser", "B", QRect(0, 0, 800, 600));
    const NativeHandle inner = desktop.createWindow("", "R", QRect(0, 0, 800, 600), browser);
    Listener widget(&desktop, detach);
    widget.show();
    const NativeHandle h = desktop.handleOf(&widget);
    QVERIFY(desktop.setParent(h, inner));
    desktop.setForegroundWindow(browser);

    desktop.destroyWindow(browser);
    QCOMPARE(widget.messages, QList<quint32>{NativeMessage::Destroy});
    QVERIFY(!desktop.isWindow(browser));
    QVERIFY(!desktop.isWindow(inner));
    QCOMPARE(desktop.foregroundWindow(), NativeHandle(0));
    QCOMPARE(desktop.isWindow(h), detach);
    if (detach) {
        QCOMPARE(desktop.parent(h), NativeHandle(0));
        QVERIFY(widget.isVisible());
    } else {
        QVERIFY(!widget.isVisible());
        // Asking again gives the widget a native window of its own.
        QVERIFY(desktop.isWindow(desktop.handleOf(&widget)));
    }
}

void TestSimulatedDesktop::nearestMonitor_data()
{
    QTest::addColumn<QRect>("window");
    QTest::addColumn<bool>("primary");
    QTest::newRow("on the primary") << QRect(100, 100, 300, 300) << true;
    QTest::newRow("on the secondary") << QRect(2000, 100, 300, 300) << false;
    QTest::newRow("mostly on the secondary") << QRect(1800, 100, 400, 300) << false;
    QTest::newRow("off screen, nearer the primary") << QRect(-900, -900, 100, 100) << true;
    QTest::newRow("off screen, nearer the secondary") << QRect(5000, 100, 100, 100) << false;
}

void TestSimulatedDesktop::nearestMonitor()
{
    QFETCH(QRect, window);
    QFETCH(bool, primary);
    SimulatedDesktop desktop;
    desktop.addMonitor(QRect(0, 0, 1920, 1080), true);
    desktop.addMonitor(QRect(1920, 0, 1280, 1024), false);
    const NativeWindowSystem::Monitor m = desktop.monitorFromWindow(desktop.createWindow("w", "W", window));
    QVERIFY(m.valid);
    QCOMPARE(m.primary, primary);
    QCOMPARE(m.rect, primary ? QRect(0, 0, 1920, 1080) : QRect(1920, 0, 1280, 1024));
    QVERIFY(desktop.monitorFromWindow(0).primary);
}

void TestSimulatedDesktop::regions()
{
    SimulatedDesktop desktop;
    QWidget widget;
    widget.resize(100, 100);
    const NativeHandle h = desktop.handleOf(&widget);
    QRegion r;
    QVERIFY(!desktop.windowRegion(h, &r));
    const QRegion holed = QRegion(0, 0, 100, 100).subtracted(QRegion(10, 10, 20, 20));
    QVERIFY(desktop.setWindowRegion(h, holed, true));
    QVERIFY(desktop.windowRegion(h, &r));
    QCOMPARE(r, holed);
    QCOMPARE(widget.mask(), holed);
    // An empty region hides the whole window, in Qt too.
    QVERIFY(desktop.setWindowRegion(h, QRegion(), true));
    QVERIFY(!widget.mask().isEmpty());
    QVERIFY(!widget.mask().intersects(widget.rect()));
}

void TestSimulatedDesktop::lookups()
{
    SimulatedDesktop desktop;
    desktop.addMonitor(QRect(0, 0, 1920, 1080), true);
    desktop.addMonitor(QRect(1920, 0, 1920, 1080), false);
    desktop.addTaskbars(40);
    const NativeHandle tray = desktop.findWindow("Shell_TrayWnd");
    QVERIFY(tray);
    QVERIFY(desktop.isTopmost(tray));
    QRect rect;
    QVERIFY(desktop.windowRect(tray, &rect));
    QCOMPARE(rect, QRect(0, 1040, 1920, 40));
    QVERIFY(desktop.findWindow("Shell_SecondaryTrayWnd"));
    QVERIFY(desktop.findWindow("Button"));
    QCOMPARE(desktop.findWindow("Nothing"), NativeHandle(0));

    const NativeHandle a = desktop.createWindow("first", "X", QRect());
    const NativeHandle b = desktop.createWindow("second", "X", QRect());
    QCOMPARE(desktop.findWindow("X"), b);
    QList<NativeHandle> seen;
    desktop.enumWindows([&](NativeHandle h) {
        seen.append(h);
        return h != a;
    });
    QCOMPARE(seen.last(), a);
    QCOMPARE(seen.indexOf(b), seen.size() - 2);

    const NativeHandle c1 = desktop.createWindow("", "C1", QRect(), a);
    const NativeHandle c2 = desktop.createWindow("", "C2", QRect(), a);
    QCOMPARE(desktop.relative(a, NativeWindowSystem::Relation::FirstChild), c2);
    QCOMPARE(desktop.relative(c2, NativeWindowSystem::Relation::NextSibling), c1);
    QCOMPARE(desktop.relative(c1, NativeWindowSystem::Relation::NextSibling), NativeHandle(0));
    QCOMPARE(desktop.parent(c1), a);
    QCOMPARE(desktop.windowThreadId(c1), desktop.windowThreadId(a));
    QVERIFY(desktop.windowThreadId(a) != desktop.windowThreadId(b));
    QCOMPARE(desktop.setStyle(c1, 0x10), 0u);
    QCOMPARE(desktop.setStyle(c1, 0x20), 0x10u);
    QCOMPARE(desktop.style(c1), 0x20u);
}

void TestSimulatedDesktop::staleHandlesAreHarmless()
{
    SimulatedDesktop desktop;
    for (NativeHandle h : {NativeHandle(0), NativeHandle(12345), NativeWindowSystem::InsertTopMost}) {
        QRect rect(1, 2, 3, 4);
        QPoint point(5, 6);
        QRegion region;
        QVERIFY(!desktop.isWindow(h));
        QVERIFY(!desktop.isWindowVisible(h));
        QVERIFY(!desktop.windowRect(h, &rect));
        QCOMPARE(rect, QRect(1, 2, 3, 4));
        QVERIFY(!desktop.clientToScreen(h, &point));
        QCOMPARE(point, QPoint(5, 6));
        QVERIFY(!desktop.setWindowPos(h, 0, 0, 0, 0, 0, 0));
        QVERIFY(!desktop.setParent(h, 0));
        QVERIFY(!desktop.windowRegion(h, &region));
        QVERIFY(!desktop.setWindowRegion(h, region, true));
        QVERIFY(!desktop.setForegroundWindow(h));
        QCOMPARE(desktop.windowText(h), QString());
        QCOMPARE(desktop.relative(h, NativeWindowSystem::Relation::FirstChild), NativeHandle(0));
        desktop.destroyWindow(h);
    }
    QVERIFY(!desktop.monitorFromWindow(0).valid); // no monitors at all
}

QTEST_MAIN(TestSimulatedDesktop)
#include "tst_simulateddesktop.moc"
