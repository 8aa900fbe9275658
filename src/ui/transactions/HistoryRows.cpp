/*
 * Turns fetch_history items into cell texts and into CSV or JSON export bytes. keys() gives each
 * column's item key. cells() reads those keys, converting Amount, Fee and Block whatever their
 * JSON type and taking the other columns only as strings. csvLine quotes those same cells, so the
 * table and the CSV agree. shortened trims long hashes and addresses for display only.
 */
#include "ui/transactions/HistoryRows.h"

#include <QJsonDocument>
#include <QLocale>
#include <QVariant>

#include <cmath>

namespace {
const char kCsvSeparator = ',';
const char kCsvQuote = '"';
const char kLineEnd = '\n';
// As the accounts table shortens an address.
const int kShortTextLimit = 16;
const int kShortTextHead = 10;
const int kShortTextTail = 6;

// Columns whose value is converted whatever its JSON type; the others show text values only.
bool isAnyTypeColumn(int column)
{
    return column == HistoryRows::AmountColumn || column == HistoryRows::FeeColumn
        || column == HistoryRows::BlockColumn;
}

QString numberText(double value)
{
    // Non-finite values give an empty cell instead of text such as inf or nan.
    if (!std::isfinite(value))
        return QString();
    // Integral values within a double's exact range print as integers, so 1.5e9 base units read 1500000000.
    if (std::trunc(value) == value && std::fabs(value) < 9007199254740992.0)
        return QString::number(static_cast<qint64>(value));
    // Other values use the fewest digits that read back to the same double, in fixed notation: 0.1
    // prints 0.1 and 1e-7 prints 0.0000001, never with an exponent.
    return QString::number(value, 'f', QLocale::FloatingPointShortest);
}

QByteArray quoted(const QString& text)
{
    QByteArray field = text.toUtf8();
    // Doubling each quote and wrapping every field in quotes keeps commas, quotes and line breaks
    // inside a field: a"b is written as "a""b".
    field.replace("\"", "\"\"");
    return kCsvQuote + field + kCsvQuote;
}
} // namespace

QStringList HistoryRows::columnHeaders()
{
    return { QStringLiteral("Time"), QStringLiteral("Hash"), QStringLiteral("Direction"), QStringLiteral("Amount"),
        QStringLiteral("Fee"), QStringLiteral("Status"), QStringLiteral("Block"), QStringLiteral("Counterparty") };
}

QStringList HistoryRows::keys()
{
    return { QStringLiteral("time"), QStringLiteral("hash"), QStringLiteral("direction"), QStringLiteral("amount"),
        QStringLiteral("fee"), QStringLiteral("status"), QStringLiteral("block_height"),
        QStringLiteral("counterparty") };
}

QString HistoryRows::stringText(const QJsonValue& value)
{
    return value.isString() ? value.toString() : QString();
}

QString HistoryRows::anyText(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        // Integers as the reader kept them: through a double, amounts above 2^53 base units would drift.
        if (value.toVariant().typeId() == QMetaType::LongLong)
            return QString::number(value.toInteger());
        // Non-integral numbers, and numbers held only as doubles, go through numberText.
        return numberText(value.toDouble());
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
        // Compact JSON keeps an array or object on one line, so it fits one cell and one CSV
        // field.
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        // Null and a missing key fall through to the empty text below.
        break;
    }
    return QString();
}

QStringList HistoryRows::cells(const QJsonObject& item)
{
    // Built once on first use; the column index picks the key, so the order of keys() must stay in
    // step with the Column enum.
    static const QStringList itemKeys = keys();
    QStringList texts;
    texts.reserve(ColumnCount);
    for (int column = 0; column < ColumnCount; ++column) {
        const QJsonValue value = item.value(itemKeys.at(column));
        texts.append(isAnyTypeColumn(column) ? anyText(value) : stringText(value));
    }
    return texts;
}

QString HistoryRows::shortened(const QString& text)
{
    if (text.size() <= kShortTextLimit)
        return text;
    // Example: a 42-character hash keeps its first 10 characters, then "...", then its last 6,
    // which is 19 characters in all. Text of 16 characters or fewer is returned whole.
    return text.left(kShortTextHead) + QStringLiteral("...") + text.right(kShortTextTail);
}

QByteArray HistoryRows::csvLine(const QJsonValue& entry)
{
    // A short or empty list leaves the missing columns as empty quoted fields below, so every line
    // has exactly ColumnCount fields.
    const QStringList texts = entry.isObject() ? cells(entry.toObject()) : QStringList();
    QByteArray line;
    for (int column = 0; column < ColumnCount; ++column) {
        if (column > 0)
            line += kCsvSeparator;
        line += quoted(column < texts.size() ? texts.at(column) : QString());
    }
    return line + kLineEnd;
}

QByteArray HistoryRows::csv(const QJsonArray& items)
{
    // The header uses the item keys rather than the column titles, and it is not quoted, unlike
    // the data lines. For example, it begins time,hash,direction.
    QByteArray out = keys().join(QLatin1Char(kCsvSeparator)).toUtf8() + kLineEnd;
    for (const QJsonValue& entry : items)
        out += csvLine(entry);
    return out;
}

QByteArray HistoryRows::json(const QJsonArray& items)
{
    // Items are written as received, so the JSON export keeps every key and type the reply had,
    // including keys the table does not show.
    return QJsonDocument(items).toJson(QJsonDocument::Indented);
}
