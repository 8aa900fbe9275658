#pragma once

#include <QString>

#include <functional>

// What the user typed into the add/edit contact dialog, trimmed, and the order in which it is checked.
class ContactForm
{
public:
    using AddressCheck = std::function<bool(const QString& address)>;

    ContactForm(const QString& label, const QString& address, const QString& note);

    QString label() const { return m_label; }
    QString address() const { return m_address; }
    QString note() const { return m_note; }

    // The first reason that needs no wallet bridge: an empty field, or an address that fails the local rule
    // and checksum (every address the bridge accepts passes them). Empty text when only the bridge's
    // verdict is missing.
    QString localProblem() const;
    // The first reason the entry cannot be saved, or empty text. The address check (a wallet-bridge call)
    // is asked only once localProblem has nothing to say.
    QString problem(const AddressCheck& addressIsValid) const;
    // The text for an address that the bridge refused or could not judge.
    static QString invalidAddressText();

    // The text to show after an engine call returned false: the engine's last error when the call changed
    // it, else the screen's own sentence, so that a text left behind by an earlier, unrelated failure is
    // never shown as the reason.
    static QString failureText(const QString& errorBefore, const QString& errorAfter, const QString& fallback);

private:
    QString m_label;
    QString m_address;
    QString m_note;
};
