/*
 * Builds the history screen's filter choices and turns the current filter fields into the JSON
 * fetch_history request. The choice lists pair each label with the value sent. statusChoices takes
 * TxState's own words, so a status filter matches what the Status column shows. toRequest widens a
 * date range to whole UTC days.
 */
#include "ui/transactions/HistoryQuery.h"

#include "core/TxState.h"

#include <QDateTime>
#include <QTime>

namespace {
QString utcText(const QDate& day, const QTime& time)
{
    // Qt::UTC fixes the zone, so the same dates give the same request text whatever the machine's
    // local time zone is.
    return QDateTime(day, time, Qt::UTC).toString(Qt::ISODate);
}
} // namespace

QList<HistoryQuery::Choice> HistoryQuery::directionChoices()
{
    return { { QStringLiteral("All"), QStringLiteral("all") },
        { QStringLiteral("Incoming"), QStringLiteral("incoming") },
        { QStringLiteral("Outgoing"), QStringLiteral("outgoing") },
        { QStringLiteral("Self"), QStringLiteral("self") } };
}

QList<HistoryQuery::Choice> HistoryQuery::statusChoices()
{
    // The words the rows carry, so that a choice reads as the Status column does and selects what it says.
    QList<Choice> choices { { QStringLiteral("All"), QStringLiteral("all") } };
    for (const TxState::Value state :
        { TxState::Mempool, TxState::Confirmed, TxState::Final, TxState::Dropped, TxState::Failed })
        choices.append({ TxState::word(state), TxState::word(state) });
    return choices;
}

bool HistoryQuery::isFiltered() const
{
    // A search of only spaces counts as no search, in step with the trimmed text that toRequest
    // sends.
    return !walletId.isEmpty() || direction != QLatin1String("all") || status != QLatin1String("all")
        || !search.trimmed().isEmpty() || useDateRange;
}

QJsonObject HistoryQuery::toRequest() const
{
    QJsonObject request;
    if (!walletId.isEmpty())
        request.insert(QStringLiteral("wallet_id"), walletId);
    request.insert(QStringLiteral("direction"), direction);
    request.insert(QStringLiteral("status"), status);
    request.insert(QStringLiteral("search"), search.trimmed());
    // Example: a start and end on the same date sends 00:00:00 to 23:59:59 of that one day, both
    // in UTC.
    if (useDateRange) {
        request.insert(QStringLiteral("start_time"), utcText(startDate, QTime(0, 0, 0)));
        request.insert(QStringLiteral("end_time"), utcText(endDate, QTime(23, 59, 59)));
    }
    return request;
}
