/*
 * Holds the trimmed entries of the contact form and checks their faults in order: empty label,
 * empty address, an address the local rule rejects, and then the bridge's verdict.
 */
#include "ui/ContactForm.h"

#include "wallet/AddressFormat.h"

#include <QCoreApplication>

ContactForm::ContactForm(const QString& label, const QString& address, const QString& note)
    : m_label(label.trimmed())
    , m_address(address.trimmed())
    , m_note(note.trimmed())
{
}

QString ContactForm::localProblem() const
{
    if (m_label.isEmpty())
        return QCoreApplication::translate("AddressBookWidget", "Label cannot be empty");
    if (m_address.isEmpty())
        return QCoreApplication::translate("AddressBookWidget", "Address cannot be empty");
    if (!AddressFormat::isPlausible(m_address))
        return invalidAddressText();
    return QString();
}

QString ContactForm::problem(const AddressCheck& addressIsValid) const
{
    const QString local = localProblem();
    if (!local.isEmpty())
        return local;
    // A missing check counts as a refusal, so no address passes without one.
    if (!addressIsValid || !addressIsValid(m_address))
        return invalidAddressText();
    return QString();
}

QString ContactForm::invalidAddressText()
{
    return QCoreApplication::translate("AddressBookWidget", "Invalid Solvane address.");
}

QString ContactForm::failureText(const QString& errorBefore, const QString& errorAfter, const QString& fallback)
{
    const QString reason = errorAfter.trimmed();
    // Example: with "timeout" before and "timeout" after, the call left the error unchanged, so
    // the fallback is shown; an after of "bad address" is shown as it stands. A blank after also
    // gives the fallback.
    if (reason.isEmpty() || errorAfter == errorBefore)
        return fallback;
    return reason;
}
