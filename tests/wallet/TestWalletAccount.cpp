/*
 * Unit tests for WalletAccount's two JSON forms and its handling of secret keys, needing no node
 * or bridge. The public form is checked for its fixed set of keys, its time output, a read back
 * that keeps a time zone offset, and what its reader does with fields of the wrong type. The
 * secret form is checked for hex-encoded keys and a reader that also accepts upper-case and
 * colon-separated hex. A last test pins that clearing the secret of one account leaves an
 * implicitly shared copy untouched.
 */
#include "TestRegistry.h"

#include "wallet/WalletAccount.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimeZone>

class TestWalletAccount : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A default-built account already carries alg id 4097 and the dilithium3 name; empty strings
    // and invalid times all come out as empty strings, so even a blank account yields these six
    // keys.
    void defaultsInThePublicForm()
    {
        const WalletAccount account;
        QCOMPARE(account.algId, 4097);
        QCOMPARE(account.algName, QStringLiteral("dilithium3"));
        QVERIFY(!account.isDefault);
        QVERIFY(!account.hasSecretKey());

        const QJsonObject expected { { "account_id", "" }, { "label", "" }, { "address", "" }, { "alg_id", 4097 },
            { "created_at", "" }, { "last_used_at", "" } };
        QCOMPARE(account.toPublicJson(), expected);
    }

    void publicFormKeepsTheZone()
    {
        WalletAccount account;
        account.accountId = QStringLiteral("acc-1");
        account.label = QStringLiteral("Main");
        account.address = QStringLiteral("slvn1qqqqqqqq");
        account.algId = 4098;
        account.secretKey = QByteArray("\x01\x02", 2);
        account.isDefault = true;
        // The 999 ms are dropped on output, so 12:00:00.999 UTC becomes the seconds-only string
        // checked below; that is why createdAt is not compared after the read back.
        account.createdAt = QDateTime(QDate(2024, 3, 1), QTime(12, 0, 0, 999), Qt::UTC);
        // A fixed offset of -5 * 3600 = -18000 s prints as -05:00 and is kept by the reader, as
        // the offsetFromUtc check on the read-back account shows.
        account.lastUsedAt = QDateTime(QDate(2024, 3, 2), QTime(8, 15, 30), QTimeZone(-5 * 3600));

        const QJsonObject object = account.toPublicJson();
        QCOMPARE(object.value("created_at").toString(), QStringLiteral("2024-03-01T12:00:00Z"));
        QCOMPARE(object.value("last_used_at").toString(), QStringLiteral("2024-03-02T08:15:30-05:00"));
        // Neither the secret key nor the default flag enters the public form, so the account read
        // back has no secret and is not default.
        QVERIFY(!object.contains("secret_key"));
        QVERIFY(!object.contains("is_default"));

        const WalletAccount back = WalletAccount::fromPublicJson(object);
        QCOMPARE(back.accountId, account.accountId);
        QCOMPARE(back.label, account.label);
        QCOMPARE(back.address, account.address);
        QCOMPARE(back.algId, 4098);
        // The name is not derived from alg_id: the read-back account has 4098 as its id yet keeps
        // the default dilithium3 name.
        QCOMPARE(back.algName, QStringLiteral("dilithium3"));
        QCOMPARE(back.lastUsedAt, account.lastUsedAt);
        QCOMPARE(back.lastUsedAt.offsetFromUtc(), -5 * 3600);
        QVERIFY(!back.hasSecretKey());
        QVERIFY(!back.isDefault);
    }

    // Rows pin the type rules of the public reader: alg_id counts only as an integral JSON number,
    // so 4097.5 and the text "4097" both give 0, and a missing key also gives 0 rather than the
    // default 4097. A non-string label reads as empty, and text that is no timestamp leaves
    // createdAt invalid.
    void publicReader_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("algId");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("createdValid");

        QTest::newRow("empty object") << QByteArray("{}") << 0 << QString() << false;
        QTest::newRow("fractional alg_id") << QByteArray("{\"alg_id\": 4097.5}") << 0 << QString() << false;
        QTest::newRow("alg_id as text") << QByteArray("{\"alg_id\": \"4097\"}") << 0 << QString() << false;
        QTest::newRow("non-string label, unparsable time")
            << QByteArray("{\"alg_id\": 4097, \"label\": 7, \"created_at\": \"soon\"}") << 4097 << QString() << false;
        QTest::newRow("valid time") << QByteArray("{\"label\": \"x\", \"created_at\": \"2024-01-01T00:00:00Z\"}") << 0
                                    << QStringLiteral("x") << true;
    }

    void publicReader()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, algId);
        QFETCH(QString, label);
        QFETCH(bool, createdValid);

        const WalletAccount account = WalletAccount::fromPublicJson(QJsonDocument::fromJson(json).object());
        QCOMPARE(account.algId, algId);
        QCOMPARE(account.label, label);
        QCOMPARE(account.createdAt.isValid(), createdValid);
        QVERIFY(!account.lastUsedAt.isValid());
        // algName keeps its default in every row, whatever alg_id holds.
        QCOMPARE(account.algName, QStringLiteral("dilithium3"));
    }

    void secretForm()
    {
        WalletAccount account;
        account.accountId = QStringLiteral("acc-1");
        account.label = QStringLiteral("Main");
        account.publicKey = QByteArray("\xAB\x00\xFF", 3);
        account.secretKey = QByteArray("\x0A\xBC\xDE", 3);

        // Keys are written as lower-case hex with no separators (bytes AB 00 FF become "ab00ff"),
        // alg_name is included, and seed is an explicit JSON null.
        const QJsonObject expected { { "account_id", "acc-1" }, { "alg_id", 4097 }, { "alg_name", "dilithium3" },
            { "public_key", "ab00ff" }, { "secret_key", "0abcde" }, { "seed", QJsonValue::Null } };
        QCOMPARE(account.toSecretJson(), expected);

        QJsonObject upper = expected;
        upper.insert("secret_key", "0ABCDE");
        // Upper-case hex and colon-separated pairs decode to the same three bytes as the
        // lower-case form.
        upper.insert("public_key", "AB:00:FF");
        for (const QJsonObject& object : { expected, upper }) {
            const WalletAccount back = WalletAccount::fromSecretJson(object);
            QCOMPARE(back.secretKey, account.secretKey);
            QCOMPARE(back.publicKey, account.publicKey);
            QCOMPARE(back.accountId, account.accountId);
            QCOMPARE(back.algName, account.algName);
            // label and createdAt are outside the secret form, so they stay empty and invalid
            // after reading.
            QVERIFY(back.label.isEmpty());
            QVERIFY(!back.createdAt.isValid());
        }

        // An empty object gives algId 0 and an empty algName, unlike the public reader, which
        // keeps the default name.
        const WalletAccount empty = WalletAccount::fromSecretJson(QJsonObject());
        QCOMPARE(empty.algId, 0);
        QVERIFY(empty.algName.isEmpty());
        QVERIFY(empty.publicKey.isEmpty());
        QVERIFY(!empty.hasSecretKey());
    }

    void clearSecretsLeavesCopiesAlone()
    {
        WalletAccount account;
        account.secretKey = QByteArray("secret-bytes");
        // The copy shares the account's byte buffer, as the pointer comparison shows; the later
        // check on the copy fails if clearSecrets wrote over that shared buffer in place.
        const WalletAccount copy = account;
        const char* shared = copy.secretKey.constData();
        QCOMPARE(account.secretKey.constData(), shared);

        account.clearSecrets();
        QVERIFY(!account.hasSecretKey());
        QVERIFY(account.secretKey.isEmpty());
        QCOMPARE(copy.secretKey, QByteArray("secret-bytes"));

        // Clearing an account that never held a secret is allowed and leaves it without one.
        WalletAccount nothing;
        nothing.clearSecrets();
        QVERIFY(!nothing.hasSecretKey());
    }
};

SOLVANE_TEST(TestWalletAccount)
#include "TestWalletAccount.moc"
