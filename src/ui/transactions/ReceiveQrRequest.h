#pragma once

#include <QString>

// What the receive screen asks the payment QR service to encode.
struct ReceiveQrRequest {
    QString address;
    QString amount; // SVQ as typed; may be empty
    QString memo;
    int pixelSize = 512;
};
