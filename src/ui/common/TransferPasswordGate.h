#pragma once

#include <QString>

class QWidget;

// The transfer-password prompt that sends and contract writes share: asked only when a transfer password is
// set and the settings require it for transfers. The typed text never outlives the check.
class TransferPasswordGate
{
public:
    enum class Outcome { Authorized, Cancelled, Refused };

    static bool required();
    // Shows nothing on a refusal: callers report it with refusedTitle() and refusedText() in their own way.
    static Outcome ask(QWidget* parent);

    static QString refusedTitle() { return QStringLiteral("Authorization Failed"); }
    static QString refusedText() { return QStringLiteral("Transfer password is incorrect."); }
};
