/*
 * Data-driven Qt tests for SettingsRules: checking a settings form before saving, turning stored
 * settings into what the form shows, reading an imported JSON file into the form, and deciding
 * whether a save must ask for the current password. Each test slot reads its rows from the
 * matching _data slot, and QTest runs the slot once per row. The values() helper builds every
 * SettingsValues used here. The describe() helper flattens one into a string, so whole structs can
 * be compared without an equality operator.
 */
#include "TestRegistry.h"

#include "ui/SettingsRules.h"

#include <QTest>

// Lets SettingsValues serve as a QTest column type, so import_data can add it and import can fetch
// it with QFETCH.
Q_DECLARE_METATYPE(SettingsValues)

namespace {
// The argument order is explorer, poll, timeout, require, encryption, and all five fields are set
// explicitly.
SettingsValues values(const QString& explorer, int poll, int timeout, bool require, bool encryption)
{
    SettingsValues v;
    v.explorerUrl = explorer;
    v.pollIntervalMs = poll;
    v.timeoutMs = timeout;
    v.requireTransferPassword = require;
    v.walletEncryption = encryption;
    return v;
}

// Every field goes into the string, so one QCOMPARE checks the whole struct and a failure prints
// both sides readably. The quotes keep blanks visible: " a.example " prints as "' a.example '".
QString describe(const SettingsValues& v)
{
    return QStringLiteral("'%1' %2 %3 %4 %5")
        .arg(v.explorerUrl)
        .arg(v.pollIntervalMs)
        .arg(v.timeoutMs)
        .arg(v.requireTransferPassword ? "require" : "-")
        .arg(v.walletEncryption ? "encrypt" : "-");
}

// The rules' messages are compared as exact strings, so any wording change there must be made here
// too.
const QString kNeedsPassword
    = QStringLiteral("Set a transfer password before enabling send protection or wallet encryption.");
const QString kBadUrl = QStringLiteral("Explorer URL is invalid.");
const QString kNotJson = QStringLiteral("The selected file is not valid JSON.");
} // namespace

class TestSettingsRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // An empty error means validate must return true and leave the message empty. Empty or blank
    // URLs pass, as do bare hosts and host:port with surrounding blanks. URLs that parse but have
    // no host are refused. The last row shows that the URL check wins over the password check.
    void validation_data()
    {
        QTest::addColumn<QString>("explorer");
        QTest::addColumn<bool>("require");
        QTest::addColumn<bool>("encryption");
        QTest::addColumn<bool>("hasPassword");
        QTest::addColumn<QString>("error"); // empty: the form passes

        QTest::newRow("empty URL") << "" << false << false << false << "";
        QTest::newRow("blanks only") << "   \t" << false << false << false << "";
        QTest::newRow("bare host name") << "explorer.example" << false << false << false << "";
        QTest::newRow("full URL with path") << "https://explorer.example/tx/" << false << false << false << "";
        QTest::newRow("host with port, blanks around") << "  localhost:8080 " << false << false << false << "";
        QTest::newRow("scheme without host") << "https://" << false << false << false << kBadUrl;
        QTest::newRow("file URL has no host") << "file:///tmp/explorer" << false << false << false << kBadUrl;
        QTest::newRow("mail address has no host") << "mailto:someone@example.com" << false << false << false << kBadUrl;
        QTest::newRow("send protection without password") << "" << true << false << false << kNeedsPassword;
        QTest::newRow("encryption without password") << "" << false << true << false << kNeedsPassword;
        QTest::newRow("both with password") << "" << true << true << true << "";
        QTest::newRow("URL is checked first") << "https://" << true << false << false << kBadUrl;
    }

    // Interval and timeout are fixed at 5000 and 8000, inside the ranges the import rows enforce,
    // so only the URL and the flags decide the outcome.
    void validation()
    {
        QFETCH(QString, explorer);
        QFETCH(bool, require);
        QFETCH(bool, encryption);
        QFETCH(bool, hasPassword);
        QFETCH(QString, error);

        QString message;
        const bool ok
            = SettingsRules::validate(values(explorer, 5000, 8000, require, encryption), hasPassword, &message);
        // Both the return value and the message are checked, so a passing form must not leave a
        // stale message behind.
        QCOMPARE(ok, error.isEmpty());
        QCOMPARE(message, error);
    }

    // The URL, interval and timeout are expected back unchanged, blanks included. Each stored flag
    // appears only if it was set and a transfer password exists.
    void formOfStored_data()
    {
        QTest::addColumn<bool>("require");
        QTest::addColumn<bool>("encryption");
        QTest::addColumn<bool>("hasPassword");
        QTest::addColumn<QString>("shown");

        QTest::newRow("both on, backed") << true << true << true << "' a.example ' 15000 4000 require encrypt";
        QTest::newRow("send protection only") << true << false << true << "' a.example ' 15000 4000 require -";
        QTest::newRow("encryption only") << false << true << true << "' a.example ' 15000 4000 - encrypt";
        // With no password, both flags come back cleared even though both were stored as on.
        QTest::newRow("both on, no password") << true << true << false << "' a.example ' 15000 4000 - -";
        QTest::newRow("both off") << false << false << true << "' a.example ' 15000 4000 - -";
    }

    void formOfStored()
    {
        QFETCH(bool, require);
        QFETCH(bool, encryption);
        QFETCH(bool, hasPassword);
        QFETCH(QString, shown);

        // The interval of 15000 and the timeout of 4000 differ from each other and from the test
        // defaults, so a swapped or dropped field would show up in the string.
        const SettingsValues stored = values(QStringLiteral(" a.example "), 15000, 4000, require, encryption);
        QCOMPARE(describe(SettingsRules::formOfStored(stored, hasPassword)), shown);
    }

    // A refused file must leave the form exactly as the import slot built it. That is why every
    // failing row expects `before`, which must stay equal to the form built in import().
    void import_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("error"); // empty: the file is taken
        QTest::addColumn<SettingsValues>("expected");

        // What the form held before; a refused file must leave it so.
        const SettingsValues before = values(QStringLiteral("keep.example"), 7000, 9000, true, true);

        // Unrelated keys such as chainId, rpcUrl and walletFile are skipped. The URL keeps its
        // blanks, and 600000 shows the interval's upper bound is inclusive.
        QTest::newRow("whole exported file")
            << QByteArray(
                   R"({"chainId": 1, "dataDir": "/d", "explorerUrl": " https://x.example ", "network": "x",)"
                   R"("pollIntervalMs": 600000, "requireTransferPasswordForSend": true, "rpcUrl": "https://o/rpc",)"
                   R"("timeoutMs": 1000, "walletEncryptionEnabled": false, "walletFile": "/w"})")
            << "" << values(QStringLiteral(" https://x.example "), 600000, 1000, true, false);
        // An accepted file with no known keys resets the form to default-constructed values
        // instead of keeping what it held.
        QTest::newRow("absent keys take the defaults") << QByteArray("{}") << "" << SettingsValues();
        QTest::newRow("other keys are ignored whatever they hold")
            << QByteArray(R"({"network": 5, "chainId": "two", "rpcUrl": null, "walletFile": [], "dataDir": {}})") << ""
            << SettingsValues();
        QTest::newRow("not JSON") << QByteArray("pollIntervalMs=5000") << kNotJson << before;
        QTest::newRow("empty file") << QByteArray() << kNotJson << before;
        QTest::newRow("top level is an array") << QByteArray("[{\"timeoutMs\": 2000}]") << kNotJson << before;
        QTest::newRow("trailing garbage") << QByteArray("{\"timeoutMs\": 2000} x") << kNotJson << before;
        QTest::newRow("interval as text")
            << QByteArray(R"({"pollIntervalMs": "5000"})")
            << "The setting \"pollIntervalMs\" must be a whole number from 1000 to 600000." << before;
        QTest::newRow("interval as a fraction")
            << QByteArray(R"({"pollIntervalMs": 2500.5})")
            << "The setting \"pollIntervalMs\" must be a whole number from 1000 to 600000." << before;
        QTest::newRow("interval below its range")
            << QByteArray(R"({"pollIntervalMs": 999})")
            << "The setting \"pollIntervalMs\" must be a whole number from 1000 to 600000." << before;
        QTest::newRow("interval above its range")
            << QByteArray(R"({"pollIntervalMs": 600001})")
            << "The setting \"pollIntervalMs\" must be a whole number from 1000 to 600000." << before;
        // 1e300 is far past the int range and must be reported as out of range, not converted.
        QTest::newRow("huge interval") << QByteArray(R"({"pollIntervalMs": 1e300})")
                                       << "The setting \"pollIntervalMs\" must be a whole number from 1000 to 600000."
                                       << before;
        QTest::newRow("timeout above its range")
            << QByteArray(R"({"timeoutMs": 120001})")
            << "The setting \"timeoutMs\" must be a whole number from 1000 to 120000." << before;
        QTest::newRow("timeout null") << QByteArray(R"({"timeoutMs": null})")
                                      << "The setting \"timeoutMs\" must be a whole number from 1000 to 120000."
                                      << before;
        QTest::newRow("flag as text") << QByteArray(R"({"requireTransferPasswordForSend": "true"})")
                                      << "The setting \"requireTransferPasswordForSend\" must be true or false."
                                      << before;
        QTest::newRow("flag as number") << QByteArray(R"({"walletEncryptionEnabled": 1})")
                                        << "The setting \"walletEncryptionEnabled\" must be true or false." << before;
        QTest::newRow("explorer as number")
            << QByteArray(R"({"explorerUrl": 42})") << "The setting \"explorerUrl\" must be text." << before;
        // 32768 characters, one over the 32767 limit named in the message.
        QTest::newRow("explorer longer than a line edit takes")
            << (QByteArray("{\"explorerUrl\": \"") + QByteArray(32768, 'a') + QByteArray("\"}"))
            << "The setting \"explorerUrl\" is longer than 32767 characters." << before;
        // Import is all-or-nothing: the valid URL and interval before the bad flag are not applied
        // either.
        QTest::newRow("a bad value after good ones changes nothing")
            << QByteArray(R"({"explorerUrl": "a.example", "pollIntervalMs": 2000, "walletEncryptionEnabled": "no"})")
            << "The setting \"walletEncryptionEnabled\" must be true or false." << before;
    }

    void import()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, error);
        QFETCH(SettingsValues, expected);

        // The form must start equal to `before` in import_data, or the refused rows would fail.
        SettingsValues form = values(QStringLiteral("keep.example"), 7000, 9000, true, true);
        QString message;
        // parseImport returns true exactly when no error message is expected.
        QCOMPARE(SettingsRules::parseImport(file, &form, &message), error.isEmpty());
        QCOMPARE(message, error);
        QCOMPARE(describe(form), describe(expected));
    }

    // Going by the rows, the current password is needed only when a password exists and a stored
    // flag that was on is turned off. Keeping flags on or turning them on needs no password.
    void saveNeedsCurrentPassword_data()
    {
        QTest::addColumn<bool>("storedRequire");
        QTest::addColumn<bool>("storedEncryption");
        QTest::addColumn<bool>("formRequire");
        QTest::addColumn<bool>("formEncryption");
        QTest::addColumn<bool>("hasPassword");
        QTest::addColumn<bool>("needed");

        QTest::newRow("send protection switched off") << true << false << false << false << true << true;
        QTest::newRow("encryption switched off") << true << true << true << false << true << true;
        QTest::newRow("both kept on") << true << true << true << true << true << false;
        QTest::newRow("switched on") << false << false << true << true << true << false;
        // Both flags are switched off, but with no password the stored flags do not count, so
        // nothing is asked.
        QTest::newRow("stored flags without a password do not count")
            << true << true << false << false << false << false;
    }

    void saveNeedsCurrentPassword()
    {
        QFETCH(bool, storedRequire);
        QFETCH(bool, storedEncryption);
        QFETCH(bool, formRequire);
        QFETCH(bool, formEncryption);
        QFETCH(bool, hasPassword);
        QFETCH(bool, needed);

        // The URL and timings are identical on both sides, so only the flag changes between stored
        // and form can decide the result.
        QCOMPARE(SettingsRules::saveNeedsCurrentPassword(values(QString(), 5000, 8000, storedRequire, storedEncryption),
                     values(QString(), 5000, 8000, formRequire, formEncryption), hasPassword),
            needed);
    }
};

// Hands the test class to the SOLVANE_TEST macro. The .moc include is needed because a Q_OBJECT
// class is declared in this .cpp file.
SOLVANE_TEST(TestSettingsRules)
#include "TestSettingsRules.moc"
