/*
 * Caches the node's minimum gas price as a base fee and derives per-tier gas prices and total fees
 * from it. getBaseFee returns the cached value at once and, when it is stale, schedules
 * refreshBaseFee on the event loop. A fetch asks the client for chain parameters under a
 * single-shot 5000 ms timer and ends in handleFetchFinished or handleFetchTimeout, both of which
 * reach baseFeeUpdated or error. m_reply marks a fetch in flight, m_refreshScheduled one pending
 * and m_notifying a signal being emitted; getBaseFee starts nothing in any of these states.
 */
#include "node/FeeEstimator.h"

#include "core/JsonInteger.h"
#include "core/SvqAmount.h"

#include "node/NodeLogging.h"
#include "node/RpcReply.h"
#include "node/SolvaneRpcClient.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QPointer>
#include <QTimer>
#include <QtNumeric>

#include <cmath>
#include <limits>
#include <optional>

namespace {
// Seconds a fetched fee counts as fresh until setCacheDuration changes it.
const int kDefaultCacheDurationSecs = 60;
const int kFetchTimeoutMs = 5000;
// Tier factors on the base fee: Slow 1, Normal 2, Fast 5.
const qint64 kNormalMultiplier = 2;
const qint64 kFastMultiplier = 5;
// formatFee thresholds: below 1000 shown in wei, then kwei and mwei with 3 decimals, and from 10^9
// gwei with 6.
const qint64 kKilo = 1000;
const qint64 kMega = 1000000;
const qint64 kGiga = 1000000000;
const int kSmallUnitDecimals = 3;
const int kGigaDecimals = 6;

// A price is "0x" or "0X" and hexadecimal digits, decimal text, or a JSON number (a fraction truncated); the
// caller takes only prices above 0.
std::optional<qint64> parsePrice(const QJsonValue& value)
{
    JsonInteger::Rules rules;
    // Unlike balances, the hex prefix may be in either case, and digitsOnly is not set.
    rules.hex = JsonInteger::Hex::AnyCasePrefix;
    return JsonInteger::readSigned(value, rules);
}

std::optional<qint64> minGasPrice(const QJsonObject& object)
{
    // The snake_case name is tried first; a zero, negative or unreadable value under it falls
    // through to the camelCase name.
    for (const char* key : { "min_gas_price", "minGasPrice" }) {
        const QString name = QString::fromLatin1(key);
        if (!object.contains(name))
            continue;
        const std::optional<qint64> price = parsePrice(object.value(name));
        if (price && *price > 0)
            return price;
    }
    return std::nullopt;
}

qint64 saturatedProduct(qint64 a, qint64 b)
{
    qint64 product = 0;
    // Clamps at the largest qint64 instead of wrapping, e.g. a base fee of 2^62 in the Fast tier.
    if (qMulOverflow(a, b, &product))
        return std::numeric_limits<qint64>::max();
    return product;
}
} // namespace

FeeEstimator::FeeEstimator(SolvaneRpcClient* client, QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_cacheDurationSecs(kDefaultCacheDurationSecs)
    , m_fetchTimer(this)
{
    m_fetchTimer.setObjectName(QStringLiteral("fetchLimit"));
    m_fetchTimer.setSingleShot(true);
    connect(&m_fetchTimer, &QTimer::timeout, this, &FeeEstimator::handleFetchTimeout);
}

FeeEstimator::~FeeEstimator()
{
    // The reply belongs to the client, which goes on living; nobody else would delete it.
    if (!m_reply.isNull())
        m_reply->deleteLater();
}

qint64 FeeEstimator::getBaseFee()
{
    QMutexLocker locker(&m_mutex);
    // A stale or missing fee schedules one refresh; further calls before it runs see the flag or
    // the reply and return the cached value only.
    if (!isCacheValid() && !m_notifying && !m_refreshScheduled && m_reply.isNull()) {
        // Started from the event loop, so that a screen being built sends nothing before it is shown.
        m_refreshScheduled = true;
        QTimer::singleShot(0, this, [this] {
            m_refreshScheduled = false;
            refreshBaseFee();
        });
    }
    // This may be stale, or 0 before any successful fetch.
    return m_cachedBaseFee;
}

bool FeeEstimator::hasBaseFee() const
{
    QMutexLocker locker(&m_mutex);
    // A successful fetch always stores at least 1, so 0 means none has succeeded yet.
    return m_cachedBaseFee != 0;
}

qint64 FeeEstimator::getGasPrice(FeeTier tier)
{
    // Clamped to 1 first, so without a fetched fee the tiers still give Slow 1, Normal 2, Fast 5.
    const qint64 baseFee = qMax<qint64>(1, getBaseFee());
    switch (tier) {
    case Normal:
        return saturatedProduct(baseFee, kNormalMultiplier);
    case Fast:
        return saturatedProduct(baseFee, kFastMultiplier);
    case Slow:
    default:
        // Any other tier value is priced as Slow.
        return baseFee;
    }
}

qint64 FeeEstimator::calculateFee(FeeTier tier, qint64 gasLimit)
{
    const qint64 gasPrice = getGasPrice(tier);
    // A zero or negative limit returns the price per gas alone.
    if (gasLimit <= 0)
        return gasPrice;
    // Example: base fee 10, Normal tier, limit 21000 → price 20 → fee 420000.
    return saturatedProduct(gasLimit, gasPrice);
}

QString FeeEstimator::formatFeeSVQ(qint64 amount)
{
    return SvqAmount::format(amount) + QStringLiteral(" SVQ");
}

QString FeeEstimator::formatFee(qint64 value)
{
    // Example: 1500 → "1.500 kwei", 2500000000 → "2.500000 gwei"; negative values take the wei
    // branch.
    if (value < kKilo)
        return QStringLiteral("%1 wei").arg(value);
    if (value < kMega)
        return QStringLiteral("%1 kwei").arg(
            QString::number(static_cast<double>(value) / kKilo, 'f', kSmallUnitDecimals));
    if (value < kGiga)
        return QStringLiteral("%1 mwei").arg(
            QString::number(static_cast<double>(value) / kMega, 'f', kSmallUnitDecimals));
    return QStringLiteral("%1 gwei").arg(QString::number(static_cast<double>(value) / kGiga, 'f', kGigaDecimals));
}

void FeeEstimator::setCacheDuration(int seconds)
{
    QMutexLocker locker(&m_mutex);
    m_cacheDurationSecs = seconds;
}

bool FeeEstimator::isCacheValid() const
{
    // A failed fetch also stamps the time, so an existing fee stays fresh for another period; with
    // no fee the cache stays stale and the next getBaseFee schedules again.
    return m_cachedBaseFee != 0 && getCurrentTimestamp() - m_lastFetchSecs < m_cacheDurationSecs;
}

qint64 FeeEstimator::getCurrentTimestamp() const
{
    return QDateTime::currentSecsSinceEpoch();
}

void FeeEstimator::refreshBaseFee()
{
    // One fetch at a time; a call during a fetch does nothing.
    if (!m_reply.isNull())
        return;
    if (!m_client) {
        failFetch(QStringLiteral("RPC client not available"));
        return;
    }
    // m_reply is a guarded pointer, so a reply destroyed elsewhere reads as null.
    m_reply = m_client->getChainParams();
    if (m_reply.isNull()) {
        failFetch(QStringLiteral("Failed to create RPC request"));
        return;
    }
    connect(m_reply.data(), &RpcReply::finished, this, &FeeEstimator::handleFetchFinished);
    // Whichever comes first wins: the timeout clears m_reply and disconnects, and a finished reply
    // stops the timer.
    m_fetchTimer.start(kFetchTimeoutMs);
}

void FeeEstimator::handleFetchTimeout()
{
    if (m_reply.isNull())
        return;
    // The attempt in flight is abandoned; a late answer reaches nobody.
    disconnect(m_reply.data(), nullptr, this, nullptr);
    m_reply->deleteLater();
    m_reply.clear();
    failFetch(QStringLiteral("RPC request timed out"));
}

void FeeEstimator::handleFetchFinished()
{
    m_fetchTimer.stop();
    RpcReply* reply = m_reply.data();
    // Cleared before any signal is emitted, so isFetching is false and refreshBaseFee can start
    // anew from a receiver.
    m_reply.clear();
    if (!reply)
        return;
    reply->deleteLater();
    if (reply->errorCode() != 0) {
        failFetch(QStringLiteral("RPC error: ") + reply->errorText());
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(reply->responseBody());
    if (!document.isObject()) {
        failFetch(QStringLiteral("Invalid JSON response"));
        return;
    }
    const QJsonObject answer = document.object();
    if (answer.contains(QStringLiteral("error"))) {
        failFetch(QStringLiteral("RPC error: ")
            + answer.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString());
        return;
    }

    // Defaults to 1 when the answer carries no usable minimum gas price.
    qint64 fee = 1;
    const QJsonValue result = answer.value(QStringLiteral("result"));
    if (result.isObject()) {
        const QJsonObject params = result.toObject();
        std::optional<qint64> price = minGasPrice(params);
        // Looked up at the top level first, then in the first of these nested objects that yields
        // one.
        for (const char* nest : { "block", "mempool", "fees" }) {
            if (price)
                break;
            const QJsonValue inner = params.value(QString::fromLatin1(nest));
            if (inner.isObject())
                price = minGasPrice(inner.toObject());
        }
        if (price)
            fee = *price;
    }

    qint64 newBaseFee = 0;
    {
        QMutexLocker locker(&m_mutex);
        m_cachedBaseFee = qMax<qint64>(1, fee);
        // The stamp restarts the freshness window.
        m_lastFetchSecs = getCurrentTimestamp();
        m_lastError.clear();
        newBaseFee = m_cachedBaseFee;
        qCDebug(lcNode) << "Base fee updated:" << newBaseFee << "wei";
    }
    // m_notifying stays set only during the emit, blocking getBaseFee's background fetch for
    // receivers.
    m_notifying = true;
    Q_EMIT baseFeeUpdated(newBaseFee);
    m_notifying = false;
}

void FeeEstimator::failFetch(const QString& message)
{
    m_lastError = message;
    {
        QMutexLocker locker(&m_mutex);
        // The failure time is stamped as well, so an existing fee is not fetched again until its
        // window runs out.
        m_lastFetchSecs = getCurrentTimestamp();
    }
    m_notifying = true;
    Q_EMIT error(m_lastError);
    m_notifying = false;
}
