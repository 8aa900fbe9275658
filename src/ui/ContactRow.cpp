#include "ui/ContactRow.h"

#include <QCoreApplication>

namespace {
bool isLineBreak(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator
        || c == QChar::ParagraphSeparator || c == QChar(0x0b) || c == QChar(0x0c) || c == QChar(0x85);
}
} // namespace

ContactRow ContactRow::fromContact(const Contact& contact, const QSet<QString>& ownAddresses)
{
    ContactRow row;
    row.address = contact.address;
    row.label = oneLine(contact.label);
    row.labelToolTip = plainToolTip(contact.label);
    row.shownAddress = formatAddress(contact.address);
    row.addressToolTip = plainToolTip(contact.address);
    row.type = typeFor(contact.address, ownAddresses);
    row.note = shortNote(contact.note);
    row.noteToolTip = plainToolTip(contact.note);
    return row;
}

QString ContactRow::formatAddress(const QString& address)
{
    const QString flat = oneLine(address);
    if (flat.size() <= kAddressLimit)
        return flat;
    return flat.left(kAddressHead) + QStringLiteral("...") + flat.right(kAddressTail);
}

QString ContactRow::shortNote(const QString& note)
{
    const QString flat = oneLine(note);
    if (flat.size() <= kNoteLimit)
        return flat;
    return flat.left(kNoteHead) + QStringLiteral("...");
}

QSet<QString> ContactRow::ownAddresses(const QList<WalletAccount>& accounts)
{
    QSet<QString> addresses;
    for (const WalletAccount& account : accounts) {
        if (!account.address.isEmpty())
            addresses.insert(account.address);
    }
    return addresses;
}

bool ContactRow::isOwnAddress(const QString& address, const QSet<QString>& ownAddresses)
{
    return ownAddresses.contains(address);
}

QString ContactRow::typeFor(const QString& address, const QSet<QString>& ownAddresses)
{
    return isOwnAddress(address, ownAddresses) ? QCoreApplication::translate("AddressBookWidget", "Own Address")
                                               : QCoreApplication::translate("AddressBookWidget", "Contact");
}

QString ContactRow::plainToolTip(const QString& text)
{
    if (text.isEmpty())
        return QString();
    // Tool tips guess their format from the text, so a label such as "<b>Bob</b>" would be rendered as
    // markup: an escaped paragraph shows it literally, spaces and line breaks included. Rich tool tips
    // also wrap at a narrow width of their own, so short lines are kept whole and only long ones wrap.
    bool shortLines = true;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (line.size() > kToolTipLineLimit) {
            shortLines = false;
            break;
        }
    }
    return QStringLiteral("<p style=\"white-space:%1\">%2</p>")
        .arg(shortLines ? QStringLiteral("pre") : QStringLiteral("pre-wrap"), text.toHtmlEscaped());
}

QString ContactRow::oneLine(const QString& text)
{
    QString flat = text;
    for (QChar& c : flat) {
        if (isLineBreak(c))
            c = QLatin1Char(' ');
    }
    return flat;
}
