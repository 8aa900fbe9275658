/*
 * Reads a node's transaction-status object. foldWord maps status synonyms onto one word each.
 * normalized settles the final word from that word and any block hash. The integer fields are read
 * through JsonInteger, which accepts lower-case "0x" text. read gathers all of these into a
 * Report, and both Report::isMined and isMinedWord count confirmed and finalized as mined.
 */
#include "core/NodeTxStatus.h"

#include "core/JsonInteger.h"

#include <QSet>

#include <algorithm>
#include <limits>

namespace {
// Saturates instead of wrapping: 5000000000 becomes INT_MAX.
int clampToInt(qint64 value)
{
    return static_cast<int>(
        std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}
} // namespace

QString NodeTxStatus::foldWord(const QJsonValue& value)
{
    // A non-string gives an empty word, which normalized treats as absent. An unknown word comes
    // back lower-cased and trimmed, so " Queued " gives "queued".
    const QString word = value.isString() ? value.toString().trimmed().toLower() : QString();
    static const QSet<QString> pending { QStringLiteral("pending"), QStringLiteral("pending_mempool"),
        QStringLiteral("mempool_accepted"), QStringLiteral("broadcast") };
    static const QSet<QString> confirmed { QStringLiteral("confirmed"), QStringLiteral("included"),
        QStringLiteral("included_block"), QStringLiteral("in_block_pending_confirm"),
        QStringLiteral("instant_confirmed"), QStringLiteral("mined") };
    static const QSet<QString> finalized { QStringLiteral("finalized"), QStringLiteral("final"),
        QStringLiteral("success"), QStringLiteral("succeeded"), QStringLiteral("applied") };
    static const QSet<QString> rejected { QStringLiteral("rejected"), QStringLiteral("dropped"),
        QStringLiteral("evicted") };
    static const QSet<QString> reorged { QStringLiteral("reorged_out"), QStringLiteral("reorged") };
    if (pending.contains(word))
        return QStringLiteral("pending");
    if (confirmed.contains(word))
        return QStringLiteral("confirmed");
    if (finalized.contains(word))
        return QStringLiteral("finalized");
    if (rejected.contains(word))
        return QStringLiteral("rejected");
    if (word == QLatin1String("failed"))
        return word;
    if (reorged.contains(word))
        return QStringLiteral("reorged_out");
    return word;
}

QString NodeTxStatus::blockHash(const QJsonObject& status)
{
    // The first non-empty string among the three spellings wins. A number or empty text is passed
    // over.
    for (const char* key : { "included_in_block_hash", "includedInBlockHash", "blockHash" }) {
        const QJsonValue value = status.value(QLatin1String(key));
        if (value.isString() && !value.toString().isEmpty())
            return value.toString();
    }
    return QString();
}

QString NodeTxStatus::normalized(const QJsonObject& status)
{
    // "state" is read only when "status" folds to empty, for example when it is missing or not a
    // string.
    QString result = foldWord(status.value(QLatin1String("status")));
    if (result.isEmpty())
        result = foldWord(status.value(QLatin1String("state")));
    const bool inBlock = !blockHash(status).isEmpty();
    // A block hash turns a missing or pending word into confirmed, or into finalized when
    // "finalized" is exactly true. For example, {"status":"pending","blockHash":"ab"} gives
    // confirmed.
    if ((result.isEmpty() || result == QLatin1String("pending")) && inBlock)
        result = status.value(QLatin1String("finalized")) == QJsonValue(true) ? QStringLiteral("finalized")
                                                                              : QStringLiteral("confirmed");
    // Failed in a block: the chain took the transaction and charged its fee, but did not carry it out. Not a
    // drop, whose funds would be free again; a failure that names no block is a refusal like any other.
    if (result == QLatin1String("failed") && !inBlock)
        result = QStringLiteral("rejected");
    // No word and no block hash gives not_found.
    return result.isEmpty() ? QStringLiteral("not_found") : result;
}

qint64 NodeTxStatus::intField(const QJsonObject& status, const char* key, qint64 defaultValue)
{
    const QJsonValue value = status.value(QLatin1String(key));
    // Missing or null gives the default. A bool gives 1 or 0. An array or object gives 0, not the
    // default. Text that fails to convert gives the default, so "0x10" is 16 but "0X10" falls
    // back.
    if (value.isUndefined() || value.isNull())
        return defaultValue;
    if (value.isBool())
        return value.toBool() ? 1 : 0;
    if (!value.isDouble() && !value.isString())
        return 0;
    JsonInteger::Rules rules;
    rules.hex = JsonInteger::Hex::LowerCasePrefix;
    return JsonInteger::readSigned(value, rules).value_or(defaultValue);
}

qint64 NodeTxStatus::blockHeight(const QJsonObject& status)
{
    // Each spelling is tried in turn while the height is still negative. A negative value written
    // under an earlier name therefore falls through as well.
    qint64 height = intField(status, "included_height", -1);
    if (height < 0)
        height = intField(status, "includedHeight", -1);
    if (height < 0)
        height = intField(status, "blockNumber", -1);
    return height;
}

int NodeTxStatus::confirmations(const QJsonObject& status)
{
    // At least 1: a missing, zero or negative count reports 1.
    return std::max(1, clampToInt(intField(status, "confirmations", 0)));
}

QString NodeTxStatus::dropReason(const QJsonObject& status, const QString& normalized)
{
    for (const char* key : { "reason", "error", "details" }) {
        const QJsonValue value = status.value(QLatin1String(key));
        if (value.isString() && !value.toString().isEmpty())
            return value.toString();
    }
    // Used when no field gives a reason, for example "Transaction rejected".
    return QStringLiteral("Transaction ") + normalized;
}

bool NodeTxStatus::isMinedWord(const QString& word)
{
    // The word is folded first, so "Mined" or "included_block" counts as mined.
    const QString folded = foldWord(QJsonValue(word));
    return folded == QLatin1String("confirmed") || folded == QLatin1String("finalized");
}

NodeTxStatus::Report NodeTxStatus::read(const QJsonObject& status)
{
    Report report;
    report.word = normalized(status);
    report.blockHash = blockHash(status);
    report.height = blockHeight(status);
    report.confirmations = confirmations(status);
    report.reason = dropReason(status, report.word);
    return report;
}

bool NodeTxStatus::Report::isMined() const
{
    // The word was already normalized by read, so no folding is needed here.
    return word == QLatin1String("confirmed") || word == QLatin1String("finalized");
}
