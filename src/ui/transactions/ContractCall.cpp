/*
 * Turns the contract form's typed texts into the JSON requests the wallet bridge takes for
 * previews, reads and writes, and into the texts shown around them. Read and write requests are
 * built after check() has passed. The normal requests share normalRequestBase(), which reparses
 * the ABI and arguments, while raw mode sends the trimmed payload as data_hex. Write results are
 * read through SendResult, and remember() maintains the saved contract list. All members are
 * static and hold no state.
 */
#include "ui/transactions/ContractCall.h"

#include "core/SvqAmount.h"
#include "models/TransferGas.h"
#include "wallet/SolvaneWalletBackend.h"

#include <QJsonParseError>

#include <limits>

namespace {
// Any valid JSON passes, a bare number included; callers check the document's shape where it
// matters.
bool parse(const QByteArray& text, QJsonDocument* document)
{
    QJsonParseError error;
    *document = QJsonDocument::fromJson(text, &error);
    return error.error == QJsonParseError::NoError;
}

// An object goes as named arguments; otherwise the array is used, which QJsonDocument gives empty
// for a document that holds none.
QJsonValue argsValue(const QJsonDocument& args)
{
    if (args.isObject())
        return args.object();
    return args.array();
}

QJsonObject normalRequestBase(const ContractCall::Form& form, const QJsonDocument& abi, const QJsonDocument& args)
{
    return QJsonObject { { QStringLiteral("contract_address"), form.contractAddress.trimmed() },
        { QStringLiteral("abi"), ContractCall::abiArray(abi) }, { QStringLiteral("method"), form.method },
        { QStringLiteral("args"), argsValue(args) } };
}

// The parse results go unchecked: read and write requests are built only after check() has passed,
// so both texts parse here.
QJsonObject normalRequestBase(const ContractCall::Form& form)
{
    QJsonDocument abi;
    QJsonDocument args;
    parse(form.abiText.toUtf8(), &abi);
    parse(ContractCall::argsJsonInput(form.argsText), &args);
    return normalRequestBase(form, abi, args);
}

// A blank field leaves max_fee out; text that is not a whole number goes in as 0 through maxFee().
void insertMaxFee(QJsonObject& request, const ContractCall::Form& form)
{
    if (!form.maxFeeText.trimmed().isEmpty())
        request.insert(QStringLiteral("max_fee"), ContractCall::maxFee(form.maxFeeText));
}

// Example: a 1000-character text shows its first 400 characters, an ellipsis and "(1000 characters
// in all)".
QString shortened(const QString& text)
{
    if (text.size() <= ContractCall::kShownCallChars)
        return text;
    return QStringLiteral("%1\u2026 (%2 characters in all)")
        .arg(text.left(ContractCall::kShownCallChars), QString::number(text.size()));
}

// The price is the typed maximum fee if there is one, else the node price last fetched. Figures
// appear only when the gas is known: exact with a typed fee, an estimate with a node price, and
// only the gas count with neither.
QString feeLines(const ContractCall::Form& form, qint64 gas, qint64 nodePrice)
{
    const bool ownFee = !form.maxFeeText.trimmed().isEmpty();
    const qint64 price = ownFee ? ContractCall::maxFee(form.maxFeeText) : nodePrice;
    const QString gasLine = gas > 0 ? QString::number(gas)
                                    : QStringLiteral("not known, since the call data preview failed; the wallet "
                                                     "bridge sets it when it encodes the call");
    QString priceLine = QStringLiteral("%1 SVQ").arg(SvqAmount::format(price));
    if (!ownFee) {
        // The bridge asks the node for its price only when it signs; the price the wallet last had is an estimate.
        priceLine = QStringLiteral("the node's minimum gas price when the call is signed");
        if (nodePrice > 0)
            priceLine += QStringLiteral(", now %1 SVQ").arg(SvqAmount::format(nodePrice));
    }
    const QString reserve = SvqAmount::format(TransferGas::feeReserve(price, gas));
    QString reserveLine = QStringLiteral("the gas limit at that price");
    QString totalLine = QStringLiteral("the fee reserve (the call moves no SVQ)");
    // Example: gas 50000 with no typed fee and nodePrice 0 reads "50000 gas at that price" and
    // keeps the generic total; gas 0 keeps both generic lines.
    if (gas > 0 && ownFee) {
        reserveLine = QStringLiteral("%1 SVQ").arg(reserve);
        totalLine = reserveLine;
    } else if (gas > 0 && nodePrice > 0) {
        reserveLine = QStringLiteral("%1 SVQ (an estimate at the node's current price)").arg(reserve);
        totalLine = QStringLiteral("%1 SVQ (an estimate; the call moves no SVQ)").arg(reserve);
    } else if (gas > 0) {
        reserveLine = QStringLiteral("%1 gas at that price").arg(gas);
    }
    return QStringLiteral(
        "Gas limit: %1\nMax fee per gas: %2\nFee reserve (gasLimit \u00d7 price): %3\nTotal required: %4")
        .arg(gasLine, priceLine, reserveLine, totalLine);
}
} // namespace

// An object must hold its entries under "abi"; without that array, or for any other document, the
// result is empty.
QJsonArray ContractCall::abiArray(const QJsonDocument& abi)
{
    if (abi.isArray())
        return abi.array();
    return abi.object().value(QStringLiteral("abi")).toArray();
}

QStringList ContractCall::methodNames(const QString& abiText)
{
    const QByteArray text = abiText.toUtf8().trimmed();
    QJsonDocument abi;
    // Blank or unparsable text, or JSON that is neither an array nor an object, offers no methods.
    if (text.isEmpty() || !parse(text, &abi) || !(abi.isArray() || abi.isObject()))
        return {};
    QStringList names;
    for (const QJsonValue& element : abiArray(abi)) {
        const QJsonObject entry = element.toObject();
        const QJsonValue type = entry.value(QStringLiteral("type"));
        // An entry without a string "type" counts as a function; events, constructors and other
        // typed entries are skipped.
        if (!type.isString() || type.toString() == QLatin1String("function"))
            names << entry.value(QStringLiteral("name")).toString();
    }
    return names;
}

QByteArray ContractCall::argsJsonInput(const QString& argsText)
{
    // Example: "" becomes "[]", but "  " is passed on and fails to parse, so check() reports
    // invalid arguments.
    if (argsText.isEmpty())
        return QByteArrayLiteral("[]");
    return argsText.toUtf8();
}

int ContractCall::chainId(const QString& text)
{
    bool ok = false;
    // Base 10 after trimming: " 7 " gives 7, while "0x7", "7a" or an empty field give 0.
    const int value = text.trimmed().toInt(&ok, 10);
    return ok ? value : 0;
}

qint64 ContractCall::maxFee(const QString& text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok, 10);
    return ok ? value : 0;
}

// Raw mode needs only an address; its payload is not checked. The argument parse reuses the ABI's
// document, whose content is no longer needed by then.
ContractCall::Problem ContractCall::check(const Form& form)
{
    if (form.contractAddress.trimmed().isEmpty())
        return Problem::MissingAddress;
    if (form.rawMode)
        return Problem::None;
    QJsonDocument document;
    if (!parse(form.abiText.toUtf8(), &document) || form.method.isEmpty())
        return Problem::InvalidAbi;
    if (!parse(argsJsonInput(form.argsText), &document))
        return Problem::InvalidArguments;
    return Problem::None;
}

QString ContractCall::problemTitle(Problem problem)
{
    switch (problem) {
    case Problem::MissingAddress:
        return QStringLiteral("Missing Address");
    case Problem::InvalidAbi:
        return QStringLiteral("Invalid ABI");
    case Problem::InvalidArguments:
        return QStringLiteral("Invalid Arguments");
    case Problem::None:
        break;
    }
    return QString();
}

QString ContractCall::problemText(Problem problem)
{
    switch (problem) {
    case Problem::MissingAddress:
        return QStringLiteral("Enter a contract address.");
    case Problem::InvalidAbi:
        return QStringLiteral("Provide a valid ABI and select a method.");
    case Problem::InvalidArguments:
        return QStringLiteral("Arguments must be valid JSON.");
    case Problem::None:
        break;
    }
    return QString();
}

bool ContractCall::previewRequest(const Form& form, QJsonObject* request)
{
    QJsonDocument abi;
    if (!parse(form.abiText.toUtf8(), &abi))
        return false;
    return previewRequest(form, abi, request);
}

bool ContractCall::previewRequest(const Form& form, const QJsonDocument& abi, QJsonObject* request)
{
    QJsonDocument args;
    // Raw mode and an empty method are refused before the arguments are parsed; the ABI's shape is
    // not checked here.
    if (form.rawMode || form.method.isEmpty() || !parse(argsJsonInput(form.argsText), &args))
        return false;
    *request = normalRequestBase(form, abi, args);
    return true;
}

QString ContractCall::callKey(const Form& form)
{
    // A NUL between the texts keeps a character that moves across fields from giving the same key:
    // method "ab" with arguments "c" differs from "a" with "bc".
    const QChar separator(QChar::Null);
    return form.method + separator + form.argsText + separator + form.abiText;
}

QString ContractCall::rawPreviewText(const Form& form)
{
    return QStringLiteral("Raw payload preview:\n%1").arg(form.rawPayload.trimmed());
}

QJsonObject ContractCall::readRequest(const Form& form)
{
    // A raw read carries no chain id or ABI; a normal read adds chain_id and sender to the shared
    // base.
    if (form.rawMode) {
        return QJsonObject { { QStringLiteral("contract_address"), form.contractAddress.trimmed() },
            { QStringLiteral("data_hex"), form.rawPayload.trimmed() },
            { QStringLiteral("sender"), form.signingAddress } };
    }
    QJsonObject request = normalRequestBase(form);
    request.insert(QStringLiteral("chain_id"), chainId(form.chainIdText));
    request.insert(QStringLiteral("sender"), form.signingAddress);
    return request;
}

QJsonObject ContractCall::writeRequest(const Form& form)
{
    QJsonObject request;
    // A raw write goes out as a transfer of kRawWriteAmount carrying the payload; a normal write
    // names the wallet file to sign with.
    if (form.rawMode) {
        request = QJsonObject { { QStringLiteral("from_address"), form.signingAddress },
            { QStringLiteral("to_address"), form.contractAddress.trimmed() },
            { QStringLiteral("amount"), QString::fromLatin1(kRawWriteAmount) },
            { QStringLiteral("chain_id"), chainId(form.chainIdText) },
            { QStringLiteral("data_hex"), form.rawPayload.trimmed() } };
    } else {
        request = normalRequestBase(form);
        request.insert(QStringLiteral("wallet_file"), form.walletPath);
        request.insert(QStringLiteral("from_address"), form.signingAddress);
        request.insert(QStringLiteral("chain_id"), chainId(form.chainIdText));
    }
    insertMaxFee(request, form);
    return request;
}

// Example: [A, B, C] with B gives [B, A, C]; an eleventh distinct address drops the last entry.
// The changed list is returned, and the caller stores it.
QStringList ContractCall::remember(QStringList recent, const QString& address)
{
    if (address.isEmpty())
        return recent;
    recent.removeAll(address);
    recent.prepend(address);
    while (recent.size() > kMaxRecentContracts)
        recent.removeLast();
    return recent;
}

// The first function entry with exactly that name wins, so an overloaded name takes its first
// overload's mutability; an unparsable ABI gives an empty string.
QString ContractCall::methodMutability(const QString& abiText, const QString& method)
{
    QJsonDocument abi;
    if (!parse(abiText.toUtf8(), &abi))
        return QString();
    for (const QJsonValue& element : abiArray(abi)) {
        const QJsonObject entry = element.toObject();
        const QJsonValue type = entry.value(QStringLiteral("type"));
        const bool function = !type.isString() || type.toString() == QLatin1String("function");
        if (function && entry.value(QStringLiteral("name")).toString() == method)
            return entry.value(QStringLiteral("stateMutability")).toString();
    }
    return QString();
}

bool ContractCall::onlyReads(const QString& mutability)
{
    return mutability == QLatin1String("view") || mutability == QLatin1String("pure");
}

qint64 ContractCall::previewGas(const QJsonObject& preview)
{
    const qint64 gas = preview.value(QStringLiteral("gas")).toInteger(0);
    // A missing, zero or negative "gas" falls back to the bridge's rule applied to the previewed
    // payload.
    if (gas > 0)
        return gas;
    return TransferGas::limitFor(preview.value(QStringLiteral("payload")).toString());
}

QString ContractCall::confirmationText(const Form& form, qint64 gas, qint64 nodePrice)
{
    const QString contract = form.contractAddress.trimmed();
    if (form.rawMode) {
        return QStringLiteral("Send the raw payload\n%1\n\nto contract\n%2\n\nfrom\n%3\n\n%4")
            .arg(shortened(form.rawPayload.trimmed()), contract, form.signingAddress, feeLines(form, gas, nodePrice));
    }
    QJsonDocument args;
    parse(argsJsonInput(form.argsText), &args);
    // Arguments are shown re-serialized as compact JSON, not as typed; an empty editor shows "[]".
    const QString argsText
        = QString::fromUtf8(args.isObject() ? QJsonDocument(args.object()).toJson(QJsonDocument::Compact)
                                            : QJsonDocument(args.array()).toJson(QJsonDocument::Compact));
    QString text;
    const QString mutability = methodMutability(form.abiText, form.method);
    if (onlyReads(mutability)) {
        text = QStringLiteral("The ABI marks %1 as %2: this method only reads, and Read costs nothing. Write sends "
                              "a transaction that pays the fee below all the same.\n\n")
                   .arg(form.method, mutability);
    }
    return text
        + QStringLiteral("Call %1 on contract\n%2\n\nfrom\n%3\n\nArguments: %4\n\n%5")
              .arg(form.method, contract, form.signingAddress, shortened(argsText), feeLines(form, gas, nodePrice));
}

SendResult ContractCall::writeResult(const JobResult& job)
{
    return SendResult::fromReply(job.result, job.error, job.outcome);
}

ContractCall::WriteOutcome ContractCall::writeOutcome(const JobResult& job)
{
    // An unknown submit outcome is checked before whether the bridge answered, so a call that may
    // have gone out never reads as Failed. Answered kinds other than Sent and Unconfirmed become
    // NoHash.
    const SendResult result = writeResult(job);
    if (result.outcomeUnknown())
        return WriteOutcome::Unknown;
    if (!result.answered())
        return WriteOutcome::Failed;
    switch (result.kind) {
    case SendResult::Kind::Sent:
        return WriteOutcome::Sent;
    case SendResult::Kind::Unconfirmed:
        return WriteOutcome::Unconfirmed;
    case SendResult::Kind::Unknown:
    case SendResult::Kind::NotRecorded: // a contract write keeps no row of its own
    case SendResult::Kind::Failed:
        break;
    }
    return WriteOutcome::NoHash;
}

QString ContractCall::unconfirmedText(const QString& txHash)
{
    return QStringLiteral("The node did not confirm that it received this contract transaction; it may have been "
                          "accepted all the same.\n\nTransaction hash:\n%1\n\nThe History tab shows it once the "
                          "node knows it. Calling again before checking may run the call twice.")
        .arg(txHash);
}

QString ContractCall::unknownOutcomeText(const QString& reason, const QString& txHash)
{
    QString text = QStringLiteral("The wallet bridge did not say whether the contract transaction it was sending "
                                  "went out, so the outcome of this call is unknown.");
    // The hash and the trimmed reason are added only when present, each as its own paragraph.
    if (!txHash.isEmpty())
        text += QStringLiteral("\n\nTransaction hash:\n%1").arg(txHash);
    if (!reason.trimmed().isEmpty())
        text += QStringLiteral("\n\n%1").arg(reason.trimmed());
    return text
        + QStringLiteral("\n\nThe History tab shows the transaction if it went out. Calling again before checking "
                         "may run the call twice.");
}
