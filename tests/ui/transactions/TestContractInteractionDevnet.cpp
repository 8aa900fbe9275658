/*
 * Runs the contract screen against a live devnet node through the real wallet engine and RPC
 * client, with a store fixture recording each bridge operation. The helpers find the screen's
 * widgets by object name, wait on its previewer, and drive the message boxes that a write opens.
 * `initTestCase` starts the node, reads the contract's address and ABI, and funds one wallet
 * account; every test then builds a fresh screen from that shared state. Writes are checked by
 * mining a block on demand and asking the node for the transaction's status. Reads are checked by
 * parsing the JSON the screen prints.
 */
#include "DevnetProcess.h"
#include "ModalDriver.h"
#include "StoreFixture.h"
#include "TestRegistry.h"

#include "node/SolvaneRpcClient.h"
#include "ui/transactions/ContractCallPreviewer.h"
#include "ui/transactions/ContractInteractionWidget.h"
#include "wallet/WalletEngine.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QTest>

#include <memory>

// The contract screen on the real wallet bridge and a devnet node: which edits run a preview through the
// bridge, a read and write of the node's built-in contract from the screen, mined and read back, and a write
// whose broadcast the node took but never answered.
namespace {
// Upper bound in milliseconds for every wait in this file, so a stuck preview or missing box fails
// the test after a minute instead of hanging.
const int kWaitMs = 60000;
// Name under which the store fixture records a preview; `previewsRun` counts only entries equal to
// it.
const QString kPreviewOp = QStringLiteral("preview_contract_call");
// A valid ABI with an event and no function, so the method list stays empty and there is nothing
// to preview.
const QString kEventOnlyAbi = QStringLiteral(R"([{"type": "event", "name": "ValueSet"}])");

// Looks a child up by object name; when it is missing, it logs the name and returns null rather
// than failing on its own.
template<typename T> T* part(QWidget* screen, const char* name)
{
    T* widget = screen->findChild<T*>(QString::fromLatin1(name));
    if (!widget)
        qWarning() << "no" << name;
    return widget;
}

// Clicks the button of a message box; a window without it is closed, so that a wrong flow fails instead of
// crashing or hanging.
void press(QWidget* modal, QMessageBox::StandardButton button)
{
    // A window that is not a message box casts to null, and so does a box without the asked
    // button; either way the window is closed instead of clicked.
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (QAbstractButton* found = box ? box->button(button) : nullptr)
        found->click();
    else
        modal->close();
}

// Waits until the screen's previews have come back (its buttons follow them).
bool settle(QWidget* screen)
{
    // False when the screen has no previewer, or when it is still busy after `kWaitMs`.
    auto* previewer = screen->findChild<ContractCallPreviewer*>();
    return previewer && QTest::qWaitFor([previewer] { return !previewer->isBusy(); }, kWaitMs);
}

// Builds `0x` plus the hex of the compact JSON `{"args":...,"method":...}`; QJsonObject keeps keys
// sorted, so `args` comes first, e.g. `get` with `["greeting"]` encodes
// `{"args":["greeting"],"method":"get"}`.
QString callData(const QString& method, const QJsonArray& args)
{
    const QJsonObject call { { QStringLiteral("method"), method }, { QStringLiteral("args"), args } };
    return QStringLiteral("0x") + QString::fromLatin1(QJsonDocument(call).toJson(QJsonDocument::Compact).toHex());
}
} // namespace

// Shares one node, store, client, engine and funded account across all tests; each test makes its
// own screen.
class TestContractInteractionDevnet : public QObject
{
    Q_OBJECT

private:
    // The devnet node, started in `initTestCase` and stopped last in `cleanupTestCase`.
    DevnetProcess m_devnet;
    std::unique_ptr<StoreFixture> m_store;
    std::unique_ptr<SolvaneRpcClient> m_client;
    std::unique_ptr<WalletEngine> m_engine;
    // Address of the node's built-in contract, as `contract.getInfo` reports it.
    QString m_contract;
    // The contract's ABI wrapped as `{"abi": [...]}`, the text the tests paste into the ABI edit.
    QString m_abiText;
    // The only wallet account, funded by the node so that writes can pay fees.
    QString m_funded;

    std::unique_ptr<ContractInteractionWidget> makeScreen()
    {
        auto screen = std::make_unique<ContractInteractionWidget>(m_engine.get());
        screen->show();
        // Discards the operations recorded while the screen was built and shown, so `previewsRun`
        // counts only what later edits start.
        m_store->takeOps();
        return screen;
    }

    // The previews the bridge ran since the last call; fails the test when anything else ran.
    int previewsRun()
    {
        const QStringList ops = m_store->takeOps();
        if (ops.count(kPreviewOp) != ops.size())
            qWarning() << "bridge operations besides previews:" << ops;
        // Returns -1 when any non-preview operation ran, so a `QCOMPARE` against an expected count
        // fails.
        return ops.size() == ops.count(kPreviewOp) ? ops.size() : -1;
    }

    static QString output(QWidget* screen) { return part<QPlainTextEdit>(screen, "outputView")->toPlainText(); }

    // Clicks Read and waits for the result the screen shows.
    QJsonObject readFromScreen(QWidget* screen)
    {
        if (!settle(screen))
            qWarning() << "the preview did not come back";
        // Cleared first because the wait below accepts the first output that parses as a non-empty
        // JSON object; preview text is not JSON, so it parses to an empty object and is skipped.
        part<QPlainTextEdit>(screen, "outputView")->clear();
        QTest::mouseClick(part<QPushButton>(screen, "readButton"), Qt::LeftButton);
        QJsonObject shown;
        if (!QTest::qWaitFor(
                [&] { return !(shown = QJsonDocument::fromJson(output(screen).toUtf8()).object()).isEmpty(); },
                kWaitMs))
            qWarning() << "no read result shown:" << output(screen);
        return shown;
    }

    // Clicks Write, confirms it and answers the box that follows; that box's text, and its title in `title`.
    QString confirmedWrite(QWidget* screen, QString* title)
    {
        if (!settle(screen))
            qWarning() << "the preview did not come back";
        QString text;
        // The handler runs on the confirmation box and arms the answer to the box after it before
        // pressing Yes, because the write that Yes starts is what opens that second box.
        ModalDriver::onNextModal([&](QWidget* modal) {
            ModalDriver::answerNextMessageBox(QMessageBox::Ok, title, &text, kWaitMs);
            press(modal, QMessageBox::Yes);
        });
        QTest::mouseClick(part<QPushButton>(screen, "writeButton"), Qt::LeftButton);
        // Relies on the caller passing an empty `title`; the wait ends once the second box has
        // been answered and its title stored.
        if (!QTest::qWaitFor([&] { return !title->isEmpty(); }, kWaitMs))
            qWarning() << "no box after the write";
        // On success this text is the bare transaction hash, which is how `writeFromScreen` uses
        // it.
        return text;
    }

    // Mines one block and checks that the transaction is in it.
    bool minedIn(const QString& hash)
    {
        QString error;
        // The mining error is not checked here; a block that fails to appear shows up as a status
        // other than included below.
        m_devnet.call(QStringLiteral("dev.mine"), QJsonObject { { QStringLiteral("blocks"), 1 } }, &error);
        const QJsonObject status
            = m_devnet.call(QStringLiteral("tx.getStatus"), QJsonArray { hash }, &error).toObject();
        // Only `included` counts, so a pending or unknown transaction logs the status and the last
        // RPC error.
        if (status.value(QStringLiteral("status")).toString() != QLatin1String("included")) {
            qWarning() << "not included:" << status << error;
            return false;
        }
        return true;
    }

    // Clicks Write, confirms it, answers the announcement and mines the transaction; its hash, once included.
    QString writeFromScreen(QWidget* screen)
    {
        QString title;
        const QString hash = confirmedWrite(screen, &title);
        // Any other title, such as a failure or an unconfirmed box, means the write did not go as
        // planned, and no hash is returned.
        if (title != QLatin1String("Contract Transaction Sent")) {
            qWarning() << "write failed:" << title << hash;
            return QString();
        }
        return minedIn(hash) ? hash : QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Blocks are mined explicitly through `dev.mine`, so each write's inclusion is checked on
        // demand.
        QVERIFY2(m_devnet.start({ QStringLiteral("--block-interval"), QStringLiteral("0") }),
            qPrintable(m_devnet.errorText()));
        QString error;
        const QJsonObject info = m_devnet.call(QStringLiteral("contract.getInfo"), QJsonArray(), &error).toObject();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_contract = info.value(QStringLiteral("address")).toString();
        // Wrapped under `abi` so the ABI edit gets the same shape that the "ABI not JSON" row
        // truncates.
        m_abiText = QString::fromUtf8(
            QJsonDocument(QJsonObject { { QStringLiteral("abi"), info.value(QStringLiteral("abi")) } }).toJson());

        m_store = std::make_unique<StoreFixture>();
        QVERIFY(m_store->isValid());
        m_client = std::make_unique<SolvaneRpcClient>();
        m_client->setEndpoint(m_devnet.url());
        // The engine keeps a pointer to the client, which is why `cleanupTestCase` resets the
        // engine first.
        m_engine = std::make_unique<WalletEngine>(m_client.get());
        m_engine->setRpcEndpoint(m_devnet.url());
        QVERIFY(m_store->open(*m_engine));
        const QStringList addresses = m_store->createAccounts(*m_engine, { QStringLiteral("Main") });
        QCOMPARE(addresses.size(), 1);
        // Every screen is expected to default its signing wallet to this account.
        m_funded = addresses.first();
        // Funds the account so that every write in the suite can pay its fee.
        m_devnet.call(QStringLiteral("dev.fund"),
            QJsonObject { { QStringLiteral("address"), m_funded }, { QStringLiteral("amount"), "5000000000" } },
            &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void cleanupTestCase()
    {
        // Order matters: the engine goes before the client it points to, and the store before the
        // node stops.
        m_engine.reset();
        m_client.reset();
        m_store.reset();
        m_devnet.stop();
    }

    // Clears saved settings before each test, so the recent-contracts list read at the end of
    // `readWriteAndReadBack` holds only that test's contract.
    void init() { QSettings().clear(); }

    // An edit of the ABI rebuilds the method list; the call it leaves current is previewed once, only while
    // the ABI and the arguments parse, and a call the bridge refuses leaves the output as it was (the Read
    // or Write says why); raw mode runs none.
    void abiEditRunsThePreviews_data()
    {
        QTest::addColumn<bool>("raw");
        QTest::addColumn<QString>("argsText");
        QTest::addColumn<QString>("abiText");
        QTest::addColumn<int>("previews");
        QTest::addColumn<QString>("shown");

        const QString getCall = QStringLiteral("Calldata preview:\n")
            + callData(QStringLiteral("get"), QJsonArray { QStringLiteral("greeting") });
        // Valid input runs one preview, and the screen shows the same calldata `callData` builds.
        QTest::newRow("valid ABI and arguments") << false << R"(["greeting"])"
                                                 << "<abi>" << 1 << getCall;
        // Empty arguments still parse and are sent, but the refusal leaves the cleared output
        // empty.
        QTest::newRow("arguments the bridge refuses") << false << ""
                                                      << "<abi>" << 1 << "";
        QTest::newRow("arguments not JSON") << false << R"(["greeting")"
                                            << "<abi>" << 0 << "";
        QTest::newRow("ABI not JSON") << false << R"(["greeting"])"
                                      << "{\"abi\": [" << 0 << "";
        // Parses, but with no function the combo stays empty, so nothing is previewed.
        QTest::newRow("ABI without functions") << false << R"(["greeting"])" << kEventOnlyAbi << 0 << "";
        // Raw mode shows the payload trimmed from `" 0x01 "` to `0x01` without calling the bridge.
        QTest::newRow("raw mode previews locally") << true << R"(["greeting"])"
                                                   << "<abi>" << 0 << "Raw payload preview:\n0x01";
    }

    void abiEditRunsThePreviews()
    {
        QFETCH(bool, raw);
        QFETCH(QString, argsText);
        QFETCH(QString, abiText);
        QFETCH(int, previews);
        QFETCH(QString, shown);

        auto screen = makeScreen();
        part<QLineEdit>(screen.get(), "contractAddressEdit")->setText(m_contract);
        part<QLineEdit>(screen.get(), "rawPayloadEdit")->setText(QStringLiteral(" 0x01 "));
        part<QCheckBox>(screen.get(), "rawModeCheck")->setChecked(raw);
        part<QPlainTextEdit>(screen.get(), "argsEdit")->setPlainText(argsText);
        part<QPlainTextEdit>(screen.get(), "outputView")->clear();
        // Before any ABI is set there is no method to preview, so the setup edits run nothing.
        QCOMPARE(previewsRun(), 0);

        // `<abi>` in a row stands for the contract's real ABI text.
        part<QPlainTextEdit>(screen.get(), "abiEdit")->setPlainText(abiText == "<abi>" ? m_abiText : abiText);
        QVERIFY(settle(screen.get()));
        QCOMPARE(previewsRun(), previews);
        QCOMPARE(output(screen.get()), shown);
    }

    void otherEditsRunThePreviews()
    {
        auto screen = makeScreen();
        auto* methods = part<QComboBox>(screen.get(), "methodCombo");
        auto* raw = part<QCheckBox>(screen.get(), "rawModeCheck");
        part<QPlainTextEdit>(screen.get(), "abiEdit")->setPlainText(m_abiText);
        QCOMPARE(methods->count(), 4); // get, set, keys, claim
        QVERIFY(settle(screen.get()));
        // Drops the preview that loading the ABI started, so each later count covers one edit.
        previewsRun();

        part<QPlainTextEdit>(screen.get(), "argsEdit")->setPlainText(QStringLiteral(R"(["colour", 1])"));
        QVERIFY(settle(screen.get()));
        QCOMPARE(previewsRun(), 1);
        methods->setCurrentText(QStringLiteral("set"));
        QVERIFY(settle(screen.get()));
        QCOMPARE(previewsRun(), 1);
        QCOMPARE(output(screen.get()),
            QStringLiteral("Calldata preview:\n") + callData(QStringLiteral("set"), QJsonArray { "colour", 1 }));

        // Address, chain id, fee and signing wallet do not take part in the calldata, so changing
        // them runs no preview.
        part<QLineEdit>(screen.get(), "contractAddressEdit")->setText(m_contract);
        part<QLineEdit>(screen.get(), "chainIdEdit")->setText(QStringLiteral("7"));
        part<QLineEdit>(screen.get(), "maxFeeEdit")->setText(QStringLiteral("3"));
        part<QComboBox>(screen.get(), "signingWalletCombo")->setCurrentIndex(0);
        QVERIFY(settle(screen.get()));
        QCOMPARE(previewsRun(), 0);

        raw->setChecked(true);
        // Each keystroke edits the raw payload, and in raw mode none of them reaches the bridge.
        QTest::keyClicks(part<QLineEdit>(screen.get(), "rawPayloadEdit"), QStringLiteral("0xab"));
        part<QPlainTextEdit>(screen.get(), "argsEdit")->setPlainText(QStringLiteral(R"(["colour", 2])"));
        methods->setCurrentText(QStringLiteral("get"));
        QVERIFY(settle(screen.get()));
        QCOMPARE(previewsRun(), 0);
        QCOMPARE(output(screen.get()), QStringLiteral("Raw payload preview:\n0xab"));

        raw->setChecked(false);
        QVERIFY(settle(screen.get()));
        // Leaving raw mode previews the current call, `get` with `["colour", 2]`, once.
        QCOMPARE(previewsRun(), 1);

        // A call previewed before is shown again without the bridge.
        methods->setCurrentText(QStringLiteral("set"));
        part<QPlainTextEdit>(screen.get(), "argsEdit")->setPlainText(QStringLiteral(R"(["colour", 1])"));
        // Checked before `settle`, so the text can only have come from a call previewed earlier.
        QCOMPARE(output(screen.get()),
            QStringLiteral("Calldata preview:\n") + callData(QStringLiteral("set"), QJsonArray { "colour", 1 }));
        QVERIFY(settle(screen.get()));
        QCOMPARE(previewsRun(), 0);
    }

    void readWriteAndReadBack()
    {
        auto screen = makeScreen();
        part<QLineEdit>(screen.get(), "contractAddressEdit")->setText(m_contract);
        part<QPlainTextEdit>(screen.get(), "abiEdit")->setPlainText(m_abiText);
        auto* methods = part<QComboBox>(screen.get(), "methodCombo");
        auto* args = part<QPlainTextEdit>(screen.get(), "argsEdit");
        // The signing wallet defaults to the funded account, which the writes below rely on.
        QCOMPARE(part<QComboBox>(screen.get(), "signingWalletCombo")->currentData().toString(), m_funded);

        methods->setCurrentText(QStringLiteral("get"));
        args->setPlainText(QStringLiteral(R"(["greeting"])"));
        QJsonObject shown = readFromScreen(screen.get());
        QVERIFY2(shown.contains(QStringLiteral("result")), qPrintable(output(screen.get())));
        // A key never set reads back as JSON null.
        QVERIFY(shown.value(QStringLiteral("result")).isNull());

        methods->setCurrentText(QStringLiteral("set"));
        // Arguments given as an object with named fields instead of an array.
        args->setPlainText(QStringLiteral(R"({"key": "greeting", "value": "hello"})"));
        QVERIFY(!writeFromScreen(screen.get()).isEmpty());

        methods->setCurrentText(QStringLiteral("get"));
        args->setPlainText(QStringLiteral(R"(["greeting"])"));
        shown = readFromScreen(screen.get());
        QCOMPARE(shown.value(QStringLiteral("result")).toString(), QStringLiteral("hello"));

        // The same contract through raw payloads: a transfer of nothing carrying the call, and a raw read.
        part<QCheckBox>(screen.get(), "rawModeCheck")->setChecked(true);
        auto* payload = part<QLineEdit>(screen.get(), "rawPayloadEdit");
        // A raw payload uses the same encoding as the calldata preview.
        payload->setText(callData(QStringLiteral("set"), QJsonArray { "greeting", "bye" }));
        QVERIFY(!writeFromScreen(screen.get()).isEmpty());
        payload->setText(callData(QStringLiteral("get"), QJsonArray { "greeting" }));
        shown = readFromScreen(screen.get());
        QCOMPARE(shown.value(QStringLiteral("result")).toString(), QStringLiteral("bye"));

        // Several reads and writes of one address leave it once in the recent list.
        QCOMPARE(
            QSettings().value(QStringLiteral("WalletQt/recentContracts")).toStringList(), QStringList { m_contract });
    }

    // The node takes the write's broadcast but answers only after the bridge has stopped waiting for it, or a
    // gateway passes it on and answers badly: the screen says that the node did not confirm receipt, with the
    // hash, which is then mined all the same (never "Write Failed").
    void unansweredBroadcastIsNotCalledSent_data()
    {
        QTest::addColumn<bool>("raw");
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("value");
        // The late reply takes 4000 ms, longer than the 1000 ms the bridge is told to wait below.
        const QJsonObject late { { "kind", "late" }, { "ms", 4000 } };
        QTest::newRow("write") << false << late << "unanswered";
        QTest::newRow("raw write") << true << late << "raw, unanswered";
        QTest::newRow("write, taken, then HTTP 500")
            << false << QJsonObject { { "kind", "http" }, { "status", 500 }, { "after", true } } << "taken, 500";
        QTest::newRow("raw write, taken, then no JSON-RPC reply")
            << true << QJsonObject { { "kind", "non_object" }, { "body", "<html>" }, { "after", true } }
            << "taken, html";
        QTest::newRow("write, taken, then HTTP 502 with a JSON body")
            << false
            << QJsonObject { { "kind", "answer" }, { "status", 502 },
                   { "body", QJsonObject { { "error", "Bad gateway" } } }, { "after", true } }
            << "taken, 502";
    }

    void unansweredBroadcastIsNotCalledSent()
    {
        QFETCH(bool, raw);
        QFETCH(QJsonObject, fault);
        QFETCH(QString, value);
        // Limits the fault to the broadcast call, so previews, reads and mining still work.
        fault.insert(QStringLiteral("method"), QStringLiteral("tx.sendRawTransaction"));
        qputenv("SOLVANE_BRIDGE_BROADCAST_TIMEOUT_MS", "1000");
        // Runs on every exit, including a failed `QCOMPARE`, so the timeout variable and the fault
        // do not reach later rows or tests.
        const auto restore = qScopeGuard([this] {
            qunsetenv("SOLVANE_BRIDGE_BROADCAST_TIMEOUT_MS");
            m_devnet.call(QStringLiteral("dev.clearFaults"), QJsonObject());
        });
        QString error;
        m_devnet.call(QStringLiteral("dev.injectFault"), fault, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        auto screen = makeScreen();
        part<QLineEdit>(screen.get(), "contractAddressEdit")->setText(m_contract);
        part<QPlainTextEdit>(screen.get(), "abiEdit")->setPlainText(m_abiText);
        part<QComboBox>(screen.get(), "methodCombo")->setCurrentText(QStringLiteral("set"));
        part<QPlainTextEdit>(screen.get(), "argsEdit")->setPlainText(QStringLiteral(R"(["colour", "%1"])").arg(value));
        part<QCheckBox>(screen.get(), "rawModeCheck")->setChecked(raw);
        part<QLineEdit>(screen.get(), "rawPayloadEdit")
            ->setText(callData(QStringLiteral("set"), QJsonArray { QStringLiteral("colour"), value }));

        QString title;
        const QString text = confirmedWrite(screen.get(), &title);
        QCOMPARE(title, QStringLiteral("Contract Transaction Unconfirmed"));
        const QStringList lines = text.split(QLatin1Char('\n'));
        // `indexOf` gives -1 when the label is missing, which makes `hashLine` 0 and fails the
        // check below.
        const int hashLine = lines.indexOf(QStringLiteral("Transaction hash:")) + 1;
        QVERIFY2(hashLine > 0 && hashLine < lines.size(), qPrintable(text));
        const QString hash = lines.at(hashLine);
        QCOMPARE(text,
            QStringLiteral("The node did not confirm that it received this contract transaction; it may have been "
                           "accepted all the same.\n\nTransaction hash:\n%1\n\nThe History tab shows it once the "
                           "node knows it. Calling again before checking may run the call twice.")
                .arg(hash));

        // The node did take the broadcast, so the transaction is mined even though its reply was
        // lost.
        QVERIFY(minedIn(hash));
        part<QCheckBox>(screen.get(), "rawModeCheck")->setChecked(false);
        part<QComboBox>(screen.get(), "methodCombo")->setCurrentText(QStringLiteral("get"));
        part<QPlainTextEdit>(screen.get(), "argsEdit")->setPlainText(QStringLiteral(R"(["colour"])"));
        // Each row writes a different value, so reading it back proves that this row's write
        // landed.
        QCOMPARE(readFromScreen(screen.get()).value(QStringLiteral("result")).toString(), value);
    }
};

SOLVANE_TEST(TestContractInteractionDevnet)
#include "TestContractInteractionDevnet.moc"
