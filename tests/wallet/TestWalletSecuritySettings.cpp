/*
 * Tests WalletSecuritySettings' transfer-password checks against values stored through QSettings.
 * knownAnswers compares deriveVerifier with fixed hex answers for one salt, verify stores a base64
 * salt and a hex verifier for each data row and asks verifyTransferPassword whether a password
 * matches, and flagsCountOnlyWithAPassword checks which stored values make hasTransferPassword and
 * walletEncryptionEnabled true. store() and cleanup() clear the WalletQt/security group before and
 * after each case, so one row's keys never reach the next.
 */
#include "TestRegistry.h"

#include "wallet/WalletSecuritySettings.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTest>

namespace {
// Salt bytes 0x01..0x10; verifiers computed independently with Python's hashlib.pbkdf2_hmac("sha256", ...).
const char kSaltBase64[] = "AQIDBAUGBwgJCgsMDQ4PEA==";
const char kPassword[] = "correct horse";
const char kPasswordVerifier[] = "b298410f3baebc9ee1c2a8cc669a99339522e72b1379994d8f3aafceb56423ba";
const char kNonAsciiVerifier[] = "2dc100e87f1bc1a44c30a4cf2e57d65adebb7b06d7d33bc77ec1102e58fdcdee";

QString nonAsciiPassword()
{
    // Normalizing to form C fixes a single code-point sequence for this password, so its known
    // verifier does not depend on how the source bytes are composed.
    return QString::fromUtf8("p\xC3\xA4sswo\xCC\x88rd\xE2\x82\xAC").normalized(QString::NormalizationForm_C);
}

// An invalid QVariant leaves its key absent rather than written as an empty value, which is how
// the "no hash" and "no salt" rows differ from "empty texts".
void store(const QVariant& salt, const QVariant& hash)
{
    QSettings settings;
    settings.remove(QStringLiteral("WalletQt/security"));
    if (salt.isValid())
        settings.setValue(WalletSecuritySettings::kTransferPasswordSaltKey, salt);
    if (hash.isValid())
        settings.setValue(WalletSecuritySettings::kTransferPasswordHashKey, hash);
}
} // namespace

class TestWalletSecuritySettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Setting both names before any QSettings is built makes every default-constructed QSettings
    // in these cases open the same application store.
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Solvane"));
        QCoreApplication::setApplicationName(QStringLiteral("SolvaneWallet"));
    }

    void cleanup() { QSettings().remove(QStringLiteral("WalletQt/security")); }

    void knownAnswers()
    {
        // deriveVerifier takes raw salt bytes, while the settings rows hold the same salt as
        // base64 text.
        const QByteArray salt = QByteArray::fromBase64(kSaltBase64);
        // toHex produces lower-case hex, which matches how the expected constants are written.
        QCOMPARE(WalletSecuritySettings::deriveVerifier(QString::fromLatin1(kPassword), salt).toHex(),
            QByteArray(kPasswordVerifier));
        QCOMPARE(
            WalletSecuritySettings::deriveVerifier(nonAsciiPassword(), salt).toHex(), QByteArray(kNonAsciiVerifier));
        // An empty password or an empty salt gives an empty verifier instead of a hash, so neither
        // can match a stored value.
        QVERIFY(WalletSecuritySettings::deriveVerifier(QString(), salt).isEmpty());
        QVERIFY(WalletSecuritySettings::deriveVerifier(QString::fromLatin1(kPassword), QByteArray()).isEmpty());
    }

    void verify_data()
    {
        QTest::addColumn<QVariant>("salt");
        QTest::addColumn<QVariant>("hash");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("matches");

        // Both values are stored as text, a base64 salt and a hex verifier, the form
        // verifyTransferPassword reads back.
        const QVariant salt = QString::fromLatin1(kSaltBase64);
        const QVariant hash = QString::fromLatin1(kPasswordVerifier);
        const QString right = QString::fromLatin1(kPassword);

        QTest::newRow("right password") << salt << hash << right << true;
        QTest::newRow("wrong password") << salt << hash << QStringLiteral("correct horsf") << false;
        // A match here means the stored hex is compared without regard to letter case.
        QTest::newRow("upper-case hex still matches")
            << salt << QVariant(QString::fromLatin1(kPasswordVerifier).toUpper()) << right << true;
        QTest::newRow("non-ASCII password from its UTF-8 bytes")
            << salt << QVariant(QString::fromLatin1(kNonAsciiVerifier)) << nonAsciiPassword() << true;
        // Damaged salt and hash texts must not let an empty password through.
        QTest::newRow("empty password with damaged keys")
            << QVariant(QStringLiteral("!!")) << QVariant(QStringLiteral("zz")) << QString() << false;
        QTest::newRow("empty password with good keys") << salt << hash << QString() << false;
        // 62 hex digits decode to 31 bytes and the next row's extra "00" gives 33; both fail even
        // though their common prefix agrees with the right verifier.
        QTest::newRow("verifier shorter than 32 bytes")
            << salt << QVariant(QString::fromLatin1(kPasswordVerifier).left(62)) << right << false;
        QTest::newRow("verifier longer than 32 bytes")
            << salt << QVariant(QString::fromLatin1(kPasswordVerifier) + QStringLiteral("00")) << right << false;
        QTest::newRow("no hash") << salt << QVariant() << right << false;
        QTest::newRow("no salt") << QVariant() << hash << right << false;
        QTest::newRow("hash that decodes to nothing") << salt << QVariant(QStringLiteral("zz")) << right << false;
    }

    void verify()
    {
        QFETCH(QVariant, salt);
        QFETCH(QVariant, hash);
        QFETCH(QString, password);
        QFETCH(bool, matches);

        store(salt, hash);
        QCOMPARE(WalletSecuritySettings::verifyTransferPassword(password), matches);
    }

    void flagsCountOnlyWithAPassword_data()
    {
        QTest::addColumn<QVariant>("salt");
        QTest::addColumn<QVariant>("hash");
        QTest::addColumn<QVariant>("encryption");
        QTest::addColumn<bool>("hasPassword");
        QTest::addColumn<bool>("encrypted");

        const QVariant salt = QString::fromLatin1(kSaltBase64);
        const QVariant hash = QString::fromLatin1(kPasswordVerifier);
        QTest::newRow("password, encryption on") << salt << hash << QVariant(true) << true << true;
        QTest::newRow("password, encryption off") << salt << hash << QVariant(false) << true << false;
        QTest::newRow("password, encryption absent") << salt << hash << QVariant() << true << false;
        QTest::newRow("salt without hash") << salt << QVariant() << QVariant(true) << false << false;
        QTest::newRow("hash without salt") << QVariant() << hash << QVariant(true) << false << false;
        // Present but empty texts count the same as absent keys.
        QTest::newRow("empty texts") << QVariant(QString()) << QVariant(QString()) << QVariant(true) << false << false;
        // The texts "x" and "y" are neither a valid salt nor a valid verifier, yet both flags
        // hold: only the presence of non-empty values is checked.
        QTest::newRow("contents not examined")
            << QVariant(QStringLiteral("x")) << QVariant(QStringLiteral("y")) << QVariant(true) << true << true;
    }

    void flagsCountOnlyWithAPassword()
    {
        QFETCH(QVariant, salt);
        QFETCH(QVariant, hash);
        QFETCH(QVariant, encryption);
        QFETCH(bool, hasPassword);
        QFETCH(bool, encrypted);

        store(salt, hash);
        // The encryption key is written only for valid rows, so the "encryption absent" row really
        // leaves it unset.
        if (encryption.isValid())
            QSettings().setValue(WalletSecuritySettings::kWalletEncryptionEnabledKey, encryption);
        QCOMPARE(WalletSecuritySettings::hasTransferPassword(), hasPassword);
        QCOMPARE(WalletSecuritySettings::walletEncryptionEnabled(), encrypted);
    }
};

SOLVANE_TEST(TestWalletSecuritySettings)
#include "TestWalletSecuritySettings.moc"
