// The point-list library through its C entry point, on files written by the
// format's own writer and by the slfpack tool.

#include "SlfFile.h"
#include "slf.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cstring>

namespace {

struct Outcome {
    int result = -1;
    SlfResultArea area;
};

Outcome process(const QString& path, const QByteArray& key)
{
    Outcome o;
    std::memset(&o.area, 0, sizeof o.area);
    o.result = QORSLF_WebProcess(path.toUtf8().constData(), key.constData(), &o.area);
    return o;
}

float recordValue(const SlfResultArea& area, int record, int field)
{
    const quint32 bits = qFromLittleEndian<quint32>(area.records + record * 20 + field * 4);
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

QVector<SlfRecord> points(int n)
{
    QVector<SlfRecord> r;
    for (int i = 0; i < n; ++i)
        r.append(SlfRecord{float(i) + 0.1f, float(-i), 0.5f, float(i * 2), 3.25f});
    return r;
}

} // namespace

class TestSlf : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString write(const QString& name, const QByteArray& bytes)
    {
        QFile f(m_dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return f.fileName();
    }

private slots:
    void roundTrip()
    {
        const QString path = write("ok.slf", SlfFile::serialize(points(3), "secret"));
        const Outcome o = process(path, "secret");
        QCOMPARE(o.result, 1);
        QCOMPARE(qFromLittleEndian(o.area.count), 3u);
        QCOMPARE(recordValue(o.area, 0, 0), 0.1f);
        QCOMPARE(recordValue(o.area, 2, 1), -2.0f);
        QCOMPARE(recordValue(o.area, 2, 4), 3.25f);
    }

    void outcomes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("count");
        const QByteArray good = SlfFile::serialize(points(4), "k");
        QTest::newRow("no records") << SlfFile::serialize({}, "k") << QByteArray("k") << 1 << 0;
        QTest::newRow("500 records") << SlfFile::serialize(points(500), "k") << QByteArray("k") << 1 << 500;
        QTest::newRow("501 records do not fit") << SlfFile::serialize(points(501), "k") << QByteArray("k") << 0 << 0;
        QTest::newRow("wrong key") << good << QByteArray("K") << 2 << 0;
        QTest::newRow("empty key") << good << QByteArray("") << 2 << 0;
        QTest::newRow("truncated") << good.left(good.size() - 1) << QByteArray("k") << 0 << 0;
        QTest::newRow("longer than its count") << good + "x" << QByteArray("k") << 0 << 0;
        QByteArray claims = good;
        qToLittleEndian(quint32(10000), claims.data() + 8);
        QTest::newRow("claims 10000 records") << claims << QByteArray("k") << 0 << 0;
        QByteArray wraps = good;
        qToLittleEndian(quint32(0xffffffffu), wraps.data() + 8);
        QTest::newRow("count that would wrap") << wraps << QByteArray("k") << 0 << 0;
        QByteArray tampered = good;
        tampered[14] = char(tampered[14] ^ 1);
        QTest::newRow("tampered record") << tampered << QByteArray("k") << 2 << 0;
        QTest::newRow("not a point list") << QByteArray("x,y,p,t,z\n1,2,3,4,5\n") << QByteArray("k") << 0 << 0;
        QTest::newRow("empty file") << QByteArray() << QByteArray("k") << 0 << 0;
    }

    void outcomes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, key);
        QFETCH(int, result);
        QFETCH(int, count);
        const Outcome o = process(write(QTest::currentDataTag(), bytes), key);
        QCOMPARE(o.result, result);
        if (result == 1)
            QCOMPARE(int(qFromLittleEndian(o.area.count)), count);
    }

    void missingFileAndNullArguments()
    {
        QCOMPARE(process(m_dir.filePath("absent.slf"), "k").result, 0);
        SlfResultArea area;
        QCOMPARE(QORSLF_WebProcess(nullptr, "k", &area), 0);
        QCOMPARE(QORSLF_WebProcess("x", nullptr, &area), 0);
    }

    void slfpackWritesReadableFiles()
    {
        const QString csv = write("points.csv", "x,y,p,t,z\n1.5,2,3,4,5\n# comment\n\n-1,0.1,0,0,9\n");
        const QString out = m_dir.filePath("packed.slf");
        QProcess tool;
        tool.start(QStringLiteral(SLFPACK_EXECUTABLE), {"--key", "pass", csv, out});
        QVERIFY(tool.waitForFinished(10000));
        QCOMPARE(tool.exitCode(), 0);
        const Outcome o = process(out, "pass");
        QCOMPARE(o.result, 1);
        QCOMPARE(qFromLittleEndian(o.area.count), 2u);
        QCOMPARE(recordValue(o.area, 0, 0), 1.5f);
        QCOMPARE(recordValue(o.area, 1, 1), 0.1f);
        QCOMPARE(process(out, "other").result, 2);

        QProcess bad;
        bad.start(QStringLiteral(SLFPACK_EXECUTABLE), {"--key", "k", write("bad.csv", "1,2,3\n4,5\n"), out});
        QVERIFY(bad.waitForFinished(10000));
        QCOMPARE(bad.exitCode(), 1);
    }
};

QTEST_GUILESS_MAIN(TestSlf)
#include "tst_slf.moc"
