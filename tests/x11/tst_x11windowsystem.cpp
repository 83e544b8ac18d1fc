// The X11 backend of the native-window layer against a real X server: Xvfb,
// started by this test on a display of its own, and openbox where a row asks
// for a window manager. Other clients' windows are plain X windows made by a
// second connection (ForeignClient), which also reads back what the server
// holds. Covered: enumeration and stacking order, titles and classes, the
// window tree, geometry, visibility, the active window, monitors, regions as
// shapes, our widgets embedded in other clients' windows and the destruction
// of those windows, calls on windows that are gone, and the plugin windows of
// the window module on top of it all: they cover the page, follow its browser
// window on the server's reports even when those come while the GUI thread is
// busy, and nothing wakes the process while nothing moves. Skips only when
// Xvfb is not installed.

#include "ForeignClient.h"
#include "MessageDispatch.h"
#include "MonitorLayout.h"
#include "NativeMessage.h"
#include "Screenshot.h"
#include "WindowControl.h"
#include "WindowControlManager.h"
#include "X11WindowSystem.h"
#include "XServerSession.h"
#include "video_control.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>

namespace {

const QColor kPage(0, 200, 0);     // what other clients' windows show
const QColor kPlugin(255, 0, 255); // what ours show
constexpr quint32 kKeep = NativeWindowSystem::NoMove | NativeWindowSystem::NoSize | NativeWindowSystem::NoActivate;
constexpr int kWaitMs = 5000;

// A call of the native-window layer on a window, and whether it answered as it should.
using WindowCall = std::function<bool(NativeWindowSystem*, NativeHandle)>;

// A widget of ours in one colour. It hears native messages and, when told
// to, does what a plugin window does when the window it lives in goes away:
// it leaves that window and hides.
class Patch : public QWidget
{
public:
    explicit Patch(bool detachOnDestroy = true)
        : m_detach(detachOnDestroy)
    {
        setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
        QPalette palette;
        palette.setColor(QPalette::Window, kPlugin);
        setPalette(palette);
        setAutoFillBackground(true);
    }
    QList<quint32> messages;

protected:
    bool nativeEvent(const QByteArray& eventType, void* message, long* result) override
    {
        if (eventType != NativeMessage::eventType())
            return QWidget::nativeEvent(eventType, message, result);
        const auto* m = static_cast<const NativeMessage*>(message);
        messages.append(m->message);
        if (!m_detach)
            return false;
        NativeWindowSystem* desktop = NativeWindowSystem::instance();
        desktop->setParent(desktop->handleOf(this), 0);
        if (isVisible())
            hide();
        return true;
    }

private:
    bool m_detach;
};

// Counts Qt's reports of X errors, passing every message on.
QtMessageHandler g_previousHandler = nullptr;
int g_xErrorReports = 0;

void countXErrors(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (text.contains(QLatin1String("XCB error")))
        ++g_xErrorReports;
    if (g_previousHandler)
        g_previousHandler(type, context, text);
}

} // namespace

Q_DECLARE_METATYPE(WindowCall)

class TestX11WindowSystem : public QObject
{
    Q_OBJECT

public:
    explicit TestX11WindowSystem(XServerSession* server)
        : m_server(server)
    {
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void enumeratesTopLevelWindowsTopFirst_data() { windowManagerRows(); }
    void enumeratesTopLevelWindowsTopFirst();
    void titlesAndClasses_data();
    void titlesAndClasses();
    void windowTree_data() { windowManagerRows(); }
    void windowTree();
    void geometryAndCoordinates();
    void embedsOurWidgetInAnotherClientsWindow_data() { windowManagerRows(); }
    void embedsOurWidgetInAnotherClientsWindow();
    void stacking_data();
    void stacking();
    void visibility_data() { windowManagerRows(); }
    void visibility();
    void hiddenAndShownInOneGoStaysMapped_data() { windowManagerRows(); }
    void hiddenAndShownInOneGoStaysMapped();
    void foregroundWindow_data() { windowManagerRows(); }
    void foregroundWindow();
    void monitors();
    void panelsAreDocks();
    void regionsAreShapes();
    void survivesTheDestructionOfItsParent_data();
    void survivesTheDestructionOfItsParent();
    void vanishedWindowsFailQuietly_data();
    void vanishedWindowsFailQuietly();
    void pluginWindowCoversThePage_data();
    void pluginWindowCoversThePage();
    void pluginWindowOutlivesItsBrowser();
    void pluginWindowFollowsWhileTheGuiThreadIsBusy();
    void nothingWakesWhileNothingMoves_data();
    void nothingWakesWhileNothingMoves();

private:
    void windowManagerRows();
    bool useWindowManager(bool on);
    // The titles of the windows among `among`, in the backend's enumeration order.
    QStringList enumerated(const QVector<NativeHandle>& among);
    bool waitViewable(xcb_window_t window);
    // A window-module request through a real MessageDispatch; answers the reply.
    QJsonObject windowCommand(const QString& command, const QString& uuid, const QJsonObject& args = {});
    // A browser window titled with the uuid and a plugin window over its page
    // at `area`, in magenta; the plugin window, or null.
    WindowControl* openPluginWindow(const QString& uuid, const QRect& browser, const QRect& area, bool embed,
                                    xcb_window_t* browserOut);

    XServerSession* m_server;
    std::unique_ptr<ForeignClient> m_client;
    X11WindowSystem* m_desktop = nullptr;
    MessageDispatch* m_dispatch = nullptr;
    QList<QPair<QString, QString>> m_emitted;
    int m_sequence = 0;
};

void TestX11WindowSystem::initTestCase()
{
    if (!XServerSession::xvfbInstalled())
        QSKIP("Xvfb is not installed (scripts/install-e2e-deps.sh installs it)");
    QVERIFY2(m_server->running(), qPrintable(m_server->error()));
    QVERIFY2(XServerSession::openboxInstalled(), "openbox is not installed (scripts/install-e2e-deps.sh installs it)");
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QVERIFY(X11WindowSystem::isAvailable());
    auto desktop = std::make_unique<X11WindowSystem>();
    m_desktop = desktop.get();
    NativeWindowSystem::install(std::move(desktop));
    m_client = std::make_unique<ForeignClient>(m_server->display());
    QVERIFY(m_client->connected());
    g_previousHandler = qInstallMessageHandler(countXErrors);

    if (QJsonDocument* result = VC_Initialize(nullptr))
        VC_Release(result);
    m_dispatch = new MessageDispatch();
    connect(m_dispatch, &MessageDispatch::messageResponse, this,
            [this](const QString& uuid, const QString& text) { m_emitted.append({uuid, text}); });
}

void TestX11WindowSystem::cleanupTestCase()
{
    delete m_dispatch;
    m_dispatch = nullptr;
    WindowControlManager::destroyInstance();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_client.reset();
    NativeWindowSystem::install(nullptr);
    m_desktop = nullptr;
    if (g_previousHandler)
        qInstallMessageHandler(g_previousHandler);
}

void TestX11WindowSystem::cleanup()
{
    if (m_client)
        m_client->destroyAll();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

void TestX11WindowSystem::windowManagerRows()
{
    QTest::addColumn<bool>("windowManager");
    QTest::newRow("no window manager") << false;
    QTest::newRow("openbox") << true;
}

bool TestX11WindowSystem::useWindowManager(bool on)
{
    if (on && !m_server->startWindowManager())
        return false;
    if (!on)
        m_server->stopWindowManager();
    // The backend learns of it from the root window's properties.
    return QTest::qWaitFor([&] { return m_desktop->hasWindowManager() == on; }, kWaitMs);
}

QStringList TestX11WindowSystem::enumerated(const QVector<NativeHandle>& among)
{
    QStringList out;
    m_desktop->enumWindows([&](NativeHandle h) {
        if (among.contains(h))
            out.append(m_desktop->windowText(h));
        return true;
    });
    return out;
}

bool TestX11WindowSystem::waitViewable(xcb_window_t window)
{
    return QTest::qWaitFor([&] { return m_client->viewable(window); }, kWaitMs);
}

QJsonObject TestX11WindowSystem::windowCommand(const QString& command, const QString& uuid, const QJsonObject& args)
{
    QJsonObject request = args;
    request.insert(QStringLiteral("cmd"), QStringLiteral("window.") + command);
    request.insert(QStringLiteral("sequence"), QString::number(++m_sequence));
    request.insert(QStringLiteral("uuid"), uuid);
    const int before = m_emitted.size();
    m_dispatch->dispatchMessage(QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)));
    for (int i = before; i < m_emitted.size(); ++i) {
        const QJsonObject reply = QJsonDocument::fromJson(m_emitted.at(i).second.toUtf8()).object();
        if (!reply.contains(QStringLiteral("cmd")))
            return reply;
    }
    return QJsonObject();
}

// ---- finding and inspecting ---------------------------------------------------------------

void TestX11WindowSystem::enumeratesTopLevelWindowsTopFirst()
{
    QFETCH(bool, windowManager);
    QVERIFY(useWindowManager(windowManager));

    const xcb_window_t first = m_client->createTitled("first", QRect(10, 10, 200, 100));
    const xcb_window_t second = m_client->createTitled("second", QRect(60, 60, 200, 100));
    const xcb_window_t third = m_client->createTitled("third", QRect(110, 110, 200, 100));
    for (xcb_window_t w : {first, second, third})
        QVERIFY(waitViewable(w));
    QTRY_COMPARE(enumerated({first, second, third}), QStringList({"third", "second", "first"}));

    // The owner raises the first one.
    m_client->raise(first);
    QTRY_COMPARE(enumerated({first, second, third}), QStringList({"first", "third", "second"}));

    // A hidden window is still a top-level window: where it was without a
    // window manager, after the shown ones (withdrawn) with one.
    m_client->unmap(third);
    if (windowManager)
        QTRY_COMPARE(enumerated({first, second, third}), QStringList({"first", "second", "third"}));
    else
        QCOMPARE(enumerated({first, second, third}), QStringList({"first", "third", "second"}));
    if (windowManager) {
        // The window manager's list is what was read, frames and all.
        QVERIFY(m_client->parentOf(first) != m_client->root());
    }
}

void TestX11WindowSystem::titlesAndClasses_data()
{
    QTest::addColumn<QString>("utf8Title");
    QTest::addColumn<QByteArray>("latin1Title");
    QTest::addColumn<QString>("expected");

    const QString camera = QStringLiteral("Überwachung – Kamera ☃ {1b4e28ba-2fa1-11d2-883f-0016d3cca427}");
    QTest::newRow("_NET_WM_NAME") << camera << QByteArray() << camera;
    QTest::newRow("WM_NAME only, Latin-1") << QString() << QByteArray("Kamera \xe4u\xdf") << QStringLiteral("Kamera äuß");
    QTest::newRow("both: _NET_WM_NAME wins") << QStringLiteral("net") << QByteArray("legacy") << QStringLiteral("net");
    QTest::newRow("none") << QString() << QByteArray() << QString();
}

void TestX11WindowSystem::titlesAndClasses()
{
    QFETCH(QString, utf8Title);
    QFETCH(QByteArray, latin1Title);
    QFETCH(QString, expected);
    QVERIFY(useWindowManager(false));

    ForeignClient::Options options;
    options.title = utf8Title;
    options.latin1Title = latin1Title;
    options.instance = "chromium";
    options.className = "Chromium";
    const xcb_window_t w = m_client->create(options);
    QCOMPARE(m_desktop->windowText(w), expected);
    QCOMPARE(m_desktop->className(w), QStringLiteral("Chromium"));
    // Found by its class, case aside, as Windows finds classes.
    QCOMPARE(m_desktop->findWindow(QStringLiteral("chromium")), NativeHandle(w));
    QCOMPARE(m_desktop->findWindow(QStringLiteral("NoSuchClass")), NativeHandle(0));

    // Our own windows carry their title, under the class our logic knows them by.
    Patch patch;
    patch.setWindowTitle(QStringLiteral("WindowControl"));
    const NativeHandle own = m_desktop->handleOf(&patch);
    QCOMPARE(m_desktop->windowText(own), QStringLiteral("WindowControl"));
    QCOMPARE(m_desktop->className(own), X11WindowSystem::OwnWindowClass);
}

void TestX11WindowSystem::windowTree()
{
    QFETCH(bool, windowManager);
    QVERIFY(useWindowManager(windowManager));

    const xcb_window_t lower = m_client->createTitled("lower", QRect(20, 20, 300, 200));
    const xcb_window_t browser = m_client->createTitled("browser", QRect(100, 80, 600, 400));
    ForeignClient::Options child;
    child.parent = browser;
    const xcb_window_t kids[] = {m_client->create(child), m_client->create(child), m_client->create(child)};
    QVERIFY(waitViewable(kids[2]));
    QVERIFY(waitViewable(lower));

    // Children: the first child is the top one; "next" goes down, "previous" up.
    QCOMPARE(m_desktop->relative(browser, NativeWindowSystem::Relation::FirstChild), NativeHandle(kids[2]));
    QCOMPARE(m_desktop->relative(kids[2], NativeWindowSystem::Relation::NextSibling), NativeHandle(kids[1]));
    QCOMPARE(m_desktop->relative(kids[1], NativeWindowSystem::Relation::PreviousInZOrder), NativeHandle(kids[2]));
    QCOMPARE(m_desktop->relative(kids[0], NativeWindowSystem::Relation::NextSibling), NativeHandle(0));
    QCOMPARE(m_desktop->relative(kids[2], NativeWindowSystem::Relation::PreviousInZOrder), NativeHandle(0));
    QCOMPARE(m_desktop->relative(kids[0], NativeWindowSystem::Relation::FirstChild), NativeHandle(0));
    for (xcb_window_t kid : kids)
        QCOMPARE(m_desktop->parent(kid), NativeHandle(browser));

    // Top-level windows have no parent, framed by a window manager or not,
    // and their siblings are the other top-level windows.
    QCOMPARE(m_desktop->parent(browser), NativeHandle(0));
    QCOMPARE(m_client->parentOf(browser) != m_client->root(), windowManager);
    QTRY_COMPARE(m_desktop->relative(browser, NativeWindowSystem::Relation::NextSibling), NativeHandle(lower));
    QCOMPARE(m_desktop->relative(lower, NativeWindowSystem::Relation::PreviousInZOrder), NativeHandle(browser));
}

void TestX11WindowSystem::geometryAndCoordinates()
{
    QVERIFY(useWindowManager(false));
    ForeignClient::Options options;
    options.rect = QRect(50, 60, 300, 200);
    options.border = 3;
    const xcb_window_t w = m_client->create(options);
    ForeignClient::Options childOptions;
    childOptions.parent = w;
    childOptions.rect = QRect(10, 20, 40, 30);
    const xcb_window_t child = m_client->create(childOptions);

    QRect rect;
    QVERIFY(m_desktop->windowRect(w, &rect));
    QCOMPARE(rect, QRect(50, 60, 306, 206)); // the border belongs to the window
    QVERIFY(m_desktop->clientRect(w, &rect));
    QCOMPARE(rect, QRect(0, 0, 300, 200));
    QPoint point(10, 20);
    QVERIFY(m_desktop->clientToScreen(w, &point));
    QCOMPARE(point, QPoint(63, 83));
    QVERIFY(m_desktop->windowRect(child, &rect));
    QCOMPARE(rect, QRect(63, 83, 40, 30));

    // Moved and sized in its parent's coordinates; the child goes along.
    QVERIFY(m_desktop->setWindowPos(w, 0, 120, 130, 320, 210, NativeWindowSystem::NoZOrder | NativeWindowSystem::NoActivate));
    QCOMPARE(m_client->screenRect(w), QRect(123, 133, 320, 210));
    QVERIFY(m_desktop->windowRect(child, &rect));
    QCOMPARE(rect, QRect(133, 153, 40, 30));
    QVERIFY(m_desktop->setWindowPos(child, 0, 5, 6, 0, 0, NativeWindowSystem::NoZOrder | NativeWindowSystem::NoSize));
    QCOMPARE(m_client->screenRect(child), QRect(128, 139, 40, 30));
}

void TestX11WindowSystem::embedsOurWidgetInAnotherClientsWindow()
{
    QFETCH(bool, windowManager);
    QVERIFY(useWindowManager(windowManager));

    const xcb_window_t browser = m_client->createTitled("browser", QRect(100, 100, 600, 400), kPage);
    QVERIFY(waitViewable(browser));
    Patch patch;
    const NativeHandle own = m_desktop->handleOf(&patch);
    QVERIFY(own);
    QCOMPARE(m_desktop->handleOf(&patch), own);

    QVERIFY(m_desktop->setParent(own, browser));
    QCOMPARE(m_client->parentOf(xcb_window_t(patch.winId())), browser);
    QCOMPARE(m_desktop->parent(own), NativeHandle(browser));
    QVERIFY(m_desktop->setWindowPos(own, 0, 30, 40, 200, 100,
                                    NativeWindowSystem::NoZOrder | NativeWindowSystem::ShowWindowFlag));
    QVERIFY(patch.isVisible());
    QVERIFY(waitViewable(xcb_window_t(patch.winId())));
    const QRect expected(m_client->screenRect(browser).topLeft() + QPoint(30, 40), QSize(200, 100));
    QRect rect;
    QVERIFY(m_desktop->windowRect(own, &rect));
    QCOMPARE(rect, expected);
    QTRY_VERIFY(Screenshot(m_client->grab()).filled(expected, kPlugin));
    QCOMPARE(m_desktop->relative(browser, NativeWindowSystem::Relation::FirstChild), own);

    // Not into itself nor into a window inside it; not into nothing.
    QVERIFY(!m_desktop->setParent(browser, own));
    QVERIFY(!m_desktop->setParent(own, 0x7ffffff0));
    QCOMPARE(m_client->parentOf(xcb_window_t(patch.winId())), browser);

    // Out again while shown: a top-level window of its own, still shown.
    QVERIFY(m_desktop->setParent(own, 0));
    QCOMPARE(m_desktop->parent(own), NativeHandle(0));
    QVERIFY(patch.isVisible());
    QVERIFY(waitViewable(xcb_window_t(patch.winId())));

    // And in again while shown; a window manager lets go of it first, and it
    // stays where it was put.
    QVERIFY(m_desktop->setParent(own, browser));
    QVERIFY(patch.isVisible());
    if (windowManager)
        QTRY_VERIFY(!m_client->clientStacking().contains(xcb_window_t(patch.winId())));
    QTRY_VERIFY(m_client->viewable(xcb_window_t(patch.winId())));
    QCOMPARE(m_client->parentOf(xcb_window_t(patch.winId())), browser);
    QCOMPARE(patch.winId(), WId(own)); // the same native window all along
}

void TestX11WindowSystem::stacking_data()
{
    QTest::addColumn<bool>("windowManager");
    QTest::newRow("no window manager: no topmost band") << false;
    QTest::newRow("openbox: topmost band") << true;
}

void TestX11WindowSystem::stacking()
{
    QFETCH(bool, windowManager);
    QVERIFY(useWindowManager(windowManager));
    using N = QStringList;

    const NativeHandle a = m_client->createTitled("a", QRect(10, 10, 200, 100));
    const NativeHandle b = m_client->createTitled("b", QRect(60, 60, 200, 100));
    const NativeHandle c = m_client->createTitled("c", QRect(110, 110, 200, 100));
    for (NativeHandle w : {a, b, c})
        QVERIFY(waitViewable(w));
    QTRY_COMPARE(enumerated({a, b, c}), N({"c", "b", "a"}));

    QVERIFY(m_desktop->setWindowPos(a, NativeWindowSystem::InsertTop, 0, 0, 0, 0, kKeep));
    QTRY_COMPARE(enumerated({a, b, c}), N({"a", "c", "b"}));
    QVERIFY(m_desktop->setWindowPos(a, c, 0, 0, 0, 0, kKeep)); // directly below c
    QTRY_COMPARE(enumerated({a, b, c}), N({"c", "a", "b"}));
    QVERIFY(m_desktop->setWindowPos(c, NativeWindowSystem::InsertBottom, 0, 0, 0, 0, kKeep));
    QTRY_COMPARE(enumerated({a, b, c}), N({"a", "b", "c"}));

    // Our own top-level window goes where it is told, like the others.
    Patch patch;
    patch.setWindowTitle(QStringLiteral("own"));
    patch.setGeometry(300, 300, 100, 80);
    patch.show();
    const NativeHandle own = m_desktop->handleOf(&patch);
    QVERIFY(waitViewable(xcb_window_t(patch.winId())));
    QVERIFY(m_desktop->setWindowPos(own, a, 0, 0, 0, 0, kKeep));
    QTRY_COMPARE(enumerated({a, b, c, own}), N({"a", "own", "b", "c"}));
    patch.hide();

    // Topmost: with a window manager a band that later raises stay below.
    QVERIFY(m_desktop->setWindowPos(b, NativeWindowSystem::InsertTopMost, 0, 0, 0, 0, kKeep));
    QTRY_COMPARE(enumerated({a, b, c}), N({"b", "a", "c"}));
    QTRY_COMPARE(m_client->hasState(b, "_NET_WM_STATE_ABOVE"), windowManager);
    QVERIFY(m_desktop->setWindowPos(c, NativeWindowSystem::InsertTop, 0, 0, 0, 0, kKeep));
    if (windowManager)
        QTRY_COMPARE(enumerated({a, b, c}), N({"b", "c", "a"}));
    else
        QTRY_COMPARE(enumerated({a, b, c}), N({"c", "b", "a"}));
    QVERIFY(m_desktop->setWindowPos(b, NativeWindowSystem::InsertNoTopMost, 0, 0, 0, 0, kKeep));
    QTRY_VERIFY(!m_client->hasState(b, "_NET_WM_STATE_ABOVE"));

    // A handle that is no sibling changes nothing.
    const QStringList before = enumerated({a, b, c});
    ForeignClient::Options childOptions;
    childOptions.parent = a;
    const xcb_window_t child = m_client->create(childOptions);
    QVERIFY(m_desktop->setWindowPos(b, child, 0, 0, 0, 0, kKeep));
    QCOMPARE(enumerated({a, b, c}), before);
}

void TestX11WindowSystem::visibility()
{
    QFETCH(bool, windowManager);
    QVERIFY(useWindowManager(windowManager));

    const xcb_window_t w = m_client->createTitled("shown", QRect(40, 40, 300, 200));
    ForeignClient::Options childOptions;
    childOptions.parent = w;
    const xcb_window_t child = m_client->create(childOptions);
    QVERIFY(waitViewable(child));
    QVERIFY(m_desktop->isWindowVisible(child));

    QVERIFY(m_desktop->showWindow(w, NativeWindowSystem::Hide)); // it was visible
    QTRY_VERIFY(!m_client->viewable(w));
    QVERIFY(!m_desktop->isWindowVisible(w));
    QVERIFY(!m_desktop->isWindowVisible(child)); // its parent is hidden
    QVERIFY(!m_desktop->showWindow(w, NativeWindowSystem::Show));
    QVERIFY(waitViewable(w));
    QTRY_VERIFY(m_desktop->isWindowVisible(child));

    // Ours are shown and hidden through Qt, so Qt and the server agree.
    Patch patch;
    patch.setGeometry(400, 300, 100, 80);
    const NativeHandle own = m_desktop->handleOf(&patch);
    QVERIFY(!m_desktop->showWindow(own, NativeWindowSystem::Show));
    QVERIFY(patch.isVisible());
    QVERIFY(waitViewable(xcb_window_t(own)));
    QVERIFY(m_desktop->setWindowPos(own, 0, 0, 0, 0, 0, kKeep | NativeWindowSystem::HideWindowFlag));
    QVERIFY(!m_desktop->isWindowVisible(own));
    QTRY_VERIFY(!patch.isVisible());
    QTRY_VERIFY(!m_client->viewable(xcb_window_t(own)));
}

void TestX11WindowSystem::hiddenAndShownInOneGoStaysMapped()
{
    QFETCH(bool, windowManager);
    QVERIFY(useWindowManager(windowManager));

    Patch patch;
    patch.setWindowTitle(QStringLiteral("ours"));
    patch.setGeometry(100, 100, 200, 150);
    patch.show();
    const NativeHandle own = m_desktop->handleOf(&patch);
    QVERIFY(waitViewable(xcb_window_t(own)));
    const xcb_window_t other = m_client->createTitled("other", QRect(150, 150, 200, 150));
    QVERIFY(waitViewable(other));
    m_client->raise(other);
    QTRY_COMPARE(enumerated({own, other}), QStringList({"other", "ours"}));
    m_client->watchUnmaps(xcb_window_t(own));

    // Brought to the top as a page's move does it: hidden and shown again.
    QVERIFY(m_desktop->setWindowPos(own, NativeWindowSystem::InsertTop, 0, 0, 0, 0,
                                    kKeep | NativeWindowSystem::HideWindowFlag));
    QVERIFY(!m_desktop->isWindowVisible(own));
    QVERIFY(m_desktop->setWindowPos(own, NativeWindowSystem::InsertTop, 0, 0, 0, 0,
                                    kKeep | NativeWindowSystem::ShowWindowFlag));
    QVERIFY(m_desktop->isWindowVisible(own));
    QTRY_COMPARE(enumerated({own, other}), QStringList({"ours", "other"}));
    QCoreApplication::processEvents();
    QVERIFY(patch.isVisible());
    QCOMPARE(m_client->unmapsOf(xcb_window_t(own)), 0);

    // A hide that no show follows still hides, once this turn is over.
    QVERIFY(m_desktop->setWindowPos(own, NativeWindowSystem::InsertTop, 0, 0, 0, 0,
                                    kKeep | NativeWindowSystem::HideWindowFlag));
    QTRY_VERIFY(!m_client->viewable(xcb_window_t(own)));
    QCOMPARE(m_client->unmapsOf(xcb_window_t(own)), 1);
}

void TestX11WindowSystem::foregroundWindow()
{
    QFETCH(bool, windowManager);
    QVERIFY(useWindowManager(windowManager));

    const xcb_window_t a = m_client->createTitled("a", QRect(10, 10, 300, 200));
    const xcb_window_t b = m_client->createTitled("b", QRect(400, 10, 300, 200));
    ForeignClient::Options childOptions;
    childOptions.parent = b;
    const xcb_window_t childOfB = m_client->create(childOptions);
    QVERIFY(waitViewable(a));
    QVERIFY(waitViewable(childOfB));

    QVERIFY(m_desktop->setForegroundWindow(a));
    QTRY_COMPARE(m_desktop->foregroundWindow(), NativeHandle(a));
    // The server agrees: the window manager's active window, or the focus.
    QCOMPARE(windowManager ? m_client->activeWindow() : m_client->inputFocus(), a);

    // A child brings its top-level window to the front.
    QVERIFY(m_desktop->setForegroundWindow(childOfB));
    QTRY_COMPARE(m_desktop->foregroundWindow(), NativeHandle(b));
    QTRY_COMPARE(enumerated({a, b}), QStringList({"b", "a"}));

    // The client process stands for the thread; ours is us.
    Patch patch;
    QCOMPARE(m_desktop->windowThreadId(m_desktop->handleOf(&patch)), m_desktop->currentThreadId());
    QVERIFY(m_desktop->attachThreadInput(1234, m_desktop->currentThreadId(), true));
    QVERIFY(!m_desktop->attachThreadInput(0, m_desktop->currentThreadId(), true));
}

void TestX11WindowSystem::monitors()
{
    QVERIFY(useWindowManager(false));
    const std::string display = m_server->display().toStdString();
    QVERIFY(MonitorLayout::apply(display, {{0, 0, 800, 900, false}, {800, 0, 800, 900, true}}));

    struct Case {
        QRect window;
        QRect monitor;
    };
    const Case cases[] = {
        {QRect(900, 100, 300, 200), QRect(800, 0, 800, 900)},   // inside the right one
        {QRect(600, 100, 300, 200), QRect(0, 0, 800, 900)},     // mostly on the left one
        {QRect(3000, 100, 300, 200), QRect(800, 0, 800, 900)},  // off screen: the nearest
    };
    for (const Case& c : cases) {
        ForeignClient::Options options;
        options.rect = c.window;
        const xcb_window_t w = m_client->create(options);
        const NativeWindowSystem::Monitor monitor = m_desktop->monitorFromWindow(w);
        QVERIFY(monitor.valid);
        QCOMPARE(monitor.rect, c.monitor);
        QCOMPARE(monitor.primary, c.monitor.x() == 800);
    }
    const NativeWindowSystem::Monitor primary = m_desktop->monitorFromWindow(0);
    QCOMPARE(primary.rect, QRect(800, 0, 800, 900));
    QVERIFY(primary.primary);

    MonitorLayout::reset(display);
    QCOMPARE(m_desktop->monitorFromWindow(0).rect, QRect(0, 0, 1600, 900)); // the screen again
}

void TestX11WindowSystem::panelsAreDocks()
{
    QVERIFY(useWindowManager(true));
    const std::string display = m_server->display().toStdString();
    QVERIFY(MonitorLayout::apply(display, {{0, 0, 800, 900, true}, {800, 0, 800, 900, false}}));
    ForeignClient::Options bar;
    bar.dock = true;
    bar.instance = "panel";
    bar.className = "Panel";
    bar.rect = QRect(0, 870, 800, 30);
    const xcb_window_t primaryBar = m_client->create(bar);
    bar.rect = QRect(800, 870, 800, 30);
    const xcb_window_t secondaryBar = m_client->create(bar);
    QVERIFY(waitViewable(primaryBar));
    QVERIFY(waitViewable(secondaryBar));

    // The taskbars of Windows are the panels of their monitors.
    QCOMPARE(m_desktop->findWindow(QStringLiteral("Shell_TrayWnd")), NativeHandle(primaryBar));
    QCOMPARE(m_desktop->findWindow(QStringLiteral("Shell_SecondaryTrayWnd")), NativeHandle(secondaryBar));
    QCOMPARE(m_desktop->findWindow(QStringLiteral("Button")), NativeHandle(0)); // no start button here

    // Hidden and shown again, as over a browser that fills its monitor.
    QVERIFY(m_desktop->showWindow(primaryBar, NativeWindowSystem::Hide));
    QTRY_VERIFY(!m_client->viewable(primaryBar));
    QVERIFY(!m_desktop->isWindowVisible(primaryBar));
    // Withdrawn, it is still found.
    QCOMPARE(m_desktop->findWindow(QStringLiteral("Shell_TrayWnd")), NativeHandle(primaryBar));
    m_desktop->showWindow(primaryBar, NativeWindowSystem::Show);
    QVERIFY(waitViewable(primaryBar));
    MonitorLayout::reset(display);
}

void TestX11WindowSystem::regionsAreShapes()
{
    QVERIFY(useWindowManager(false));
    const xcb_window_t browser = m_client->createTitled("browser", QRect(200, 150, 500, 400), kPage);
    Patch patch;
    const NativeHandle own = m_desktop->handleOf(&patch);
    QVERIFY(m_desktop->setParent(own, browser));
    patch.setGeometry(50, 60, 300, 200);
    patch.show();
    QVERIFY(waitViewable(xcb_window_t(own)));
    const QPoint origin = m_client->screenRect(browser).topLeft() + QPoint(50, 60);

    QVERIFY(!m_desktop->windowRegion(own, nullptr)); // whole: no region
    const QRegion region = QRegion(0, 0, 300, 200).subtracted(QRegion(20, 30, 60, 40));
    QVERIFY(m_desktop->setWindowRegion(own, region, true));
    QRegion back;
    QVERIFY(m_desktop->windowRegion(own, &back));
    QCOMPARE(back, region);
    // What shows and what takes the mouse, both.
    QCOMPARE(m_client->shape(xcb_window_t(own), false), region);
    QCOMPARE(m_client->shape(xcb_window_t(own), true), region);
    // The page shows through the hole, and only there.
    QTRY_VERIFY(Screenshot(m_client->grab()).filled(QRect(origin + QPoint(100, 0), QSize(200, 200)), kPlugin));
    const Screenshot shot(m_client->grab());
    QVERIFY(shot.filled(QRect(origin + QPoint(20, 30), QSize(60, 40)), kPage));
    QVERIFY(shot.filled(QRect(origin, QSize(20, 200)), kPlugin));
    QCOMPARE(shot.count(kPlugin, QRect(origin, QSize(300, 200))), 300 * 200 - 60 * 40);

    // An empty region hides all of it.
    QVERIFY(m_desktop->setWindowRegion(own, QRegion(), true));
    QVERIFY(m_desktop->windowRegion(own, &back));
    QVERIFY(back.isEmpty());
    QTRY_VERIFY(Screenshot(m_client->grab()).filled(QRect(origin, QSize(300, 200)), kPage));

    // Other clients' windows take regions too.
    QVERIFY(!m_desktop->windowRegion(browser, nullptr));
    QVERIFY(m_desktop->setWindowRegion(browser, QRegion(0, 0, 100, 100), false));
    QVERIFY(m_client->shaped(browser, false));
    QVERIFY(m_client->shaped(browser, true));
}

// ---- windows that go away -----------------------------------------------------------------------

void TestX11WindowSystem::survivesTheDestructionOfItsParent_data()
{
    QTest::addColumn<bool>("windowManager");
    QTest::addColumn<bool>("detaches");
    QTest::newRow("leaves and hides, no window manager") << false << true;
    QTest::newRow("leaves and hides, openbox") << true << true;
    QTest::newRow("does not handle the message") << false << false;
}

void TestX11WindowSystem::survivesTheDestructionOfItsParent()
{
    QFETCH(bool, windowManager);
    QFETCH(bool, detaches);
    QVERIFY(useWindowManager(windowManager));
    const int errorsBefore = g_xErrorReports;

    const xcb_window_t doomed = m_client->createTitled("doomed", QRect(100, 100, 500, 400), kPage);
    QVERIFY(waitViewable(doomed));
    Patch patch(detaches);
    const NativeHandle own = m_desktop->handleOf(&patch);
    QVERIFY(m_desktop->setParent(own, doomed));
    patch.setGeometry(40, 30, 200, 120);
    patch.show();
    const QRegion region = QRegion(0, 0, 200, 120).subtracted(QRegion(10, 10, 30, 30));
    QVERIFY(m_desktop->setWindowRegion(own, region, true));
    QVERIFY(waitViewable(xcb_window_t(patch.winId())));

    // Its owner closes the browser window: X destroys ours with it.
    m_client->destroy(doomed);
    QTRY_COMPARE(patch.messages, QList<quint32>{NativeMessage::Destroy});
    QVERIFY(!patch.isVisible());
    // The widget lives on, under the same handle, with a native window of its own.
    QVERIFY(m_desktop->isWindow(own));
    QVERIFY(patch.winId() != WId(own));
    QCOMPARE(m_client->parentOf(xcb_window_t(patch.winId())), m_client->root());
    QCOMPARE(m_desktop->parent(own), NativeHandle(0));
    QVERIFY(m_desktop->windowRegion(own, nullptr));
    QCOMPARE(m_client->shape(xcb_window_t(patch.winId()), false), region);

    // It can live in another window.
    const xcb_window_t next = m_client->createTitled("next", QRect(300, 200, 500, 400), kPage);
    QVERIFY(waitViewable(next));
    QVERIFY(m_desktop->setParent(own, next));
    patch.show();
    QVERIFY(waitViewable(xcb_window_t(patch.winId())));
    const QPoint origin = m_client->screenRect(next).topLeft() + QPoint(40, 30);
    QTRY_VERIFY(Screenshot(m_client->grab()).filled(QRect(origin + QPoint(50, 50), QSize(100, 50)), kPlugin));
    QCOMPARE(m_desktop->relative(next, NativeWindowSystem::Relation::FirstChild), own);

    // Qt's own requests on the vanished window were expected, so nothing was reported.
    QCOMPARE(g_xErrorReports, errorsBefore);
}

void TestX11WindowSystem::vanishedWindowsFailQuietly_data()
{
    QTest::addColumn<WindowCall>("call");
    using F = WindowCall;
    using S = NativeWindowSystem;
    // Each call on a window that is gone answers "no such window".
    QTest::newRow("windowText") << F([](S* d, NativeHandle h) { return d->windowText(h).isEmpty(); });
    QTest::newRow("className") << F([](S* d, NativeHandle h) { return d->className(h).isEmpty(); });
    QTest::newRow("first child") << F([](S* d, NativeHandle h) { return !d->relative(h, S::Relation::FirstChild); });
    QTest::newRow("next sibling") << F([](S* d, NativeHandle h) { return !d->relative(h, S::Relation::NextSibling); });
    QTest::newRow("previous") << F([](S* d, NativeHandle h) { return !d->relative(h, S::Relation::PreviousInZOrder); });
    QTest::newRow("parent") << F([](S* d, NativeHandle h) { return !d->parent(h); });
    QTest::newRow("setParent") << F([](S* d, NativeHandle h) { return !d->setParent(h, 0); });
    QTest::newRow("setWindowPos") << F([](S* d, NativeHandle h) { return !d->setWindowPos(h, S::InsertTop, 1, 2, 3, 4, 0); });
    QTest::newRow("showWindow") << F([](S* d, NativeHandle h) { return !d->showWindow(h, S::Show); });
    QTest::newRow("isWindow") << F([](S* d, NativeHandle h) { return !d->isWindow(h); });
    QTest::newRow("isWindowVisible") << F([](S* d, NativeHandle h) { return !d->isWindowVisible(h); });
    QTest::newRow("windowRect") << F([](S* d, NativeHandle h) { QRect r; return !d->windowRect(h, &r); });
    QTest::newRow("clientRect") << F([](S* d, NativeHandle h) { QRect r; return !d->clientRect(h, &r); });
    QTest::newRow("clientToScreen") << F([](S* d, NativeHandle h) { QPoint p; return !d->clientToScreen(h, &p); });
    QTest::newRow("setForegroundWindow") << F([](S* d, NativeHandle h) { return !d->setForegroundWindow(h); });
    QTest::newRow("windowThreadId") << F([](S* d, NativeHandle h) { return d->windowThreadId(h) == 0; });
    QTest::newRow("monitorFromWindow: the primary one") << F([](S* d, NativeHandle h) {
        return d->monitorFromWindow(h).valid && d->monitorFromWindow(h).primary;
    });
    QTest::newRow("windowRegion") << F([](S* d, NativeHandle h) { return !d->windowRegion(h, nullptr); });
    QTest::newRow("setWindowRegion") << F([](S* d, NativeHandle h) { return !d->setWindowRegion(h, QRegion(0, 0, 5, 5), true); });
    QTest::newRow("as a new parent") << F([](S* d, NativeHandle h) {
        Patch patch;
        return !d->setParent(d->handleOf(&patch), h);
    });
}

void TestX11WindowSystem::vanishedWindowsFailQuietly()
{
    QFETCH(WindowCall, call);
    QVERIFY(useWindowManager(false));
    const int errorsBefore = g_xErrorReports;
    const xcb_window_t gone = m_client->createTitled("gone", QRect(10, 10, 100, 100));
    m_client->destroy(gone);
    QVERIFY(call(m_desktop, gone));
    QVERIFY(call(m_desktop, 0x7ffffff0)); // never was a window
    QCoreApplication::processEvents();
    QCOMPARE(g_xErrorReports, errorsBefore); // and no X error reached the event queue
}

// ---- the plugin windows on X11 -----------------------------------------------------------------

void TestX11WindowSystem::pluginWindowCoversThePage_data()
{
    QTest::addColumn<bool>("embed");
    QTest::newRow("embedded in the browser window") << true;
    QTest::newRow("following the browser window") << false;
}

void TestX11WindowSystem::pluginWindowCoversThePage()
{
    QFETCH(bool, embed);
    QVERIFY(useWindowManager(true));
    const QString uuid = QUuid::createUuid().toString();
    const xcb_window_t browser = m_client->createTitled("Cameras " + uuid + " - Browser", QRect(150, 100, 800, 600), kPage);
    QVERIFY(waitViewable(browser));
    const QJsonObject colors{{"backgroundColor", "FF00FF"}, {"subBackgroundColor", "FF00FF"},
                             {"borderColor", "FF00FF"}, {"selectBorderColor", "FF00FF"}};
    const QJsonObject rect{{"left", 40}, {"top", 50}, {"width", 320}, {"height", 180}};

    const QJsonObject reply = windowCommand("createWnd", uuid,
                                            {{"rect", rect}, {"pluginColor", colors}, {"className", "Chrome"}, {"embed", embed}});
    QCOMPARE(reply.value("errorCode").toInt(), 0);
    WindowControl* plugin = WindowControlManager::instance()->findWindow(uuid);
    QVERIFY(plugin);
    const xcb_window_t self = xcb_window_t(plugin->winId());
    QCOMPARE(m_client->parentOf(self) == browser, embed);

    // It covers the page's rectangle, measured from the browser window's corner.
    QRect expected(m_client->screenRect(browser).topLeft() + QPoint(40, 50), QSize(320, 180));
    QTRY_COMPARE(Screenshot(m_client->grab()).boxOf(kPlugin), expected);

    // It follows the browser.
    m_client->move(browser, QPoint(260, 180));
    QTRY_VERIFY(m_client->screenRect(browser).topLeft() != expected.topLeft() - QPoint(40, 50));
    expected.moveTopLeft(m_client->screenRect(browser).topLeft() + QPoint(40, 50));
    QTRY_COMPARE_WITH_TIMEOUT(Screenshot(m_client->grab()).boxOf(kPlugin), expected, 1000);

    // A hole shows the page.
    QCOMPARE(windowCommand("cuttingPartWindow", uuid, {{"rect", QJsonObject{{"left", 10}, {"top", 20}, {"width", 60}, {"height", 40}}}})
                 .value("errorCode").toInt(), 0);
    QTRY_VERIFY(Screenshot(m_client->grab()).filled(QRect(expected.topLeft() + QPoint(10, 20), QSize(60, 40)), kPage));
    QCOMPARE(m_client->shape(self, true).contains(QPoint(30, 30)), false); // clicks go through as well

    QCOMPARE(windowCommand("destroyWnd", uuid).value("errorCode").toInt(), 0);
    QTRY_VERIFY(Screenshot(m_client->grab()).boxOf(kPlugin).isEmpty());
}

void TestX11WindowSystem::pluginWindowOutlivesItsBrowser()
{
    QVERIFY(useWindowManager(true));
    const int errorsBefore = g_xErrorReports;
    const QString uuid = QUuid::createUuid().toString();
    const xcb_window_t browser = m_client->createTitled("Cameras " + uuid, QRect(150, 100, 800, 600), kPage);
    QVERIFY(waitViewable(browser));
    const QJsonObject colors{{"backgroundColor", "FF00FF"}, {"subBackgroundColor", "FF00FF"},
                             {"borderColor", "FF00FF"}, {"selectBorderColor", "FF00FF"}};
    const QJsonObject rect{{"left", 40}, {"top", 50}, {"width", 320}, {"height", 180}};
    QCOMPARE(windowCommand("createWnd", uuid, {{"rect", rect}, {"pluginColor", colors}, {"className", "Chrome"}})
                 .value("errorCode").toInt(), 0);
    QPointer<WindowControl> plugin = WindowControlManager::instance()->findWindow(uuid);
    QVERIFY(plugin);
    QTRY_VERIFY(!Screenshot(m_client->grab()).boxOf(kPlugin).isEmpty());

    // The browser window closes under the plugin window.
    m_client->destroy(browser);
    QTRY_VERIFY(plugin && plugin->isHiddenByDestroy());
    QVERIFY(!plugin->isVisible());
    QCOMPARE(WindowControlManager::instance()->findWindow(uuid), plugin.data());
    QTRY_VERIFY(Screenshot(m_client->grab()).boxOf(kPlugin).isEmpty());

    // The page goes on in another browser window, which the page adopts.
    const xcb_window_t next = m_client->createTitled("Cameras " + uuid, QRect(300, 150, 800, 600), kPage);
    QVERIFY(waitViewable(next));
    QVERIFY(m_desktop->setForegroundWindow(next));
    QTRY_COMPARE(m_desktop->foregroundWindow(), NativeHandle(next));
    QCOMPARE(windowCommand("updateParentWnd", uuid).value("errorCode").toInt(), 0);
    QVERIFY(plugin->isVisible());
    QCOMPARE(m_client->parentOf(xcb_window_t(plugin->winId())), next);
    const QRect expected(m_client->screenRect(next).topLeft() + QPoint(40, 50), QSize(320, 180));
    QTRY_COMPARE(Screenshot(m_client->grab()).boxOf(kPlugin), expected);

    QCOMPARE(windowCommand("destroyWnd", uuid).value("errorCode").toInt(), 0);
    QCOMPARE(g_xErrorReports, errorsBefore);
}

WindowControl* TestX11WindowSystem::openPluginWindow(const QString& uuid, const QRect& browser, const QRect& area,
                                                    bool embed, xcb_window_t* browserOut)
{
    *browserOut = m_client->createTitled("Cameras " + uuid, browser, kPage);
    if (!waitViewable(*browserOut))
        return nullptr;
    const QJsonObject colors{{"backgroundColor", "FF00FF"}, {"subBackgroundColor", "FF00FF"},
                             {"borderColor", "FF00FF"}, {"selectBorderColor", "FF00FF"}};
    const QJsonObject rect{{"left", area.x()}, {"top", area.y()}, {"width", area.width()}, {"height", area.height()}};
    const QJsonObject reply = windowCommand(
        "createWnd", uuid, {{"rect", rect}, {"pluginColor", colors}, {"className", "Chrome"}, {"embed", embed}});
    if (reply.value("errorCode").toInt(-1) != 0)
        return nullptr;
    return WindowControlManager::instance()->findWindow(uuid);
}

void TestX11WindowSystem::pluginWindowFollowsWhileTheGuiThreadIsBusy()
{
    QVERIFY(useWindowManager(true));
    const QString uuid = QUuid::createUuid().toString();
    const QString busyUuid = QUuid::createUuid().toString();
    const QPoint offset(40, 50);
    xcb_window_t browser = 0;
    xcb_window_t busyBrowser = 0;
    WindowControl* plugin = openPluginWindow(uuid, QRect(150, 100, 800, 600), QRect(offset, QSize(320, 180)), false,
                                             &browser);
    QVERIFY(plugin);
    QVERIFY(openPluginWindow(busyUuid, QRect(900, 500, 500, 300), QRect(10, 10, 200, 100), true, &busyBrowser));
    const xcb_window_t self = xcb_window_t(plugin->winId());
    QVERIFY(waitViewable(self));
    QTRY_COMPARE(m_client->screenRect(self).topLeft(), m_client->screenRect(browser).topLeft() + offset);

    // The browser window is moved and resized while the GUI thread works
    // through another page's commands and does not get back to its event
    // loop: what the server reported meanwhile is handled afterwards.
    for (int i = 0; i < 40; ++i) {
        const QRect rect(100 + (i * 37) % 500, 80 + (i * 23) % 300, 700 + (i % 5) * 20, 500 + (i % 3) * 30);
        if (i % 2)
            m_client->setGeometry(browser, rect);
        else
            m_client->move(browser, rect.topLeft());
        for (int j = 0; j < 10; ++j) {
            const QJsonObject area{{"left", 10 + j}, {"top", 10}, {"width", 200}, {"height", 100}};
            QCOMPARE(windowCommand("setWndGeometry", busyUuid, {{"rect", area}}).value("errorCode").toInt(-1), 0);
        }
    }
    // Both positions as the X server has them.
    QTRY_COMPARE(m_client->screenRect(self).topLeft(), m_client->screenRect(browser).topLeft() + offset);
    QCOMPARE(m_client->screenRect(self).size(), QSize(320, 180));
    QTRY_VERIFY(Screenshot(m_client->grab()).filled(QRect(m_client->screenRect(self).topLeft() + QPoint(20, 20),
                                                          QSize(280, 140)),
                                                    kPlugin));

    QCOMPARE(windowCommand("destroyWnd", uuid).value("errorCode").toInt(), 0);
    QCOMPARE(windowCommand("destroyWnd", busyUuid).value("errorCode").toInt(), 0);
}

void TestX11WindowSystem::nothingWakesWhileNothingMoves_data()
{
    QTest::addColumn<bool>("embed");
    QTest::newRow("embedded in the browser window") << true;
    QTest::newRow("following the browser window") << false;
}

void TestX11WindowSystem::nothingWakesWhileNothingMoves()
{
    QFETCH(bool, embed);
    QVERIFY(useWindowManager(true));
    const QString uuid = QUuid::createUuid().toString();
    xcb_window_t browser = 0;
    WindowControl* plugin = openPluginWindow(uuid, QRect(150, 100, 800, 600), QRect(40, 50, 320, 180), embed, &browser);
    QVERIFY(plugin);
    WindowControlManager* manager = WindowControlManager::instance();
    QVERIFY(waitViewable(xcb_window_t(plugin->winId())));
    // A move of the browser window: the window settles, then nothing needs to run.
    const QPoint before = m_client->screenRect(browser).topLeft();
    m_client->move(browser, QPoint(300, 200));
    QTRY_VERIFY(m_client->screenRect(browser).topLeft() != before);
    QTRY_COMPARE(m_client->screenRect(xcb_window_t(plugin->winId())).topLeft(),
                 m_client->screenRect(browser).topLeft() + QPoint(40, 50));
    if (embed) // it waits for the browser window to stay still, then lays itself out again
        QTRY_VERIFY(plugin->isSettling());
    QTRY_VERIFY(!plugin->isSettling());

    // Two seconds of a still desktop: the GUI thread sleeps (each wake-up
    // is followed by another wait for events), and no timer reaches the registry.
    int wakeups = 0;
    int ticks = 0;
    struct TickCounter : QObject {
        int* count;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Timer)
                ++*count;
            return false;
        }
    } counter;
    counter.count = &ticks;
    manager->installEventFilter(&counter);
    QEventLoop still;
    const QMetaObject::Connection woke = connect(QAbstractEventDispatcher::instance(),
                                                 &QAbstractEventDispatcher::aboutToBlock, [&wakeups] { ++wakeups; });
    QTimer::singleShot(2000, &still, &QEventLoop::quit);
    still.exec();
    disconnect(woke);
    manager->removeEventFilter(&counter);
    QVERIFY2(wakeups < 5, qPrintable(QStringLiteral("%1 wake-ups in 2 s").arg(wakeups)));
    QCOMPARE(ticks, 0);
    QCOMPARE(manager->followTimerId(), 0);
    QCOMPARE(manager->zOrderTimerId(), 0);

    QCOMPARE(windowCommand("destroyWnd", uuid).value("errorCode").toInt(), 0);
}

// The X server must be there before the application: it connects at once.
int main(int argc, char* argv[])
{
    XServerSession server;
    QTemporaryDir home; // the product library keeps its settings under HOME
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
    // No session bus: the platform's accessibility bridge has nobody to talk to.
    qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home.path() + "/no-bus").toLocal8Bit());
    if (XServerSession::xvfbInstalled() && server.start(QSize(1600, 900))) {
        qputenv("DISPLAY", server.display().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen"); // every test skips or fails in initTestCase
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        TestX11WindowSystem test(&server);
        result = QTest::qExec(&test, argc, argv);
    }
    return result;
}

#include "tst_x11windowsystem.moc"
