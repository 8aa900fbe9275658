#pragma once

#include "DevnetProcess.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMessageBox>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class QWidget;
class SendWidget;
class SolvaneRpcClient;
class TransactionMonitor;
class WalletDatabase;
class WalletEngine;

// The send screen's surroundings for the tests: a devnet node for balances and the gas price, a node client,
// a wallet engine on a scripted bridge tree (see tests/common/scripted_bridge.py), an activity database and
// a monitor in a temporary directory. The node lives as long as the fixture; everything else is rebuilt by reset().
class SendFixture
{
public:
    static const QString kSender;
    static const QString kSecondSender;
    static const QString kRecipient;
    static const QString kSecondRecipient;
    static const QString kThirdRecipient;
    static const qint64 kSenderBalance;

    SendFixture();
    ~SendFixture();

    // Starts the node and funds kSender with kSenderBalance; the error text when it failed.
    QString startNode();
    // A fresh tree, data directory, engine (store opened with `wallets`), database and, optionally, monitor.
    QString reset(const QJsonArray& wallets, bool withMonitor = false);
    void tearDown();

    std::unique_ptr<SendWidget> makeWidget();
    // Waits until the screen's address checks and fee fetches have come back (its checks never wait for
    // them); false when they did not in time.
    static bool settle(SendWidget* widget);
    // Waits until no background job of the screen runs, every result they posted back has been handled and
    // `done` (when given) holds, so that what the screen did can be counted: nothing it had under way is left
    // to show later. False when that did not come in time.
    static bool idle(QWidget* screen, const std::function<bool()>& done = {});

    void setReplies(const QJsonObject& replies);
    // The requests the bridge received since the last call, optionally only those of one operation.
    QList<QJsonObject> takeRequests(const QString& op = QString());
    // Waits until the engine's balance tracker holds `amount` for the address.
    bool waitForBalance(const QString& address, quint64 amount);

    static QJsonObject walletObject(const QString& id, const QString& label, const QString& address, bool isDefault);
    static QJsonArray defaultWallets(); // kSender as the default account "Main", kSecondSender as "Spare"
    static QJsonObject okReply(const QJsonValue& result);
    static void setTransferPassword(const QString& password);

    template<typename T> static T* child(QWidget* widget, const char* name);

    std::unique_ptr<QTemporaryDir> dir;
    QString root;
    QString dataDir;
    DevnetProcess node;
    std::unique_ptr<SolvaneRpcClient> client;
    std::unique_ptr<WalletEngine> engine;
    std::unique_ptr<WalletDatabase> database;
    std::unique_ptr<TransactionMonitor> monitor;
};

// Answers the next message boxes in turn with the given buttons, and keeps their titles and texts.
struct BoxLog {
    QStringList titles;
    QStringList texts;
    QList<QMessageBox::Icon> icons;
    QStringList statusWhileOpen; // the screen's status line while each box was open
};
void answerBoxes(std::shared_ptr<BoxLog> log, QList<QMessageBox::StandardButton> buttons, QWidget* screen = nullptr);

template<typename T> T* SendFixture::child(QWidget* widget, const char* name)
{
    return widget->findChild<T*>(QString::fromLatin1(name));
}
