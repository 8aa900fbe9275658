#pragma once

#include "models/SendResult.h"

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
    // Longer arguments or payloads are cut in the confirmation, so that its buttons stay on the screen.
    static constexpr int kShownCallChars = 400;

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
        SubmitOutcome outcome; // a write whose bridge did not say whether it went out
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
    // The same with the ABI text already parsed: the ABI stays put while the arguments are typed.
    static bool previewRequest(const Form& form, const QJsonDocument& abi, QJsonObject* request);
    // What decides a preview's outcome, as typed: the method, the ABI and the arguments.
    static QString callKey(const Form& form);
    static QString rawPreviewText(const Form& form);
    static QJsonObject readRequest(const Form& form);
    static QJsonObject writeRequest(const Form& form);

    // The saved list after a successful call on `address`: newest first, no duplicates, at most ten.
    static QStringList remember(QStringList recent, const QString& address);

    // The ABI's "stateMutability" of the method the bridge would call (the first function of that name);
    // empty when the ABI does not say.
    static QString methodMutability(const QString& abiText, const QString& method);
    // "view" and "pure" methods change nothing: a read gives their answer without a fee.
    static bool onlyReads(const QString& mutability);
    // The gas of a previewed call: the bridge's own figure, else its rule applied to the previewed payload.
    static qint64 previewGas(const QJsonObject& preview);
    // What the user confirms before a write: the call, who signs it, and what it may cost. `gas` 0: not known
    // (the preview failed); `nodePrice`: the node's minimum price per gas as last fetched, 0 when none, for
    // an estimate when the form gives no maximum fee.
    static QString confirmationText(const Form& form, qint64 gas, qint64 nodePrice = 0);

    enum class WriteOutcome {
        Failed, // the bridge refused, or never got the request: nothing was sent
        Unknown, // no usable answer after the request reached the bridge: it may have been sent
        Sent, // the node took the transaction
        Unconfirmed, // sent, but the node never answered the broadcast
        NoHash // a result without a transaction hash
    };
    // A write's result as the send screen reads a transfer's: a hash, and whether the node answered.
    static SendResult writeResult(const JobResult& job);
    static WriteOutcome writeOutcome(const JobResult& job);
    static QString unconfirmedText(const QString& txHash);
    static QString unknownOutcomeText(const QString& reason, const QString& txHash = QString());
};
