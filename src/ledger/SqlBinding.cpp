/*
 * Helpers that the database code uses to bind values to prepared statements and to check for
 * failed steps.
 */
#include "ledger/SqlBinding.h"

#include <QSqlError>

namespace SqlBinding {
QVariant boundText(const QString& text)
{
    return text.isNull() ? QVariant(QStringLiteral("")) : QVariant(text);
}

bool execPrepared(QSqlQuery& query, const QString& sql, std::initializer_list<QVariant> values)
{
    // A failed prepare returns false before anything is bound; the reason is left in
    // query.lastError().
    if (!query.prepare(sql))
        return false;
    for (const QVariant& value : values)
        query.addBindValue(value);
    return query.exec();
}

bool stepFailed(const QSqlQuery& query)
{
    return query.lastError().isValid();
}

QString sqlWordList(const QStringList& words)
{
    // An empty list gives "('')", a list holding one empty text.
    return QStringLiteral("('%1')").arg(words.join(QStringLiteral("', '")));
}
} // namespace SqlBinding
