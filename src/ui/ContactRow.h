#pragma once

#include "wallet/Contact.h"
#include "wallet/WalletAccount.h"

#include <QList>
#include <QSet>
#include <QString>

// What one contact shows in the address-book table, built without a window so the rules can be checked
// directly. Every text here is meant for plain-text display; the tool tips are already escaped for the
// rich-text tool-tip label.
struct ContactRow {
    static const int kAddressLimit = 20;
    static const int kAddressHead = 12;
    static const int kAddressTail = 8;
    static const int kNoteLimit = 50;
    static const int kNoteHead = 47;
    // Tool-tip lines up to this length are never wrapped.
    static const int kToolTipLineLimit = 80;

    QString address; // the full address, the row's key
    QString label;
    QString labelToolTip;
    QString shownAddress;
    QString addressToolTip;
    QString type;
    QString note;
    QString noteToolTip;

    static ContactRow fromContact(const Contact& contact, const QSet<QString>& ownAddresses);

    // Longer than 20 characters: the first 12, "..." and the last 8.
    static QString formatAddress(const QString& address);
    // Longer than 50 characters: the first 47 and "...". Line breaks show as spaces, since a table row
    // has room for one line only.
    static QString shortNote(const QString& note);
    static QSet<QString> ownAddresses(const QList<WalletAccount>& accounts);
    // Exact, case-sensitive: an address differing from an account's only in case is someone else's.
    static bool isOwnAddress(const QString& address, const QSet<QString>& ownAddresses);
    // "Own Address" or "Contact".
    static QString typeFor(const QString& address, const QSet<QString>& ownAddresses);
    // A tool tip that shows the text as it stands, markup included; empty for an empty text.
    static QString plainToolTip(const QString& text);
    // The text on one line: each line-break character becomes a space, so lengths stay as they were.
    static QString oneLine(const QString& text);
};
