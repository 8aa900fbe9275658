/*
 * Makes a payment QR image by running a Python helper module as a child process. generate trims
 * and checks the address and amount, then builds a URI from the kUriScheme prefix, the address and
 * optional amount and memo query values, all percent-encoded. It writes that URI and the pixel
 * size to the child's stdin as one JSON object, and reads back one JSON reply carrying a base64
 * PNG. Every failure is returned as a ReceiveQrResult with a status, a message and details. Once
 * the URI exists, the result carries it even on failure. savePng writes a produced image to a
 * file.
 */
#include "ui/transactions/ReceiveQrService.h"

#include "core/PrivateFile.h"
#include "wallet/PythonRuntime.h"

#include <QBuffer>
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <algorithm>

namespace {
// No pattern options: \d stays the ASCII digits, so no other script's digits reach the URI.
const QRegularExpression kAmountPattern(QStringLiteral("^\\d+(?:\\.\\d{0,9})?$"));

// Millisecond bounds for the child process: the start, the reply after the request is written, and
// the wait after a kill so the process is reaped.
constexpr int kStartTimeoutMs = 5000;
constexpr int kReplyTimeoutMs = 15000;
constexpr int kKillWaitMs = 1000;
// Smaller requested sizes are raised to this before they reach the renderer; for example, 64
// becomes 128.
constexpr int kMinimumPixelSize = 128;

// Run as python -m, so this module must be importable from the environment the runtime supplies.
const char kRendererModule[] = "solvane.wallet_qr";
const char kUriScheme[] = "solvane:";
// The error_kind value reported as DependencyMissing rather than RenderFailed.
const char kDependencyMissingKind[] = "dependency_missing";

// QUrlQuery would keep a "%41" or a "+" that the user typed, and every URI reader would then decode them
// into "A" and a space; encoding every byte outside the unreserved set ourselves makes each value read
// back exactly as typed.
QString encoded(const QString& value)
{
    // Example: the memo 50% off+tax is sent as 50%25%20off%2Btax.
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}
} // namespace

ReceiveQrService::~ReceiveQrService() = default;

ReceiveQrResult ReceiveQrService::generate(const ReceiveQrRequest& request) const
{
    // Trimming lets a pasted address with stray spaces still encode. An address of only spaces
    // becomes empty and is refused.
    const QString address = request.address.trimmed();
    if (address.isEmpty()) {
        return makeFailure(ReceiveQrResult::MissingAddress, QStringLiteral("Select a wallet to generate a receive QR."),
            QStringLiteral("The receive screen does not have an address to encode yet."), QString());
    }

    bool amountOk = false;
    // An empty amount is valid and comes back empty, so buildPayload then leaves it out of the
    // URI.
    const QString amount = normalizeAmount(request.amount, &amountOk);
    if (!amountOk) {
        return makeFailure(ReceiveQrResult::InvalidAmount,
            QStringLiteral("Enter a valid amount to include it in the QR."),
            QStringLiteral("Amounts must be decimal SVQ values with up to 9 fractional digits."), QString());
    }

    // Copying the request passes the pixel size through unchanged, while the URI and the renderer
    // see the cleaned address, amount and memo.
    ReceiveQrRequest normalized = request;
    normalized.address = address;
    normalized.amount = amount;
    normalized.memo = request.memo.trimmed();
    const QString uri = buildPayload(normalized);

    // This is checked after the URI is built, so even this failure carries the payload.
    const QString interpreter = resolvePythonInterpreter();
    if (interpreter.isEmpty()) {
        return makeFailure(ReceiveQrResult::RendererUnavailable,
            QStringLiteral("QR renderer unavailable in this build."),
            QStringLiteral("No Python interpreter was found for the bundled wallet runtime."), uri);
    }
    return runPythonRenderer(interpreter, uri, normalized.pixelSize);
}

QString ReceiveQrService::resolvePythonInterpreter() const
{
    return PythonRuntime::interpreter();
}

QProcessEnvironment ReceiveQrService::baseEnvironment() const
{
    return PythonRuntime::environment();
}

ReceiveQrResult ReceiveQrService::runPythonRenderer(
    const QString& interpreter, const QString& payload, int pixelSize) const
{
    // Runs synchronously, so the caller is blocked for up to about 21 seconds: 5 to start, 15 for
    // the reply and 1 after a kill.
    QProcess process;
    process.setProcessEnvironment(baseEnvironment());
    // Separate channels keep stderr text out of the stdout JSON. Stderr is used only as the
    // details of a bad reply.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(interpreter, { QStringLiteral("-m"), QLatin1String(kRendererModule) }, QIODevice::ReadWrite);
    if (!process.waitForStarted(kStartTimeoutMs)) {
        const QString details = process.errorString();
        // A process that did not start in time may still be starting. Killing it and waiting keeps
        // it from outliving this QProcess.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(kKillWaitMs);
        }
        return makeFailure(
            ReceiveQrResult::RenderFailed, QStringLiteral("Failed to start the QR renderer."), details, payload);
    }

    const QJsonObject request { { QStringLiteral("payload"), payload },
        { QStringLiteral("pixel_size"), std::max(pixelSize, kMinimumPixelSize) } };
    // Closing the write channel ends the child's input, so a helper that reads stdin to its end
    // can then reply.
    process.write(QJsonDocument(request).toJson(QJsonDocument::Compact));
    process.closeWriteChannel();

    // A process that has already ended makes waitForFinished report false.
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(kReplyTimeoutMs)) {
        process.kill();
        process.waitForFinished(kKillWaitMs);
        return makeFailure(ReceiveQrResult::RenderFailed, QStringLiteral("Timed out while generating the QR image."),
            QStringLiteral("The QR helper process did not return a PNG within the expected timeout."), payload);
    }

    // Both channels are read only after the process has ended, so the whole reply is taken at
    // once.
    const QByteArray out = process.readAllStandardOutput().trimmed();
    const QByteArray err = process.readAllStandardError().trimmed();

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(out, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        // When stderr has any text it becomes the details; otherwise the raw stdout shows what
        // came back.
        return makeFailure(ReceiveQrResult::RenderFailed,
            QStringLiteral("The QR renderer returned an invalid response."),
            QString::fromUtf8(err.isEmpty() ? out : err), payload);
    }

    const QJsonObject reply = document.object();
    // Only a JSON true counts as success. A missing ok, the string "true" or the number 1 all take
    // the failure branch.
    if (reply.value(QStringLiteral("ok")) != QJsonValue(true)) {
        const bool dependencyMissing
            = reply.value(QStringLiteral("error_kind")).toString() == QLatin1String(kDependencyMissingKind);
        const QJsonValue summary = reply.value(QStringLiteral("error_summary"));
        // error_details goes through QVariant, so a number still shows as text. A missing key
        // gives empty details.
        return makeFailure(dependencyMissing ? ReceiveQrResult::DependencyMissing : ReceiveQrResult::RenderFailed,
            summary.isString() ? summary.toString() : QStringLiteral("QR generation failed."),
            reply.value(QStringLiteral("error_details")).toVariant().toString(), payload);
    }

    // A missing or non-string png_base64 decodes to an empty array and fails below. Bytes that are
    // not a PNG are rejected by loadFromData.
    const QByteArray png = QByteArray::fromBase64(reply.value(QStringLiteral("png_base64")).toString().toLatin1());
    QImage image;
    if (png.isEmpty() || !image.loadFromData(png, "PNG")) {
        return makeFailure(ReceiveQrResult::RenderFailed, QStringLiteral("The QR renderer did not return a valid PNG."),
            QStringLiteral("The helper process completed, but the image payload could not be decoded."), payload);
    }

    // On success, message and details stay empty.
    ReceiveQrResult result;
    result.status = ReceiveQrResult::Success;
    result.payload = payload;
    result.image = image;
    return result;
}

ReceiveQrResult ReceiveQrService::makeFailure(
    ReceiveQrResult::Status status, const QString& message, const QString& details, const QString& payload)
{
    ReceiveQrResult result;
    result.status = status;
    result.payload = payload;
    result.message = message;
    result.details = details;
    return result;
}

// Example: address A1, amount 2.5 and memo rent give the scheme followed by
// A1?amount=2.5&memo=rent. An empty amount and an empty memo add no query at all.
QString ReceiveQrService::buildPayload(const ReceiveQrRequest& request)
{
    QStringList items;
    const QString amount = request.amount.trimmed();
    const QString memo = request.memo.trimmed();
    if (!amount.isEmpty())
        items << QStringLiteral("amount=") + encoded(amount);
    if (!memo.isEmpty())
        items << QStringLiteral("memo=") + encoded(memo);

    QString uri = QLatin1String(kUriScheme) + encoded(request.address.trimmed());
    if (!items.isEmpty())
        uri += QLatin1Char('?') + items.join(QLatin1Char('&'));
    return uri;
}

QString ReceiveQrService::normalizeAmount(const QString& amount, bool* ok)
{
    const QString trimmed = amount.trimmed();
    if (trimmed.isEmpty()) {
        if (ok)
            *ok = true;
        return QString();
    }
    // Accepts ASCII digits with an optional point and at most nine fractional digits. So 1. and
    // 0.000000001 pass, while .5, -1, 1e3 and a tenth fractional digit fail.
    if (!kAmountPattern.match(trimmed).hasMatch()) {
        if (ok)
            *ok = false;
        return QString();
    }

    const int point = trimmed.indexOf(QLatin1Char('.'));
    QString whole = point < 0 ? trimmed : trimmed.left(point);
    QString fraction = point < 0 ? QString() : trimmed.mid(point + 1);
    // Example: 007.2500 becomes whole 7 and fraction 25, giving 7.25. The input 000 keeps a single
    // 0, and 5. drops its empty fraction to give 5.
    while (whole.size() > 1 && whole.startsWith(QLatin1Char('0')))
        whole.remove(0, 1);
    while (fraction.endsWith(QLatin1Char('0')))
        fraction.chop(1);

    if (ok)
        *ok = true;
    return fraction.isEmpty() ? whole : whole + QLatin1Char('.') + fraction;
}

bool ReceiveQrService::savePng(const QImage& image, const QString& path, QString* error)
{
    const auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    if (image.isNull())
        return fail(QStringLiteral("No QR image is available to save."));

    QByteArray png;
    QBuffer buffer(&png);
    // Encoding into memory first means a failed encode never touches the file at path.
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return fail(QStringLiteral("Qt could not encode the QR image as PNG."));
    QString reason;
    // When the write fails, the reason PrivateFile gives is handed back as the error text.
    if (!PrivateFile::saveWhole(path, png, PrivateFile::Access::Default, nullptr, &reason))
        return fail(reason);
    return true;
}
