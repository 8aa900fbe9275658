/*
 * Turns the send form's draft into figures, checks, the engine's request and, once the node has
 * answered, a recorded outgoing transaction. check validates a SendDraft. prepare snapshots it as
 * a Pending with its totals and JSON request. submit runs the engine's submitTransaction on the
 * global thread pool, and settle words the outcome and records the send through
 * WalletDatabase::applyTransactionState. follow then hands the hash to the monitor and remembers
 * the recipient. Fee prices come from the FeeEstimator unless the draft carries a custom fee; a
 * failed fetch with no base fee yet arms a single-shot retry, which a base fee's arrival cancels.
 */
#include "models/SendModel.h"

#include "core/LedgerKind.h"
#include "core/SendReply.h"
#include "core/SvqAmount.h"
#include "core/TxDirection.h"
#include "core/TxState.h"
#include "ledger/TransactionMonitor.h"
#include "ledger/WalletDatabase.h"
#include "ledger/WalletTx.h"
#include "models/RecentRecipients.h"
#include "models/TransferGas.h"
#include "node/FeeEstimator.h"
#include "wallet/AddressVerifier.h"
#include "wallet/WalletEngine.h"

#include <QDateTime>
#include <QPointer>
#include <QRegularExpression>
#include <QSettings>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <limits>

namespace {
// feeLine warns when the reserve exceeds amount / 100 in integer division: for an amount of 250
// base units the limit is 2, so a reserve of 3 warns.
const qint64 kAmountWarningDivisor = 100;
const char kCustomFeeEnabledKey[] = "WalletQt/sendCustomFeeEnabled";
const char kCustomFeeSvqKey[] = "WalletQt/sendCustomFeeSvq";
// Used when no custom fee is stored, or the stored value is not above zero.
const double kDefaultCustomFeeSvq = 0.001;

// Base 10 after trimming; on failure *ok is false and the result is 0.
qint64 parseInteger(const QString& text, bool* ok)
{
    return text.trimmed().toLongLong(ok, 10);
}
} // namespace

SendModel::SendModel(WalletEngine* engine, SolvaneRpcClient* rpcClient, WalletDatabase* database,
    TransactionMonitor* monitor, QObject* parent)
    : QObject(parent)
    , m_engine(engine)
    , m_database(database)
    , m_monitor(monitor)
{
    // Estimator, verifier and timer are children of this object and are destroyed with it.
    m_feeEstimator = new FeeEstimator(rpcClient, this);
    m_addressVerifier = new AddressVerifier(m_engine, this);
    m_feeRetryTimer = new QTimer(this);
    // One retry per error: handleFeeError restarts the timer only while no base fee is known.
    m_feeRetryTimer->setSingleShot(true);
    m_feeRetryTimer->setInterval(kFeeRetryMs);
    // A base fee's arrival cancels a pending retry and tells views that the fee figures can be
    // shown.
    connect(m_feeEstimator, &FeeEstimator::baseFeeUpdated, this, [this] {
        m_feeRetryTimer->stop();
        Q_EMIT feePriceUpdated();
    });
    connect(m_feeEstimator, &FeeEstimator::error, this, &SendModel::handleFeeError);
    // The retry calls refreshBaseFee directly; its error comes back through handleFeeError.
    connect(m_feeRetryTimer, &QTimer::timeout, m_feeEstimator, &FeeEstimator::refreshBaseFee);
    if (m_engine) {
        connect(m_engine, &WalletEngine::balanceUpdated, this, &SendModel::balanceChanged);
        connect(m_engine, &WalletEngine::balanceFreshnessChanged, this, &SendModel::balanceChanged);
        connect(m_engine, &WalletEngine::accountAdded, this, &SendModel::accountsChanged);
        connect(m_engine, &WalletEngine::accountRemoved, this, &SendModel::accountsChanged);
        connect(m_engine, &WalletEngine::accountUpdated, this, &SendModel::accountsChanged);
        // Locking and unlocking emit no account signal; without these a store opened locked never sends.
        connect(m_engine, &WalletEngine::walletLocked, this, &SendModel::accountsChanged);
        connect(m_engine, &WalletEngine::walletUnlocked, this, &SendModel::accountsChanged);
        connect(m_engine, &WalletEngine::contactAdded, this, &SendModel::contactsChanged);
        connect(m_engine, &WalletEngine::contactUpdated, this, &SendModel::contactsChanged);
        connect(m_engine, &WalletEngine::contactRemoved, this, &SendModel::contactsChanged);
    }
    // Queued because WalletDatabase emits while holding its non-recursive mutex, and receivers
    // here read the database again (availableBalance calls getReservedBalance).
    if (m_database)
        connect(m_database, &WalletDatabase::ledgerUpdated, this, &SendModel::ledgerUpdated, Qt::QueuedConnection);
}

bool SendModel::storedCustomFeeEnabled()
{
    return QSettings().value(QString::fromLatin1(kCustomFeeEnabledKey), false).toBool();
}

double SendModel::storedCustomFeeSvq()
{
    const double stored = QSettings().value(QString::fromLatin1(kCustomFeeSvqKey), kDefaultCustomFeeSvq).toDouble();
    // A stored zero, a negative value or a value that does not read as a number falls back to the
    // default.
    return stored > 0 ? stored : kDefaultCustomFeeSvq;
}

void SendModel::storeCustomFeeEnabled(bool enabled)
{
    QSettings().setValue(QString::fromLatin1(kCustomFeeEnabledKey), enabled);
}

void SendModel::storeCustomFeeSvq(double svq)
{
    QSettings().setValue(QString::fromLatin1(kCustomFeeSvqKey), svq);
}

void SendModel::handleFeeError()
{
    // Once a base fee is known, a later error starts no retry and the last fee stands.
    if (!m_feeEstimator->hasBaseFee())
        m_feeRetryTimer->start();
}

// The text between the first '<' and the first '>' when '<' comes first: "Alice <abc>" gives
// "abc". Otherwise the whole trimmed text is used, as in "a>b<c".
QString SendModel::normalizedRecipient(const QString& text)
{
    const QString trimmed = text.trimmed();
    const int open = trimmed.indexOf(QLatin1Char('<'));
    const int close = trimmed.indexOf(QLatin1Char('>'));
    if (open >= 0 && open < close)
        return trimmed.mid(open + 1, close - open - 1).trimmed();
    return trimmed;
}

bool SendModel::canSendFrom(const QString& accountId) const
{
    // Does not check that the account exists; accountAddress then returns the engine's answer for
    // an unknown id.
    return m_engine && !m_engine->isLocked() && !accountId.isEmpty();
}

QString SendModel::accountAddress(const QString& accountId) const
{
    return m_engine ? m_engine->getAccount(accountId).address : QString();
}

// A missing or locked engine gives an empty list with usable false. Otherwise the selection is the
// previous account when still listed, else a default account, else the first item.
SendModel::AccountList SendModel::accountList(const QString& previousId) const
{
    AccountList list;
    if (!m_engine || m_engine->isLocked())
        return list;
    list.usable = true;
    int previousIndex = -1;
    int defaultIndex = -1;
    const QList<WalletAccount> accounts = m_engine->listAccounts();
    for (const WalletAccount& account : accounts) {
        const QString label = account.isDefault ? QStringLiteral("%1 (Default)").arg(account.label) : account.label;
        list.items.append({ QStringLiteral("%1 | %2").arg(label, account.address), account.accountId });
        // The index of the item just appended; with several default accounts, the last one listed
        // wins.
        const int index = int(list.items.size()) - 1;
        if (!previousId.isEmpty() && account.accountId == previousId)
            previousIndex = index;
        if (account.isDefault)
            defaultIndex = index;
    }
    if (previousIndex >= 0)
        list.current = previousIndex;
    else if (defaultIndex >= 0)
        list.current = defaultIndex;
    else if (!list.items.isEmpty())
        list.current = 0;
    return list;
}

QString SendModel::balanceText(const QString& accountId) const
{
    const Balance balance = m_engine ? m_engine->getBalance(accountAddress(accountId)) : Balance();
    // A balance the node has not reported yet is no figure (and nothing counts as available to send).
    if (balance.freshness == Balance::Freshness::Unknown)
        return QStringLiteral("Confirmed: \u2014 | Available: \u2014");
    return QStringLiteral("Confirmed: %1 SVQ | Available: %2 SVQ%3")
        .arg(SvqAmount::format(static_cast<qint64>(balance.amount)), SvqAmount::format(availableBalance(accountId)),
            balance.freshness == Balance::Freshness::LastKnown ? QStringLiteral(" (last known)") : QString());
}

qint64 SendModel::availableBalance(const QString& accountId) const
{
    if (!m_engine)
        return 0;
    // A node balance is unsigned; what one send can move is a signed amount, so a larger balance is capped
    // there rather than read as negative.
    const quint64 amount = m_engine->getBalance(accountAddress(accountId)).amount;
    // Example: a node balance of 2^63 base units becomes 2^63 − 1.
    const qint64 confirmed
        = amount > quint64(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(amount);
    // The node takes a send off its balance only once it is mined; until then its amount and fee reserve are
    // on their way all the same, and a send of them would be refused.
    const qint64 reserved
        = m_database && !accountId.isEmpty() ? m_database->getReservedBalance(accountId, LedgerKind::asset()) : 0;
    // Reservations larger than the balance give 0, never a negative figure: confirmed 100 and
    // reserved 150 give 0.
    return reserved > 0 ? std::max<qint64>(0, confirmed - reserved) : confirmed;
}

bool SendModel::hasFeePrice(const SendDraft& draft) const
{
    // A custom fee needs no price from the node.
    return draft.customFee || m_feeEstimator->hasBaseFee();
}

// A custom fee that converts to zero base units or fewer becomes 1, so a custom fee is never below
// 1. Otherwise the estimator's price for the draft's tier is used, which can be below 1 and is
// rejected by check.
qint64 SendModel::maxFee(const SendDraft& draft)
{
    if (draft.customFee) {
        const qint64 fee = SvqAmount::baseUnitsFromValue(draft.customFeeSvq);
        return fee > 0 ? fee : 1;
    }
    return m_feeEstimator->getGasPrice(static_cast<FeeEstimator::FeeTier>(draft.feeTier));
}

// The gas limit depends on the raw payload, and the reserve is that limit's share of the max fee.
// The total adds amount and reserve through SvqAmount::saturatingAdd.
SendModel::Totals SendModel::totals(const SendDraft& draft)
{
    Totals totals;
    totals.amount = SvqAmount::baseUnitsFromValue(draft.amountSvq);
    totals.maxFee = maxFee(draft);
    totals.gasLimit = TransferGas::limitFor(draft.rawPayloadText);
    totals.reserve = TransferGas::feeReserve(totals.maxFee, totals.gasLimit);
    totals.total = SvqAmount::saturatingAdd(totals.amount, totals.reserve);
    return totals;
}

SendModel::FeeLine SendModel::feeLine(const SendDraft& draft)
{
    FeeLine line;
    // Without a price the line is a placeholder. The fetch it starts ends in feePriceUpdated,
    // after which a view can ask again.
    if (!hasFeePrice(draft)) {
        m_feeEstimator->getBaseFee(); // starts a fetch unless one runs
        line.text = QStringLiteral("Max Fee/Gas: --");
        return line;
    }
    const Totals sum = totals(draft);
    const QString prefix = draft.customFee ? QStringLiteral("Custom Max Fee/Gas: ") : QStringLiteral("Max Fee/Gas: ");
    line.text = QStringLiteral("%1%2 | Reserve: %3")
                    .arg(prefix, FeeEstimator::formatFeeSVQ(sum.maxFee), FeeEstimator::formatFeeSVQ(sum.reserve));
    // reserve > amount / 100 in exact integers: the reserve is more than 1% of the amount.
    if (sum.amount > 0 && sum.reserve > sum.amount / kAmountWarningDivisor)
        line.warning = QStringLiteral("Fee reserve is more than 1% of the transfer amount.");
    return line;
}

// The largest amount that still leaves the fee reserve inside the available balance, or nullopt
// without a fee price. A negative remainder is clamped to 0 before it is turned back into an SVQ
// value.
std::optional<double> SendModel::maxAmount(const SendDraft& draft)
{
    if (!hasFeePrice(draft))
        return std::nullopt;
    const qint64 reserve = TransferGas::feeReserve(maxFee(draft), TransferGas::limitFor(draft.rawPayloadText));
    const qint64 left = availableBalance(draft.accountId) - reserve;
    return SvqAmount::largestValueNotAbove(left < 0 ? 0 : left);
}

// The early returns leave result invalid, with no message for a sender that cannot send or an
// empty recipient. Once the fee price is known, every later check runs, and each failure
// overwrites result.message, so the last failing check is the one shown: an insufficient balance
// and a bad nonce show the nonce message.
SendModel::Check SendModel::check(const SendDraft& draft)
{
    Check result;
    if (!canSendFrom(draft.accountId))
        return result;
    const QString address = normalizedRecipient(draft.recipientText);
    if (address.isEmpty())
        return result;
    // Send waits for the bridge's verdict on this very text; its arrival runs these checks again.
    const AddressVerifier::Verdict verdict = m_addressVerifier->verdictFor(address);
    if (verdict == AddressVerifier::Verdict::Pending)
        return result;
    if (verdict == AddressVerifier::Verdict::Invalid) {
        result.addressMessage = QString::fromLatin1(kInvalidAddressText);
        return result;
    }
    if (!hasFeePrice(draft)) {
        m_feeEstimator->getBaseFee();
        result.message = QString::fromLatin1(kNoFeePriceText);
        return result;
    }

    result.valid = true;
    const auto fail = [&result](const QString& message) {
        result.valid = false;
        result.message = message;
    };
    const qint64 amount = SvqAmount::baseUnitsFromValue(draft.amountSvq);
    const qint64 fee = maxFee(draft);
    qint64 required = amount;
    // With a fee below 1, required stays the bare amount, so the balance check below still runs.
    if (fee < 1)
        fail(QStringLiteral("Max fee per gas must be greater than zero."));
    else
        required = SvqAmount::saturatingAdd(
            amount, TransferGas::feeReserve(fee, TransferGas::limitFor(draft.rawPayloadText)));
    // availableBalance already subtracts the amounts and fee reserves of sends still in flight.
    if (availableBalance(draft.accountId) < required)
        fail(QStringLiteral("Insufficient available balance for amount plus fee reserve."));

    // -1 means the field was left blank. An unparsable text fails and returns 0, and a parsed
    // negative fails and returns itself, so "-5" also skips the ordering check.
    const auto checkNonNegative = [&fail](const QString& text, const QString& name) -> qint64 {
        if (text.trimmed().isEmpty())
            return -1;
        bool ok = false;
        const qint64 number = parseInteger(text, &ok);
        if (!ok || number < 0)
            fail(QStringLiteral("%1 must be a non-negative integer.").arg(name));
        return ok ? number : 0;
    };
    checkNonNegative(draft.nonceText, QStringLiteral("Nonce"));
    const qint64 validAfter = checkNonNegative(draft.validAfterText, QStringLiteral("Valid After"));
    const qint64 validUntil = checkNonNegative(draft.validUntilText, QStringLiteral("Valid Until"));
    // Only when both are given: "10" and "10" fail, while "10" with a blank Valid Until passes.
    if (validAfter >= 0 && validUntil >= 0 && validAfter >= validUntil)
        fail(QStringLiteral("Valid Until must be greater than Valid After."));

    QString payload = draft.rawPayloadText.trimmed();
    // Only the lowercase prefix is stripped: "0X12" keeps its X and fails the hex pattern.
    if (payload.startsWith(QLatin1String("0x")))
        payload.remove(0, 2);
    static const QRegularExpression hexPattern(QStringLiteral("^[0-9a-fA-F]+$"));
    // After stripping, "0xabc" leaves "abc" and fails for odd length, while "0x" alone leaves
    // nothing and passes.
    if (!payload.isEmpty() && (!hexPattern.match(payload).hasMatch() || payload.size() % 2 != 0))
        fail(QStringLiteral("Raw payload must be even-length hexadecimal."));
    return result;
}

// The amount goes as formatted SVQ text and max_fee as an integer in base units. Blank optional
// numbers are left out, and an unparsable one is sent as 0 (check reports it). data_hex keeps any
// "0x" prefix, since only whitespace is trimmed.
QJsonObject SendModel::request(const SendDraft& draft, const QString& fromAddress, qint64 amount, qint64 maxFee) const
{
    QJsonObject request;
    request.insert(QStringLiteral("from_address"), fromAddress);
    request.insert(QStringLiteral("to_address"), normalizedRecipient(draft.recipientText));
    request.insert(QStringLiteral("amount"), SvqAmount::format(amount));
    request.insert(QStringLiteral("gas_limit"), TransferGas::limitFor(draft.rawPayloadText));
    request.insert(QStringLiteral("max_fee"), maxFee);
    const auto insertNumber = [&request](const char* key, const QString& text) {
        if (text.trimmed().isEmpty())
            return;
        bool ok = false;
        const qint64 number = parseInteger(text, &ok);
        request.insert(QString::fromLatin1(key), ok ? number : 0);
    };
    insertNumber("nonce", draft.nonceText);
    insertNumber("valid_after", draft.validAfterText);
    insertNumber("valid_until", draft.validUntilText);
    const QString payload = draft.rawPayloadText.trimmed();
    if (!payload.isEmpty())
        request.insert(QStringLiteral("data_hex"), payload);
    return request;
}

// A snapshot of the draft at confirmation time: the request and totals are computed once here, so
// later edits to the form do not change what is sent.
SendModel::Pending SendModel::prepare(const SendDraft& draft)
{
    Pending pending;
    pending.accountId = draft.accountId;
    pending.fromAddress = accountAddress(draft.accountId);
    pending.toAddress = normalizedRecipient(draft.recipientText);
    pending.totals = totals(draft);
    pending.request = request(draft, pending.fromAddress, pending.totals.amount, pending.totals.maxFee);
    return pending;
}

QString SendModel::confirmationText(const Pending& pending)
{
    return QStringLiteral("Send %1 SVQ from\n%2\n\nto\n%3\n\nMax fee per gas: %4 SVQ\n"
                          "Fee reserve (gasLimit \u00d7 price): %5 SVQ\nTotal required: %6 SVQ")
        .arg(SvqAmount::format(pending.totals.amount), pending.fromAddress, pending.toAddress,
            SvqAmount::format(pending.totals.maxFee), SvqAmount::format(pending.totals.reserve),
            SvqAmount::format(pending.totals.total));
}

// The engine pointer and the request are copied into the task, and submitTransaction runs on a
// pool thread, so the engine must outlive the job.
QFuture<SendJobResult> SendModel::submit(const QJsonObject& request) const
{
    WalletEngine* engine = m_engine;
    return QtConcurrent::run(QThreadPool::globalInstance(), [engine, request] {
        SendJobResult outcome;
        outcome.result = engine->submitTransaction(request, &outcome.error, &outcome.outcome);
        return outcome;
    });
}

void SendModel::settleWhenDone(QFuture<SendJobResult> job, const Pending& pending)
{
    // Blocks the calling thread until the job ends. A job with no result settles nothing, and the
    // settled result is discarded.
    job.waitForFinished();
    if (job.resultCount() > 0)
        settle(pending, job.result());
}

// The order decides the wording: an unknown outcome first, then no answer, then an answer without
// a hash (Failed). Only then is the send recorded; without a database nothing is recorded and the
// success wording follows.
SendResult SendModel::settle(const Pending& pending, const SendJobResult& job)
{
    SendResult result = SendResult::fromJob(job);
    if (result.outcomeUnknown()) {
        settleUnknown(pending, &result);
        return result;
    }
    if (!result.answered()) {
        if (result.message.isEmpty())
            result.message = QStringLiteral("The transaction was not admitted by the node.");
        return result;
    }
    if (result.kind == SendResult::Kind::Failed) {
        result.message = QStringLiteral("The node did not return a transaction hash.");
        return result;
    }
    QString failure;
    // A failed record turns even an Unconfirmed answer into NotRecorded.
    if (m_database && !record(pending, result, &failure)) {
        // The payment may well be on its way: say so, with the hash to find it by, and never that all is well.
        result.kind = SendResult::Kind::NotRecorded;
        result.message = QStringLiteral("The transaction was sent, but the wallet could not record it, so it "
                                        "neither follows it nor holds its amount as reserved.\n\nTransaction hash:\n"
                                        "%1\n\nLook the payment up by this hash before sending again.")
                             .arg(result.txHash);
        if (!failure.trimmed().isEmpty())
            result.message += QStringLiteral("\n\n%1").arg(failure.trimmed());
    } else if (result.kind == SendResult::Kind::Unconfirmed) {
        result.message = QStringLiteral("The node did not confirm that it received this transaction; it may have "
                                        "been accepted all the same.\n\nTransaction hash:\n%1\n\nThe wallet keeps "
                                        "watching it. If the node has it, the History tab shows the transfer and "
                                        "whether it is mined. Sending it again may pay twice.")
                             .arg(result.txHash);
    } else {
        result.message = result.txHash;
    }
    return result;
}

void SendModel::settleUnknown(const Pending& pending, SendResult* result)
{
    // The bridge had begun to broadcast and then did not say how it ended (killed, dead, or an answer that is
    // no clean refusal): only a failure the bridge itself says sent nothing means that nothing went out.
    QString text = QStringLiteral("The wallet bridge did not say whether the transaction went out, so the outcome "
                                  "of this send is unknown.");
    QString failure;
    // Without a hash there is no row to record or watch.
    if (result->txHash.isEmpty()) {
        text += QStringLiteral("\n\nIf the transaction went out, the History tab will show the transfer. Sending "
                               "again before checking there may pay twice.");
    } else if (m_database && record(pending, *result, &failure)) {
        text += QStringLiteral("\n\nTransaction hash:\n%1\n\nThe wallet has recorded it as sent and keeps watching "
                               "it, with its amount and fee held as reserved until the node settles it. The History "
                               "tab shows the transfer once the node has it. Sending again before checking there "
                               "may pay twice.")
                    .arg(result->txHash);
    } else {
        text += QStringLiteral("\n\nTransaction hash:\n%1\n\nThe wallet could not record it, so it holds nothing "
                               "as reserved for it. The History tab shows the transfer once the node has it; look it "
                               "up there by this hash. Sending again before checking may pay twice.")
                    .arg(result->txHash);
        if (!failure.trimmed().isEmpty())
            text += QStringLiteral("\n\n%1").arg(failure.trimmed());
    }
    // The bridge's own message, when it has one, comes after the wallet's explanation.
    if (!result->message.isEmpty())
        text += QStringLiteral("\n\n%1").arg(result->message);
    result->message = text;
}

// Chooses the row's state. Confirmed with one confirmation only when the reply is mined and names
// both block hash and height. Mempool when mined without a block, or when the node reports mempool
// admission. Broadcast otherwise, and always when the outcome is unknown. The stored fee is the
// full fee reserve, not a fee the node reports.
bool SendModel::record(const Pending& pending, const SendResult& result, QString* failure)
{
    const QJsonObject& reply = result.reply;
    // An unknown outcome is a broadcast that nobody answered, whatever its reply holds.
    const bool known = !result.outcomeUnknown();
    const bool mined = known && SendReply::isMined(reply);
    // Mined in a block the reply does not name: a confirmed row in no block would meet its real block at the
    // first check and be taken for a reorganisation, so it waits as pending for that check to fill it in.
    const bool inBlock = mined && !result.blockHash.isEmpty() && result.blockHeight >= 0;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();

    WalletTx tx;
    tx.txid = result.txHash;
    tx.direction = TxDirection::word(TxDirection::Out);
    tx.fromAccountId = pending.accountId;
    tx.toAddress = pending.toAddress;
    tx.amount = pending.totals.amount;
    tx.fee = pending.totals.reserve;
    if (inBlock)
        tx.state = TxState::word(TxState::Confirmed);
    else if (mined || (known && reply.value(QStringLiteral("mempool_admitted")).toBool(false)))
        tx.state = TxState::word(TxState::Mempool);
    else
        tx.state = TxState::word(TxState::Broadcast);
    tx.firstSeenAt = now;
    tx.lastUpdateAt = now;
    tx.blockHash = inBlock ? result.blockHash : QString();
    tx.blockHeight = inBlock ? result.blockHeight : -1;
    tx.confirmations = inBlock ? 1 : 0;
    // QByteArray::fromHex skips characters that are not hex digits, so a malformed raw transaction
    // yields partial or empty bytes rather than an error.
    tx.rawTx = QByteArray::fromHex(result.rawTransaction.toLatin1());
    // The row and its two reservations ("PENDING_OUT", "FEE_RESERVED"; none once mined) in one write.
    return m_database->applyTransactionState(tx, WalletDatabase::RowWrite::Insert, failure);
}

// The QPointer is checked after trackTransaction, so a SendModel destroyed during that call is not
// touched. The result is then false and nothing is remembered.
bool SendModel::follow(const QString& txHash, const QString& toAddress)
{
    QPointer<SendModel> self(this);
    if (m_monitor)
        m_monitor->trackTransaction(txHash, TxDirection::word(TxDirection::Out));
    if (!self)
        return false;
    RecentRecipients::remember(toAddress);
    return true;
}

// Every contact (an empty filter) plus the stored recent recipients, in the order completerEntries
// builds.
QStringList SendModel::completerEntries() const
{
    return RecentRecipients::completerEntries(
        m_engine ? m_engine->listContacts(QString()) : QList<Contact>(), RecentRecipients::load());
}

// Carries four of the pending send's fields as dynamic properties on the job's watcher; the names
// must match those read back in contextOf.
void SendModel::putContext(QObject* watcher, const Pending& pending)
{
    watcher->setProperty("accountId", pending.accountId);
    watcher->setProperty("toAddress", pending.toAddress);
    watcher->setProperty("amountBase", pending.totals.amount);
    watcher->setProperty("feeReserve", pending.totals.reserve);
}

// Only those four fields are restored. Addresses, request and the other totals come from the
// Pending passed in.
SendModel::Pending SendModel::contextOf(const QObject* watcher, Pending pending)
{
    pending.accountId = watcher->property("accountId").toString();
    pending.toAddress = watcher->property("toAddress").toString();
    pending.totals.amount = watcher->property("amountBase").toLongLong();
    pending.totals.reserve = watcher->property("feeReserve").toLongLong();
    return pending;
}
