/*
 * Keeps a map of per-address balances current by polling the node through the RPC client.
 * startTracking replaces the address list, drops and seeds map entries, asks for a round through
 * schedulePoll and starts the periodic timer; refresh asks for a round the same way. A round is
 * one sync-status request plus one balance request per listed address. Each reply joins
 * m_roundReplies and leaves it once handled or destroyed, and polls asked for meanwhile set
 * m_pollAgain so that one new round follows the last reply. Answers update amount and freshness
 * and emit only on change, while failed exchanges demote a current amount to LastKnown.
 */
#include "node/BalanceTracker.h"

#include "core/JsonInteger.h"

#include "node/ExactJson.h"
#include "node/RpcReply.h"
#include "node/SolvaneRpcClient.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariant>

#include <cmath>
#include <optional>

namespace {
// Period of the poll timer in milliseconds until setPollingInterval changes it.
const int kDefaultPollIntervalMs = 5000;
// Dynamic property that carries the address on each balance reply, read back in handleBalance to
// know whose answer it is.
const char kAddressProperty[] = "address";
// Block tag sent with every balance request.
const char kLatestBlock[] = "latest";

// A balance is "0x" (lower-case x only) and hexadecimal digits, decimal digits, or a JSON number: no sign,
// blanks inside or second prefix, and a fraction truncated.
std::optional<quint64> parseAmount(const QJsonValue& value)
{
    // An empty result means the answer holds no usable amount; handleBalance then keeps the old
    // amount and marks it LastKnown.
    JsonInteger::Rules rules;
    rules.hex = JsonInteger::Hex::LowerCasePrefix;
    rules.digitsOnly = true;
    return JsonInteger::readUnsigned(value, rules);
}
} // namespace

BalanceTracker::BalanceTracker(SolvaneRpcClient* client, QObject* parent)
    : QObject(parent)
    , m_client(client)
{
    // Registers Balance at run time as well, so signals carrying it also work over queued
    // connections.
    qRegisterMetaType<Balance>();
    m_pollTimer.setInterval(kDefaultPollIntervalMs);
    // The timer is only started by startTracking, so a new tracker sends nothing on its own.
    connect(&m_pollTimer, &QTimer::timeout, this, &BalanceTracker::onPollTimer);
}

void BalanceTracker::startTracking(const QList<QString>& addresses)
{
    // The list keeps the request order for each round; the set serves the membership checks in
    // handleBalance and the pruning below.
    m_addresses = addresses;
    m_addressSet = QSet<QString>(addresses.cbegin(), addresses.cend());
    m_tracking = true;
    // Entries of addresses no longer tracked go, or the status-bar total would count removed accounts.
    for (auto it = m_balances.begin(); it != m_balances.end();) {
        if (m_addressSet.contains(it.key()))
            ++it;
        else
            it = m_balances.erase(it);
    }
    // A new address gets an entry with amount 0 and Unknown freshness, so getBalances lists it
    // before any answer; existing entries keep their amount and freshness.
    for (const QString& address : m_addresses) {
        if (!m_balances.contains(address)) {
            Balance balance;
            balance.address = address;
            m_balances.insert(address, balance);
        }
    }
    // A round starts on the next event-loop turns instead of after a full interval, and start()
    // restarts the timer from now.
    schedulePoll();
    m_pollTimer.start();
}

void BalanceTracker::stopTracking()
{
    // Replies already in flight are still applied to the map; only a follow-up round and scheduled
    // polls check m_tracking.
    m_tracking = false;
    m_pollTimer.stop();
}

void BalanceTracker::refresh()
{
    // Does nothing while not tracking.
    if (m_tracking)
        schedulePoll();
}

void BalanceTracker::schedulePoll()
{
    // At most one deferred poll is pending, so any number of asks before it fires merge into one.
    if (m_pollScheduled)
        return;
    m_pollScheduled = true;
    // Two turns of the event loop: every ask made meanwhile joins the round, and a window shown before the
    // loop started is painted first (Qt paints it after the timers that are due in the loop's first turn).
    QTimer::singleShot(0, this, [this] {
        QTimer::singleShot(0, this, [this] {
            // Cleared before polling, so an ask that comes after this point schedules a new poll.
            m_pollScheduled = false;
            if (m_tracking)
                pollBalances();
        });
    });
}

void BalanceTracker::onPollTimer()
{
    // A tick that finds a round outstanding is dropped; unlike pollBalances, it does not set
    // m_pollAgain.
    if (m_roundReplies.isEmpty())
        pollBalances();
}

Balance BalanceTracker::getBalance(const QString& address) const
{
    // An untracked address yields a default Balance: empty address, amount 0, Unknown.
    return m_balances.value(address, Balance());
}

void BalanceTracker::setPollingInterval(int ms)
{
    m_pollTimer.setInterval(ms);
}

void BalanceTracker::pollBalances()
{
    // Without a client nothing is sent and no round begins.
    if (!m_client)
        return;
    // However many polls are asked for during a round, one follow-up round results.
    if (!m_roundReplies.isEmpty()) {
        m_pollAgain = true;
        return;
    }
    fetchSyncStatus();
    for (const QString& address : m_addresses)
        fetchBalance(address);
}

void BalanceTracker::fetchSyncStatus()
{
    if (!m_client)
        return;
    // The reply joins the round before finished is connected; both handlers delete it later and
    // leave the round.
    RpcReply* reply = m_client->getSyncStatus();
    joinRound(reply);
    connect(reply, &RpcReply::finished, this, &BalanceTracker::handleSyncStatusReply);
}

void BalanceTracker::fetchBalance(const QString& address)
{
    if (!m_client)
        return;
    RpcReply* reply = m_client->getBalance(address, QString::fromLatin1(kLatestBlock));
    // The address rides on the reply, because the finished handler only gets the sender.
    reply->setProperty(kAddressProperty, address);
    joinRound(reply);
    connect(reply, &RpcReply::finished, this, &BalanceTracker::handleBalanceReply);
}

void BalanceTracker::joinRound(RpcReply* reply)
{
    m_roundReplies.insert(reply);
    // A reply deleted unanswered (its client gone) must not hold the next round back for ever.
    connect(reply, &QObject::destroyed, this, [this, reply] { leaveRound(reply); });
}

void BalanceTracker::leaveRound(RpcReply* reply)
{
    // A handled reply leaves here once, and leaves again when deleteLater destroys it; remove then
    // returns false, so the second call does nothing.
    if (!m_roundReplies.remove(reply) || !m_roundReplies.isEmpty())
        return;
    // Only the last reply out of a round can start the follow-up round.
    if (m_pollAgain) {
        m_pollAgain = false;
        if (m_tracking)
            pollBalances();
    }
}

void BalanceTracker::handleSyncStatusReply()
{
    auto* reply = qobject_cast<RpcReply*>(sender());
    if (!reply)
        return;
    // deleteLater, because this runs inside the reply's own signal; the reply stays readable until
    // control returns to the event loop.
    reply->deleteLater();
    // Handled before leaving, so a follow-up round started in leaveRound comes after this answer
    // is applied.
    handleSyncStatus(reply);
    leaveRound(reply);
}

void BalanceTracker::handleSyncStatus(RpcReply* reply)
{
    // A failed exchange keeps the syncing flag as it was.
    if (reply->errorCode() != 0) {
        qWarning() << "Sync status fetch error:" << reply->errorText();
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(reply->responseBody());
    if (!document.isObject())
        return;
    const QJsonValue result = document.object().value(QStringLiteral("result"));
    // A boolean result is taken as it is, and an object result counts as syncing; anything else, a
    // missing result included, counts as not syncing.
    const bool syncing = result.isBool() ? result.toBool() : result.isObject();
    // On a change the flag is also copied into every stored balance, without a balanceUpdated
    // signal.
    if (syncing == m_syncing)
        return;
    m_syncing = syncing;
    Q_EMIT syncStatusChanged(m_syncing);
    for (Balance& balance : m_balances)
        balance.syncing = m_syncing;
}

void BalanceTracker::handleBalanceReply()
{
    auto* reply = qobject_cast<RpcReply*>(sender());
    if (!reply)
        return;
    reply->deleteLater();
    handleBalance(reply);
    leaveRound(reply);
}

void BalanceTracker::handleBalance(RpcReply* reply)
{
    const QString address = reply->property(kAddressProperty).toString();
    // A late answer for an address that has left the list would bring its entry back.
    if (!m_addressSet.contains(address))
        return;
    // A transport or HTTP failure demotes the entry and also emits error with the reply's text.
    if (reply->errorCode() != 0) {
        qWarning() << "Balance fetch error for" << address << ":" << reply->errorText();
        markLastKnown(address);
        Q_EMIT error(QStringLiteral("Failed to fetch balance: %1").arg(reply->errorText()));
        return;
    }
    // Above the signed 64-bit range a number answer comes as its digits, read like a text answer.
    const QJsonDocument document = ExactJson::parse(reply->responseBody());
    if (!document.isObject()) {
        qWarning() << "Invalid balance response for" << address;
        markLastKnown(address);
        return;
    }
    const QJsonObject answer = document.object();
    // The message is empty when the error member is not an object with a string message.
    if (answer.contains(QStringLiteral("error"))) {
        const QString message
            = answer.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
        qWarning() << "RPC error:" << message;
        markLastKnown(address);
        Q_EMIT error(message);
        return;
    }
    const std::optional<quint64> amount = parseAmount(answer.value(QStringLiteral("result")));
    // An unreadable result demotes the entry without an error signal.
    if (!amount) {
        markLastKnown(address);
        return;
    }
    auto it = m_balances.find(address);
    // The entry is recreated when the map lacks it, so every accepted answer is stored.
    if (it == m_balances.end()) {
        Balance balance;
        balance.address = address;
        it = m_balances.insert(address, balance);
    }
    const quint64 oldAmount = it->amount;
    const Balance::Freshness oldFreshness = it->freshness;
    it->amount = *amount;
    it->syncing = m_syncing;
    it->freshness = Balance::Freshness::Current;
    // Example: entry 0/Unknown, answer 0 → amount unchanged, freshness was Unknown →
    // balanceFreshnessChanged; answer 5 → balanceUpdated; 5 again while Current → no signal.
    if (it->amount != oldAmount)
        Q_EMIT balanceUpdated(address, *it);
    else if (oldFreshness != Balance::Freshness::Current)
        Q_EMIT balanceFreshnessChanged(address, *it);
}

void BalanceTracker::markLastKnown(const QString& address)
{
    const auto it = m_balances.find(address);
    // Only a Current amount is demoted; Unknown has no amount to keep, and LastKnown stays as it
    // is without a repeated signal.
    if (it == m_balances.end() || it->freshness != Balance::Freshness::Current)
        return;
    it->freshness = Balance::Freshness::LastKnown;
    Q_EMIT balanceFreshnessChanged(address, *it);
}
