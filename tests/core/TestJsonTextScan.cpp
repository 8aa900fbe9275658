/*
 * Tests JsonTextScan, which finds repeated member names in raw JSON text. Each input is first
 * confirmed valid by QJsonDocument, so the scan is only judged on text Qt accepts. One table
 * checks the name and path of the first repeat found; another checks the static repeatedNameCount
 * up to a given nesting depth. A brute-force case sweeps filler bytes through three positions to
 * make the scan skip whatever Qt itself skips.
 */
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
        // "a" appears twice but in different objects, which is no duplicate; an empty name and
        // path mean none was found.
        QTest::newRow("none") << QByteArray("{\"a\":1,\"b\":{\"a\":2}}") << ""
                              << "";
        QTest::newRow("top level") << QByteArray("{\"a\":1,\"b\":2,\"a\":3}") << "a"
                                   << "";
        // The path names the containing list and the entry's index: the second entry of wallets is
        // wallets[1]. Top-level repeats have an empty path.
        QTest::newRow("in a list entry") << QByteArray("{\"wallets\":[{\"x\":1},{\"x\":1,\"x\":2}]}") << "x"
                                         << "wallets[1]";
        QTest::newRow("escaped spelling names the same member") << QByteArray("{\"name\":1,\"n\\u0061me\":2}") << "name"
                                                                << "";
        // Strings used as values or array items are not names, even when they match one.
        QTest::newRow("a value equal to a name is no member") << QByteArray("{\"a\":\"a\",\"b\":[\"a\",\"b\"]}") << ""
                                                              << "";
        QTest::newRow("after a byte-order mark") << QByteArray("\xEF\xBB\xBF{\"version\":2,\"version\":3}") << "version"
                                                 << "";
        QTest::newRow("after a byte-order mark and a line break")
            << QByteArray("\xEF\xBB\xBF\r\n{\"contacts\":[],\"contacts\":[]}") << "contacts"
            << "";
    }

    // Whatever the reader lets stand before or around the first member, the scan sees through too: one or two
    // bytes of every value before the document, after its opening brace and after the first name.
    void everythingTheReaderAcceptsIsSeenThrough()
    {
        // Two byte-order-mark fillers, then every single byte and each byte followed by one of
        // four seconds: 2 + 256 + 256 × 4 = 1282 fillers, tried in three places, so 3846
        // candidates.
        QList<QByteArray> fillers { QByteArray("\xEF\xBB\xBF"), QByteArray("\xEF\xBB\xBF \t") };
        for (int first = 0; first < 256; ++first) {
            fillers.append(QByteArray(1, char(first)));
            for (const char second : { ' ', '\n', '\xBB', '\xBF' })
                fillers.append(QByteArray(1, char(first)) + second);
        }
        int accepted = 0;
        for (const QByteArray& filler : qAsConst(fillers)) {
            for (const QByteArray& json : { filler + "{\"a\":1,\"a\":2}", "{" + filler + "\"a\":1,\"a\":2}",
                     "{\"a\"" + filler + ":1,\"a\":2}" }) {
                // Fillers Qt rejects are skipped, so the scan is held only to what the reader
                // accepts.
                if (QJsonDocument::fromJson(json).isNull())
                    continue;
                ++accepted;
                const JsonTextScan scan(json);
                QVERIFY2(
                    scan.hasDuplicate() && scan.duplicateName() == QLatin1String("a"), json.toHex(' ').constData());
                // Depth 0 covers the top object, where "a" is repeated once.
                QCOMPARE(JsonTextScan::repeatedNameCount(json, 0), 1);
            }
        }
        // Guards against a run in which Qt rejected every candidate and the loop checked nothing.
        QVERIFY(accepted > 0);
    }

    void firstDuplicate()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, name);
        QFETCH(QString, path);
        QVERIFY(!QJsonDocument::fromJson(json).isNull());
        const JsonTextScan scan(json);
        // An empty expected name stands for "no duplicate", so hasDuplicate must be false exactly
        // then.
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
        // Every extra occurrence counts once: "a" three times adds 2, "b" twice adds 1, for 3.
        QTest::newRow("every repeat counts") << QByteArray("{\"a\":1,\"a\":2,\"a\":3,\"b\":1,\"b\":2}") << 2 << 3;
        QTest::newRow("each object apart") << QByteArray("[{\"a\":1,\"a\":2},{\"a\":1,\"a\":2}]") << 2 << 2;
        // The rows imply each object or array opened adds one level from 0 at the top. The
        // contacts entry is at level 2 and is counted; the tags object inside it is at level 3 and
        // is not.
        QTest::newRow("at the deepest counted")
            << QByteArray("{\"contacts\":[{\"name\":\"x\",\"name\":\"y\"}]}") << 2 << 1;
        QTest::newRow("below it not counted") << QByteArray("{\"contacts\":[{\"tags\":{\"t\":1,\"t\":2}}]}") << 2 << 0;
        QTest::newRow("depth 0 counts the top level only")
            << QByteArray("{\"a\":1,\"a\":2,\"o\":{\"b\":1,\"b\":2}}") << 0 << 1;
        QTest::newRow("escaped spelling") << QByteArray("[{\"addr\\u0065ss\":1,\"address\":2}]") << 2 << 1;
        // The escaped quotes keep "a":1 inside a string value, so no member is repeated.
        QTest::newRow("names inside strings") << QByteArray("[{\"a\":\"\\\"a\\\":1\",\"b\":\"a\"}]") << 2 << 0;
        // The byte-order mark is skipped; version repeats at the top and a in the contacts entry,
        // giving 2.
        QTest::newRow("after a byte-order mark")
            << QByteArray("\xEF\xBB\xBF{\"version\":2,\"version\":3,\"contacts\":[{\"a\":1,\"a\":2}]}") << 2 << 2;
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
