#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// The contract screen's rules without its window: what a form turns into for the bridge, which methods an
// ABI offers, and how the list of saved contracts changes.
class ContractCall
{
public:
    static constexpr char kRecentContractsKey[] = "WalletQt/recentContracts";
    static constexpr int kMaxRecentContracts = 10;
    // A raw write moves no coins: the payload is the whole call.
    static constexpr char kRawWriteAmount[] = "0.000000000";

    // What the form holds at the moment a request is built, texts as typed.
    struct Form {
        QString contractAddress;
        QString abiText;
        QString method;
        QString argsText;
        bool rawMode = false;
        QString rawPayload;
        QString signingAddress;
        QString chainIdText;
        QString maxFeeText;
        QString walletPath;
    };

    enum class Problem { None, MissingAddress, InvalidAbi, InvalidArguments };

    // What a read or write job hands back: the bridge's result (empty on failure), that call's own failure
    // text, and the contract address its request used.
    struct JobResult {
        QJsonObject result;
        QString error;
        QString contractAddress;
    };

    static QJsonArray abiArray(const QJsonDocument& abi);
    static QStringList methodNames(const QString& abiText);
    // An empty editor means no arguments; white space alone is left to fail as JSON.
    static QByteArray argsJsonInput(const QString& argsText);
    static int chainId(const QString& text);
    static qint64 maxFee(const QString& text);

    // The checks a read and a write share, in the order the user is told about them.
    static Problem check(const Form& form);
    static QString problemTitle(Problem problem);
    static QString problemText(Problem problem);

    // False when the form has nothing to preview through the bridge (raw mode, unparsable ABI or
    // arguments, no method).
    static bool previewRequest(const Form& form, QJsonObject* request);
    static QString rawPreviewText(const Form& form);
    static QJsonObject readRequest(const Form& form);
    static QJsonObject writeRequest(const Form& form);

    // The saved list after a successful call on `address`: newest first, no duplicates, at most ten.
    static QStringList remember(QStringList recent, const QString& address);
};
