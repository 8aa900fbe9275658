#include "TestRegistry.h"

#include "core/JsonTextScan.h"

#include <QJsonDocument>
#include <QTest>

// What Qt's JSON reader keeps quiet about: a member named twice in one object, where the reader keeps only
// one of the two and a rewrite loses the other.
class TestJsonTextScan : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstDuplicate_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        QTest::newRow("none") << QByteArray("{\"a\":1,\"b\":{\"a\":2}}") << ""
                              << "";
        QTest::newRow("top level") << QByteArray("{\"a\":1,\"b\":2,\"a\":3}") << "a"
                                   << "";
        QTest::newRow("in a list entry") << QByteArray("{\"wallets\":[{\"x\":1},{\"x\":1,\"x\":2}]}") << "x"
                                         << "wallets[1]";
        QTest::newRow("escaped spelling names the same member") << QByteArray("{\"name\":1,\"n\\u0061me\":2}") << "name"
                                                                << "";
        QTest::newRow("a value equal to a name is no member") << QByteArray("{\"a\":\"a\",\"b\":[\"a\",\"b\"]}") << ""
                                                              << "";
    }

    void firstDuplicate()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, name);
        QFETCH(QString, path);
        QVERIFY(!QJsonDocument::fromJson(json).isNull());
        const JsonTextScan scan(json);
        QCOMPARE(scan.hasDuplicate(), !name.isEmpty());
        QCOMPARE(scan.duplicateName(), name);
        QCOMPARE(scan.duplicatePath(), path);
    }

    void repeatedCount_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("deepest");
        QTest::addColumn<int>("count");
        QTest::newRow("none") << QByteArray("[{\"a\":1},{\"a\":2}]") << 2 << 0;
        QTest::newRow("every repeat counts") << QByteArray("{\"a\":1,\"a\":2,\"a\":3,\"b\":1,\"b\":2}") << 2 << 3;
        QTest::newRow("each object apart") << QByteArray("[{\"a\":1,\"a\":2},{\"a\":1,\"a\":2}]") << 2 << 2;
        QTest::newRow("at the deepest counted")
            << QByteArray("{\"contacts\":[{\"name\":\"x\",\"name\":\"y\"}]}") << 2 << 1;
        QTest::newRow("below it not counted") << QByteArray("{\"contacts\":[{\"tags\":{\"t\":1,\"t\":2}}]}") << 2 << 0;
        QTest::newRow("depth 0 counts the top level only")
            << QByteArray("{\"a\":1,\"a\":2,\"o\":{\"b\":1,\"b\":2}}") << 0 << 1;
        QTest::newRow("escaped spelling") << QByteArray("[{\"addr\\u0065ss\":1,\"address\":2}]") << 2 << 1;
        QTest::newRow("names inside strings") << QByteArray("[{\"a\":\"\\\"a\\\":1\",\"b\":\"a\"}]") << 2 << 0;
    }

    void repeatedCount()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, deepest);
        QFETCH(int, count);
        QVERIFY(!QJsonDocument::fromJson(json).isNull());
        QCOMPARE(JsonTextScan::repeatedNameCount(json, deepest), count);
    }
};

SOLVANE_TEST(TestJsonTextScan)
#include "TestJsonTextScan.moc"
