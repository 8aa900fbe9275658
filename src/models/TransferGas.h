#pragma once

#include <QString>

// The gas a send asks for: a plain transfer's 21000 and 16 more for each byte of its payload, the bridge's
// own rule, so that the limit the form sends, the reserve it shows and holds, and Max all agree with the
// gas the bridge signs for.
class TransferGas
{
public:
    static constexpr qint64 kTransferGas = 21000;
    static constexpr qint64 kPayloadByteGas = 16;

    // For the payload as typed: hex digits in pairs, with or without a leading "0x".
    static qint64 limitFor(const QString& payloadText);
    // The gas limit times the maximum fee per gas: 0 below 1, the largest value when it overflows.
    static qint64 feeReserve(qint64 maxFeePerGas, qint64 gasLimit);
};
