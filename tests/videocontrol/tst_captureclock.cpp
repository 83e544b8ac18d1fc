// The capture time of RTSP pictures by the camera's clock (CaptureClock):
// which RTP timestamp a picture had, and the time of day an RTCP sender
// report makes of it. That a real camera's stream gets the right time on
// the screen is checked by tst_videoplayback ("video.getOSDTime").

#include "CaptureClock.h"

#include <QDateTime>
#include <QTest>

#include <gst/gst.h>

namespace {

using Packets = QVector<QPair<quint64, quint32>>;

constexpr quint64 kMs = 1000 * 1000;

// Pictures 40 ms apart, each in `packetsEach` packets 1 ms apart; the RTP
// timestamps advance 3600 (90 kHz) a picture.
Packets pictures(int count, int packetsEach)
{
    Packets packets;
    for (int i = 0; i < count; ++i)
        for (int k = 0; k < packetsEach; ++k)
            packets.append({quint64(i) * 40 * kMs + quint64(k) * kMs, quint32(i) * 3600});
    return packets;
}

// The day of the rows, 16:00 UTC, and the same instant as NTP seconds (since 1900).
const QDateTime kDay(QDate(2026, 12, 13), QTime(16, 0), Qt::UTC);
quint64 ntpSeconds()
{
    return quint64(QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::UTC).secsTo(kDay));
}

} // namespace

Q_DECLARE_METATYPE(Packets)

class TestCaptureClock : public QObject
{
    Q_OBJECT

private slots:
    void rtpTimeOfAPicture_data();
    void rtpTimeOfAPicture();
    void timeOfDayFromASenderReport_data();
    void timeOfDayFromASenderReport();
};

void TestCaptureClock::rtpTimeOfAPicture_data()
{
    QTest::addColumn<Packets>("packets");
    QTest::addColumn<quint64>("pts");
    QTest::addColumn<bool>("found");
    QTest::addColumn<quint32>("rtpTime");

    const Packets three{{100 * kMs, 1000}, {140 * kMs, 4600}, {180 * kMs, 8200}};
    QTest::newRow("a picture's own time") << three << 140 * kMs << true << quint32(4600);
    QTest::newRow("between two packets: the earlier") << three << 170 * kMs << true << quint32(4600);
    QTest::newRow("after the last packet") << three << 500 * kMs << true << quint32(8200);
    QTest::newRow("before every packet") << three << 50 * kMs << false << quint32(0);
    QTest::newRow("a picture without a time") << three << quint64(GST_CLOCK_TIME_NONE) << false << quint32(0);
    QTest::newRow("no packets") << Packets() << 140 * kMs << false << quint32(0);
    // 256 pictures are kept however many packets carry each.
    const Packets many = pictures(300, 4);
    QTest::newRow("the newest of many pictures") << many << quint64(299 * 40) * kMs << true << quint32(299 * 3600);
    QTest::newRow("the oldest picture kept") << many << quint64(44 * 40 + 3) * kMs << true << quint32(44 * 3600);
    QTest::newRow("a picture forgotten") << many << quint64(43 * 40 + 3) * kMs << false << quint32(0);
}

void TestCaptureClock::rtpTimeOfAPicture()
{
    QFETCH(Packets, packets);
    QFETCH(quint64, pts);
    QFETCH(bool, found);
    QFETCH(quint32, rtpTime);
    CaptureClock clock;
    for (const auto& packet : packets)
        clock.notePacket(packet.first, packet.second);
    quint32 seen = 0;
    QCOMPARE(clock.rtpTimeOf(pts, &seen), found);
    if (found)
        QCOMPARE(seen, rtpTime);
}

void TestCaptureClock::timeOfDayFromASenderReport_data()
{
    QTest::addColumn<quint32>("fraction");   // of the report's NTP second
    QTest::addColumn<quint32>("reportRtp");
    QTest::addColumn<quint32>("pictureRtp");
    QTest::addColumn<int>("clockRate");
    QTest::addColumn<qint64>("afterReportSecond"); // ms

    QTest::newRow("the report's own instant") << 0u << 123456u << 123456u << 90000 << qint64(0);
    QTest::newRow("half a second into the report's second") << 0x80000000u << 123456u << 123456u << 90000 << qint64(500);
    QTest::newRow("a second after the report") << 0u << 123456u << 123456u + 90000 << 90000 << qint64(1000);
    QTest::newRow("half a second before the report") << 0u << 123456u << 123456u - 45000 << 90000 << qint64(-500);
    // RTP timestamps are 32 bits and wrap: a picture just past the wrap is
    // just after a report just before it, and the other way round.
    QTest::newRow("after the report, past the wrap") << 0u << 0xffffffffu - 44999 << 45000u << 90000 << qint64(1000);
    QTest::newRow("before the report, across the wrap") << 0u << 1000u << 0xffffffffu - 43999 << 90000 << qint64(-500);
    QTest::newRow("a clock of 8 kHz") << 0u << 123456u << 123456u + 4000 << 8000 << qint64(500);
}

void TestCaptureClock::timeOfDayFromASenderReport()
{
    QFETCH(quint32, fraction);
    QFETCH(quint32, reportRtp);
    QFETCH(quint32, pictureRtp);
    QFETCH(int, clockRate);
    QFETCH(qint64, afterReportSecond);
    const CaptureClock::SenderReport report{(ntpSeconds() << 32) | fraction, reportRtp, clockRate};
    QCOMPARE(CaptureClock::wallClockMs(report, pictureRtp), kDay.toMSecsSinceEpoch() + afterReportSecond);
}

QTEST_APPLESS_MAIN(TestCaptureClock)
#include "tst_captureclock.moc"
