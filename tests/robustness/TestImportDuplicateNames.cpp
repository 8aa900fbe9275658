#include "Robustness.h"
#include "TestRegistry.h"

#include "support/DirSnapshot.h"
#include "support/SecretNotes.h"

#include "wallet/WalletImporter.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

namespace {
QByteArray secretHex(const char* owner, int i)
{
    return QByteArray("5ec0").append(owner).append(QByteArray::number(i)).repeated(6);
}

QByteArray entry(const char* owner, int i, const QByteArray& extra = QByteArray())
{
    return "{\"address\": \"slvn1" + QByteArray(owner) + QByteArray::number(i) + "\", \"public_key_hex\": \"ab0"
        + QByteArray::number(i) + "\", \"secret_key_hex\": \"" + secretHex(owner, i) + "\"" + extra + "}";
}

QByteArray list(const char* owner, int from, int count)
{
    QByteArrayList entries;
    for (int i = from; i < from + count; ++i)
        entries << entry(owner, i);
    return "[" + entries.join(", ") + "]";
}

QByteArray store(const QByteArray& members)
{
    return "{\"format\": \"solvane.wallets\", \"version\": 2, " + members + "}";
}

// The files of the table: a sound one, and one naming a member twice at each level the importer reads.
QByteArray file(const char* owner, const QString& duplicate)
{
    if (duplicate == QLatin1String("wallets"))
        return store("\"wallets\": " + list(owner, 0, 3) + ", \"wallets\": " + list(owner, 3, 3));
    if (duplicate == QLatin1String("secret"))
        return store("\"wallets\": [" + entry(owner, 0, ", \"secret_key_hex\": \"" + secretHex(owner, 9) + "\"") + "]");
    if (duplicate == QLatin1String("deep"))
        return store(
            "\"wallets\": [" + entry(owner, 0, ", \"note\": {\"k\": \"" + secretHex(owner, 8) + "\", \"k\": 1}") + "]");
    return store("\"wallets\": " + list(owner, 0, 2));
}

QList<QByteArray> secretsIn(const char* owner)
{
    QList<QByteArray> secrets;
    for (int i = 0; i < 10; ++i)
        secrets << secretHex(owner, i);
    return secrets;
}
} // namespace

// A wallets.json that names a member twice, offered to the File menu import or imported into: Qt's reader
// keeps one of the two, so an import that read such a file would write a store without the other, and say
// it had succeeded. Every key of both files is in the store after a successful import; a refused one leaves
// the store as it was.
class TestImportDuplicateNames : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    int m_lost = 0;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        for (const char* owner : { "a", "b" }) {
            for (const QByteArray& secret : secretsIn(owner))
                SecretNotes::noteKeyHex(QString::fromLatin1(secret));
        }
    }

    void cleanupTestCase() { Robustness::report(QStringLiteral("duplicate names: %1 keys lost").arg(m_lost)); }

    void noKeyLost_data()
    {
        QTest::addColumn<QString>("inSource");
        QTest::addColumn<QString>("inStore");
        QTest::addColumn<int>("resolution");
        for (const char* where : { "wallets", "secret", "deep" }) {
            for (const int resolution : { int(WalletImporter::Replace), int(WalletImporter::Merge) }) {
                const char* mode = resolution == WalletImporter::Merge ? "merge" : "replace";
                QTest::addRow("%s twice in the file imported, %s", where, mode) << where << "" << resolution;
                QTest::addRow("%s twice in the store, %s", where, mode) << "" << where << resolution;
            }
        }
    }

    void noKeyLost()
    {
        QFETCH(QString, inSource);
        QFETCH(QString, inStore);
        QFETCH(int, resolution);
        const QString dir = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(QDir().mkpath(dir));
        const QString target = dir + QStringLiteral("/wallets.json");
        const QString source = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + ".json");
        const QByteArray storeBytes = file("a", inStore);
        const QByteArray sourceBytes = file("b", inSource);
        QVERIFY(DirSnapshot::write(target, storeBytes));
        QVERIFY(DirSnapshot::write(source, sourceBytes));

        const WalletImportResult result
            = WalletImporter().importWallets(source, target, WalletImporter::ConflictResolution(resolution));
        const QByteArray after = DirSnapshot::read(target);
        QCOMPARE(DirSnapshot::read(source), sourceBytes);
        if (!result.success) {
            QVERIFY(result.error.contains(QLatin1String("appears twice")));
            QCOMPARE(after, storeBytes);
            return;
        }
        // What the user was told is imported, and for a merge what the store held, is in the store now.
        QList<QByteArray> expected;
        for (const QByteArray& secret : secretsIn("b")) {
            if (sourceBytes.contains(secret))
                expected << secret;
        }
        if (resolution == WalletImporter::Merge) {
            for (const QByteArray& secret : secretsIn("a")) {
                if (storeBytes.contains(secret))
                    expected << secret;
            }
        }
        int lost = 0;
        for (const QByteArray& secret : expected)
            lost += after.contains(secret) ? 0 : 1;
        m_lost += lost;
        QCOMPARE(lost, 0);
    }
};

SOLVANE_TEST(TestImportDuplicateNames)
#include "TestImportDuplicateNames.moc"
