#pragma once

#include "DevnetProcess.h"

#include "ledger/LedgerEntry.h"
#include "ledger/TransactionMonitor.h"
#include "ledger/WalletDatabase.h"
#include "node/SolvaneRpcClient.h"

#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A devnet node, a client on it, an activity database in a temporary directory and a monitor over both,
// with the few moves the monitor tests make: send, record as the send screen does, tick, mine, reorganise.
class MonitorFixture
{
public:
    static const QString kAccount;

    bool setUp(QString* error);

    // Signs and submits a transfer from a funded devnet account; returns its hash (empty on failure), with its
    // raw bytes in *raw when asked.
    QString send(qint64 amount, int seed = 1, qint64* feeReserve = nullptr, QByteArray* raw = nullptr);
    // The same, a call of the node's built-in contract with this call data (a JSON object), moving `amount`.
    QString sendCall(
        const QByteArray& call, qint64 amount, int seed = 1, qint64* feeReserve = nullptr, QByteArray* raw = nullptr);
    // Signs a transfer as send() does, valid from the given height on (and up to `validUntil`, when not 0), and
    // submits it only when asked (a broadcast that never arrived otherwise). Returns its hash, with its raw bytes
    // in *raw.
    QString sign(
        qint64 amount, int seed, QByteArray* raw, qint64 validAfter = 0, bool submit = false, qint64 validUntil = 0);
    // Records the transaction as the send screen does (raw bytes rawOf(hash)), with its two reservation rows
    // when not mined.
    void record(const QString& hash, const QString& state, qint64 amount, qint64 fee, bool reservations = true,
        const QString& direction = QStringLiteral("out"), const QByteArray& raw = {});

    // The wallet closed and started again: a new database object and monitor on the same file, started.
    void restart();
    // A normal or a fast tick, started once the monitor has nothing else out and waited for to its end. False,
    // with the running test failed, when either wait runs out (the tick is then not started).
    bool tick();
    bool fastTick();
    // Lets the event loop run until no tick or check of the monitor is waiting for the node. A wait that runs
    // out fails the running test and returns false, so that the caller can stop there.
    bool waitIdle();
    QJsonValue dev(const QString& method, const QJsonObject& params = {});
    // Requests naming the method that the node has had so far.
    int calls(const QString& method);
    static QByteArray rawOf(const QString& hash);
    qint64 head();

    WalletTx row(const QString& hash) { return database->getTransaction(hash); }
    QStringList ledgerTypes(const QString& hash);
    // Empty when the database passes SQLite's own integrity and foreign-key checks.
    QString sqliteCheck() const;

    QTemporaryDir dir;
    DevnetProcess node;
    std::unique_ptr<SolvaneRpcClient> client;
    std::unique_ptr<WalletDatabase> database;
    std::unique_ptr<TransactionMonitor> monitor;
    qint64 clockMs = 1'700'000'000'000;

private:
    QString runSend(const QStringList& arguments, qint64* feeReserve, QByteArray* raw);
};
