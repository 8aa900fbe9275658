#pragma once

#include <QString>

class QWidget;

// Asks for the transfer password that unlocks the wallet store while wallet encryption is on, and checks
// it against the stored verifier.
class WalletPasswordPrompt
{
public:
    // True with an empty password when encryption is off; false when the user cancels or the password is
    // wrong (the latter after telling the user).
    static bool request(QWidget* parent, QString& password);
};
