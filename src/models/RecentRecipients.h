#pragma once

#include "wallet/Contact.h"

#include <QList>
#include <QString>
#include <QStringList>

// The addresses last sent to, newest first, kept in the user settings; and with the contacts, what the send
// screen's recipient completer offers.
class RecentRecipients
{
public:
    static constexpr char kSettingsKey[] = "WalletQt/recentRecipients";
    static constexpr int kMaxEntries = 10;

    static QStringList load();
    // `address` moved (or added) to the front, without duplicates, the oldest dropped beyond kMaxEntries.
    static QStringList remembered(QStringList recent, const QString& address);
    // Stores the list with `address` remembered.
    static void remember(const QString& address);
    // Each contact as "label <address>" when it has a label, then as its bare address; then each recent
    // recipient that none of these already is (contacts repeated among themselves stay).
    static QStringList completerEntries(const QList<Contact>& contacts, const QStringList& recent);
};
