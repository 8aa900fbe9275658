#pragma once

#include <QDate>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

// The history screen's filter values and the "fetch_history" request they make, kept apart from the screen
// so that the request's rules can be checked without a window.
struct HistoryQuery {
    // (text shown, value sent) of each filter combo, in the order the combos list them.
    using Choice = QPair<QString, QString>;
    static QList<Choice> directionChoices();
    static QList<Choice> statusChoices();

    QString walletId; // empty: every wallet of the store
    QString direction = QStringLiteral("all");
    QString status = QStringLiteral("all");
    QString search;
    bool useDateRange = false;
    QDate startDate;
    QDate endDate;

    // The time window covers whole UTC days: the first day from 00:00:00, the last up to 23:59:59.
    QJsonObject toRequest() const;
    // Whether any filter narrows the history down from every transaction of every wallet.
    bool isFiltered() const;
};
