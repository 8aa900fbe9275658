/*
 * Tests the wallet's transfer password through TransferPassword, WalletEngine and
 * WalletSecuritySettings, all of which read and write the application's default QSettings. init()
 * wipes the security group before every row, and each test then stores a password, sets protection
 * flags or removes keys directly before checking the results. Data-driven rows cover change
 * outcomes, the engine's error texts, which stored keys and flags switch the guards on, clearing,
 * and writes made while a FileSizeLimit is active. The last test also compares the raw settings
 * file before and after to show that a failed write leaves both disk and process state untouched.
 */
#include "FileSizeLimit.h"
#include "TestRegistry.h"

#include "wallet/TransferPassword.h"
#include "wallet/WalletEngine.h"
#include "wallet/WalletSecuritySettings.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTest>

namespace {
// kOld plays the stored password in most rows and kNew the replacement; both are longer than the
// eight-character minimum the rows check.
const char kOld[] = "old password";
const char kNew[] = "new password";

// Setting key constants are plain char arrays, so they are widened to QString as Latin-1 before
// use with QSettings.
QString key(const char* name)
{
    return QString::fromLatin1(name);
}

// sync() writes the flags out immediately, so the next QSettings opened by TransferPassword sees
// them.
void setFlags(bool requireForSends, bool walletEncryption)
{
    QSettings settings;
    settings.setValue(key(WalletSecuritySettings::kRequireTransferPasswordKey), requireForSends);
    settings.setValue(key(WalletSecuritySettings::kWalletEncryptionEnabledKey), walletEncryption);
    settings.sync();
}

// A file that cannot be opened yields an empty array, so a missing file before and after still
// compares equal.
QByteArray settingsFileBytes()
{
    QFile file(QSettings().fileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

class TestTransferPassword : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Fixing these names makes every default-constructed QSettings here and in the code under
        // test resolve to the same store.
        QCoreApplication::setOrganizationName(QStringLiteral("Solvane"));
        QCoreApplication::setApplicationName(QStringLiteral("SolvaneWallet"));
    }

    void init()
    {
        QSettings settings;
        // Dropping the group before each row means no salt, hash or flag leaks from an earlier
        // row; the first-password rows need nothing stored.
        settings.remove(QStringLiteral("WalletQt/security"));
        settings.sync();
    }

    void change_data()
    {
        QTest::addColumn<QString>("existing"); // empty: no transfer password yet
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("next");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("verifiesAfter");

        // Outcomes are kept as int so the column and the comparison in change() work on a plain
        // type.
        const int changed = int(TransferPassword::Change::Changed);
        const int tooShort = int(TransferPassword::Change::TooShort);
        const int wrong = int(TransferPassword::Change::WrongCurrent);
        QTest::newRow("first, nothing asked") << ""
                                              << "" << kNew << changed << kNew;
        QTest::newRow("first, whatever is typed as current") << ""
                                                             << "anything" << kNew << changed << kNew;
        // Eight characters succeeds and seven gives TooShort, so the minimum length is exactly
        // eight.
        QTest::newRow("first, exactly eight characters") << ""
                                                         << ""
                                                         << "12345678" << changed << "12345678";
        QTest::newRow("first, seven characters") << ""
                                                 << ""
                                                 << "1234567" << tooShort << "";
        QTest::newRow("replace with the current one") << kOld << kOld << kNew << changed << kNew;
        QTest::newRow("replace, wrong current") << kOld << "not the one" << kNew << wrong << kOld;
        QTest::newRow("replace, empty current") << kOld << "" << kNew << wrong << kOld;
        // "short" is five characters and the current password is also wrong, yet the expected
        // outcome is TooShort, so length is checked before the current password.
        QTest::newRow("replace, short before wrong") << kOld << "not the one"
                                                     << "short" << tooShort << kOld;
        QTest::newRow("replace, characters outside ASCII")
            << kOld << kOld << QString::fromUtf8("p\xC3\xA4sswort \xE2\x82\xAC") << changed
            << QString::fromUtf8("p\xC3\xA4sswort \xE2\x82\xAC");
    }

    void change()
    {
        QFETCH(QString, existing);
        QFETCH(QString, current);
        QFETCH(QString, next);
        QFETCH(int, outcome);
        QFETCH(QString, verifiesAfter);

        // Rows with an empty existing value start with nothing stored, as init() left it.
        if (!existing.isEmpty())
            QVERIFY(TransferPassword::store(existing));
        QCOMPARE(int(TransferPassword::change(current, next)), outcome);
        // An empty verifiesAfter stands for no password at all afterwards, as in the
        // seven-character first-time row.
        QCOMPARE(TransferPassword::isSet(), !verifiesAfter.isEmpty());
        if (verifiesAfter.isEmpty())
            return;
        QVERIFY(TransferPassword::verify(verifiesAfter));
        // Whichever of the old and new passwords is not the expected one must fail, e.g. for a
        // wrong current, kNew must not verify, proving nothing was written.
        for (const QString& other : { existing, next }) {
            if (other != verifiesAfter && !other.isEmpty())
                QVERIFY2(!TransferPassword::verify(other), qPrintable(other));
        }
    }

    // The engine's change speaks the same rules in its own sentences.
    void engineChangeSaysWhy_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("next");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<QString>("lastError");

        QTest::newRow("changed") << kOld << kNew << true << "";
        // "seven77" is seven characters, one short of the minimum.
        QTest::newRow("too short") << kOld << "seven77" << false << "Password must be at least 8 characters.";
        QTest::newRow("wrong current") << "not the one" << kNew << false << "Current password is incorrect.";
    }

    void engineChangeSaysWhy()
    {
        QFETCH(QString, current);
        QFETCH(QString, next);
        QFETCH(bool, changed);
        QFETCH(QString, lastError);

        QVERIFY(TransferPassword::store(QLatin1String(kOld)));
        WalletEngine engine(nullptr);
        QCOMPARE(engine.changePassword(current, next), changed);
        QCOMPARE(engine.lastError(), lastError);
        // After a refused change the stored password is still kOld.
        QVERIFY(TransferPassword::verify(changed ? next : QString::fromLatin1(kOld)));
    }

    void guards_data()
    {
        QTest::addColumn<bool>("salt");
        QTest::addColumn<bool>("hash");
        QTest::addColumn<bool>("requireFlag");
        QTest::addColumn<bool>("encryptionFlag");
        QTest::addColumn<bool>("isSet");
        QTest::addColumn<bool>("transfers");
        QTest::addColumn<bool>("unlock");

        // Both flags are true here but no password is set, so flags alone switch on no guard.
        QTest::newRow("nothing stored") << false << false << true << true << false << false << false;
        QTest::newRow("salt without hash") << true << false << true << true << false << false << false;
        QTest::newRow("hash without salt") << false << true << true << true << false << false << false;
        // The password is set yet guards nothing while both flags are false; each guard needs
        // isSet plus its own flag.
        QTest::newRow("set, no protection") << true << true << false << false << true << false << false;
        QTest::newRow("set, sends guarded") << true << true << true << false << true << true << false;
        QTest::newRow("set, unlock guarded") << true << true << false << true << true << false << true;
        QTest::newRow("set, both guarded") << true << true << true << true << true << true << true;
    }

    void guards()
    {
        QFETCH(bool, salt);
        QFETCH(bool, hash);
        QFETCH(bool, requireFlag);
        QFETCH(bool, encryptionFlag);
        QFETCH(bool, isSet);
        QFETCH(bool, transfers);
        QFETCH(bool, unlock);

        // A password is stored first and then salt or hash is removed, so a row can leave only
        // half of the pair behind.
        QVERIFY(TransferPassword::store(QLatin1String(kOld)));
        {
            QSettings settings;
            if (!salt)
                settings.remove(key(WalletSecuritySettings::kTransferPasswordSaltKey));
            if (!hash)
                settings.remove(key(WalletSecuritySettings::kTransferPasswordHashKey));
        }
        setFlags(requireFlag, encryptionFlag);
        QCOMPARE(TransferPassword::isSet(), isSet);
        QCOMPARE(TransferPassword::guardsTransfers(), transfers);
        QCOMPARE(TransferPassword::guardsUnlock(), unlock);
        QCOMPARE(WalletSecuritySettings::hasTransferPassword(), isSet);
        // walletEncryptionEnabled follows guardsUnlock rather than the raw flag: with salt but no
        // hash it reads false even though the flag was written as true.
        QCOMPARE(WalletSecuritySettings::walletEncryptionEnabled(), unlock);
    }

    void clearTakesTheProtectionsAlong()
    {
        QVERIFY(TransferPassword::store(QLatin1String(kOld)));
        setFlags(true, true);
        QVERIFY(TransferPassword::clear());
        QVERIFY(!TransferPassword::isSet());
        QVERIFY(!TransferPassword::verify(QLatin1String(kOld)));
        const QSettings settings;
        // toBool() on a missing key gives false, so either a removed or a false flag passes.
        QCOMPARE(settings.value(key(WalletSecuritySettings::kRequireTransferPasswordKey)).toBool(), false);
        QCOMPARE(settings.value(key(WalletSecuritySettings::kWalletEncryptionEnabledKey)).toBool(), false);
    }

    // A write that never reached the disk must not be believed by the rest of the process either: the old
    // password still opens everything, and the caller hears of the failure.
    void writeThatMissesTheDiskChangesNothing_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("existing");

        QTest::newRow("set the first") << "store" << false;
        QTest::newRow("set over the old") << "store" << true;
        QTest::newRow("change") << "change" << true;
        QTest::newRow("clear") << "clear" << true;
        QTest::newRow("engine change, the first") << "engine" << false;
        QTest::newRow("engine change over the old") << "engine" << true;
    }

    void writeThatMissesTheDiskChangesNothing()
    {
        QFETCH(QString, operation);
        QFETCH(bool, existing);

        // With an existing password both flags are set, so guardsUnlock starts out true and must
        // stay true.
        if (existing) {
            QVERIFY(TransferPassword::store(QLatin1String(kOld)));
            setFlags(true, true);
        }
        // Snapshot of the settings file, taken before any write under the size limit.
        const QByteArray before = settingsFileBytes();
        WalletEngine engine(nullptr);
        bool succeeded = true;
        {
            // The limit lives only in this scope, so the checks below read the file and settings
            // without it.
            FileSizeLimit full(1);
            QVERIFY(full.isActive());
            if (operation == QLatin1String("store"))
                succeeded = TransferPassword::store(QLatin1String(kNew));
            else if (operation == QLatin1String("change"))
                succeeded = TransferPassword::change(QLatin1String(kOld), QLatin1String(kNew))
                    == TransferPassword::Change::Changed;
            else if (operation == QLatin1String("clear"))
                succeeded = TransferPassword::clear();
            else
                succeeded = engine.changePassword(QLatin1String(kOld), QLatin1String(kNew));
        }
        QVERIFY(!succeeded);
        if (operation == QLatin1String("engine"))
            QCOMPARE(engine.lastError(), QStringLiteral("Failed to update wallet password."));
        // Byte-for-byte equality shows the failed operation left the file as it was.
        QCOMPARE(settingsFileBytes(), before);
        // In-process answers must match the state before the attempt: the old password still
        // verifies only if it existed, and kNew never does.
        QCOMPARE(TransferPassword::isSet(), existing);
        QCOMPARE(TransferPassword::verify(QLatin1String(kOld)), existing);
        QVERIFY(!TransferPassword::verify(QLatin1String(kNew)));
        QCOMPARE(TransferPassword::guardsUnlock(), existing);
    }
};

// The generated moc file is included after this because the Q_OBJECT class is declared in this
// .cpp, where no header carries it to moc.
SOLVANE_TEST(TestTransferPassword)
#include "TestTransferPassword.moc"
