#pragma once

#include <QImage>
#include <QString>

// The outcome of one payment QR request: the image on success, otherwise the texts to show in its place.
struct ReceiveQrResult {
    enum Status {
        Success = 0,
        MissingAddress = 1,
        InvalidAmount = 2,
        RendererUnavailable = 3,
        DependencyMissing = 4,
        RenderFailed = 5,
    };

    Status status = RenderFailed;
    QString payload; // the payment URI; empty when the request was refused before it was built
    QString message;
    QString details;
    QImage image;
};
