/*
 * Sets up the send screen's test surroundings: a devnet node with a funded sender, and, rebuilt on
 * every reset(), a temporary tree holding the scripted bridge plus a data directory, client,
 * engine, database and optional monitor. Tests script the bridge's answers through replies.json
 * (setReplies) and read back what it was asked from requests.jsonl (takeRequests). settle, idle
 * and waitForBalance poll while the event loop keeps running. answerBoxes chains one modal handler
 * per expected message box.
 */
#include "SendFixture.h"

#include "ledger/TransactionMonitor.h"
#include "ledger/WalletDatabase.h"
#include "node/FeeEstimator.h"
#include "node/SolvaneRpcClient.h"
#include "ui/transactions/SendWidget.h"
#include "wallet/AddressVerifier.h"
#include "wallet/WalletEngine.h"
#include "wallet/WalletSecuritySettings.h"

#include "ModalDriver.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QLabel>
#include <QSettings>
#include <QTest>
#include <QThreadPool>

namespace {
// Relative to SOLVANE_SOURCE_DIR; reset() copies it into the tree as the bridge module.
const char kBridgeFixture[] = "/tests/common/scripted_bridge.py";
// In milliseconds; the limit for every wait in this file.
const int kBalanceWaitMs = 20000;

// WriteOnly truncates an existing file, so each setReplies replaces the previous replies
// completely.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}
} // namespace

const QString SendFixture::kSender = QStringLiteral("slvn1kmnd0g9kz59h9n88axrn4ld4n8ah2gj6kyetvk");
const QString SendFixture::kSecondSender = QStringLiteral("slvn14en7a5w2jx84wx0ruq9wsyx376mtjt9llz80re");
const QString SendFixture::kRecipient = QStringLiteral("slvn1hjvxpz5552zata2ywwc8dgju2rpqqzsrhetl3x");
const QString SendFixture::kSecondRecipient = QStringLiteral("slvn1mljymqgqy2f225whvnjhx69zrx55hvxlfpmla9");
const QString SendFixture::kThirdRecipient = QStringLiteral("slvn1sj4ue033l5n5xsa552ejur868lwc4zvp3cke4l");
const qint64 SendFixture::kSenderBalance = 2000000000;

SendFixture::SendFixture() = default;

SendFixture::~SendFixture()
{
    tearDown();
}

QString SendFixture::startNode()
{
    // When the node fails to start, its error text is returned and no funding is attempted.
    if (!node.start({ QStringLiteral("--block-interval"), QStringLiteral("0") }))
        return node.errorText();
    QString error;
    // `error` stays empty when the call succeeds, so an empty return means the node is up and
    // kSender holds kSenderBalance.
    node.call(QStringLiteral("dev.fund"),
        QJsonObject {
            { QStringLiteral("address"), kSender }, { QStringLiteral("amount"), QString::number(kSenderBalance) } },
        &error);
    return error;
}

QString SendFixture::reset(const QJsonArray& wallets, bool withMonitor)
{
    // The old engine, database and monitor go first, before the directory their files live in is
    // deleted.
    tearDown();
    dir = std::make_unique<QTemporaryDir>();
    if (!dir->isValid())
        return QStringLiteral("no temporary directory");
    root = dir->filePath(QStringLiteral("tree"));
    dataDir = dir->filePath(QStringLiteral("data"));
    // These results are not checked; a missing folder shows up as a failure of the write or copy
    // below.
    for (const QString& path :
        { root + QStringLiteral("/python/solvane"), root + QStringLiteral("/sdk/python"), dataDir })
        QDir().mkpath(path);
    if (!writeFile(root + QStringLiteral("/python/solvane/__init__.py"), QByteArray())
        || !QFile::copy(QStringLiteral(SOLVANE_SOURCE_DIR) + QLatin1String(kBridgeFixture),
            root + QStringLiteral("/python/solvane/qt_wallet_bridge.py")))
        return QStringLiteral("cannot build the bridge tree");
    qputenv("SOLVANE_REPO_ROOT", root.toLocal8Bit());
    qputenv("SOLVANE_WALLET_PYTHON", QByteArrayLiteral(SOLVANE_PYTHON));

    // Written before the engine opens its store, so the list_wallets answer carrying `wallets` is
    // already there.
    setReplies({ { QStringLiteral("list_wallets"), okReply(QJsonObject { { QStringLiteral("wallets"), wallets } }) } });
    client = std::make_unique<SolvaneRpcClient>();
    client->setEndpoint(node.url());
    engine = std::make_unique<WalletEngine>(client.get());
    engine->setRpcEndpoint(node.url());
    if (!engine->openWallet(dataDir + QStringLiteral("/wallets.json")))
        return QStringLiteral("the store did not open: ") + engine->lastError();
    database = std::make_unique<WalletDatabase>(dataDir + QStringLiteral("/wallet.db"));
    if (!database->initialize())
        return QStringLiteral("the activity database did not open");
    // Without a monitor, `monitor` stays null and makeWidget hands the screen a null monitor.
    if (withMonitor)
        monitor = std::make_unique<TransactionMonitor>(client.get(), database.get());
    // Throws away the requests made while opening, so a test counts only the ones it caused.
    takeRequests();
    return QString();
}

void SendFixture::tearDown()
{
    // Objects that hold pointers to others go first: the monitor uses client and database, and the
    // engine uses client. The directory goes last.
    monitor.reset();
    database.reset();
    engine.reset();
    client.reset();
    dir.reset();
}

std::unique_ptr<SendWidget> SendFixture::makeWidget()
{
    // The screen gets raw pointers, so the fixture and its current reset() have to outlive the
    // widget.
    auto widget = std::make_unique<SendWidget>(engine.get(), client.get(), database.get(), monitor.get(), nullptr);
    widget->show();
    return widget;
}

bool SendFixture::settle(SendWidget* widget)
{
    // The screen is assumed to have both children; a missing one would be dereferenced as null
    // inside the wait.
    auto* verifier = widget->findChild<AddressVerifier*>();
    auto* estimator = widget->findChild<FeeEstimator*>();
    return QTest::qWaitFor(
        [&] { return !verifier->isChecking() && !estimator->isFetching() && estimator->hasBaseFee(); }, kBalanceWaitMs);
}

bool SendFixture::idle(QWidget* screen, const std::function<bool()>& done)
{
    return QTest::qWaitFor(
        [screen, &done] {
            // A job posts its result before its thread counts as idle.
            if (QThreadPool::globalInstance()->activeThreadCount() > 0)
                return false;
            // Delivers the results that finished jobs posted, so their handlers run before the
            // watchers are checked.
            QCoreApplication::sendPostedEvents();
            for (const QFutureWatcherBase* watcher : screen->findChildren<QFutureWatcherBase*>()) {
                if (watcher->isRunning())
                    return false;
            }
            // The thread count is checked again because handling posted results, or `done`, may
            // have started new jobs.
            return (!done || done()) && QThreadPool::globalInstance()->activeThreadCount() == 0;
        },
        kBalanceWaitMs);
}

void SendFixture::setReplies(const QJsonObject& replies)
{
    // The write result is ignored; a failed write leaves the bridge with whatever replies it had
    // before.
    writeFile(root + QStringLiteral("/replies.json"), QJsonDocument(replies).toJson());
}

QList<QJsonObject> SendFixture::takeRequests(const QString& op)
{
    const QString path = root + QStringLiteral("/requests.jsonl");
    QFile file(path);
    QList<QJsonObject> requests;
    if (file.open(QIODevice::ReadOnly)) {
        // Splitting on '\n' leaves an empty last piece after the final line feed; empty lines are
        // skipped. A non-empty line that is not an object parses to an empty object, which is kept
        // only when `op` is empty.
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QJsonObject request = QJsonDocument::fromJson(line).object();
            if (!line.isEmpty() && (op.isEmpty() || request.value(QStringLiteral("op")).toString() == op))
                requests << request;
        }
        file.close();
    }
    // Removed even when it could not be opened, so the next call sees only newer requests.
    QFile::remove(path);
    return requests;
}

bool SendFixture::waitForBalance(const QString& address, quint64 amount)
{
    // Both refreshes are started once; after that the balance is polled every 20 ms until it
    // matches exactly or kBalanceWaitMs passes.
    engine->refreshBalances();
    engine->balanceTracker()->refresh();
    QDeadlineTimer deadline(kBalanceWaitMs);
    while (!deadline.hasExpired()) {
        if (engine->getBalance(address).amount == amount)
            return true;
        QTest::qWait(20);
    }
    return false;
}

QJsonObject SendFixture::walletObject(const QString& id, const QString& label, const QString& address, bool isDefault)
{
    // algorithm_id 4097 is paired with the name "dilithium3", the same pairing the account manager
    // tests expect.
    return QJsonObject { { QStringLiteral("wallet_id"), id }, { QStringLiteral("label"), label },
        { QStringLiteral("address"), address }, { QStringLiteral("algorithm_id"), 4097 },
        { QStringLiteral("algorithm"), QStringLiteral("dilithium3") },
        { QStringLiteral("public_key_hex"), QStringLiteral("00ff") },
        { QStringLiteral("created_at"), QStringLiteral("2026-12-14T13:53:47Z") },
        { QStringLiteral("is_default"), isDefault } };
}

QJsonArray SendFixture::defaultWallets()
{
    return QJsonArray { walletObject(QStringLiteral("w-main"), QStringLiteral("Main"), kSender, true),
        walletObject(QStringLiteral("w-spare"), QStringLiteral("Spare"), kSecondSender, false) };
}

QJsonObject SendFixture::okReply(const QJsonValue& result)
{
    return QJsonObject { { QStringLiteral("ok"), true }, { QStringLiteral("result"), result } };
}

void SendFixture::setTransferPassword(const QString& password)
{
    // A fixed salt keeps the stored verifier the same on every run. Both values go into the
    // default QSettings under the keys WalletSecuritySettings defines: the salt as base64 and the
    // verifier as hex.
    const QByteArray salt = QByteArrayLiteral("0123456789abcdef");
    QSettings settings;
    settings.setValue(
        QLatin1String(WalletSecuritySettings::kTransferPasswordSaltKey), QString::fromLatin1(salt.toBase64()));
    settings.setValue(QLatin1String(WalletSecuritySettings::kTransferPasswordHashKey),
        QString::fromLatin1(WalletSecuritySettings::deriveVerifier(password, salt).toHex()));
}

void answerBoxes(std::shared_ptr<BoxLog> log, QList<QMessageBox::StandardButton> buttons, QWidget* screen)
{
    if (buttons.isEmpty())
        return;
    // Each call registers a handler for exactly one modal; the remaining buttons travel by value
    // in the lambda, and the log is shared by all of them.
    const QMessageBox::StandardButton button = buttons.takeFirst();
    ModalDriver::onNextModal(
        [log, buttons, button, screen](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            // A modal that is not a message box is noted with a marked title and closed, and the
            // chain stops there: no handler is registered for the buttons still left.
            if (!box) {
                log->titles << QStringLiteral("(not a message box: %1)").arg(modal->windowTitle());
                modal->close();
                return;
            }
            log->titles << box->windowTitle();
            log->texts << box->text();
            log->icons << box->icon();
            // The status text is taken before any button is clicked, so it shows the screen while
            // the box is still open; it is empty when there is no screen or no statusLabel.
            auto* status = screen ? screen->findChild<QLabel*>(QStringLiteral("statusLabel")) : nullptr;
            log->statusWhileOpen << (status ? status->text() : QString());
            // Registered while this box is still the active modal, so the next box is the one after it.
            answerBoxes(log, buttons, screen);
            // When the box has no such button, it is closed instead, which still ends its modal
            // loop.
            if (QAbstractButton* b = box->button(button))
                b->click();
            else
                box->close();
        },
        60000);
}
