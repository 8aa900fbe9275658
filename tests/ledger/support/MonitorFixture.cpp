/*
 * Brings up a local devnet node, an RPC client, a wallet database in a temporary directory and a
 * TransactionMonitor wired to both, with helpers for monitor tests. Python helper scripts create
 * transactions against the node, and record stores them in the database with optional reservation
 * ledger rows. Tests then drive the monitor by invoking its poll slots directly and waiting until
 * it is idle. The monitor reads time from clockMs through the installed clock, so tests move time
 * by changing that member.
 */
#include "MonitorFixture.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QMetaObject>
#include <QProcess>
#include <QTest>

const QString MonitorFixture::kAccount = QStringLiteral("account-1");

namespace {
// Each wait gives the monitor up to two minutes, checking every 2 ms while Qt events keep being
// processed.
const int kIdleWaitMs = 120000;
const int kIdlePollMs = 2;
} // namespace

// On failure, writes a message to *error, so error must not be null. The client and database are
// created before the monitor, which receives their raw pointers. The monitor is not started here,
// unlike in restart.
bool MonitorFixture::setUp(QString* error)
{
    if (!dir.isValid() || !node.start({ QStringLiteral("--block-interval"), QStringLiteral("0") })) {
        *error = node.errorText();
        return false;
    }
    client = std::make_unique<SolvaneRpcClient>();
    client->setEndpoint(node.url());
    client->setTimeoutMs(5000);
    database = std::make_unique<WalletDatabase>(dir.filePath(QStringLiteral("wallet.db")));
    if (!database->initialize()) {
        *error = QStringLiteral("database did not initialise");
        return false;
    }
    monitor = std::make_unique<TransactionMonitor>(client.get(), database.get());
    monitor->setClock([this] { return clockMs; });
    return true;
}

QString MonitorFixture::send(qint64 amount, int seed, qint64* feeReserve, QByteArray* raw)
{
    return runSend({ QString::number(seed), QStringLiteral("-"), QString::number(amount) }, feeReserve, raw);
}

QString MonitorFixture::sendCall(const QByteArray& call, qint64 amount, int seed, qint64* feeReserve, QByteArray* raw)
{
    return runSend({ QString::number(seed), QStringLiteral("contract"), QString::number(amount), QStringLiteral("1"),
                       QString::fromLatin1(call.toHex()) },
        feeReserve, raw);
}

// Runs devnet_send.py with the node URL and the given arguments and parses its JSON output. After
// two minutes without finishing, or on a non-zero exit, it warns and returns an empty hash,
// leaving the optional out-parameters untouched.
QString MonitorFixture::runSend(const QStringList& arguments, qint64* feeReserve, QByteArray* raw)
{
    QProcess process;
    process.setProcessEnvironment(DevnetProcess::pythonEnvironment());
    process.start(DevnetProcess::python(),
        QStringList { DevnetProcess::sourceDir() + QStringLiteral("/tests/ledger/support/devnet_send.py"), node.url() }
            + arguments);
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        qWarning("devnet_send failed: %s", process.readAllStandardError().constData());
        return QString();
    }
    const QJsonObject answer = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    if (feeReserve)
        *feeReserve = answer.value(QStringLiteral("fee_reserve")).toInteger();
    if (raw)
        *raw = QByteArray::fromHex(answer.value(QStringLiteral("raw")).toString().toLatin1());
    return answer.value(QStringLiteral("hash")).toString();
}

// Same flow as runSend with devnet_sign.py, but raw is written unconditionally after success, so
// it must be non-null; submit is passed as 1 or 0.
QString MonitorFixture::sign(
    qint64 amount, int seed, QByteArray* raw, qint64 validAfter, bool submit, qint64 validUntil)
{
    QProcess process;
    process.setProcessEnvironment(DevnetProcess::pythonEnvironment());
    process.start(DevnetProcess::python(),
        { DevnetProcess::sourceDir() + QStringLiteral("/tests/ledger/support/devnet_sign.py"), node.url(),
            QString::number(seed), QString::number(amount), QString::number(validAfter),
            submit ? QStringLiteral("1") : QStringLiteral("0"), QString::number(validUntil) });
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        qWarning("devnet_sign failed: %s", process.readAllStandardError().constData());
        return QString();
    }
    const QJsonObject answer = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    *raw = QByteArray::fromHex(answer.value(QStringLiteral("raw")).toString().toLatin1());
    return answer.value(QStringLiteral("hash")).toString();
}

// With reservations, two ledger rows hold the amount and fee as negative deltas, each with its own
// state version: amount 100 and fee 5 give PENDING_OUT -100 and FEE_RESERVED -5.
void MonitorFixture::record(const QString& hash, const QString& state, qint64 amount, qint64 fee, bool reservations,
    const QString& direction, const QByteArray& raw)
{
    WalletTx tx;
    tx.txid = hash;
    tx.direction = direction;
    tx.fromAccountId = kAccount;
    tx.toAddress = QStringLiteral("slvn1recipient");
    tx.amount = amount;
    tx.fee = fee;
    tx.state = state;
    tx.firstSeenAt = clockMs;
    tx.lastUpdateAt = clockMs;
    tx.blockHeight = -1;
    // Without explicit bytes, the raw transaction is derived from the hash by rawOf, so tests can
    // predict it.
    tx.rawTx = raw.isEmpty() ? rawOf(hash) : raw;
    database->addTransaction(tx);
    if (!reservations)
        return;
    for (const auto& [type, delta] :
        { std::pair { QStringLiteral("PENDING_OUT"), -amount }, std::pair { QStringLiteral("FEE_RESERVED"), -fee } }) {
        LedgerEntry entry;
        entry.txid = hash;
        entry.accountId = kAccount;
        entry.asset = QStringLiteral("SVQ");
        entry.type = type;
        entry.delta = delta;
        entry.stateVersion = database->nextStateVersion();
        entry.createdAt = clockMs;
        database->addLedgerEntry(entry);
    }
}

QByteArray MonitorFixture::rawOf(const QString& hash)
{
    return "signed transfer " + hash.toLatin1();
}

int MonitorFixture::calls(const QString& method)
{
    // A method the node never counted gives 0, because toInt on a missing key returns its default.
    return dev(QStringLiteral("dev.callCounts")).toObject().value(method).toInt();
}

void MonitorFixture::restart()
{
    // The monitor is destroyed before the database it points to. Both are then rebuilt on the same
    // file, so only what the file holds carries over, and the new monitor is started at once.
    monitor.reset();
    database.reset();
    database = std::make_unique<WalletDatabase>(dir.filePath(QStringLiteral("wallet.db")));
    database->initialize();
    monitor = std::make_unique<TransactionMonitor>(client.get(), database.get());
    monitor->setClock([this] { return clockMs; });
    monitor->start();
}

bool MonitorFixture::waitIdle()
{
    QDeadlineTimer deadline(kIdleWaitMs);
    while (monitor && monitor->isBusy() && !deadline.hasExpired())
        QTest::qWait(kIdlePollMs);
    if (!monitor || !monitor->isBusy())
        return true;
    // Recorded here rather than left to the caller: a tick that never ended must not let the test go on to
    // read rows the tick had yet to write and pass or fail on them by chance.
    const QByteArray message = "the monitor was still busy after " + QByteArray::number(kIdleWaitMs) + " ms";
    QTest::qFail(message.constData(), __FILE__, __LINE__);
    return false;
}

bool MonitorFixture::tick()
{
    if (!waitIdle())
        return false;
    // DirectConnection runs the poll slot synchronously on this thread. The wait before it keeps
    // ticks from overlapping, and the wait after covers work the slot left running.
    QMetaObject::invokeMethod(monitor.get(), "onPollTimer", Qt::DirectConnection);
    return waitIdle();
}

bool MonitorFixture::fastTick()
{
    if (!waitIdle())
        return false;
    // Same as tick, but drives the fast poll slot.
    QMetaObject::invokeMethod(monitor.get(), "onFastPollTimer", Qt::DirectConnection);
    return waitIdle();
}

QJsonValue MonitorFixture::dev(const QString& method, const QJsonObject& params)
{
    QString error;
    const QJsonValue result = node.call(method, params, &error);
    // Errors are only logged; the caller still gets whatever result came back.
    if (!error.isEmpty())
        qWarning("%s failed: %s", qPrintable(method), qPrintable(error));
    return result;
}

qint64 MonitorFixture::head()
{
    return node.call(QStringLiteral("chain.getHead")).toObject().value(QStringLiteral("height")).toInteger();
}

QStringList MonitorFixture::ledgerTypes(const QString& hash)
{
    QStringList types;
    for (const LedgerEntry& entry : database->getLedgerEntries(hash))
        types << entry.type;
    // Sorted so tests can compare against a fixed list whatever order the database returns entries
    // in.
    types.sort();
    return types;
}

QString MonitorFixture::sqliteCheck() const
{
    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"),
        { dir.filePath(QStringLiteral("wallet.db")),
            QStringLiteral("PRAGMA integrity_check; PRAGMA foreign_key_check;") });
    if (!sqlite.waitForFinished(30000))
        return QStringLiteral("sqlite3 did not run");
    const QString out = QString::fromUtf8(sqlite.readAllStandardOutput()).trimmed();
    // foreign_key_check prints nothing when there are no violations, so a healthy file yields just
    // ok and this returns an empty string; any other output is returned for the failure message.
    return out == QLatin1String("ok") ? QString() : out;
}
