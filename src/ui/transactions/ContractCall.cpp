#include "ui/transactions/ContractCall.h"

#include <QJsonParseError>

#include <limits>

namespace {
bool parse(const QByteArray& text, QJsonDocument* document)
{
    QJsonParseError error;
    *document = QJsonDocument::fromJson(text, &error);
    return error.error == QJsonParseError::NoError;
}

QJsonValue argsValue(const QJsonDocument& args)
{
    if (args.isObject())
        return args.object();
    return args.array();
}

QJsonObject normalRequestBase(const ContractCall::Form& form)
{
    QJsonDocument abi;
    QJsonDocument args;
    parse(form.abiText.toUtf8(), &abi);
    parse(ContractCall::argsJsonInput(form.argsText), &args);
    return QJsonObject { { QStringLiteral("contract_address"), form.contractAddress.trimmed() },
        { QStringLiteral("abi"), ContractCall::abiArray(abi) }, { QStringLiteral("method"), form.method },
        { QStringLiteral("args"), argsValue(args) } };
}

void insertMaxFee(QJsonObject& request, const ContractCall::Form& form)
{
    if (!form.maxFeeText.trimmed().isEmpty())
        request.insert(QStringLiteral("max_fee"), ContractCall::maxFee(form.maxFeeText));
}
} // namespace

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
    if (text.isEmpty() || !parse(text, &abi) || !(abi.isArray() || abi.isObject()))
        return {};
    QStringList names;
    for (const QJsonValue& element : abiArray(abi)) {
        const QJsonObject entry = element.toObject();
        const QJsonValue type = entry.value(QStringLiteral("type"));
        if (!type.isString() || type.toString() == QLatin1String("function"))
            names << entry.value(QStringLiteral("name")).toString();
    }
    return names;
}

QByteArray ContractCall::argsJsonInput(const QString& argsText)
{
    if (argsText.isEmpty())
        return QByteArrayLiteral("[]");
    return argsText.toUtf8();
}

int ContractCall::chainId(const QString& text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    return ok ? value : 0;
}

qint64 ContractCall::maxFee(const QString& text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok, 10);
    return ok ? value : 0;
}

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
    QJsonDocument document;
    if (form.rawMode || form.method.isEmpty() || !parse(form.abiText.toUtf8(), &document)
        || !parse(argsJsonInput(form.argsText), &document))
        return false;
    *request = normalRequestBase(form);
    return true;
}

QString ContractCall::rawPreviewText(const Form& form)
{
    return QStringLiteral("Raw payload preview:\n%1").arg(form.rawPayload.trimmed());
}

QJsonObject ContractCall::readRequest(const Form& form)
{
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
