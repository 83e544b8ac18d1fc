// Holes cut into a plugin window's region and given back, and cover margins
// that shrink the window while the player keeps its place on screen; sent as
// window commands through the dispatcher.

#include "SimulatedDesktop.h"
#include "WebClientComponents.h"
#include "WindowBench.h"
#include "WindowControl.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <memory>

namespace {

const QString kUuid = QStringLiteral("{5e8d1c2a-2222-4f6b-9c0d-1e2f3a4b5c01}");

QJsonObject rectArgs(int left, int top, int width, int height)
{
    return QJsonObject{{"rect", QJsonObject{{"left", left}, {"top", top}, {"width", width}, {"height", height}}}};
}

// One step of a cut/repair script: {"cmd": "cut"|"repair", "rect": [x, y, w, h], "round": n}
// or the raw arguments under "args".
QJsonObject argsOf(const QJsonObject& step)
{
    if (step.contains("args"))
        return step.value("args").toObject();
    const QJsonArray r = step.value("rect").toArray();
    QJsonObject args = rectArgs(r.at(0).toInt(), r.at(1).toInt(), r.at(2).toInt(), r.at(3).toInt());
    if (step.contains("round"))
        args.insert("round", step.value("round"));
    return args;
}

} // namespace

class TestPartialCover : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<WindowBench> bench;
    WindowControl* w = nullptr;
    SimulatedDesktop& desktop() { return bench->desktop(); }
    QRegion region()
    {
        QRegion r;
        return desktop().windowRegion(w->nativeHandle(), &r) ? r : QRegion(0, 0, w->width(), w->height());
    }

private slots:
    void init()
    {
        bench = std::make_unique<WindowBench>();
        bench->addBrowser(kUuid, "MozillaWindowClass", QRect(100, 50, 1200, 800), false);
        QCOMPARE(bench->command("createWnd", kUuid, rectArgs(100, 100, 400, 300)).value("errorCode"), 0);
        w = bench->window(kUuid);
    }
    void cleanup() { bench.reset(); }

    void cutAndRepair_data();
    void cutAndRepair();
    void resizeDropsHolesMoveKeepsThem();
    void cover_data();
    void cover();
    void coverIsKeptByLaterPlacements();
    void coverInPageGivenParentDoesNothing();
};

void TestPartialCover::cutAndRepair_data()
{
    QTest::addColumn<QString>("script");    // JSON array of steps
    QTest::addColumn<bool>("hasRegion");
    QTest::addColumn<QString>("visible");   // JSON array of points [x, y] that must show
    QTest::addColumn<QString>("hidden");    // JSON array of points that must not

    QTest::newRow("cut from the whole window")
        << R"([{"cmd":"cut","rect":[10,10,50,40]}])" << true
        << "[[0,0],[9,9],[60,10],[399,299],[10,50]]" << "[[10,10],[59,49],[30,30]]";
    QTest::newRow("repair without a cut changes nothing")
        << R"([{"cmd":"repair","rect":[10,10,50,40]}])" << false << "[[0,0],[30,30],[399,299]]" << "[]";
    QTest::newRow("overlapping holes, one repaired")
        << R"([{"cmd":"cut","rect":[10,10,100,100]},{"cmd":"cut","rect":[60,60,100,100]},{"cmd":"repair","rect":[10,10,100,100]}])"
        << true << "[[10,10],[70,70],[109,109],[0,0]]" << "[[150,150],[110,110],[159,159]]";
    QTest::newRow("cut, then repaired whole")
        << R"([{"cmd":"cut","rect":[0,0,400,300]},{"cmd":"repair","rect":[0,0,400,300]}])" << true
        << "[[0,0],[200,150],[399,299]]" << "[]";
    QTest::newRow("rounded corners")
        << R"([{"cmd":"cut","rect":[100,100,100,100],"round":40}])" << true
        << "[[100,100],[199,100],[100,199],[199,199]]" << "[[150,150],[101,150],[150,101],[198,150]]";
    QTest::newRow("round inside rect is square")
        << R"([{"cmd":"cut","args":{"rect":{"left":100,"top":100,"width":100,"height":100,"round":40}}}])" << true
        << "[[99,99],[200,200]]" << "[[100,100],[199,199]]";
    QTest::newRow("rounded cut reaching far past the window")
        << R"([{"cmd":"cut","args":{"rect":{"left":100,"top":100,"width":2147483647,"height":2147483647},"round":80}}])"
        << true << "[[100,100],[99,250],[105,105]]" << "[[140,140],[399,299],[100,299],[399,100],[130,110]]";
    QTest::newRow("zero width cuts nothing")
        << R"([{"cmd":"cut","rect":[10,10,0,40]}])" << true << "[[10,10],[10,30],[0,0]]" << "[]";
    QTest::newRow("negative values count as 0")
        << R"([{"cmd":"cut","rect":[-20,-20,50,50],"round":-8}])" << true << "[[50,50],[51,0]]"
        << "[[0,0],[49,49]]";
}

void TestPartialCover::cutAndRepair()
{
    QFETCH(QString, script);
    QFETCH(bool, hasRegion);
    QFETCH(QString, visible);
    QFETCH(QString, hidden);

    for (const QJsonValue step : QJsonDocument::fromJson(script.toUtf8()).array()) {
        const QString command = step.toObject().value("cmd") == "cut" ? "cuttingPartWindow" : "repairPartWindow";
        QCOMPARE(bench->command(command, kUuid, argsOf(step.toObject())).value("errorCode"), 0);
    }
    QCOMPARE(desktop().hasRegion(w->nativeHandle()), hasRegion);
    const QRegion r = region();
    for (const QJsonValue p : QJsonDocument::fromJson(visible.toUtf8()).array())
        QVERIFY2(r.contains(QPoint(p[0].toInt(), p[1].toInt())), qPrintable(QJsonDocument(p.toArray()).toJson()));
    for (const QJsonValue p : QJsonDocument::fromJson(hidden.toUtf8()).array())
        QVERIFY2(!r.contains(QPoint(p[0].toInt(), p[1].toInt())), qPrintable(QJsonDocument(p.toArray()).toJson()));
    // The widget shows what the native region says.
    QCOMPARE(w->mask().isEmpty(), !hasRegion);
}

void TestPartialCover::resizeDropsHolesMoveKeepsThem()
{
    QCOMPARE(bench->command("cuttingPartWindow", kUuid, rectArgs(10, 10, 50, 50)).value("errorCode"), 0);
    QCOMPARE(bench->command("setWndGeometry", kUuid, rectArgs(140, 120, 400, 300)).value("errorCode"), 0);
    QVERIFY(!region().contains(QPoint(20, 20)));
    QCOMPARE(bench->command("setWndGeometry", kUuid, rectArgs(140, 120, 500, 300)).value("errorCode"), 0);
    QVERIFY(region().contains(QPoint(20, 20)));
    QVERIFY(region().contains(QPoint(499, 299)));
}

void TestPartialCover::cover_data()
{
    QTest::addColumn<QString>("covers"); // JSON array of [position, size]
    QTest::addColumn<QRect>("window");   // in the browser's client area
    QTest::addColumn<QRect>("player");   // in the window

    QTest::newRow("left 30 then 10") << R"([["left",30],["left",10]])" << QRect(110, 100, 390, 300)
                                     << QRect(-10, 0, 400, 300);
    QTest::newRow("right") << R"([["right",50]])" << QRect(100, 100, 350, 300) << QRect(0, 0, 400, 300);
    QTest::newRow("top and bottom") << R"([["top",20],["bottom",30]])" << QRect(100, 120, 400, 250)
                                    << QRect(0, -20, 400, 300);
    QTest::newRow("all four") << R"([["left",5],["top",6],["right",7],["bottom",8]])"
                              << QRect(105, 106, 388, 286) << QRect(-5, -6, 400, 300);
    QTest::newRow("back to 0") << R"([["left",30],["left",0]])" << QRect(100, 100, 400, 300)
                               << QRect(0, 0, 400, 300);
    QTest::newRow("unknown position") << R"([["middle",30],["Left",30]])" << QRect(100, 100, 400, 300)
                                      << QRect(0, 0, 400, 300);
    // A negative margin widens the window and is not applied to the player.
    QTest::newRow("negative margin") << R"([["left",-10]])" << QRect(90, 100, 410, 300) << QRect(0, 0, 410, 300);
    QTest::newRow("whole width covered") << R"([["left",400]])" << QRect(500, 100, 0, 300)
                                         << QRect(-400, 0, 400, 300);
}

void TestPartialCover::cover()
{
    QFETCH(QString, covers);
    QFETCH(QRect, window);
    QFETCH(QRect, player);
    for (const QJsonValue c : QJsonDocument::fromJson(covers.toUtf8()).array()) {
        const QJsonObject args{{"position", c[0]}, {"size", c[1]}};
        QCOMPARE(bench->command("setWndCover", kUuid, args).value("errorCode"), 0);
    }
    QCOMPARE(w->geometry(), window);
    QCOMPARE(w->components()->videoGeometry(), player);
}

void TestPartialCover::coverIsKeptByLaterPlacements()
{
    QCOMPARE(bench->command("setWndCover", kUuid, {{"position", "left"}, {"size", 30}}).value("errorCode"), 0);
    // The page sends its full rectangle again: full window, the player keeps its offset.
    QCOMPARE(bench->command("setWndGeometry", kUuid, rectArgs(100, 100, 400, 300)).value("errorCode"), 0);
    QCOMPARE(w->geometry(), QRect(100, 100, 400, 300));
    QCOMPARE(w->components()->videoGeometry(), QRect(-30, 0, 430, 300));
}

void TestPartialCover::coverInPageGivenParentDoesNothing()
{
    const QString uuid = QStringLiteral("{5e8d1c2a-2222-4f6b-9c0d-1e2f3a4b5c02}");
    const NativeHandle hParent = desktop().createWindow("Client", "ClientWindow", QRect(0, 0, 800, 600));
    const QJsonObject args{{"parentWnd", QString::number(hParent)},
                           {"rect", QJsonObject{{"left", 50}, {"top", 60}, {"width", 300}, {"height", 200}}}};
    QCOMPARE(bench->command("createWnd", uuid, args).value("errorCode"), 0);
    WindowControl* fixed = bench->window(uuid);
    QCOMPARE(fixed->geometry(), QRect(0, 0, 300, 200));
    QCOMPARE(bench->command("setWndCover", uuid, {{"position", "left"}, {"size", 30}}).value("errorCode"), 0);
    QCOMPARE(fixed->geometry(), QRect(0, 0, 300, 200));
    QCOMPARE(fixed->components()->videoGeometry(), QRect(0, 0, 300, 200));
}

QTEST_MAIN(TestPartialCover)
#include "tst_partialcover.moc"
