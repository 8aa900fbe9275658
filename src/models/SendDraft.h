#pragma once

#include <QString>

// The send form as it stands, values as the user entered them: what the send model turns into amounts,
// fees, checks and the bridge's request.
struct SendDraft {
    QString accountId;
    QString recipientText; // as typed: a bare address, or "label <address>" from the completer
    double amountSvq = 0;
    int feeTier = 0; // a FeeEstimator::FeeTier
    bool customFee = false;
    double customFeeSvq = 0;
    QString nonceText;
    QString validAfterText;
    QString validUntilText;
    QString rawPayloadText;
};
