// The product's video library draws the empty player it is given: the
// sub-window grid of its layout in the colours set for players, the selected
// sub-window in its own border colour; clicks select sub-windows and a
// double-click toggles full screen. Linked with the product's library.

#include "MainWindow.h"
#include "WebClientComponents.h"
#include "video_control.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

namespace {

const QString kUuid = QStringLiteral("{7d6c5b4a-4444-4a3b-8c2d-3e4f5a6b7c01}");

void release(QJsonDocument* document)
{
    if (document)
        VC_Release(document);
}

void setLayout(QWidget* player, const char* layout)
{
    const QJsonDocument args = QJsonDocument::fromJson(layout);
    release(VC_SetLayout(player, &args));
}

} // namespace

class TestPlayerPainting : public QObject
{
    Q_OBJECT

private slots:
    void paintsTheGrid_data();
    void paintsTheGrid();
    void clickSelectsAndDoubleClickTogglesFullScreen();
};

void TestPlayerPainting::paintsTheGrid_data()
{
    QTest::addColumn<QStringList>("colors");
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<int>("expected"); // index into the expected colours below

    // The player is 400 x 300 with a 2 x 2 layout: cells of 200 x 150, each
    // inset by a pixel (the gaps show the background), a 1-pixel border, 2
    // pixels for the selected sub-window 0.
    const QStringList custom{"102030", "405060", "708090", "A0B0C0"};
    QTest::newRow("edge gap") << custom << QPoint(0, 0) << 0;
    QTest::newRow("gap between cells") << custom << QPoint(200, 75) << 0;
    QTest::newRow("gap between rows") << custom << QPoint(300, 150) << 0;
    QTest::newRow("selected border") << custom << QPoint(1, 1) << 3;
    QTest::newRow("selected border, second pixel") << custom << QPoint(2, 40) << 3;
    QTest::newRow("selected inside") << custom << QPoint(3, 40) << 1;
    QTest::newRow("border") << custom << QPoint(201, 75) << 2;
    QTest::newRow("inside") << custom << QPoint(202, 75) << 1;
    QTest::newRow("last cell inside") << custom << QPoint(300, 225) << 1;
    QTest::newRow("last cell border") << custom << QPoint(398, 298) << 2;
    const QStringList invalid{"zzzzzz", "#405060", "", "A0B0C0"};
    QTest::newRow("invalid background: default") << invalid << QPoint(0, 0) << 4;
    QTest::newRow("invalid sub-background: default") << invalid << QPoint(300, 225) << 5;
    QTest::newRow("empty border: default") << invalid << QPoint(201, 75) << 6;
}

void TestPlayerPainting::paintsTheGrid()
{
    QFETCH(QStringList, colors);
    QFETCH(QPoint, point);
    QFETCH(int, expected);

    QWidget host;
    host.resize(400, 300);
    WebClientComponents components(&host, kUuid);
    NEVER_USE_ME::MainWindow* player = components.videoWidget();
    components.setVideoGeometry(0, 0, 400, 300);
    VC_SetWndColor(colors.at(0), colors.at(1), colors.at(2), colors.at(3));
    setLayout(player, "[[{},{}],[{},{}]]");
    QCOMPARE(VC_WindowCount(player), 4);

    const QList<QColor> palette{QColor("#" + colors.at(0)), QColor("#" + colors.at(1)), QColor("#" + colors.at(2)),
                                QColor("#" + colors.at(3)), QColor("#343434"), QColor("#343434"),
                                QColor("#171C20")};
    const QImage image = player->grab().toImage();
    QCOMPARE(image.size(), QSize(400, 300));
    QCOMPARE(QColor(image.pixel(point)).name(), palette.at(expected).name());
}

void TestPlayerPainting::clickSelectsAndDoubleClickTogglesFullScreen()
{
    QWidget host;
    host.resize(400, 300);
    WebClientComponents components(&host, kUuid);
    NEVER_USE_ME::MainWindow* player = components.videoWidget();
    components.setVideoGeometry(0, 0, 400, 300);
    VC_SetWndColor("000000", "111111", "222222", "FFCC00");
    setLayout(player, "[[{},{}],[{},{}]]");
    QSignalSpy selected(&components, &WebClientComponents::sigWindowSelected);

    QTest::mouseClick(player, Qt::LeftButton, Qt::NoModifier, QPoint(300, 225));
    QCOMPARE(selected.count(), 1);
    const QJsonObject notification = QJsonDocument::fromJson(selected.at(0).at(0).toString().toUtf8()).object();
    QCOMPARE(notification.value("cmd"), "window.onGetSelectWndInfo");
    QCOMPARE(notification.value("uuid"), kUuid);
    QCOMPARE(notification.value("wndIndex"), 3);
    QImage image = player->grab().toImage();
    QCOMPARE(QColor(image.pixel(201, 151)).name(), QColor("#FFCC00").name()); // cell 3 selected
    QCOMPARE(QColor(image.pixel(1, 1)).name(), QColor("#222222").name());     // cell 0 no longer

    // A double-click on a sub-window that does not play changes nothing.
    QTest::mouseDClick(player, Qt::LeftButton, Qt::NoModifier, QPoint(300, 75));
    QVERIFY(!player->isFullScreen());

    // Once it plays, it toggles full screen: that sub-window alone fills the player.
    // A camera that does not answer soon: the stream counts as playing while it connects.
    const QJsonDocument play(QJsonObject{{"wndIndex", 1}, {"url", "rtsp://192.0.2.1/stream"}});
    release(VC_Play(player, &play));
    QTest::mouseDClick(player, Qt::LeftButton, Qt::NoModifier, QPoint(300, 75));
    QVERIFY(player->isFullScreen());
    QVERIFY(VC_IsWindowHidden(player, 0));
    QVERIFY(!VC_IsWindowHidden(player, 1));
    image = player->grab().toImage();
    const QPoint centre = image.rect().center();
    // The sub-window's video surface fills the cell inside its border (black
    // until the first picture); the border shows the selection.
    QCOMPARE(QColor(image.pixel(centre)).name(), QColor("#000000").name());
    QCOMPARE(QColor(image.pixel(1, 1)).name(), QColor("#FFCC00").name());

    // And back.
    QSignalSpy changed(&components, &WebClientComponents::sigFullScreenChange);
    QTest::mouseDClick(player, Qt::LeftButton, Qt::NoModifier, QPoint(100, 75));
    QVERIFY(!player->isFullScreen());
    QCOMPARE(changed.count(), 1);
    QCOMPARE(player->parentWidget(), &host);
    QCOMPARE(player->geometry(), QRect(0, 0, 400, 300));
    QVERIFY(!VC_IsWindowHidden(player, 0));
}

QTEST_MAIN(TestPlayerPainting)
#include "tst_playerpainting.moc"
