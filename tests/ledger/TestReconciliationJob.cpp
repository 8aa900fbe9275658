/*
 * Tests ReconciliationJob against a devnet node process and a fresh SQLite wallet database for
 * each case, checking how it compares the node's balances with the ledger's sums and repairs the
 * differences. initTestCase starts the node, creates the Main, Savings and Cold accounts in a
 * fixed order, and funds Main and Cold once for the whole suite. init clears node faults before
 * each case. Each case then seeds a new database through freshDatabase and starts a job wired to a
 * RunRecord through newJob or watchJob. It waits with waitForEnd, then checks the reported
 * signals, the ledger through the database API and raw rows through the sqlite3 shell. cleanup
 * must wait for any run to end before it deletes the job and then the database, in that order,
 * because the job holds a raw pointer to that database.
 */
#include "DevnetProcess.h"
#include "LogCapture.h"
#include "TestRegistry.h"
#include "support/SqliteShell.h"

#include "ledger/ReconciliationJob.h"
#include "ledger/WalletDatabase.h"
#include "node/SolvaneRpcClient.h"
#include "wallet/WalletEngine.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>
#include <thread>

namespace {
// Base units per SVQ, so 1234.5 SVQ is 1234 * 1000000000 + 500000000 = 1234500000000.
constexpr qint64 kSvq = 1000000000;
// Upper bound in milliseconds for every wait on a run to end, including the fatal wait in cleanup.
const int kRunWaitMs = 60000;

// The node's balances, funded once: Main 1234.5 SVQ, Savings nothing, Cold 300 SVQ.
const qint64 kMainChain = 1234 * kSvq + kSvq / 2;
// Savings has no constant because it is never funded, so its chain balance stays 0 in every case.
const qint64 kColdChain = 300 * kSvq;
// The local ledger of most cases: Main behind the chain, Savings in step, Cold ahead of it.
const qint64 kMainLocal = 1000 * kSvq;
// The expected repairs follow from these values: Main gains 1234500000000 - 1000000000000 =
// 234500000000, and Cold loses 500000000000 - 300000000000 = 200000000000.
const qint64 kColdLocal = 500 * kSvq;

using Adjustments = QMap<QString, qint64>; // label -> expected adjustment

// Everything a run reports, collected on the GUI thread (signals from the worker arrive queued). The
// record is the receiving context, so that a report still queued when it goes is dropped with it.
struct RunRecord {
    QObject context;
    // Run ids in the order the started signal delivered them.
    QStringList started;
    QList<QPair<int, QString>> progress;
    // Run id and summary object for each completed report.
    QList<QPair<QString, QJsonObject>> completed;
    // Run id and error text for each failure, where an empty id marks a start that was refused
    // before any run existed.
    QList<QPair<QString, QString>> failed;
    // Account id, expected and actual values; the checks below expect the chain balance as the
    // expected value and the local sum as the actual one.
    QList<std::tuple<QString, qlonglong, qlonglong>> discrepancies;

    // A refused second start also sets this, so a case that expects a later report must wait on
    // completed itself.
    bool ended() const { return !completed.isEmpty() || !failed.isEmpty(); }
    // Drops the step texts so that the whole percentage sequence can be compared in a single
    // QCOMPARE.
    QList<int> percentages() const
    {
        QList<int> values;
        for (const auto& step : progress)
            values << step.first;
        return values;
    }
};

// A fixed account list in place of the engine, counting the threads it is read on.
class FixedAccounts : public AccountSource
{
public:
    explicit FixedAccounts(QList<WalletAccount> accounts)
        : m_accounts(std::move(accounts))
    {
    }
    // Runs on whichever thread the job reads accounts from, and adds that thread to readers so a
    // test can check where the read happened.
    QList<WalletAccount> listAccounts() const override
    {
        readers.insert(QThread::currentThread());
        return m_accounts;
    }
    // Mutable so that the const override can record into it.
    mutable QSet<QThread*> readers;

private:
    QList<WalletAccount> m_accounts;
};
} // namespace

// Needed so the data-driven case can carry a QMap column through QTest::addColumn and QFETCH.
Q_DECLARE_METATYPE(Adjustments)

class TestReconciliationJob : public QObject
{
    Q_OBJECT

private:
    // Holds the node store, the wallet store and one database file per case; it is removed when
    // the test object goes.
    QTemporaryDir m_tmp;
    DevnetProcess m_node;
    std::unique_ptr<SolvaneRpcClient> m_client;
    std::unique_ptr<WalletEngine> m_engine;
    // Account id by label, filled in initTestCase and used to seed ledgers and to map ledger rows
    // back to labels.
    QMap<QString, QString> m_idByLabel;
    std::unique_ptr<WalletDatabase> m_database;
    // The job most recently wired by watchJob; cleanup waits on it and deletes it, so each case
    // should create at most one job.
    ReconciliationJob* m_job = nullptr;
    // Increased for every new database, so each case writes its own case-N.db file and starts with
    // no rows left over from an earlier case.
    int m_case = 0;

    QString databasePath() const { return m_tmp.filePath(QStringLiteral("case-%1.db").arg(m_case)); }

    // Sends params as the single element of the positional array. An undefined result means the
    // call failed; it is logged, and callers that depend on the call check for it.
    QJsonValue dev(const QString& method, const QJsonObject& params = {})
    {
        QString error;
        const QJsonValue result = m_node.call(method, QJsonArray { params }, &error);
        if (result.isUndefined())
            qWarning() << method << "failed:" << error;
        return result;
    }

    // A fresh database whose ledger holds the given "AVAILABLE" sums, each on a recorded incoming transaction.
    bool freshDatabase(const QMap<QString, qint64>& localByLabel)
    {
        // Raised before the database is built, because databasePath reads it to name the new file.
        ++m_case;
        m_database = std::make_unique<WalletDatabase>(databasePath());
        // An empty map still yields an initialized database with no ledger rows.
        if (!m_database->initialize())
            return false;
        for (auto it = localByLabel.cbegin(); it != localByLabel.cend(); ++it) {
            WalletTx tx;
            // Each seed gets a distinct txid per label, so the seeds never collide with each other
            // or with the run's own reconcile-prefixed transaction.
            tx.txid = QStringLiteral("0xseed-") + it.key();
            tx.direction = QStringLiteral("in");
            tx.fromAccountId = m_idByLabel.value(it.key());
            tx.amount = it.value();
            tx.state = QStringLiteral("FINAL");
            tx.firstSeenAt = tx.lastUpdateAt = 1700000000000;
            LedgerEntry entry;
            entry.txid = tx.txid;
            entry.accountId = tx.fromAccountId;
            entry.asset = QStringLiteral("SVQ");
            entry.type = QStringLiteral("AVAILABLE");
            entry.delta = it.value();
            // Each seed entry takes the next state version from the database itself rather than a
            // fixed number.
            entry.stateVersion = m_database->nextStateVersion();
            entry.createdAt = tx.firstSeenAt;
            // Stops at the first failed insert, leaving any seeds already written in place.
            if (!m_database->addTransaction(tx) || !m_database->addLedgerEntry(entry))
                return false;
        }
        return true;
    }

    QString shell(const QString& sql)
    {
        QString errorText;
        const QString output = SqliteShell::run(databasePath(), sql, &errorText);
        // A null string marks failure; an empty but non-null string is a successful statement that
        // printed nothing.
        if (output.isNull())
            qWarning("sqlite3: %s", qPrintable(errorText));
        return output;
    }

    QString ledgerDump()
    {
        // Text snapshot of both tables, so that a before and after comparison catches any row that
        // was added, removed or changed.
        return shell(QStringLiteral("SELECT * FROM wallet_ledger_entry; SELECT * FROM wallet_tx;"));
    }

    ReconciliationJob* newJob(WalletEngine* engine, RunRecord* record)
    {
        // Every job shares the suite's client and the current case's database, and is parented to
        // the test object.
        return watchJob(new ReconciliationJob(m_client.get(), m_database.get(), engine, this), record);
    }

    ReconciliationJob* watchJob(ReconciliationJob* job, RunRecord* record)
    {
        m_job = job;
        // Each connection uses the record's context object as receiver, so the lambdas run on the
        // GUI thread and are disconnected when the record is destroyed.
        connect(m_job, &ReconciliationJob::started, &record->context,
            [record](const QString& id) { record->started << id; });
        connect(m_job, &ReconciliationJob::progress, &record->context, [record](int percentage, const QString& step) {
            record->progress.append({ percentage, step });
        });
        connect(m_job, &ReconciliationJob::completed, &record->context,
            [record](const QString& id, const QJsonObject& summary) {
                record->completed.append({ id, summary });
            });
        connect(m_job, &ReconciliationJob::failed, &record->context, [record](const QString& id, const QString& error) {
            record->failed.append({ id, error });
        });
        connect(m_job, &ReconciliationJob::discrepancyFound, &record->context,
            [record](const QString& id, qlonglong expected, qlonglong actual) {
                record->discrepancies.append({ id, expected, actual });
            });
        return m_job;
    }

    // Waits (bounded, turning the event loop that carries the worker's calls) until the run has ended.
    bool waitForEnd(const RunRecord& record)
    {
        // Requires both a report and isRunning returning false, so a run counted as ended has also
        // let go of its running state before the case inspects the database.
        return QTest::qWaitFor([&] { return record.ended() && !m_job->isRunning(); }, kRunWaitMs);
    }

    QString runRow(const QString& runId)
    {
        // The sqlite3 shell joins columns with a bar, so a finished run reads like
        // "completed|1|[...]", with changes_applied last.
        return shell(QStringLiteral("SELECT status, completed_at IS NOT NULL, changes_applied FROM reconciliation_runs "
                                    "WHERE run_id = '%1';")
                         .arg(runId))
            .trimmed();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        // A block interval of 0 is passed to the node at start.
        QVERIFY2(
            m_node.start({ QStringLiteral("--block-interval"), QStringLiteral("0") }), qPrintable(m_node.errorText()));
        m_client = std::make_unique<SolvaneRpcClient>();
        m_client->setEndpoint(m_node.url());
        m_client->setTimeoutMs(5000);

        // The engine reads these variables, so they are set before the first WalletEngine is
        // built.
        qputenv("SOLVANE_REPO_ROOT", QByteArrayLiteral(SOLVANE_SOURCE_DIR));
        qputenv("SOLVANE_WALLET_PYTHON", QByteArrayLiteral(SOLVANE_PYTHON));
        QVERIFY(QDir().mkpath(m_tmp.filePath(QStringLiteral("store"))));
        m_engine = std::make_unique<WalletEngine>(nullptr);
        QVERIFY2(m_engine->openWallet(m_tmp.filePath(QStringLiteral("store/wallets.json"))),
            qPrintable(m_engine->lastError()));
        for (const QString& label : { QStringLiteral("Main"), QStringLiteral("Savings"), QStringLiteral("Cold") }) {
            const WalletAccount account = m_engine->createAccount(label, WalletAccount::kDefaultAlgId);
            QVERIFY2(!account.address.isEmpty(), qPrintable(m_engine->lastError()));
            m_idByLabel.insert(label, account.accountId);
        }
        // Called once the three accounts exist and before any funding.
        m_engine->stopBalanceTracking();
        QStringList labels;
        for (const WalletAccount& account : m_engine->listAccounts())
            labels << account.label;
        // The node faults below hit the first account queried: Main.
        QCOMPARE(labels, (QStringList { "Main", "Savings", "Cold" }));
        // Funds Main with 1234.5 SVQ and Cold with 300 SVQ; Savings gets 0, so no funding call is
        // made for it.
        for (const WalletAccount& account : m_engine->listAccounts()) {
            const qint64 amount = account.label == QLatin1String("Main") ? kMainChain
                : account.label == QLatin1String("Cold")                 ? kColdChain
                                                                         : 0;
            if (amount > 0)
                QVERIFY(!dev(QStringLiteral("dev.fund"),
                    { { "address", account.address }, { "amount", QString::number(amount) } })
                             .isUndefined());
        }
    }

    void init()
    {
        // Resets what a previous case set up, so a fault or answer form from one row cannot leak
        // into the next case.
        dev(QStringLiteral("dev.clearFaults"));
        dev(QStringLiteral("dev.setAnswerForm"), { { "balance", "decimal" } });
    }

    void cleanup()
    {
        // A run that a failed check left behind must end before the job and its database may go.
        if (m_job && !QTest::qWaitFor([this] { return !m_job->isRunning(); }, kRunWaitMs))
            qFatal("a reconciliation run did not end");
        // Deleted explicitly even though the test object is its parent, so that the job goes
        // before the database it points to.
        delete m_job;
        m_job = nullptr;
        m_database.reset();
    }

    void repairsWhatDiffersFromTheChain_data()
    {
        QTest::addColumn<QString>("answerForm");
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<Adjustments>("adjustments");
        QTest::addColumn<QString>("warning");

        // Savings is absent from the map because its chain and local balances are both 0.
        const Adjustments both { { "Main", kMainChain - kMainLocal }, { "Cold", kColdChain - kColdLocal } };
        QTest::newRow("decimal text") << "decimal" << QJsonObject() << both << QString();
        QTest::newRow("0x hexadecimal text") << "hex" << QJsonObject() << both << QString();
        // An answer form the job cannot read as a balance makes it skip every account, so nothing
        // is repaired and a warning is logged.
        QTest::newRow("a JSON number is no balance")
            << "number" << QJsonObject() << Adjustments() << "Skipping account";
        QTest::newRow("upper-case 0X is no balance")
            << "hex_upper" << QJsonObject() << Adjustments() << "Skipping account";
        // Only Main fails because the injected fault applies to state.getBalance and Main is
        // queried first, so only Cold is repaired.
        QTest::newRow("node error for the first account")
            << "decimal" << QJsonObject { { "method", "state.getBalance" }, { "kind", "rpc_error" } }
            << Adjustments { { "Cold", kColdChain - kColdLocal } } << "Skipping account";
        // A count of 3 makes the node answer with HTTP 503 three times, which covers every attempt
        // the job makes for Main.
        QTest::newRow("HTTP 503 on every attempt for the first account")
            << "decimal" << QJsonObject { { "method", "state.getBalance" }, { "kind", "http" }, { "count", 3 } }
            << Adjustments { { "Cold", kColdChain - kColdLocal } } << "Failed to query balance for";
    }

    void repairsWhatDiffersFromTheChain()
    {
        QFETCH(QString, answerForm);
        QFETCH(QJsonObject, fault);
        QFETCH(Adjustments, adjustments);
        QFETCH(QString, warning);

        QVERIFY(freshDatabase({ { "Main", kMainLocal }, { "Cold", kColdLocal } }));
        // Set after init has reset the form, so each row's form applies only to this case.
        dev(QStringLiteral("dev.setAnswerForm"), { { "balance", answerForm } });
        if (!fault.isEmpty())
            QVERIFY(!dev(QStringLiteral("dev.injectFault"), fault).isUndefined());

        RunRecord record;
        ReconciliationJob* job = newJob(m_engine.get(), &record);
        LogCapture log;
        job->start();
        // Checked right after start returns, so the run must already count as running before any
        // event is processed.
        QVERIFY(job->isRunning());
        QVERIFY(waitForEnd(record));
        QVERIFY2(record.failed.isEmpty(), qPrintable(record.failed.value(0).second));
        const QString runId = record.started.value(0);
        // The job keeps its last run id after the run has ended.
        QCOMPARE(job->currentRunId(), runId);
        QCOMPARE(record.completed.first().first, runId);
        // The worker never touched the client's, engine's or database's objects from its own thread.
        QVERIFY2(!log.contains(QStringLiteral("different thread")), qPrintable(log.messages().join('\n')));
        if (!warning.isEmpty())
            QVERIFY2(log.contains(warning), qPrintable(log.messages().join('\n')));

        // Nine progress reports in this fixed order for every successful run; index 5, at 60
        // percent, tells whether repairs followed.
        const QList<int> steps { 0, 10, 20, 40, 50, 60, 80, 90, 100 };
        QCOMPARE(record.percentages(), steps);
        QCOMPARE(record.progress.at(5).second,
            adjustments.isEmpty() ? QStringLiteral("No discrepancies found")
                                  : QStringLiteral("Repairing %1 discrepancies...").arg(adjustments.size()));

        // Every repaired account now holds the node's balance, through one row of the run's transaction.
        const QString runTx = QStringLiteral("reconcile-") + runId;
        // All of a run's adjustments share one txid, reconcile- followed by the run id, so one
        // lookup returns them all.
        const QList<LedgerEntry> rows = m_database->getLedgerEntries(runTx);
        QCOMPARE(rows.size(), adjustments.size());
        const QJsonObject summary = record.completed.first().second;
        const QJsonArray changes = summary.value("changes").toArray();
        QCOMPARE(changes.size(), adjustments.size());
        QCOMPARE(record.discrepancies.size(), adjustments.size());
        for (const LedgerEntry& row : rows) {
            const QString label = m_idByLabel.key(row.accountId);
            QVERIFY2(adjustments.contains(label), qPrintable(label));
            QCOMPARE(row.delta, adjustments.value(label));
            QCOMPARE(row.type, QStringLiteral("AVAILABLE"));
            QCOMPARE(row.asset, QStringLiteral("SVQ"));
        }
        // Worked example for Cold: beforeLocal "500000000000", afterLocal and chainBalance
        // "300000000000", adjustment "-200000000000", all stored as strings.
        for (auto it = adjustments.cbegin(); it != adjustments.cend(); ++it) {
            const QString id = m_idByLabel.value(it.key());
            const qint64 chain = it.key() == QLatin1String("Main") ? kMainChain : kColdChain;
            const qint64 local = it.key() == QLatin1String("Main") ? kMainLocal : kColdLocal;
            QCOMPARE(m_database->getBalance(id, QStringLiteral("SVQ")), chain);
            QVERIFY(record.discrepancies.contains(std::make_tuple(id, qlonglong(chain), qlonglong(local))));
            bool listed = false;
            for (const QJsonValue& change : changes) {
                const QJsonObject object = change.toObject();
                if (object.value("accountId").toString() != id)
                    continue;
                listed = true;
                QCOMPARE(object.value("address").toString(), m_engine->getAccount(id).address);
                QCOMPARE(object.value("beforeLocal").toString(), QString::number(local));
                QCOMPARE(object.value("afterLocal").toString(), QString::number(chain));
                QCOMPARE(object.value("chainBalance").toString(), QString::number(chain));
                QCOMPARE(object.value("adjustment").toString(), QString::number(it.value()));
            }
            QVERIFY2(listed, qPrintable(it.key()));
        }
        if (!adjustments.isEmpty()) {
            // The run's own transaction moves nothing by itself: direction self, FINAL, with zero
            // amount and zero fee.
            const WalletTx tx = m_database->getTransaction(runTx);
            QCOMPARE(tx.direction, QStringLiteral("self"));
            QCOMPARE(tx.state, QStringLiteral("FINAL"));
            QCOMPARE(tx.amount, qint64(0));
            QCOMPARE(tx.fee, qint64(0));
        } else {
            // Without adjustments, no transaction row is written for the run at all.
            QVERIFY(m_database->getTransaction(runTx).txid.isEmpty());
        }
        QCOMPARE(m_database->getBalance(m_idByLabel.value("Savings"), QStringLiteral("SVQ")), qint64(0));

        QCOMPARE(summary.value("runId").toString(), runId);
        // Accounts the job skipped still count as checked, so this stays 3 in every row.
        QCOMPARE(summary.value("accountsChecked").toInt(), 3);
        QCOMPARE(summary.value("discrepanciesFound").toInt(), adjustments.size());
        // The timestamp must lie within ten minutes (600000 ms) of now.
        QVERIFY(qAbs(summary.value("timestamp").toInteger() - QDateTime::currentMSecsSinceEpoch()) < 600000);
        QCOMPARE(runRow(runId),
            QStringLiteral("completed|1|") + QString::fromUtf8(QJsonDocument(changes).toJson(QJsonDocument::Compact)));
        QCOMPARE(SqliteShell::integrityReport(databasePath()), QStringLiteral("ok\n"));
    }

    // The job knows accounts only through what its source lists: an account the source leaves out is neither
    // queried nor repaired, however far its ledger is from the chain.
    void reconcilesTheAccountsOfItsSource()
    {
        // Main is seeded 234.5 SVQ behind the chain, so its unchanged sum shows that it was never
        // repaired.
        QVERIFY(freshDatabase({ { "Main", kMainLocal }, { "Cold", kColdLocal } }));
        QList<WalletAccount> onlyCold;
        for (const WalletAccount& account : m_engine->listAccounts()) {
            if (account.label == QLatin1String("Cold"))
                onlyCold << account;
        }
        QCOMPARE(onlyCold.size(), 1);
        // Lives on the stack, and the job keeps only a pointer to it.
        FixedAccounts source(onlyCold);

        RunRecord record;
        ReconciliationJob* job
            = watchJob(new ReconciliationJob(m_client.get(), m_database.get(), &source, this), &record);
        job->start();
        QVERIFY(waitForEnd(record));
        QVERIFY2(record.failed.isEmpty(), qPrintable(record.failed.value(0).second));
        QCOMPARE(record.completed.first().second.value("accountsChecked").toInt(), 1);
        QCOMPARE(m_database->getBalance(m_idByLabel.value("Cold"), QStringLiteral("SVQ")), kColdChain);
        QCOMPARE(m_database->getBalance(m_idByLabel.value("Main"), QStringLiteral("SVQ")), kMainLocal);
        // Read on the job's own thread only, as the engine would be.
        QCOMPARE(source.readers, QSet<QThread*> { QThread::currentThread() });
    }

    // The node's view and the ledger agree, or there is nothing to compare: the run changes nothing.
    void nothingToRepair_data()
    {
        QTest::addColumn<bool>("withAccounts");
        QTest::newRow("balances equal everywhere") << true;
        QTest::newRow("no accounts") << false;
    }

    void nothingToRepair()
    {
        QFETCH(bool, withAccounts);

        // Local sums equal the funded amounts, and Savings is 0 on both sides.
        QVERIFY(freshDatabase({ { "Main", kMainChain }, { "Cold", kColdChain } }));
        std::unique_ptr<WalletEngine> empty;
        WalletEngine* engine = m_engine.get();
        if (!withAccounts) {
            // A separate store with no accounts, so the job reads an empty list.
            QVERIFY(QDir().mkpath(m_tmp.filePath(QStringLiteral("empty-store"))));
            empty = std::make_unique<WalletEngine>(nullptr);
            QVERIFY(empty->openWallet(m_tmp.filePath(QStringLiteral("empty-store/wallets.json"))));
            engine = empty.get();
        }
        const QString before = ledgerDump();

        RunRecord record;
        newJob(engine, &record)->start();
        QVERIFY(waitForEnd(record));
        QCOMPARE(record.failed.size(), 0);
        // The sixth progress report, at 60 percent, reports that no discrepancies were found.
        QCOMPARE(record.progress.at(5), qMakePair(60, QStringLiteral("No discrepancies found")));
        const QJsonObject summary = record.completed.first().second;
        QCOMPARE(summary.value("accountsChecked").toInt(), withAccounts ? 3 : 0);
        QCOMPARE(summary.value("discrepanciesFound").toInt(), 0);
        QCOMPARE(summary.value("changes").toArray(), QJsonArray());
        // With nothing repaired, changes_applied holds an empty JSON array.
        QCOMPARE(runRow(record.started.first()), QStringLiteral("completed|1|[]"));
        QCOMPARE(ledgerDump(), before);
        QVERIFY(record.discrepancies.isEmpty());
    }

    // The second adjustment row fails inside SQLite: the first one, and the run's transaction row, must go
    // with it, so that the ledger is exactly as it was.
    void failureHalfWayLeavesTheLedgerAsItWas()
    {
        QVERIFY(freshDatabase({ { "Main", kMainLocal }, { "Cold", kColdLocal } }));
        // The trigger lets the first reconcile- entry through and aborts any later entry for the
        // same txid, so with both Main and Cold off the chain, the second adjustment fails.
        QVERIFY(!shell(QStringLiteral("CREATE TRIGGER injected_failure BEFORE INSERT ON wallet_ledger_entry "
                                      "WHEN NEW.txid LIKE 'reconcile-%' AND (SELECT count(*) FROM wallet_ledger_entry "
                                      "WHERE txid = NEW.txid) >= 1 BEGIN SELECT RAISE(ABORT, 'injected failure'); "
                                      "END;"))
                     .isNull());
        const QString before = ledgerDump();

        RunRecord record;
        LogCapture log;
        newJob(m_engine.get(), &record)->start();
        QVERIFY(waitForEnd(record));
        const QString runId = record.started.value(0);
        QCOMPARE(record.completed.size(), 0);
        QCOMPARE(record.failed, (QList<QPair<QString, QString>> { { runId, "Failed to repair discrepancies" } }));
        // Progress stops after the 60 percent step, before the repairs report any further
        // progress.
        QCOMPARE(record.percentages(), (QList<int> { 0, 10, 20, 40, 50, 60 }));
        QVERIFY(log.contains(QStringLiteral("injected failure")));
        QVERIFY(log.contains(QStringLiteral("Failed to add reconciliation entry for")));

        QCOMPARE(ledgerDump(), before);
        QCOMPARE(m_database->getBalance(m_idByLabel.value("Main"), QStringLiteral("SVQ")), kMainLocal);
        // A failed run still gets a completion time, and changes_applied holds the error text in
        // place of a change list.
        QCOMPARE(runRow(runId), QStringLiteral("failed|1|Failed to repair discrepancies"));

        // The connection is usable afterwards, outside any transaction.
        QVERIFY(!shell(QStringLiteral("DROP TRIGGER injected_failure;")).isNull());
        QVERIFY(m_database->beginTransaction());
        // Rolls back at once, so this check leaves no row or open transaction behind.
        QVERIFY(m_database->rollback());
    }

    void secondStartIsRefusedWithTheLockFree()
    {
        // An empty ledger keeps the first run short while it is still being refused a second
        // start.
        QVERIFY(freshDatabase({}));
        RunRecord record;
        ReconciliationJob* job = newJob(m_engine.get(), &record);
        job->start();
        // Read without turning the event loop, so this depends on started being delivered during
        // start itself.
        const QString runId = record.started.value(0);

        // A receiver that asks the job at once must not find its lock held.
        std::thread prober;
        QSemaphore answered;
        bool lockFree = false;
        // Acts only on the refusal, which carries an empty id. It asks isRunning from another
        // thread and waits up to 3000 ms, so a lock still held while the refusal is emitted would
        // block the prober and leave lockFree false.
        connect(job, &ReconciliationJob::failed, &record.context, [&](const QString& id) {
            if (!id.isEmpty())
                return;
            prober = std::thread([&] {
                job->isRunning();
                answered.release();
            });
            lockFree = answered.tryAcquire(1, 3000);
        });
        job->start();
        // Joined after start returns, so the thread never outlives this case's locals.
        if (prober.joinable())
            prober.join();
        QVERIFY(lockFree);
        QCOMPARE(record.failed.value(0), qMakePair(QString(), QStringLiteral("Reconciliation already running")));
        // The refused start emits no second started signal.
        QCOMPARE(record.started.size(), 1);

        // The refusal already counts as an end: wait for the run's own report.
        QVERIFY(QTest::qWaitFor([&] { return !record.completed.isEmpty() && !job->isRunning(); }, kRunWaitMs));
        QCOMPARE(record.completed.size(), 1);
        QCOMPARE(record.completed.first().first, runId);
        QCOMPARE(job->currentRunId(), runId);
    }

    void cancelDuringTheChainQuery()
    {
        QVERIFY(freshDatabase({ { "Main", kMainLocal } }));
        const QString before = ledgerDump();
        RunRecord record;
        ReconciliationJob* job = newJob(m_engine.get(), &record);
        bool cancelled = false;
        // Cancels once, at the 20 percent step that precedes the chain query; the flag stops a
        // second call.
        connect(job, &ReconciliationJob::progress, &record.context, [job, &cancelled](int percentage) {
            if (percentage == 20 && !cancelled) {
                cancelled = true;
                job->cancel();
            }
        });
        job->start();
        QVERIFY(waitForEnd(record));
        const QString runId = record.started.value(0);
        QCOMPARE(record.failed, (QList<QPair<QString, QString>> { { runId, "Cancelled by user" } }));
        // No progress is reported after the cancel, and the ledger stays untouched.
        QCOMPARE(record.percentages(), (QList<int> { 0, 10, 20 }));
        QCOMPARE(runRow(runId), QStringLiteral("failed|1|Cancelled by user"));
        QCOMPARE(ledgerDump(), before);

        // The next start clears the flag.
        RunRecord again;
        // The first record's connections stay in place; this one only collects the second run's
        // completion.
        connect(job, &ReconciliationJob::completed, &again.context,
            [&again](const QString& id, const QJsonObject& summary) {
                again.completed.append({ id, summary });
            });
        job->start();
        QVERIFY(QTest::qWaitFor([&] { return !again.completed.isEmpty() && !job->isRunning(); }, kRunWaitMs));
    }

    void backupStep_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::newRow("backup on") << true;
        QTest::newRow("backup off") << false;
    }

    void backupStep()
    {
        QFETCH(bool, enabled);
        QVERIFY(freshDatabase({}));
        RunRecord record;
        ReconciliationJob* job = newJob(m_engine.get(), &record);
        // Backups are enabled by default.
        QVERIFY(job->createBackupEnabled());
        job->setCreateBackup(enabled);
        QCOMPARE(job->createBackupEnabled(), enabled);
        // A logging rule that turns on info messages for the solvane.ledger category, so the
        // capture can see the backup message.
        LogCapture log(QStringLiteral("solvane.ledger.info=true"));
        job->start();
        QVERIFY(waitForEnd(record));
        // The second progress step reads "Backup created" whether backups are on or off.
        QCOMPARE(record.progress.value(1), qMakePair(10, QStringLiteral("Backup created")));
        QCOMPARE(
            log.contains(QStringLiteral("Backup creation not implemented (database path not accessible)")), enabled);
    }

    // A database that cannot hold the run's row: the run fails at once, before any work is handed out.
    void runWithoutARowFailsAtOnce()
    {
        ++m_case;
        // The directory does not exist, so initialize fails and the run's row cannot be written.
        m_database = std::make_unique<WalletDatabase>(m_tmp.filePath(QStringLiteral("missing-dir/wallet.db")));
        QVERIFY(!m_database->initialize());
        RunRecord record;
        ReconciliationJob* job = newJob(m_engine.get(), &record);
        job->start();
        // Checked without turning the event loop, so the refusal arrives during start with an
        // empty id, since no run ever began.
        QCOMPARE(record.failed,
            (QList<QPair<QString, QString>> { { QString(), "Failed to record the reconciliation run" } }));
        QVERIFY(!job->isRunning());
        QVERIFY(record.started.isEmpty());
        QVERIFY(record.progress.isEmpty());
        // Whatever the failed start had queued is delivered now.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(record.progress.isEmpty());
        QVERIFY(record.started.isEmpty());
    }
};

SOLVANE_TEST(TestReconciliationJob)
#include "TestReconciliationJob.moc"
