/*
 * Shows a modal password prompt only when transfers are guarded, checks the typed text against the
 * stored transfer password, and wipes the local copy on every path that read it.
 */
#include "ui/common/TransferPasswordGate.h"

#include "core/SecretWipe.h"

#include "wallet/TransferPassword.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QPointer>

namespace {
} // namespace

bool TransferPasswordGate::required()
{
    return TransferPassword::guardsTransfers();
}

TransferPasswordGate::Outcome TransferPasswordGate::ask(QWidget* parent)
{
    if (!required())
        return Outcome::Authorized;

    // On the heap: the parent may be destroyed inside the dialog's nested loop, taking the dialog along.
    QPointer<QInputDialog> dialog = new QInputDialog(parent);
    dialog->setObjectName(QStringLiteral("transferPasswordDialog"));
    dialog->setWindowTitle(QStringLiteral("Transfer Password"));
    dialog->setLabelText(QStringLiteral("Enter transfer password to send SVQ:"));
    dialog->setTextEchoMode(QLineEdit::Password);
    dialog->setTextValue(QString());
    const int answer = dialog->exec();
    if (!dialog)
        return Outcome::Cancelled;
    QString password = dialog->textValue();
    // The dialog's own copy is cleared before the dialog is deleted, so the local string wiped
    // below is the last copy this code holds.
    dialog->setTextValue(QString());
    delete dialog.data();
    if (answer != QDialog::Accepted) {
        SecretWipe::wipe(password);
        return Outcome::Cancelled;
    }
    const bool verified = TransferPassword::verify(password);
    SecretWipe::wipe(password);
    // A wrong password gives Refused rather than Cancelled, so the caller can tell the user.
    return verified ? Outcome::Authorized : Outcome::Refused;
}
