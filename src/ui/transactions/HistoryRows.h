#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

// How the items of a "fetch_history" reply become table cells and export files. The table and both exports
// read the same keys the same way, so what a user sees is what a file holds.
class HistoryRows
{
public:
    enum Column {
        TimeColumn = 0,
        HashColumn,
        DirectionColumn,
        AmountColumn,
        FeeColumn,
        StatusColumn,
        BlockColumn,
        CounterpartyColumn,
        ColumnCount
    };

    static QStringList columnHeaders();
    // The item key each column is filled from, in column order; also the CSV header's field names.
    static QStringList keys();

    // The value when it is a JSON string, else empty.
    static QString stringText(const QJsonValue& value);
    // Any JSON value as text: numbers in plain decimal (never an exponent), strings unchanged, booleans as
    // true or false, null and a missing key as empty, arrays and objects as compact JSON.
    static QString anyText(const QJsonValue& value);

    // The eight cell texts of one item, in column order.
    static QStringList cells(const QJsonObject& item);
    // A hash or a counterparty address as its cell shows it: the first 10 and the last 6 characters of a
    // longer one, so that every column fits a window at its minimum size; the tooltip, the details and the
    // exports keep it whole.
    static QString shortened(const QString& text);

    // One CSV line ending in a line feed: every field quoted, quotes inside doubled. An entry that is not an
    // object gives eight empty fields.
    static QByteArray csvLine(const QJsonValue& entry);
    // The header line and one line per entry, UTF-8 with line feeds only.
    static QByteArray csv(const QJsonArray& items);
    // The items themselves as indented JSON.
    static QByteArray json(const QJsonArray& items);
};
