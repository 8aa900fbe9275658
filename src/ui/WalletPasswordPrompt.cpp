/*
 * Prompts for the wallet password only when TransferPassword says it guards unlocking, checks it,
 * and hands the verified text to the caller.
 */
#include "ui/WalletPasswordPrompt.h"

#include "core/SecretWipe.h"

#include "ui/common/PlainMessageBox.h"
#include "wallet/TransferPassword.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QObject>

bool WalletPasswordPrompt::request(QWidget* parent, QString& password)
{
    // Cleared first, so the caller's string holds no earlier text after a false result or a
    // skipped prompt.
    password.clear();
    if (!TransferPassword::guardsUnlock())
        return true;

    bool accepted = false;
    QString typed = QInputDialog::getText(parent, QObject::tr("Wallet Password"),
        QObject::tr("Enter wallet password to unlock:"), QLineEdit::Password, QString(), &accepted);
    if (!accepted)
        return false;
    if (!TransferPassword::verify(typed)) {
        SecretWipe::wipe(typed);
        PlainMessageBox::warning(parent, QObject::tr("Unlock Failed"), QObject::tr("Wallet password is incorrect."));
        return false;
    }
    password = typed;
    return true;
}
