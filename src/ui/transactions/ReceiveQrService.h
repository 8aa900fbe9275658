#pragma once

#include "ui/transactions/ReceiveQrRequest.h"
#include "ui/transactions/ReceiveQrResult.h"

#include <QImage>
#include <QProcessEnvironment>
#include <QString>

// Turns a receive request into the payment URI "solvane:<address>?amount=..&memo=.." and renders it as a
// QR image through the Python renderer, one short-lived process per request. Holds no state, so one
// instance may be shared by the screen and a background job still running; `generate` blocks for up to
// 21 seconds and belongs on a pool thread. The virtual operations let a test stand in for the renderer.
class ReceiveQrService
{
public:
    virtual ~ReceiveQrService();

    virtual ReceiveQrResult generate(const ReceiveQrRequest& request) const;
    virtual QString resolvePythonInterpreter() const;
    virtual QProcessEnvironment baseEnvironment() const;

    ReceiveQrResult runPythonRenderer(const QString& interpreter, const QString& payload, int pixelSize) const;

    static ReceiveQrResult makeFailure(
        ReceiveQrResult::Status status, const QString& message, const QString& details, const QString& payload);
    static QString buildPayload(const ReceiveQrRequest& request);
    static QString normalizeAmount(const QString& amount, bool* ok = nullptr);
    static bool savePng(const QImage& image, const QString& path, QString* error = nullptr);
};
