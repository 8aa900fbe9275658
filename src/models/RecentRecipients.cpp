/*
 * Keeps the addresses last sent to as a string list under one QSettings key, and merges them with
 * the contacts into completer entries. remember reads the stored list, passes it through
 * remembered and writes the result back.
 */
#include "models/RecentRecipients.h"

#include <QSet>
#include <QSettings>

QStringList RecentRecipients::load()
{
    return QSettings().value(QString::fromLatin1(kSettingsKey)).toStringList();
}

QStringList RecentRecipients::remembered(QStringList recent, const QString& address)
{
    // Removing before prepending keeps a single copy: remembering "B" in [A, B, C] gives [B, A,
    // C], and an eleventh new address drops the last one.
    recent.removeAll(address);
    recent.prepend(address);
    while (recent.size() > kMaxEntries)
        recent.removeLast();
    return recent;
}

void RecentRecipients::remember(const QString& address)
{
    QSettings settings;
    const QString key = QString::fromLatin1(kSettingsKey);
    settings.setValue(key, remembered(settings.value(key).toStringList(), address));
}

QStringList RecentRecipients::completerEntries(const QList<Contact>& contacts, const QStringList& recent)
{
    QStringList entries;
    for (const Contact& contact : contacts) {
        if (!contact.label.isEmpty())
            entries << QStringLiteral("%1 <%2>").arg(contact.label, contact.address);
        entries << contact.address;
    }
    // The set is built only after every contact entry is in, so a recent address equal to a
    // labelled or bare contact entry is skipped.
    const QSet<QString> present(entries.cbegin(), entries.cend());
    for (const QString& recipient : recent) {
        if (!present.contains(recipient))
            entries << recipient;
    }
    return entries;
}
