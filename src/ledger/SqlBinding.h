#pragma once

#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <initializer_list>

// How the activity database's statements bind their values and read their failures.
namespace SqlBinding {
// Qt binds a null QString as SQL NULL; texts are stored as given, so an empty text stays an empty text.
QVariant boundText(const QString& text);
bool execPrepared(QSqlQuery& query, const QString& sql, std::initializer_list<QVariant> values);
// A row that the query could not step over leaves an error behind next() returning false.
bool stepFailed(const QSqlQuery& query);
// Fixed words of this code (states, ledger kinds) as an SQL list: "('A', 'B')". Never for outside text.
QString sqlWordList(const QStringList& words);
} // namespace SqlBinding
