/*
 * Derives a send's gas limit from its payload length and the fee it reserves, saturating instead
 * of overflowing.
 */
#include "models/TransferGas.h"

#include <limits>

qint64 TransferGas::limitFor(const QString& payloadText)
{
    QString payload = payloadText.trimmed();
    if (payload.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        payload.remove(0, 2);
    // An odd digit count rounds down: "0xabc" gives 21000 + 16 × 1 = 21016.
    return kTransferGas + kPayloadByteGas * (payload.size() / 2);
}

qint64 TransferGas::feeReserve(qint64 maxFeePerGas, qint64 gasLimit)
{
    constexpr qint64 kLargest = std::numeric_limits<qint64>::max();
    if (maxFeePerGas < 1)
        return 0;
    // The division tests for overflow before the multiplication can happen.
    if (kLargest / maxFeePerGas < gasLimit)
        return kLargest;
    return maxFeePerGas * gasLimit;
}
