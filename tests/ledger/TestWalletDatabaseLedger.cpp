/*
 * Runs WalletDatabase's ledger against a real SQLite file in a temporary directory, through a
 * single database opened in initTestCase and shared by every slot. Each case books on its own
 * transaction row and account, made by ownTx and named after the case, so counts and balances do
 * not see rows left by earlier cases. The cases cover the rule that an AVAILABLE balance per
 * account and asset may not go below zero, refusals raised by the schema itself, the balance,
 * pending and reserved sums, deletion, ordering by state version, the empty account, and the
 * ledgerUpdated and error signals, which are caught with QSignalSpy. Row counts and the final
 * integrity check read the file through SqliteShell, outside WalletDatabase.
 */
#include "TestRegistry.h"

#include "ledger/WalletDatabase.h"
#include "support/SqliteShell.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <limits>
#include <memory>

namespace {
// One creation time for every fixture row; only listsFollowStateVersion offsets it, to check the
// value is read back.
constexpr qint64 kCreatedAt = 1700000000000;

// One existing ledger row of a fixture: "account asset type delta".
struct SeedRow {
    QString account;
    QString asset;
    QString type;
    qint64 delta;
};
using SeedRows = QList<SeedRow>;
} // namespace

Q_DECLARE_METATYPE(SeedRow)

class TestWalletDatabaseLedger : public QObject
{
    Q_OBJECT

private:
    // The directory and the database last for the whole test case, so state carries over between
    // slots.
    QTemporaryDir m_dir;
    std::unique_ptr<WalletDatabase> m_db;

    QString path() const { return m_dir.filePath(QStringLiteral("wallet.db")); }

    // Every fixture books on its own transaction and account, so cases do not see each other's rows.
    QString ownTx(const QString& name)
    {
        const QString txid = QStringLiteral("0x") + name;
        if (m_db->getTransaction(txid).txid.isEmpty()) {
            WalletTx tx;
            tx.txid = txid;
            tx.direction = QStringLiteral("out");
            tx.fromAccountId = name;
            tx.amount = 1;
            tx.state = QStringLiteral("MEMPOOL");
            tx.firstSeenAt = kCreatedAt;
            tx.lastUpdateAt = kCreatedAt;
            if (!m_db->addTransaction(tx))
                return QString();
        }
        return txid;
    }

    LedgerEntry entry(const QString& txid, const QString& account, const QString& type, qint64 delta,
        const QString& asset = QStringLiteral("SVQ"))
    {
        LedgerEntry e;
        e.txid = txid;
        e.accountId = account;
        e.asset = asset;
        e.type = type;
        e.delta = delta;
        // Each entry takes a fresh version from the database; listsFollowStateVersion overwrites
        // it to force an order.
        e.stateVersion = m_db->nextStateVersion();
        e.createdAt = kCreatedAt;
        return e;
    }

    // Counts through the shell, which prints the count followed by a newline, hence the trim
    // before toInt.
    int rowCount(const QString& account)
    {
        const QString output = SqliteShell::run(
            path(), QStringLiteral("SELECT count(*) FROM wallet_ledger_entry WHERE account_id = '%1';").arg(account));
        return output.trimmed().toInt();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Every slot depends on this single database, so initialization must succeed before any of
        // them runs.
        m_db = std::make_unique<WalletDatabase>(path());
        QVERIFY(m_db->initialize());
    }

    void balanceInvariant_data()
    {
        QTest::addColumn<SeedRows>("seed");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("asset");
        QTest::addColumn<qint64>("delta");
        QTest::addColumn<bool>("stored");

        const QString available = QStringLiteral("AVAILABLE");
        const QString svq = QStringLiteral("SVQ");
        const qint64 max = std::numeric_limits<qint64>::max();
        QTest::newRow("no rows, zero") << SeedRows {} << available << svq << qint64(0) << true;
        QTest::newRow("no rows, minus one") << SeedRows {} << available << svq << qint64(-1) << false;
        // 100 - 40 leaves 60, so -60 lands exactly on 0 and is stored, while -61 would leave -1
        // and is refused.
        QTest::newRow("down to exactly zero") << SeedRows { { {}, svq, available, 100 }, { {}, svq, available, -40 } }
                                              << available << svq << qint64(-60) << true;
        QTest::newRow("one below zero") << SeedRows { { {}, svq, available, 100 }, { {}, svq, available, -40 } }
                                        << available << svq << qint64(-61) << false;
        // The balance is kept per account and per asset, so 500 XYZ, or 500 in the account
        // "<own>neighbour", cannot fund an SVQ debit.
        QTest::newRow("another asset is separate")
            << SeedRows { { {}, QStringLiteral("XYZ"), available, 500 } } << available << svq << qint64(-1) << false;
        QTest::newRow("spending the other asset") << SeedRows { { {}, QStringLiteral("XYZ"), available, 500 } }
                                                  << available << QStringLiteral("XYZ") << qint64(-500) << true;
        QTest::newRow("another account is separate")
            << SeedRows { { QStringLiteral("neighbour"), svq, available, 500 } } << available << svq << qint64(-1)
            << false;
        // Only AVAILABLE rows fund an AVAILABLE debit, and only AVAILABLE debits are checked: the
        // PENDING_OUT, FEE_RESERVED and PENDING_IN rows below go negative on an empty account and
        // are still stored.
        QTest::newRow("pending rows do not fund")
            << SeedRows { { {}, svq, QStringLiteral("PENDING_IN"), 500 } } << available << svq << qint64(-1) << false;
        QTest::newRow("pending out unconstrained")
            << SeedRows {} << QStringLiteral("PENDING_OUT") << svq << qint64(-5000) << true;
        QTest::newRow("fee reserve unconstrained")
            << SeedRows {} << QStringLiteral("FEE_RESERVED") << svq << qint64(-21000) << true;
        QTest::newRow("pending in unconstrained")
            << SeedRows {} << QStringLiteral("PENDING_IN") << svq << qint64(-7) << true;
        // max + 1 does not fit in 64 bits, and the entry is refused.
        QTest::newRow("sum beyond 64 bits")
            << SeedRows { { {}, svq, available, max } } << available << svq << qint64(1) << false;
    }

    void balanceInvariant()
    {
        QFETCH(SeedRows, seed);
        QFETCH(QString, type);
        QFETCH(QString, asset);
        QFETCH(qint64, delta);
        QFETCH(bool, stored);

        // The hex of the data tag gives each row its own account name, made only of "inv-" and hex
        // digits.
        const QString account
            = QStringLiteral("inv-") + QString::fromLatin1(QByteArray(QTest::currentDataTag()).toHex());
        const QString txid = ownTx(account);
        QVERIFY(!txid.isEmpty());
        for (const SeedRow& row : seed) {
            const QString seedAccount = row.account.isEmpty() ? account : account + row.account;
            QVERIFY(m_db->addLedgerEntry(entry(txid, seedAccount, row.type, row.delta, row.asset)));
        }
        // Taken before the candidate so the result can be checked as a difference.
        const qint64 balanceBefore = m_db->getBalance(account, asset);
        const int rowsBefore = rowCount(account);

        QSignalSpy ledger(m_db.get(), &WalletDatabase::ledgerUpdated);
        QSignalSpy errors(m_db.get(), &WalletDatabase::error);
        const LedgerEntry candidate = entry(txid, account, type, delta, asset);
        // A refusal logs a warning that starts with this text; ignoreMessage keeps it out of the
        // output, and the test fails if the warning never comes.
        if (!stored) {
            QTest::ignoreMessage(QtWarningMsg,
                QRegularExpression(
                    QStringLiteral("^Balance invariant violation: account \"%1\" asset \"%2\" would have balance ")
                        .arg(account, asset)));
        }
        QCOMPARE(m_db->addLedgerEntry(candidate), stored);

        // Exactly one more row on success, none on refusal.
        QCOMPARE(rowCount(account), rowsBefore + (stored ? 1 : 0));
        if (stored) {
            QCOMPARE(ledger.size(), 1);
            QCOMPARE(ledger.at(0).at(0).toString(), account);
            QCOMPARE(errors.size(), 0);
            // getBalance sums only AVAILABLE rows, as sumsCountTheirOwnTypes shows, so only that
            // type moves it.
            if (type == QStringLiteral("AVAILABLE"))
                QCOMPARE(m_db->getBalance(account, asset), balanceBefore + delta);
        } else {
            QCOMPARE(ledger.size(), 0);
            QCOMPARE(errors.size(), 1);
            QCOMPARE(errors.at(0).at(0).toString(),
                QStringLiteral("Cannot add ledger entry: would violate balance invariant for account %1").arg(account));
            QCOMPARE(m_db->getBalance(account, asset), balanceBefore);
            // The refused entry's version is spent: the next entry built must not carry it again.
            QVERIFY(m_db->nextStateVersion() > candidate.stateVersion);
        }
    }

    // These refusals come from the schema, not from the balance check: an unrecorded txid breaks
    // the FOREIGN KEY, and a type outside the list, even in lower case, breaks the CHECK.
    void insertRefusals_data()
    {
        QTest::addColumn<bool>("withTransaction");
        QTest::addColumn<QString>("type");
        QTest::newRow("no transaction row") << false << QStringLiteral("PENDING_OUT");
        QTest::newRow("no transaction row, available") << false << QStringLiteral("AVAILABLE");
        QTest::newRow("type outside the list") << true << QStringLiteral("BONUS");
        QTest::newRow("type in lower case") << true << QStringLiteral("available");
    }

    void insertRefusals()
    {
        QFETCH(bool, withTransaction);
        QFETCH(QString, type);

        const QString account
            = QStringLiteral("ref-") + QString::fromLatin1(QByteArray(QTest::currentDataTag()).toHex());
        const QString txid = withTransaction ? ownTx(account) : QStringLiteral("0xnot-recorded");
        QVERIFY(!txid.isEmpty());

        QSignalSpy ledger(m_db.get(), &WalletDatabase::ledgerUpdated);
        QSignalSpy errors(m_db.get(), &WalletDatabase::error);
        // Each refusal logs a critical message with this prefix, followed by the database's text.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Failed to add ledger entry: .+")));
        // A delta of 0 cannot break the balance rule, so any refusal comes from the constraint.
        QVERIFY(!m_db->addLedgerEntry(entry(txid, account, type, 0)));
        QCOMPARE(ledger.size(), 0);
        QCOMPARE(errors.size(), 1);
        const QString message = errors.at(0).at(0).toString();
        QVERIFY2(message.startsWith(QStringLiteral("Failed to add ledger entry: ")), qPrintable(message));
        QVERIFY2(message.contains(withTransaction ? QStringLiteral("CHECK") : QStringLiteral("FOREIGN KEY")),
            qPrintable(message));
        QCOMPARE(rowCount(account), 0);
    }

    void sumsCountTheirOwnTypes()
    {
        const QString account = QStringLiteral("sums");
        const QString txid = ownTx(account);
        QVERIFY(m_db->addLedgerEntry(entry(txid, account, QStringLiteral("AVAILABLE"), 1000)));
        QVERIFY(m_db->addLedgerEntry(entry(txid, account, QStringLiteral("PENDING_OUT"), -500)));
        QVERIFY(m_db->addLedgerEntry(entry(txid, account, QStringLiteral("FEE_RESERVED"), -21)));
        QVERIFY(m_db->addLedgerEntry(entry(txid, account, QStringLiteral("PENDING_IN"), 30)));
        QVERIFY(m_db->addLedgerEntry(entry(txid, account, QStringLiteral("PENDING_IN"), 900, QStringLiteral("XYZ"))));

        // Balance counts only the AVAILABLE 1000. Pending SVQ is -500 + 30 = -470, so FEE_RESERVED
        // is not part of it. Pending XYZ holds the 900 alone, and an account with no rows sums to
        // 0.
        QCOMPARE(m_db->getBalance(account, QStringLiteral("SVQ")), qint64(1000));
        QCOMPARE(m_db->getPendingBalance(account, QStringLiteral("SVQ")), qint64(-470));
        QCOMPARE(m_db->getPendingBalance(account, QStringLiteral("XYZ")), qint64(900));
        QCOMPARE(m_db->getBalance(QStringLiteral("nobody"), QStringLiteral("SVQ")), qint64(0));
        QCOMPARE(m_db->getPendingBalance(QStringLiteral("nobody"), QStringLiteral("SVQ")), qint64(0));
    }

    // What the send screen takes off a balance: the reservations of the account's sends not yet mined, in
    // the asset asked for; a send moved on to a block holds nothing back any more.
    void reservedBalanceHoldsOnlySendsNotMined()
    {
        const QString account = QStringLiteral("reserved");
        const auto send = [&](const QString& txid, const QString& from, qint64 amount, qint64 fee, const char* state,
                              WalletDatabase::RowWrite write) {
            WalletTx tx;
            tx.txid = txid;
            tx.direction = QStringLiteral("out");
            tx.fromAccountId = from;
            tx.amount = amount;
            tx.fee = fee;
            tx.state = QString::fromLatin1(state);
            tx.firstSeenAt = kCreatedAt;
            tx.lastUpdateAt = kCreatedAt;
            if (tx.state == QLatin1String("CONFIRMED")) {
                tx.blockHash = QStringLiteral("0xb1");
                tx.blockHeight = 5;
                tx.confirmations = 1;
            }
            QString error;
            const bool written = m_db->applyTransactionState(tx, write, &error);
            if (!written)
                qWarning() << error;
            return written;
        };
        const auto insert = WalletDatabase::RowWrite::Insert;
        QVERIFY(send(QStringLiteral("0xr1"), account, 500, 21, "MEMPOOL", insert));
        QVERIFY(send(QStringLiteral("0xr2"), account, 100, 0, "BROADCAST", insert));
        QVERIFY(send(QStringLiteral("0xr3"), QStringLiteral("reserved-other"), 7000, 21, "MEMPOOL", insert));
        const QString other = ownTx(account);
        QVERIFY(m_db->addLedgerEntry(entry(other, account, QStringLiteral("PENDING_IN"), 30)));
        QVERIFY(m_db->addLedgerEntry(entry(other, account, QStringLiteral("PENDING_OUT"), -9, QStringLiteral("XYZ"))));
        // 621 is 500 + 21 for 0xr1 plus 100 + 0 for 0xr2. 0xr3 is sent from another account and
        // PENDING_IN 30 reserves nothing. XYZ holds only the 9 of its PENDING_OUT row.
        QCOMPARE(m_db->getReservedBalance(account, QStringLiteral("SVQ")), qint64(621));
        QCOMPARE(m_db->getReservedBalance(account, QStringLiteral("XYZ")), qint64(9));

        // Once 0xr1 is written as CONFIRMED, only 0xr2's 100 stays reserved.
        QVERIFY(send(QStringLiteral("0xr1"), account, 500, 21, "CONFIRMED", WalletDatabase::RowWrite::Update));
        QCOMPARE(m_db->getReservedBalance(account, QStringLiteral("SVQ")), qint64(100));
        // A reservation row left beside a mined send is not a send on its way.
        QVERIFY(m_db->addLedgerEntry(entry(QStringLiteral("0xr1"), account, QStringLiteral("FEE_RESERVED"), -21)));
        QCOMPARE(m_db->getReservedBalance(account, QStringLiteral("SVQ")), qint64(100));
        QCOMPARE(m_db->getReservedBalance(QStringLiteral("nobody"), QStringLiteral("SVQ")), qint64(0));
    }

    void deleteEntry()
    {
        const QString account = QStringLiteral("delete");
        const QString txid = ownTx(account);
        QVERIFY(m_db->addLedgerEntry(entry(txid, account, QStringLiteral("AVAILABLE"), 100)));
        QVERIFY(m_db->addLedgerEntry(entry(txid, account, QStringLiteral("AVAILABLE"), -40)));
        const QList<LedgerEntry> rows = m_db->getLedgerEntries(txid);
        QCOMPARE(rows.size(), 2);

        QSignalSpy ledger(m_db.get(), &WalletDatabase::ledgerUpdated);
        QSignalSpy errors(m_db.get(), &WalletDatabase::error);
        // An id a million past the last one. Deleting it still returns true but announces nothing.
        const qint64 missingId = rows.last().entryId + 1000000;
        QVERIFY(m_db->deleteLedgerEntry(missingId));
        QCOMPARE(ledger.size(), 0);

        // Deleting is not held to the invariant: the credit goes and the sum turns negative.
        QVERIFY(m_db->deleteLedgerEntry(rows.first().entryId));
        QCOMPARE(ledger.size(), 1);
        QCOMPARE(ledger.at(0).at(0).toString(), account);
        QCOMPARE(m_db->getBalance(account, QStringLiteral("SVQ")), qint64(-40));
        QCOMPARE(m_db->getLedgerEntries(txid).size(), 1);
        QCOMPARE(m_db->getLedgerEntries(txid).first().entryId, rows.last().entryId);
        QCOMPARE(errors.size(), 0);
    }

    void listsFollowStateVersion()
    {
        const QString account = QStringLiteral("order");
        const QString txid = ownTx(account);
        const QString otherTxid = ownTx(QStringLiteral("order-other"));
        // Inserted out of order, so the lists below must sort by state version, not by insertion:
        // 3000010 was inserted second, with delta -2 and createdAt + 1, and has a higher entryId
        // than 3000030.
        const QList<qint64> versions = { 3000030, 3000010, 3000020 };
        for (int i = 0; i < versions.size(); ++i) {
            LedgerEntry e = entry(txid, account, QStringLiteral("PENDING_OUT"), -(i + 1));
            e.stateVersion = versions.at(i);
            e.createdAt = kCreatedAt + i;
            QVERIFY(m_db->addLedgerEntry(e));
        }
        LedgerEntry other = entry(otherTxid, account, QStringLiteral("FEE_RESERVED"), -9);
        // An entry of another transaction at 3000025 has to fall between them in the account
        // ledger.
        other.stateVersion = 3000025;
        QVERIFY(m_db->addLedgerEntry(other));

        const QList<LedgerEntry> ofTx = m_db->getLedgerEntries(txid);
        QCOMPARE(ofTx.size(), 3);
        QCOMPARE(ofTx.at(0).stateVersion, qint64(3000010));
        QCOMPARE(ofTx.at(1).stateVersion, qint64(3000020));
        QCOMPARE(ofTx.at(2).stateVersion, qint64(3000030));
        QVERIFY(ofTx.at(0).entryId > ofTx.at(2).entryId);
        QCOMPARE(ofTx.at(0).txid, txid);
        QCOMPARE(ofTx.at(0).accountId, account);
        QCOMPARE(ofTx.at(0).asset, QStringLiteral("SVQ"));
        QCOMPARE(ofTx.at(0).type, QStringLiteral("PENDING_OUT"));
        QCOMPARE(ofTx.at(0).delta, qint64(-2));
        QCOMPARE(ofTx.at(0).createdAt, kCreatedAt + 1);

        const QList<LedgerEntry> ofAccount = m_db->getAccountLedger(account);
        QList<qint64> accountVersions;
        for (const LedgerEntry& e : ofAccount)
            accountVersions << e.stateVersion;
        QCOMPARE(accountVersions, QList<qint64>({ 3000010, 3000020, 3000025, 3000030 }));

        const QList<LedgerEntry> all = m_db->listLedgerEntries();
        // The full list must hold every row in the table, so its size is compared with the shell's
        // count, which ends in a newline.
        QCOMPARE(QString::number(all.size()) + QLatin1Char('\n'),
            SqliteShell::run(path(), QStringLiteral("SELECT count(*) FROM wallet_ledger_entry;")));
        // Versions never decrease along the full list.
        for (int i = 1; i < all.size(); ++i)
            QVERIFY(all.at(i - 1).stateVersion <= all.at(i).stateVersion);
    }

    // An empty account is a value of its own: stored as empty text, found by an empty argument.
    void emptyAccount()
    {
        const QString txid = ownTx(QStringLiteral("empty-account"));
        QSignalSpy ledger(m_db.get(), &WalletDatabase::ledgerUpdated);
        // An empty QString account is stored, and ledgerUpdated is emitted with an empty string.
        QVERIFY(m_db->addLedgerEntry(entry(txid, QString(), QStringLiteral("PENDING_IN"), 5)));
        QCOMPARE(ledger.size(), 1);
        QVERIFY(ledger.at(0).at(0).toString().isEmpty());

        const QList<LedgerEntry> rows = m_db->getAccountLedger(QString());
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().txid, txid);
        QCOMPARE(m_db->getPendingBalance(QString(), QStringLiteral("SVQ")), qint64(5));

        // Deleting a row without an account has nobody to tell.
        QVERIFY(m_db->deleteLedgerEntry(rows.first().entryId));
        QCOMPARE(ledger.size(), 1);
        QVERIFY(m_db->getAccountLedger(QString()).isEmpty());
    }

    void queuedReceiverMayCallBack()
    {
        const QString account = QStringLiteral("queued");
        const QString txid = ownTx(account);
        QList<qint64> seenBalances;
        WalletDatabase* db = m_db.get();
        // With a queued connection, the slot runs from the event loop only after both adds, so it
        // sees 300 both times; it also calls back into the database, getBalance and
        // nextStateVersion, from inside the delivery.
        const QMetaObject::Connection connection = connect(
            db, &WalletDatabase::ledgerUpdated, this,
            [db, &seenBalances](const QString& changed) {
                seenBalances << db->getBalance(changed, QStringLiteral("SVQ"));
                db->nextStateVersion();
            },
            Qt::QueuedConnection);

        QVERIFY(m_db->addLedgerEntry(entry(txid, account, QStringLiteral("AVAILABLE"), 250)));
        QVERIFY(m_db->addLedgerEntry(entry(txid, account, QStringLiteral("AVAILABLE"), 50)));
        // No delivery has happened yet, because nothing has run the event loop.
        QVERIFY(seenBalances.isEmpty());
        // QTRY_COMPARE runs the event loop until both queued calls arrive or the wait times out.
        QTRY_COMPARE(seenBalances, QList<qint64>({ 300, 300 }));
        // The lambda refers to this slot's local list, so it must not fire once the slot has
        // returned.
        disconnect(connection);
    }

    void cleanupTestCase()
    {
        // The database is closed first, so the shell checks the file as it was left on disk,
        // expecting "ok" and a newline.
        m_db.reset();
        QCOMPARE(SqliteShell::integrityReport(path()), QStringLiteral("ok\n"));
    }
};

SOLVANE_TEST(TestWalletDatabaseLedger)
#include "TestWalletDatabaseLedger.moc"
