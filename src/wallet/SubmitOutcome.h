#pragma once

#include <QString>

// What a send or a contract write left behind when the bridge's answer did not say how it ended: after the
// bridge had announced the broadcast, anything but the transaction's hash or a failure saying it was not sent
// leaves the outcome unknown. The hash and signed bytes it announced let the wallet record and follow the
// transaction all the same.
struct SubmitOutcome {
    bool unknown = false;
    QString txHash; // empty when the bridge named none
    QString rawTransaction; // hex
};
