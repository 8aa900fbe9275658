#include "TestRegistry.h"

#include "support/DirSnapshot.h"
#include "support/FuzzRun.h"
#include "support/UserText.h"

#include "wallet/WalletAccount.h"
#include "wallet/WalletEngine.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace {
const int kShortCases = 150;
const int kLongCases = 10000;
const char kAddress[] = "slvn1qqqsyqcyq5rqwzqfpg9scrgwpugpzysn3hjlhm";
const char kTxHash[] = "0x5f2b8c1d9e7a3b4c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a4b3c";

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

QJsonObject success(const QJsonObject& result)
{
    return { { QStringLiteral("ok"), true }, { QStringLiteral("result"), result } };
}

QJsonObject walletObject()
{
    return { { QStringLiteral("wallet_id"), QStringLiteral("w-main") },
        { QStringLiteral("label"), QStringLiteral("Main") }, { QStringLiteral("address"), QLatin1String(kAddress) },
        { QStringLiteral("algorithm_id"), 4097 }, { QStringLiteral("algorithm"), QStringLiteral("dilithium3") },
        { QStringLiteral("public_key_hex"), QStringLiteral("0a0b0c0d") },
        { QStringLiteral("created_at"), QStringLiteral("2026-01-01T10:00:00Z") },
        { QStringLiteral("is_default"), true } };
}

// What the engine makes of one reply: whether the operation reported success, and the text a screen would
// show for a failure (the engine's own error text, which a screen shows as it stands).
struct Outcome {
    bool ok = false;
    QString shown;
};

struct Operation {
    const char* name;
    QJsonObject reply; // the well-formed reply the bridge would give
    std::function<Outcome(WalletEngine&)> run;
    // A success must carry this member of "result" as an object or array (or, when empty, a "result" that is
    // an object), since the engine reads it.
    QString needed;
};

QList<Operation> operations()
{
    const auto passThrough = [](std::function<QJsonObject(WalletEngine&, QString*)> call) {
        return [call](WalletEngine& engine) {
            QString error;
            const QJsonObject result = call(engine, &error);
            Q_UNUSED(result);
            return Outcome { error.isEmpty(), error };
        };
    };
    const QJsonObject failure { { QStringLiteral("ok"), false },
        { QStringLiteral("error"),
            QJsonObject { { QStringLiteral("message"), QStringLiteral("Wallet not found.") },
                { QStringLiteral("details"), QStringLiteral("no entry w-gone") } } } };
    return {
        { "list_wallets", success({ { QStringLiteral("wallets"), QJsonArray { walletObject() } } }),
            [](WalletEngine& engine) {
                return Outcome { engine.reloadAccounts(false), engine.lastError() };
            },
            QStringLiteral("wallets") },
        { "create_wallet", success({ { QStringLiteral("wallet"), walletObject() } }),
            [](WalletEngine& engine) {
                engine.createAccount(QStringLiteral("Main"), 4097);
                return Outcome { engine.lastError().isEmpty(), engine.lastError() };
            },
            QStringLiteral("wallet") },
        { "rename_wallet (a failure)", failure,
            [](WalletEngine& engine) {
                return Outcome { engine.renameAccount(QStringLiteral("w-main"), QStringLiteral("Spare")),
                    engine.lastError() };
            },
            QString() },
        { "supported_algorithms",
            success({ { QStringLiteral("algorithms"),
                QJsonArray { QJsonObject { { QStringLiteral("name"), QStringLiteral("dilithium3") },
                    { QStringLiteral("display_name"), QStringLiteral("ML-DSA-65") },
                    { QStringLiteral("alg_id"), 4097 } } } } }),
            [](WalletEngine& engine) {
                engine.supportedAlgorithms();
                return Outcome { engine.lastError().isEmpty(), engine.lastError() };
            },
            QStringLiteral("algorithms") },
        { "export_public", success({ { QStringLiteral("wallet"), walletObject() } }),
            [](WalletEngine& engine) {
                engine.exportPublicInfo(QStringLiteral("w-main"));
                return Outcome { engine.lastError().isEmpty(), engine.lastError() };
            },
            QStringLiteral("wallet") },
        { "send_transaction",
            success({ { QStringLiteral("tx_hash"), QLatin1String(kTxHash) },
                { QStringLiteral("wallet_record_status"), QStringLiteral("recorded") },
                { QStringLiteral("mempool_admitted"), true },
                { QStringLiteral("raw_transaction"), QStringLiteral("00ff") } }),
            passThrough([](WalletEngine& engine, QString* error) {
                return engine.submitTransaction({ { QStringLiteral("from_wallet_id"), QStringLiteral("w-main") },
                                                    { QStringLiteral("to_address"), QLatin1String(kAddress) },
                                                    { QStringLiteral("amount"), QStringLiteral("1.5") } },
                    error);
            }),
            QString() },
        { "transaction_details",
            success({ { QStringLiteral("tx_hash"), QLatin1String(kTxHash) },
                { QStringLiteral("status"), QStringLiteral("confirmed") }, { QStringLiteral("block_number"), 12 } }),
            passThrough([](WalletEngine& engine, QString* error) {
                return engine.transactionDetails(QLatin1String(kTxHash), error);
            }),
            QString() },
        { "fetch_history",
            success({ { QStringLiteral("items"),
                QJsonArray { QJsonObject { { QStringLiteral("tx_hash"), QLatin1String(kTxHash) },
                    { QStringLiteral("amount"), QStringLiteral("1.5") } } } } }),
            passThrough([](WalletEngine& engine, QString* error) {
                return engine.fetchTransactionHistory(
                    { { QStringLiteral("address"), QLatin1String(kAddress) } }, error);
            }),
            // The engine hands on the whole result; the history screen reads "items" of it.
            QString() },
        { "contract_read", success({ { QStringLiteral("value"), QStringLiteral("42") } }),
            passThrough([](WalletEngine& engine, QString* error) {
                return engine.contractRead({ { QStringLiteral("contract"), QLatin1String(kAddress) },
                                               { QStringLiteral("method"), QStringLiteral("balanceOf") } },
                    error);
            }),
            QString() },
    };
}

// The bridge's own failure sentence, when the reply is a failure of the protocol's shape: the one text from
// the reply that the wallet shows on purpose (with the bridge's details after it). What the bridge puts in
// them is judged by the bridge's own fuzzing.
QString bridgeMessage(const QByteArray& reply)
{
    const QJsonObject object = QJsonDocument::fromJson(reply.trimmed()).object();
    if (object.value(QStringLiteral("ok")) != QJsonValue(false))
        return QString();
    return object.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
}

bool isProtocolSuccess(const QByteArray& reply, const QString& needed)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(reply.trimmed(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject object = document.object();
    if (object.value(QStringLiteral("ok")) != QJsonValue(true) || !object.value(QStringLiteral("result")).isObject())
        return false;
    if (needed.isEmpty())
        return true;
    const QJsonValue member = object.value(QStringLiteral("result")).toObject().value(needed);
    return member.isArray() || member.isObject();
}
} // namespace

// Damaged replies of the wallet bridge, read by the runner and the engine as every screen's call reads
// them: a stand-in interpreter prints the mutated reply on standard output.
class TestBridgeReplyFuzz : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_replyFile;

    // The reply to the operation under test. Every other operation (the listing that follows a new account,
    // say) is answered well, so that the damage reaches only the reader under test.
    void answerWith(const QByteArray& reply, const char* operation = "")
    {
        QVERIFY(DirSnapshot::write(m_replyFile, reply));
        const QString listing = m_replyFile + QStringLiteral(".list_wallets");
        if (qstrcmp(operation, "list_wallets") == 0)
            QFile::remove(listing);
        else
            QVERIFY(DirSnapshot::write(listing, compact(operations().first().reply)));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_replyFile = m_dir.filePath(QStringLiteral("reply"));
        const QString fake = m_dir.filePath(QStringLiteral("fake-python"));
        QVERIFY(DirSnapshot::write(fake,
            "#!/bin/sh\n"
            "op=$(sed -n 's/.*\"op\":\"\\([a-z_]*\\)\".*/\\1/p')\n"
            "if [ -f \"$FAKE_BRIDGE_REPLY.$op\" ]; then cat \"$FAKE_BRIDGE_REPLY.$op\";\n"
            "else cat \"$FAKE_BRIDGE_REPLY\"; fi\n",
            0700));
        qputenv("SOLVANE_WALLET_PYTHON", QFile::encodeName(fake));
        qputenv("FAKE_BRIDGE_REPLY", QFile::encodeName(m_replyFile));
    }

    void cleanupTestCase()
    {
        qunsetenv("SOLVANE_WALLET_PYTHON");
        qunsetenv("FAKE_BRIDGE_REPLY");
    }

    // Without this, a driver whose operations never reach the reply would pass every case.
    void wellFormedRepliesSucceed()
    {
        for (const Operation& operation : operations()) {
            WalletEngine engine(nullptr);
            answerWith(compact(operations().first().reply));
            QVERIFY(engine.openWallet(m_dir.filePath(QStringLiteral("wallets.json"))));
            answerWith(compact(operation.reply), operation.name);
            const Outcome outcome = operation.run(engine);
            const bool wanted = operation.reply.value(QStringLiteral("ok")).toBool();
            QVERIFY2(outcome.ok == wanted, operation.name);
            if (!wanted)
                QVERIFY2(outcome.shown.startsWith(QStringLiteral("Wallet not found.")), qPrintable(outcome.shown));
        }
    }

    void successesWithoutWhatCallersRead_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("accounts listed as a text") << 0 << QByteArray(R"({"ok": true, "result": "abc"})");
        QTest::newRow("accounts listed as an object") << 0 << QByteArray(R"({"ok": true, "result": {"wallets": {}}})");
        QTest::newRow("new account as a number") << 1 << QByteArray(R"({"ok": true, "result": -1})");
        QTest::newRow("algorithms missing") << 3 << QByteArray(R"({"ok": true, "result": {}})");
        QTest::newRow("public info without the wallet") << 4 << QByteArray(R"({"ok": true, "result": {}})");
    }

    // Each is a failure in words: never an empty success with no accounts, no algorithms to choose from or a
    // blank account.
    void successesWithoutWhatCallersRead()
    {
        QFETCH(int, operation);
        QFETCH(QByteArray, reply);
        const Operation op = operations().at(operation);
        WalletEngine engine(nullptr);
        answerWith(compact(operations().first().reply));
        QVERIFY(engine.openWallet(m_dir.filePath(QStringLiteral("wallets.json"))));
        answerWith(reply, op.name);
        const Outcome outcome = op.run(engine);
        QVERIFY2(!outcome.ok, op.name);
        QCOMPARE(outcome.shown, QStringLiteral("The Solvane wallet backend returned an invalid response."));
    }

    // A reply of any damage ends as a success that holds what the caller reads, or as a failure in words fit for
    // the user: never a crash or hang, never an empty success, never a failure without a word, never a
    // traceback, an exception or the reply's raw text in the message. The bridge's own failure sentence is
    // the one text from the reply that may be shown.
    void damagedReplies()
    {
        const QList<Operation> table = operations();
        FuzzRun run(QStringLiteral("bridge replies"), kShortCases, kLongCases);
        WalletEngine engine(nullptr);
        answerWith(compact(table.first().reply));
        QVERIFY(engine.openWallet(m_dir.filePath(QStringLiteral("wallets.json"))));
        qint64 successes = 0;
        for (const quint64 caseNumber : run.cases()) {
            run.begin(caseNumber);
            const Operation& operation = table.at(static_cast<int>(caseNumber % static_cast<quint64>(table.size())));
            const QByteArray reply = run.mutator().mutate(compact(operation.reply), Mutator::Kind::Json, caseNumber);
            answerWith(reply, operation.name);
            const Outcome outcome = operation.run(engine);
            QStringList problems;
            const QString ownSentence = bridgeMessage(reply);
            if (outcome.ok) {
                ++successes;
                if (!isProtocolSuccess(reply, operation.needed))
                    problems << QStringLiteral("a success without what the caller reads");
            } else if (outcome.shown.trimmed().isEmpty()) {
                problems << QStringLiteral("failed without a word");
            } else if (ownSentence.isEmpty() || !outcome.shown.startsWith(ownSentence)) {
                const QString problem = UserText::problem(outcome.shown);
                if (!problem.isEmpty())
                    problems << QStringLiteral("the message holds %1").arg(problem);
                const QString raw = QString::fromUtf8(reply.trimmed());
                if (raw.size() >= 8 && outcome.shown.contains(raw))
                    problems << QStringLiteral("the message quotes the raw reply");
            }
            if (!problems.isEmpty())
                run.fail(caseNumber,
                    QStringLiteral("%1: %2 (message \"%3\"; reply %4)")
                        .arg(QLatin1String(operation.name), problems.join(QStringLiteral("; ")),
                            outcome.shown.left(200), QString::fromUtf8(reply.left(400).simplified())));
        }
        run.count(QStringLiteral("successes"), successes);
        run.finish();
        QVERIFY2(run.failureCount() == 0, qPrintable(run.failureReport()));
    }
};

SOLVANE_TEST(TestBridgeReplyFuzz)
#include "TestBridgeReplyFuzz.moc"
