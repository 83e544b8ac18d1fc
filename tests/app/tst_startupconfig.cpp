// Reading "LocalServiceConfig.json": the three keys, their types, the range rule.

#include "StartupConfig.h"

#include <QTemporaryDir>
#include <QTest>

class TestStartupConfig : public QObject
{
    Q_OBJECT

private slots:
    void readsKeysLeniently_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<QString>("lock");
        const QString dflt = QStringLiteral("dave-client.lock");
        QTest::newRow("empty object") << QByteArray("{}") << 33686 << 33696 << dflt;
        QTest::newRow("not JSON") << QByteArray("ServicePortStart=1") << 33686 << 33696 << dflt;
        QTest::newRow("array") << QByteArray("[40000]") << 33686 << 33696 << dflt;
        QTest::newRow("equal start and end") << QByteArray(R"({"ServicePortStart":40000,"ServicePortEnd":40000})")
                                             << 40000 << 40010 << dflt;
        QTest::newRow("end below start") << QByteArray(R"({"ServicePortStart":40000,"ServicePortEnd":39000})")
                                         << 40000 << 40010 << dflt;
        QTest::newRow("start as string") << QByteArray(R"({"ServicePortStart":"40000"})") << 33686 << 33696 << dflt;
        QTest::newRow("end only") << QByteArray(R"({"ServicePortEnd":40005})") << 33686 << 40005 << dflt;
        QTest::newRow("lock as number") << QByteArray(R"({"SingleInstance":7})") << 33686 << 33696 << dflt;
        QTest::newRow("lock name") << QByteArray(R"({"SingleInstance":"mine","Other":1})") << 33686 << 33696
                                   << QStringLiteral("mine");
        QTest::newRow("numbers are rounded") << QByteArray(R"({"ServicePortStart":40000.6,"ServicePortEnd":40003.4})")
                                             << 40001 << 40003 << dflt;
        QTest::newRow("out of int range ignored") << QByteArray(R"({"ServicePortStart":1e300})") << 33686 << 33696
                                                  << dflt;
        QTest::newRow("null values ignored")
            << QByteArray(R"({"ServicePortStart":null,"SingleInstance":null})") << 33686 << 33696 << dflt;
    }

    void readsKeysLeniently()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(QString, lock);
        const StartupConfig config = StartupConfig::fromJson(json);
        QCOMPARE(config.nPortStart, start);
        QCOMPARE(config.effectivePortEnd(), end);
        QCOMPARE(config.strLockName, lock);
    }

    void missingFileGivesDefaults()
    {
        QTemporaryDir dir;
        const StartupConfig config = StartupConfig::load(dir.filePath("LocalServiceConfig.json"));
        QCOMPARE(config.nPortStart, 33686);
        QCOMPARE(config.effectivePortEnd(), 33696);
        QCOMPARE(config.strLockName, QStringLiteral("dave-client.lock"));
    }

    void hugeFirstPortDoesNotOverflow()
    {
        StartupConfig config;
        config.nPortStart = std::numeric_limits<int>::max() - 3;
        config.nPortEnd = 0;
        QCOMPARE(config.effectivePortEnd(), std::numeric_limits<int>::max());
    }
};

QTEST_GUILESS_MAIN(TestStartupConfig)
#include "tst_startupconfig.moc"
