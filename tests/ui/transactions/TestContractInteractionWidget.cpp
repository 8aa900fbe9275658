/*
 * Drives the contract interaction screen through Qt Test against a scripted bridge, and checks
 * what the user sees and what the bridge receives. Each test sets the bridge's reply per
 * operation, builds and fills the screen, and queues answers for the message boxes and input
 * dialogs it expects through ModalDriver. It then clicks Read or Write and compares the boxes, the
 * output view, the requests the bridge logged and the recent-contracts setting. The helpers find
 * widgets by object name, build replies in the shape the bridge reads (ok/error, delay_ms, stage,
 * hold), and wait for the screen's ContractCallPreviewer to go quiet. Before each test, init
 * clears QSettings and resets the fixture; after it, cleanup drops pending modal handlers, so
 * tests share no state.
 */
#include "BridgeProcesses.h"
#include "ModalDriver.h"
#include "TestRegistry.h"
#include "support/SendFixture.h"

#include "node/FeeEstimator.h"
#include "ui/transactions/ContractCallPreviewer.h"
#include "ui/transactions/ContractInteractionWidget.h"
#include "wallet/WalletEngine.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFormLayout>
#include <QInputDialog>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTextCursor>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <csignal>
#include <unistd.h>

// The contract screen against a scripted bridge (see tests/common/scripted_bridge.py), which answers each contract
// operation as the test sets it and keeps every request it gets.
namespace {
// Upper bound in milliseconds for each wait below; the QTRY macros and qWaitFor return as soon as
// their condition holds, so the bound only costs time when a check fails.
const int kWaitMs = 60000;
const QString kContract = QStringLiteral("slvn1hjvxpz5552zata2ywwc8dgju2rpqqzsrhetl3x");
const QString kOtherContract = QStringLiteral("slvn1mljymqgqy2f225whvnjhx69zrx55hvxlfpmla9");
// The hash every scripted write reports; success and unknown-outcome boxes are checked for it.
const QString kHash = QStringLiteral("0x5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d");
// Two functions with no stateMutability, so neither gets the read-only note in the confirmation;
// fill selects "set".
const QString kAbi = QStringLiteral(R"([{"type": "function", "name": "get"}, {"type": "function", "name": "set"}])");
// Settings key under which the screen keeps recently used contract addresses, newest first; tests
// seed it and read it back to see which address a successful call remembered.
const QString kRecentKey = QStringLiteral("WalletQt/recentContracts");
// The operations counted as contract calls by contractRequests; preview requests and anything else
// in the log are ignored.
const QStringList kContractOps = { QStringLiteral("contract_read"), QStringLiteral("raw_contract_read"),
    QStringLiteral("contract_write"), QStringLiteral("send_transaction") };
// Operation name of preview requests; setReplies adds a default answer for it unless a test gives
// its own.
const QString kPreviewOp = QStringLiteral("preview_contract_call");
// Payload of the default preview reply; a successful preview shows it in the output after
// "Calldata preview:\n".
const QString kPayload = QStringLiteral("0x7b7d");
// Gas the default preview reports; the confirmation shows it as the gas limit, so at a max fee of
// 12 the reserve is 21480 × 12 = 257760 base units, written 0.000257760 SVQ.
const int kPreviewGas = 21480;

// Looks up a child of the given type by object name; the warning names the widget that was not
// found before the caller uses the pointer.
template<typename T> T* part(QWidget* screen, const char* name)
{
    T* widget = screen->findChild<T*>(QString::fromLatin1(name));
    if (!widget)
        qWarning() << "no" << name;
    return widget;
}

// Text of the read-only output view, where the screen prints results and call data previews.
QString output(QWidget* screen)
{
    return part<QPlainTextEdit>(screen, "outputView")->toPlainText();
}

// A successful call's result is expected in the output as this indented JSON of the result object,
// as callsReachTheBridge compares.
QString indented(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

// The bridge's shape for a refusal: ok false and the text under error.message, which the screen
// appends to its failure box after a blank line.
QJsonObject failedReply(const QString& message)
{
    return QJsonObject { { QStringLiteral("ok"), false },
        { QStringLiteral("error"), QJsonObject { { QStringLiteral("message"), message } } } };
}

// Makes the bridge wait `ms` before answering with `reply`, so a job is still running while the
// test clicks again or closes the screen.
QJsonObject delayed(int ms, const QJsonObject& reply)
{
    return QJsonObject { { QStringLiteral("delay_ms"), ms }, { QStringLiteral("reply"), reply } };
}

// A reply the bridge gives only after it has announced the broadcast of the transaction kHash.
QJsonObject afterSigning(int ms, const QJsonValue& reply)
{
    // The stage line carries kHash, so the screen knows the transaction's hash before any reply
    // arrives and can name it even when the bridge is killed or prints nothing valid.
    return QJsonObject { { QStringLiteral("delay_ms"), ms },
        { QStringLiteral("stage"), QStringLiteral("broadcasting %1 c0ffee").arg(kHash) },
        { QStringLiteral("reply"), reply } };
}

// Clicks the button of a message box; a window without it is closed, so that a wrong flow fails instead of
// crashing or hanging.
void press(QWidget* modal, QMessageBox::StandardButton button)
{
    // A box lacking the requested button is closed as well, for example Yes asked of a box that
    // only has Ok.
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (QAbstractButton* found = box ? box->button(button) : nullptr)
        found->click();
    else
        modal->close();
}

// A successful preview with the given call data and kPreviewGas as its gas.
QJsonObject previewReply(const QString& payload = kPayload)
{
    return SendFixture::okReply(QJsonObject { { "payload", payload }, { "gas", kPreviewGas } });
}

// Waits until the screen's previews have come back (its buttons follow them).
bool settle(QWidget* screen)
{
    auto* previewer = screen->findChild<ContractCallPreviewer*>();
    // Returns false when the screen has no previewer, so QVERIFY(settle(...)) fails instead of
    // passing with nothing checked.
    return previewer && QTest::qWaitFor([previewer] { return !previewer->isBusy(); }, kWaitMs);
}

// Waits until no job or preview of the screen runs or is asked for, and every result posted back has been
// handled.
bool idle(QWidget* screen)
{
    auto* previewer = screen->findChild<ContractCallPreviewer*>();
    // A screen without a previewer counts as preview-idle here; jobs and posted results are
    // checked by SendFixture::idle.
    return SendFixture::idle(screen, [previewer] { return !previewer || !previewer->isBusy(); });
}

// Answers the next input dialog with the entry (or cancels it on "<cancel>") and notes what it showed.
void answerPrompt(QStringList* seen, const QString& entry, std::function<void()> then)
{
    // The handler fires for the next modal only; anything other than an input dialog is closed so
    // that a wrong flow ends the wait.
    ModalDriver::onNextModal([seen, entry, then](QWidget* modal) {
        auto* dialog = qobject_cast<QInputDialog*>(modal);
        if (!dialog) {
            modal->close();
            return;
        }
        auto* edit = dialog->findChild<QLineEdit*>();
        *seen << dialog->windowTitle() << dialog->labelText() << QString::number(edit ? edit->echoMode() : -1);
        // Runs before the dialog closes, so answers for the boxes that follow the prompt are
        // queued only once the prompt is up and cannot be taken by an earlier modal.
        then();
        // "<cancel>" rejects the dialog instead of typing it, the case where the user backs out of
        // the password prompt.
        if (entry == QLatin1String("<cancel>")) {
            dialog->reject();
            return;
        }
        dialog->setTextValue(entry);
        dialog->accept();
    });
}
} // namespace

// Each private slot is one test case; a slot ending in _data supplies the rows for the slot of the
// same name, read back with QFETCH.
class TestContractInteractionWidget : public QObject
{
    Q_OBJECT

private:
    // Holds the wallet engine the screen is built on, the bridge's replies, its request log under
    // root, and the node client; reset by init and torn down by cleanup for each test.
    SendFixture m_fixture;

    // Each test owns its screen through this pointer, so it is destroyed at the end of the test
    // or, in closingWaitsForRunningJobs, on purpose while jobs run.
    std::unique_ptr<ContractInteractionWidget> makeScreen()
    {
        auto screen = std::make_unique<ContractInteractionWidget>(m_fixture.engine.get());
        // Shown before use, since tests give argsEdit focus, click its buttons and wait for modal
        // boxes it opens.
        screen->show();
        return screen;
    }

    // A normal call of "set" on the contract (or a raw payload), "Spare" signing; no bridge request is left.
    void fill(QWidget* screen, bool raw, const QString& address = QStringLiteral(" ") + kContract + " ")
    {
        // The default address has spaces around it, so every test that uses it also checks that
        // requests and the recent list carry the trimmed kContract.
        part<QLineEdit>(screen, "contractAddressEdit")->setText(address);
        part<QPlainTextEdit>(screen, "abiEdit")->setPlainText(kAbi);
        part<QComboBox>(screen, "methodCombo")->setCurrentText(QStringLiteral("set"));
        part<QPlainTextEdit>(screen, "argsEdit")->setPlainText(QStringLiteral(R"(["k", 7])"));
        // Padded too; a raw request is expected to carry "0xabcd" without the spaces.
        part<QLineEdit>(screen, "rawPayloadEdit")->setText(QStringLiteral(" 0xabcd "));
        // Index 1 is "Spare", whose item data is SendFixture::kSecondSender, the sender every
        // expected request names.
        part<QComboBox>(screen, "signingWalletCombo")->setCurrentIndex(1);
        part<QCheckBox>(screen, "rawModeCheck")->setChecked(raw);
        // The edits above start previews; waiting for them before draining keeps a late preview
        // request out of the counts a test makes afterwards.
        QVERIFY(settle(screen));
        m_fixture.takeRequests();
    }

    // The bridge's replies for the test; a preview the bridge can encode unless the test says otherwise.
    void setReplies(QJsonObject replies)
    {
        // A test that scripts its own preview answer (refused, held or queued) keeps it.
        if (!replies.contains(kPreviewOp))
            replies.insert(kPreviewOp, previewReply());
        m_fixture.setReplies(replies);
    }

    // How many requests of `op` the bridge has received, read without taking them: taking the log while a
    // bridge appends to it could lose that bridge's line.
    int received(const QString& op)
    {
        QFile file(m_fixture.root + QStringLiteral("/requests.jsonl"));
        int count = 0;
        if (file.open(QIODevice::ReadOnly)) {
            // Each line of requests.jsonl is one request; a blank or unreadable line, such as the
            // one after the last newline, parses to an empty object and counts nothing.
            for (const QByteArray& line : file.readAll().split('\n'))
                count += QJsonDocument::fromJson(line).object().value(QStringLiteral("op")).toString() == op ? 1 : 0;
        }
        return count;
    }

    // Drains the whole request log and returns only contract operations, so previews fired
    // meanwhile do not change a count; a second call returns only requests made since the first.
    QList<QJsonObject> contractRequests()
    {
        QList<QJsonObject> requests;
        for (const QJsonObject& request : m_fixture.takeRequests()) {
            if (kContractOps.contains(request.value(QStringLiteral("op")).toString()))
                requests << request;
        }
        return requests;
    }

private Q_SLOTS:
    // The bridge is a Python script, run through the interpreter named at build time; without it
    // no test here could run, so the whole run stops at this check.
    void initTestCase() { QVERIFY(!QStringLiteral(SOLVANE_PYTHON).isEmpty()); }

    void init()
    {
        // Clears recent contracts and the password requirement a previous test may have set.
        QSettings().clear();
        // Returns an error text, empty on success.
        const QString error = m_fixture.reset(SendFixture::defaultWallets());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // An empty set still gets the default preview reply, so fill's previews come back with
        // call data.
        setReplies({});
    }

    void cleanup()
    {
        // A handler left behind by a test that failed before its modal appeared would otherwise
        // answer a box in the next test.
        ModalDriver::cancelPending();
        m_fixture.tearDown();
    }

    void formTextsAndObjectNames()
    {
        QSettings().setValue(kRecentKey, QStringList { kContract, kOtherContract });
        auto screen = makeScreen();

        // Walks the form row by row so that order, labels and object names are checked together.
        auto* form = screen->findChild<QFormLayout*>();
        QVERIFY(form);
        QStringList labels;
        QStringList fields;
        for (int row = 0; row < form->rowCount(); ++row) {
            // A row may have no label item; the raw-mode checkbox row is expected with an empty
            // label.
            auto* label = qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::LabelRole)
                    ? form->itemAt(row, QFormLayout::LabelRole)->widget()
                    : nullptr);
            QLayoutItem* field = form->itemAt(row, QFormLayout::FieldRole);
            labels << (label ? label->text() : QString());
            fields << (field && field->widget() ? field->widget()->objectName() : QString());
        }
        // Ten rows; the empty label is the checkbox row, which carries its own text.
        QCOMPARE(labels,
            QStringList({ "Saved:", "Contract Address:", "ABI / Schema:", "Method:", "Arguments:", "",
                "Raw Payload:", "Signing Wallet:", "Chain ID:", "Max Fee:" }));
        QCOMPARE(fields,
            QStringList({ "recentContractsCombo", "contractAddressEdit", "abiEdit", "methodCombo", "argsEdit",
                "rawModeCheck", "rawPayloadEdit", "signingWalletCombo", "chainIdEdit", "maxFeeEdit" }));

        QCOMPARE(part<QPlainTextEdit>(screen.get(), "abiEdit")->placeholderText(),
            QStringLiteral("{\"abi\": [...]} or [...]"));
        // Fixed heights, checked in pixels.
        QCOMPARE(part<QPlainTextEdit>(screen.get(), "abiEdit")->height(), 140);
        QCOMPARE(part<QPlainTextEdit>(screen.get(), "argsEdit")->placeholderText(),
            QStringLiteral("[] or {\"arg\": value}"));
        QCOMPARE(part<QPlainTextEdit>(screen.get(), "argsEdit")->height(), 90);
        QCOMPARE(part<QLineEdit>(screen.get(), "rawPayloadEdit")->placeholderText(), QStringLiteral("0x..."));
        QCOMPARE(part<QLineEdit>(screen.get(), "maxFeeEdit")->placeholderText(), QStringLiteral("optional"));
        // The chain id field starts at "1".
        QCOMPARE(part<QLineEdit>(screen.get(), "chainIdEdit")->text(), QStringLiteral("1"));
        QCOMPARE(part<QCheckBox>(screen.get(), "rawModeCheck")->text(), QStringLiteral("Use raw payload mode"));
        QVERIFY(!part<QCheckBox>(screen.get(), "rawModeCheck")->isChecked());
        QCOMPARE(part<QPushButton>(screen.get(), "readButton")->text(), QStringLiteral("Read"));
        QCOMPARE(part<QPushButton>(screen.get(), "writeButton")->text(), QStringLiteral("Write"));
        QVERIFY(part<QPlainTextEdit>(screen.get(), "outputView")->isReadOnly());

        auto* saved = part<QComboBox>(screen.get(), "recentContractsCombo");
        // A placeholder entry with empty data comes first, then the stored addresses in the order
        // they were saved.
        QCOMPARE(saved->count(), 3);
        QCOMPARE(saved->itemText(0), QStringLiteral("Recent Contracts"));
        QCOMPARE(saved->itemData(0).toString(), QString());
        QCOMPARE(saved->itemText(2), kOtherContract);
        QCOMPARE(saved->itemData(2).toString(), kOtherContract);

        auto* wallets = part<QComboBox>(screen.get(), "signingWalletCombo");
        // Two wallets from SendFixture::defaultWallets; the second is "Spare".
        QCOMPARE(wallets->count(), 2);
        QCOMPARE(wallets->itemText(1), QStringLiteral("Spare"));
        QCOMPARE(wallets->itemData(1).toString(), SendFixture::kSecondSender);
        // A refresh on an account change keeps the chosen wallet.
        wallets->setCurrentIndex(1);
        // An id no wallet has, so both entries remain and only the refresh on the signal is
        // exercised.
        Q_EMIT m_fixture.engine->accountRemoved(QStringLiteral("w-gone"));
        QCOMPARE(wallets->count(), 2);
        QCOMPARE(wallets->currentData().toString(), SendFixture::kSecondSender);
    }

    void savedListFillsTheAddress()
    {
        QSettings().setValue(kRecentKey, QStringList { kContract, kOtherContract });
        auto screen = makeScreen();
        auto* saved = part<QComboBox>(screen.get(), "recentContractsCombo");
        auto* address = part<QLineEdit>(screen.get(), "contractAddressEdit");

        // Index 2 is kOtherContract, the second saved address.
        saved->setCurrentIndex(2);
        QCOMPARE(address->text(), kOtherContract);
        address->setText(QStringLiteral("typed"));
        // The placeholder carries no address, so choosing it leaves the typed text alone.
        saved->setCurrentIndex(0);
        QCOMPARE(address->text(), QStringLiteral("typed"));
        saved->setCurrentIndex(1);
        QCOMPARE(address->text(), kContract);
    }

    // Each row breaks one field and expects the warning the screen gives before any bridge call: a
    // blank address, an ABI that is not JSON or has no function, or arguments that are not JSON.
    void refusedForms_data()
    {
        QTest::addColumn<bool>("write");
        QTest::addColumn<bool>("raw");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("abiText");
        QTest::addColumn<QString>("argsText");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");

        // Parses as an ABI but holds only an event, so no method can be chosen.
        const QString eventsOnly = QStringLiteral(R"([{"type": "event", "name": "ValueSet"}])");
        // Two spaces count as a blank address.
        QTest::newRow("read, blank address") << false << false << "  " << kAbi << "[]"
                                             << "Missing Address"
                                             << "Enter a contract address.";
        QTest::newRow("raw write, blank address") << true << true << "" << kAbi << "[]"
                                                  << "Missing Address"
                                                  << "Enter a contract address.";
        QTest::newRow("read, ABI not JSON") << false << false << kContract << "[{"
                                            << "[]"
                                            << "Invalid ABI"
                                            << "Provide a valid ABI and select a method.";
        QTest::newRow("write, ABI without functions") << true << false << kContract << eventsOnly << "[]"
                                                      << "Invalid ABI"
                                                      << "Provide a valid ABI and select a method.";
        // Whitespace-only arguments are refused rather than read as an empty list.
        QTest::newRow("read, arguments only spaces") << false << false << kContract << kAbi << "   "
                                                     << "Invalid Arguments"
                                                     << "Arguments must be valid JSON.";
        QTest::newRow("write, arguments cut short") << true << false << kContract << kAbi << "[1,"
                                                    << "Invalid Arguments"
                                                    << "Arguments must be valid JSON.";
    }

    void refusedForms()
    {
        QFETCH(bool, write);
        QFETCH(bool, raw);
        QFETCH(QString, address);
        QFETCH(QString, abiText);
        QFETCH(QString, argsText);
        QFETCH(QString, title);
        QFETCH(QString, text);

        auto screen = makeScreen();
        // fill drains the log; the fields under test are overwritten afterwards.
        fill(screen.get(), raw, address);
        part<QPlainTextEdit>(screen.get(), "abiEdit")->setPlainText(abiText);
        part<QPlainTextEdit>(screen.get(), "argsEdit")->setPlainText(argsText);
        part<QLineEdit>(screen.get(), "contractAddressEdit")->setText(address);
        // The new ABI and arguments start a preview; it must finish and be drained before counting
        // contract requests.
        QVERIFY(settle(screen.get()));
        m_fixture.takeRequests();

        auto log = std::make_shared<BoxLog>();
        // Queues Ok for the one warning expected and records its title, text and icon in log.
        answerBoxes(log, { QMessageBox::Ok });
        QTest::mouseClick(part<QPushButton>(screen.get(), write ? "writeButton" : "readButton"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(log->titles.size(), 1, kWaitMs);
        QCOMPARE(log->titles.first(), title);
        QCOMPARE(log->texts.first(), text);
        QCOMPARE(log->icons.first(), QMessageBox::Warning);
        // A refused form leaves the address as typed, neither trimmed nor cleared.
        QCOMPARE(part<QLineEdit>(screen.get(), "contractAddressEdit")->text(), address);
        // No contract operation reached the bridge, only previews, which were drained.
        QCOMPARE(contractRequests().size(), 0);
    }

    // Each mode's request reaches the bridge from the form as it stands, once a write is confirmed, and a
    // success is shown, remembered and, for a write with a hash, announced as what it is.
    void callsReachTheBridge_data()
    {
        QTest::addColumn<bool>("write");
        QTest::addColumn<bool>("raw");
        QTest::addColumn<QString>("op");
        QTest::addColumn<QJsonObject>("result");
        // Keys appear sorted because QJsonDocument writes an object's keys in order; %1 is the
        // contract and %2 the sender.
        QTest::addColumn<QString>("expected"); // the request's own keys, compact
        QTest::addColumn<QString>("box"); // the box after the call, if any

        const QJsonObject readResult { { "result", 7 }, { "payload", "0x7b7d" } };
        const QJsonObject writeResult { { "tx_hash", kHash }, { "nonce", 3 } };
        // Padded and in mixed case, yet the rows using it expect the Unconfirmed box.
        const QJsonObject unanswered { { "tx_hash", kHash }, { "wallet_record_status", " Broadcast_Unanswered " } };
        // A write names its sender "from_address" and a read names it "sender"; chain_id is 0
        // because the test enters a chain id too large for 32 bits, and max_fee is the 12 typed.
        const QString writeRequest = QStringLiteral(
            R"({"abi":[{"name":"get","type":"function"},{"name":"set","type":"function"}],)"
            R"("args":["k",7],"chain_id":0,"contract_address":"%1","from_address":"%2","max_fee":12,"method":"set"})");
        // A raw write goes out as a plain send_transaction: amount zero written with nine
        // decimals, the trimmed raw payload as data_hex and the contract as to_address.
        const QString rawWriteRequest = QStringLiteral(R"({"amount":"0.000000000","chain_id":0,"data_hex":"0xabcd",)"
                                                       R"("from_address":"%2","max_fee":12,"to_address":"%1"})");
        QTest::newRow("read") << false << false << "contract_read" << readResult
                              << R"({"abi":[{"name":"get","type":"function"},{"name":"set","type":"function"}],)"
                                 R"("args":["k",7],"chain_id":0,"contract_address":"%1","method":"set","sender":"%2"})"
                              << "";
        // A raw read sends only the address, the payload and the sender.
        QTest::newRow("raw read") << false << true << "raw_contract_read" << readResult
                                  << R"({"contract_address":"%1","data_hex":"0xabcd","sender":"%2"})"
                                  << "";
        QTest::newRow("write") << true << false << "contract_write" << writeResult << writeRequest
                               << "Contract Transaction Sent";
        QTest::newRow("raw write") << true << true << "send_transaction" << writeResult << rawWriteRequest
                                   << "Contract Transaction Sent";
        QTest::newRow("write the node never answered")
            << true << false << "contract_write" << unanswered << writeRequest << "Contract Transaction Unconfirmed";
        QTest::newRow("raw write the node never answered") << true << true << "send_transaction" << unanswered
                                                           << rawWriteRequest << "Contract Transaction Unconfirmed";
        // A write whose result has no tx_hash shows its result but no box after the confirmation.
        QTest::newRow("write result without hash")
            << true << false << "contract_write" << QJsonObject { { "status", "queued" } } << writeRequest << "";
    }

    void callsReachTheBridge()
    {
        QFETCH(bool, write);
        QFETCH(bool, raw);
        QFETCH(QString, op);
        QFETCH(QJsonObject, result);
        QFETCH(QString, expected);
        QFETCH(QString, box);

        setReplies({ { op, SendFixture::okReply(result) } });
        // kOtherContract is first; after the call kContract is expected first, so success moves
        // the used address to the front.
        QSettings().setValue(kRecentKey, QStringList { kOtherContract, kContract });
        auto screen = makeScreen();
        fill(screen.get(), raw);
        // Eleven nines do not fit the chain id's 32 bits.
        part<QLineEdit>(screen.get(), "chainIdEdit")->setText(QStringLiteral("99999999999"));
        part<QLineEdit>(screen.get(), "maxFeeEdit")->setText(QStringLiteral("12"));

        auto log = std::make_shared<BoxLog>();
        // Answers are queued in the order the boxes appear: Yes for a write's confirmation, then
        // Ok for the result box if the row expects one.
        QList<QMessageBox::StandardButton> answers;
        QStringList boxes;
        if (write) {
            answers << QMessageBox::Yes;
            boxes << QStringLiteral("Confirm Contract Transaction");
        }
        if (!box.isEmpty()) {
            answers << QMessageBox::Ok;
            boxes << box;
        }
        answerBoxes(log, answers);
        QTest::mouseClick(part<QPushButton>(screen.get(), write ? "writeButton" : "readButton"), Qt::LeftButton);
        // Waits for the result to be printed, which also means the call has finished.
        QTRY_COMPARE_WITH_TIMEOUT(output(screen.get()), indented(result), kWaitMs);

        const QList<QJsonObject> requests = contractRequests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().value(QStringLiteral("op")).toString(), op);
        QJsonObject args = requests.first().value(QStringLiteral("args")).toObject();
        // The keys the runner adds to every request; a write names its store itself, with the same path.
        if (write && !raw)
            QCOMPARE(args.value(QStringLiteral("wallet_file")).toString(), m_fixture.engine->walletPath());
        // Removing the keys the runner adds leaves only what the screen built from the form.
        for (const char* key : { "wallet_file", "rpc_url", "explorer_url" })
            args.remove(QLatin1String(key));
        QCOMPARE(QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact)),
            expected.arg(kContract, SendFixture::kSecondSender));

        QCOMPARE(QSettings().value(kRecentKey).toStringList(), QStringList({ kContract, kOtherContract }));
        QTRY_COMPARE_WITH_TIMEOUT(log->titles.size(), boxes.size(), kWaitMs);
        // Waiting for idle before comparing titles makes sure no further box arrives after the
        // check.
        QVERIFY(idle(screen.get()));
        QCOMPARE(log->titles, boxes);
        // The Sent box's text is the hash and nothing else.
        if (box == QLatin1String("Contract Transaction Sent"))
            QCOMPARE(log->texts.last(), kHash);
        if (!box.isEmpty())
            QCOMPARE(log->icons.last(), QMessageBox::Information);
        // The Unconfirmed box names the hash and warns that calling again may run the call twice.
        if (box == QLatin1String("Contract Transaction Unconfirmed")) {
            QVERIFY2(log->texts.last().contains(kHash), qPrintable(log->texts.last()));
            QVERIFY(log->texts.last().contains(QStringLiteral("may run the call twice")));
        }
    }

    // Before anything is signed the user sees the call and what it may cost, and only Yes sends it; a
    // method the ABI calls read-only is named as such.
    void confirmationShowsTheCost_data()
    {
        QTest::addColumn<bool>("raw");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("maxFee");
        QTest::addColumn<QString>("answer"); // "yes", "no", "return" or "escape"
        QTest::addColumn<QString>("text"); // %1 contract, %2 signer
        QTest::addColumn<bool>("writes");

        // arg("%1", "%2", method) fills only %3 and leaves %1 and %2 for the test method to fill
        // with the contract and the sender.
        const QString call = QStringLiteral("Call %3 on contract\n%1\n\nfrom\n%2\n\nArguments: [\"k\",7]\n\n");
        // 21480 gas (the preview's figure) at 12 base units per gas.
        const QString fee12 = QStringLiteral("Gas limit: 21480\nMax fee per gas: 0.000000012 SVQ\n"
                                             "Fee reserve (gasLimit \u00d7 price): 0.000257760 SVQ\n"
                                             "Total required: 0.000257760 SVQ");
        // "writes" marks rows that expect the call to be sent and a Sent box to follow.
        QTest::newRow("a call that changes state, confirmed")
            << false << "set"
            << "12"
            << "yes" << call.arg(QStringLiteral("%1"), QStringLiteral("%2"), QStringLiteral("set")) + fee12 << true;
        // Return takes the default button, which the test checks is No, so nothing is sent.
        QTest::newRow("Return takes the default, No")
            << false << "set"
            << "12"
            << "return" << call.arg(QStringLiteral("%1"), QStringLiteral("%2"), QStringLiteral("set")) + fee12 << false;
        // The payload's own gas: 21000 and 16 per byte of 0xabcd.
        QTest::newRow("raw payload, declined")
            << true << "set"
            << "12"
            << "no"
            << QStringLiteral("Send the raw payload\n0xabcd\n\nto contract\n%1\n\nfrom\n%2\n\nGas limit: 21032\n"
                              "Max fee per gas: 0.000000012 SVQ\nFee reserve (gasLimit \u00d7 price): 0.000252384 SVQ\n"
                              "Total required: 0.000252384 SVQ")
            << false;
        // A max fee of one space counts as none: the box describes the node's minimum price
        // instead of a figure, and Escape declines.
        QTest::newRow("no maximum fee: the node's price")
            << false << "set"
            << " "
            << "escape"
            << call.arg(QStringLiteral("%1"), QStringLiteral("%2"), QStringLiteral("set"))
                + QStringLiteral("Gas limit: 21480\nMax fee per gas: the node's minimum gas price when the call is "
                                 "signed\nFee reserve (gasLimit \u00d7 price): 21480 gas at that price\n"
                                 "Total required: the fee reserve (the call moves no SVQ)")
            << false;
        // For a view method a note comes before the usual text; Yes still sends the write.
        QTest::newRow("view method: Read is free")
            << false << "get"
            << "12"
            << "yes"
            << QStringLiteral("The ABI marks get as view: this method only reads, and Read costs nothing. Write "
                              "sends a transaction that pays the fee below all the same.\n\n")
                + call.arg(QStringLiteral("%1"), QStringLiteral("%2"), QStringLiteral("get")) + fee12
            << true;
        // The ABI's digest entry has no type key, yet the row expects the screen to name it as
        // pure.
        QTest::newRow("pure method, declined")
            << false << "digest"
            << "12"
            << "no"
            << QStringLiteral("The ABI marks digest as pure: this method only reads, and Read costs nothing. Write "
                              "sends a transaction that pays the fee below all the same.\n\n")
                + call.arg(QStringLiteral("%1"), QStringLiteral("%2"), QStringLiteral("digest")) + fee12
            << false;
    }

    void confirmationShowsTheCost()
    {
        QFETCH(bool, raw);
        QFETCH(QString, method);
        QFETCH(QString, maxFee);
        QFETCH(QString, answer);
        QFETCH(QString, text);
        QFETCH(bool, writes);

        const QJsonObject sent = SendFixture::okReply(QJsonObject { { "tx_hash", kHash } });
        // Both write operations answer, so raw and ABI rows can be sent alike.
        setReplies({ { QStringLiteral("contract_write"), sent }, { QStringLiteral("send_transaction"), sent } });
        auto screen = makeScreen();
        fill(screen.get(), raw);
        // The ABI in the {"abi": [...]} form the placeholder names, with one view, one nonpayable
        // and one pure entry.
        part<QPlainTextEdit>(screen.get(), "abiEdit")
            ->setPlainText(QStringLiteral(R"({"abi": [{"type": "function", "name": "get", "stateMutability": "view"},)"
                                          R"( {"type": "function", "name": "set", "stateMutability": "nonpayable"},)"
                                          R"( {"name": "digest", "stateMutability": "pure"}]})"));
        part<QComboBox>(screen.get(), "methodCombo")->setCurrentText(method);
        part<QLineEdit>(screen.get(), "maxFeeEdit")->setText(maxFee);
        // The new ABI and method start a preview; its gas, 21480, must be known before the
        // confirmation is built.
        QVERIFY(settle(screen.get()));
        m_fixture.takeRequests();

        QStringList seen;
        bool defaultIsNo = false;
        auto after = std::make_shared<BoxLog>();
        // Captures by reference, which stays valid because the test waits for seen to fill before
        // returning.
        ModalDriver::onNextModal([&, after](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box) {
                modal->close();
                return;
            }
            seen << box->windowTitle() << box->text() << QString::number(box->icon());
            // Checked for every row, so Return always lands on No.
            defaultIsNo = box->defaultButton() == box->button(QMessageBox::No);
            // Queued inside the handler, before the confirmation is answered, so the Sent box that
            // follows is caught by `after` and not by this handler.
            if (writes)
                answerBoxes(after, { QMessageBox::Ok });
            if (answer == QLatin1String("yes"))
                press(box, QMessageBox::Yes);
            else if (answer == QLatin1String("no"))
                press(box, QMessageBox::No);
            else
                QTest::keyClick(box, answer == QLatin1String("return") ? Qt::Key_Return : Qt::Key_Escape);
        });
        QTest::mouseClick(part<QPushButton>(screen.get(), "writeButton"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 3, kWaitMs);
        QCOMPARE(seen.at(0), QStringLiteral("Confirm Contract Transaction"));
        // For the raw row, 0xabcd is two bytes, so 21000 + 2 × 16 = 21032 gas, and at 12 base
        // units that is 252384, written 0.000252384 SVQ.
        QCOMPARE(seen.at(1), text.arg(kContract, SendFixture::kSecondSender));
        QCOMPARE(seen.at(2), QString::number(QMessageBox::Question));
        QVERIFY(defaultIsNo);
        if (writes)
            QTRY_COMPARE_WITH_TIMEOUT(after->titles, QStringList { "Contract Transaction Sent" }, kWaitMs);
        QVERIFY(idle(screen.get()));
        QCOMPARE(contractRequests().size(), writes ? 1 : 0);
        // No box is left open, whichever way the confirmation was answered.
        QVERIFY(!QApplication::activeModalWidget());
    }

    void failuresSayWhy_data()
    {
        QTest::addColumn<bool>("write");
        QTest::addColumn<QString>("op");
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");

        // The markup in the message shows whether the failure box renders it or prints it.
        const QString refused = QStringLiteral("The node refused the request: no contract at <b>x</b>");
        QTest::newRow("read refused") << false << "contract_read" << failedReply(refused) << "Read Failed"
                                      << "Contract read failed.\n\n" + refused;
        // An ok reply whose result is empty counts as a failure with no detail after the first
        // sentence.
        QTest::newRow("read with an empty result")
            << false << "contract_read" << SendFixture::okReply(QJsonObject()) << "Read Failed"
            << "Contract read failed.";
        QTest::newRow("write refused") << true << "contract_write" << failedReply(refused) << "Write Failed"
                                       << "Contract write failed.\n\n" + refused;
        // A result that is an array, not an object, is reported as an invalid response.
        QTest::newRow("write whose result is not an object")
            << true << "contract_write" << SendFixture::okReply(QJsonArray { 1 }) << "Write Failed"
            << "Contract write failed.\n\nThe Solvane wallet backend returned an invalid response.";
        // Dead before it began to broadcast: nothing can have gone out, so it is a plain failure.
        QTest::newRow("bridge printing no reply before it signs")
            << true << "contract_write" << QJsonObject { { "delay_ms", 0 }, { "reply", "Traceback" } } << "Write Failed"
            << "Contract write failed.\n\nThe Solvane wallet backend returned an invalid response.";
    }

    void failuresSayWhy()
    {
        QFETCH(bool, write);
        QFETCH(QString, op);
        QFETCH(QJsonObject, reply);
        QFETCH(QString, title);
        QFETCH(QString, text);

        setReplies({ { op, reply } });
        auto screen = makeScreen();
        fill(screen.get(), false);
        // The output after fill holds the preview; a failed call must leave it as it was.
        const QString before = output(screen.get());

        // The bridge's text comes from outside: it must never be read as rich text.
        QStringList seen;
        // Stays -1 unless a message box was seen.
        int format = -1;
        const auto capture = [&seen, &format](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box) {
                modal->close();
                return;
            }
            seen << box->windowTitle() << box->text();
            format = box->textFormat();
            box->button(QMessageBox::Ok)->click();
        };
        // For a write the first modal is the confirmation; its handler registers the capture for
        // the next modal before pressing Yes, so the failure box that follows is caught.
        if (write) {
            ModalDriver::onNextModal([capture](QWidget* modal) {
                ModalDriver::onNextModal(capture, kWaitMs);
                press(modal, QMessageBox::Yes);
            });
        } else {
            ModalDriver::onNextModal(capture);
        }
        QTest::mouseClick(part<QPushButton>(screen.get(), write ? "writeButton" : "readButton"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 2, kWaitMs);
        QCOMPARE(seen, QStringList({ title, text }));
        // The failure box is set to plain text, so the <b> in the bridge's message stays literal.
        QCOMPARE(format, int(Qt::PlainText));
        QCOMPARE(output(screen.get()), before);
        // A failed call does not remember its address.
        QVERIFY(QSettings().value(kRecentKey).toStringList().isEmpty());
        // One contract request: the call reached the bridge and failed there.
        QCOMPARE(contractRequests().size(), 1);
    }

    // A bridge that began to broadcast the write and then gives no answer (killed, or dead with nothing valid
    // printed), or any answer but the hash or a refusal that says nothing was sent, may have sent it: the
    // screen says the outcome is unknown, never that the write failed.
    void writeWithUnknownOutcome_data()
    {
        QTest::addColumn<bool>("raw");
        QTest::addColumn<bool>("kill");
        QTest::addColumn<QJsonValue>("reply");
        QTest::addColumn<QString>("reason"); // what the box says of the bridge's answer

        const QString invalid = QStringLiteral("The Solvane wallet backend returned an invalid response.");
        // Twenty seconds between the stage line and the reply, so the kill lands while the bridge
        // is still waiting.
        const QJsonObject slow = afterSigning(20000, SendFixture::okReply(QJsonObject { { "tx_hash", kHash } }));
        QTest::newRow("bridge killed during a write") << false << true << QJsonValue(slow) << invalid;
        QTest::newRow("bridge killed during a raw write") << true << true << QJsonValue(slow) << invalid;
        // No delay, then output that is not a JSON reply.
        QTest::newRow("bridge ends printing no reply")
            << false << false << QJsonValue(afterSigning(0, QStringLiteral("Traceback"))) << invalid;
        // An ok reply whose result is the hash string rather than an object.
        QTest::newRow("a result that is no object")
            << false << false << QJsonValue(afterSigning(0, SendFixture::okReply(kHash))) << invalid;
        // The one row whose reason is the bridge's own message, sent after the stage line.
        QTest::newRow("the bridge's own failure")
            << true << false
            << QJsonValue(afterSigning(0,
                   QJsonObject {
                       { "ok", false }, { "error", QJsonObject { { "message", "The wallet bridge failed." } } } }))
            << "The wallet bridge failed.";
    }

    void writeWithUnknownOutcome()
    {
        QFETCH(bool, raw);
        QFETCH(bool, kill);
        QFETCH(QJsonValue, reply);
        QFETCH(QString, reason);

        // A raw write goes out as send_transaction, an ABI write as contract_write.
        const QString op = raw ? QStringLiteral("send_transaction") : QStringLiteral("contract_write");
        setReplies({ { op, reply } });
        auto screen = makeScreen();
        fill(screen.get(), raw);
        const QString before = output(screen.get());

        auto log = std::make_shared<BoxLog>();
        // Yes for the confirmation, Ok for the outcome box.
        answerBoxes(log, { QMessageBox::Yes, QMessageBox::Ok });
        QTest::mouseClick(part<QPushButton>(screen.get(), "writeButton"), Qt::LeftButton);
        if (kill) {
            // Killed once the bridge holds the request.
            QVERIFY(QTest::qWaitFor([&] { return received(op) == 1; }, kWaitMs));
            QList<qint64> bridges;
            // Polls until a bridge process is listed and expects exactly one, the one holding the
            // write.
            QVERIFY(QTest::qWaitFor([&] { return !(bridges = BridgeProcesses::running()).isEmpty(); }, kWaitMs));
            QCOMPARE(bridges.size(), 1);
            // SIGKILL cannot be caught, so the bridge prints nothing after its stage line.
            QCOMPARE(::kill(pid_t(bridges.first()), SIGKILL), 0);
        }
        QTRY_COMPARE_WITH_TIMEOUT(log->titles.size(), 2, kWaitMs);
        QCOMPARE(log->titles.last(), QStringLiteral("Contract Write Outcome Unknown"));
        QCOMPARE(log->icons.last(), QMessageBox::Warning);
        // The hash in this text can only come from the stage line, since no valid reply carried
        // it.
        QCOMPARE(log->texts.last(),
            QStringLiteral(
                "The wallet bridge did not say whether the contract transaction it was sending went out, so "
                "the outcome of this call is unknown.\n\nTransaction hash:\n%1\n\n%2\n\nThe History tab "
                "shows the transaction if it went out. Calling again before checking may run the call twice.")
                .arg(kHash, reason));
        // An unknown outcome shows no result and remembers no address.
        QCOMPARE(output(screen.get()), before);
        QVERIFY(QSettings().value(kRecentKey).toStringList().isEmpty());
    }

    // A second click of a kind does nothing while its job runs (including its finished signal still being
    // queued); a read and a write may run together; the address remembered is the one the call used.
    void oneJobOfAKindAtATime()
    {
        // The read takes 1200 ms and the write 600 ms, so both run together and the second clicks
        // land while each is still running.
        setReplies(
            { { QStringLiteral("contract_read"), delayed(1200, SendFixture::okReply(QJsonObject { { "result", 1 } })) },
                { QStringLiteral("contract_write"),
                    delayed(600, SendFixture::okReply(QJsonObject { { "status", "queued" } })) } });
        auto screen = makeScreen();
        fill(screen.get(), false);
        auto* address = part<QLineEdit>(screen.get(), "contractAddressEdit");
        auto* read = part<QPushButton>(screen.get(), "readButton");
        auto* write = part<QPushButton>(screen.get(), "writeButton");

        QTest::mouseClick(read, Qt::LeftButton);
        // Ignored: one read is already running.
        QTest::mouseClick(read, Qt::LeftButton);
        auto log = std::make_shared<BoxLog>();
        // Only one Yes is queued; a second write would show a second confirmation, which the title
        // check below rules out.
        answerBoxes(log, { QMessageBox::Yes });
        QTest::mouseClick(write, Qt::LeftButton);
        QTest::mouseClick(write, Qt::LeftButton);
        // Changed while both jobs run; the recent list must get the address the calls used.
        address->setText(kOtherContract);
        // Pool threads idle and the recent list written: both jobs have finished.
        QTRY_VERIFY_WITH_TIMEOUT(
            QThreadPool::globalInstance()->activeThreadCount() == 0 && QSettings().contains(kRecentKey), kWaitMs);
        // The last job's finished signal may still be queued.
        QTRY_COMPARE_WITH_TIMEOUT(output(screen.get()).isEmpty(), false, kWaitMs);
        QVERIFY(idle(screen.get()));
        QCOMPARE(log->titles, QStringList { "Confirm Contract Transaction" });

        QStringList ops;
        for (const QJsonObject& request : contractRequests())
            ops << request.value(QStringLiteral("op")).toString();
        ops.sort();
        // Sorted because the read and the write may reach the bridge in either order.
        QCOMPARE(ops, QStringList({ "contract_read", "contract_write" }));
        // Both calls used kContract and it is listed once.
        QCOMPARE(QSettings().value(kRecentKey).toStringList(), QStringList({ kContract }));
        QCOMPARE(address->text(), kOtherContract);

        // Once handled, the next click starts the next read, on the address now in the field.
        QTest::mouseClick(read, Qt::LeftButton);
        // The new read uses kOtherContract, which moves to the front of the list.
        QTRY_COMPARE_WITH_TIMEOUT(
            QSettings().value(kRecentKey).toStringList(), QStringList({ kOtherContract, kContract }), kWaitMs);
    }

    void closingWaitsForRunningJobs()
    {
        // Both take 700 ms, so both are running when the screen is destroyed.
        setReplies(
            { { QStringLiteral("contract_read"), delayed(700, SendFixture::okReply(QJsonObject { { "result", 1 } })) },
                { QStringLiteral("contract_write"),
                    delayed(700, SendFixture::okReply(QJsonObject { { "tx_hash", kHash } })) } });
        auto screen = makeScreen();
        fill(screen.get(), false);
        QTest::mouseClick(part<QPushButton>(screen.get(), "readButton"), Qt::LeftButton);
        auto log = std::make_shared<BoxLog>();
        answerBoxes(log, { QMessageBox::Yes });
        QTest::mouseClick(part<QPushButton>(screen.get(), "writeButton"), Qt::LeftButton);
        // Destroys the screen while its read and write are still running.
        screen.reset();
        // Nothing is shown from a screen that has gone, and its jobs have ended.
        QCOMPARE(contractRequests().size(), 2);
        // Whatever the jobs had posted back is delivered now.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        // Nothing posted back by the jobs opened a box or remembered an address.
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(QSettings().value(kRecentKey).toStringList().isEmpty());
    }

    void writeGate_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("passwordSet");
        QTest::addColumn<bool>("required");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<bool>("writes");

        // The confirmation comes after the password, which stays the first thing a write asks.
        const QStringList sent { "Confirm Contract Transaction", "Contract Transaction Sent" };
        // A locked store shows no box, no prompt and sends nothing.
        QTest::newRow("locked store: nothing happens") << true << true << true << "" << QStringList() << false;
        // Without a stored password the requirement flag is ignored and the write goes ahead.
        QTest::newRow("no password: no prompt despite the flag") << false << false << true << "" << sent << true;
        QTest::newRow("password not required") << false << true << false << "" << sent << true;
        QTest::newRow("right password") << false << true << true << "correct horse" << sent << true;
        // A wrong password stops the write before the confirmation.
        QTest::newRow("wrong password") << false << true << true << "wrong horse"
                                        << QStringList { "Authorization Failed" } << false;
        // An empty entry is refused like a wrong one.
        QTest::newRow("empty password") << false << true << true << "" << QStringList { "Authorization Failed" }
                                        << false;
        // Cancelling the prompt shows nothing else and sends nothing.
        QTest::newRow("cancelled prompt") << false << true << true << "<cancel>" << QStringList() << false;
    }

    void writeGate()
    {
        QFETCH(bool, locked);
        QFETCH(bool, passwordSet);
        QFETCH(bool, required);
        QFETCH(QString, entry);
        QFETCH(QStringList, boxes);
        QFETCH(bool, writes);

        if (passwordSet)
            SendFixture::setTransferPassword(QStringLiteral("correct horse"));
        // The setting the screen reads to decide whether a write asks for the transfer password.
        QSettings().setValue(QStringLiteral("WalletQt/security/requireTransferPassword"), required);
        setReplies(
            { { QStringLiteral("contract_write"), SendFixture::okReply(QJsonObject { { "tx_hash", kHash } }) } });
        auto screen = makeScreen();
        fill(screen.get(), false);
        // Locked after fill, so fill's previews ran on an unlocked wallet.
        if (locked)
            m_fixture.engine->lockWallet();

        // The prompt is expected only when all three hold; every other row goes straight to its
        // boxes.
        const bool prompts = !locked && passwordSet && required;
        QStringList prompt;
        auto log = std::make_shared<BoxLog>();
        QList<QMessageBox::StandardButton> answers;
        for (const QString& box : boxes)
            answers << (box == QLatin1String("Confirm Contract Transaction") ? QMessageBox::Yes : QMessageBox::Ok);
        const auto answerRest = [log, answers] { answerBoxes(log, answers); };
        // When a prompt is expected the box answers are queued from its handler, so they cannot be
        // used up by the prompt itself.
        if (prompts)
            answerPrompt(&prompt, entry, answerRest);
        else
            answerRest();
        QTest::mouseClick(part<QPushButton>(screen.get(), "writeButton"), Qt::LeftButton);
        if (prompts) {
            QTRY_COMPARE_WITH_TIMEOUT(prompt.size(), 3, kWaitMs);
            // The prompt masks its entry with Password echo mode.
            QCOMPARE(prompt,
                QStringList({ "Transfer Password",
                    "Enter transfer password to send SVQ:", QString::number(QLineEdit::Password) }));
        }
        QTRY_COMPARE_WITH_TIMEOUT(log->titles.size(), boxes.size(), kWaitMs);
        QVERIFY(idle(screen.get()));
        QCOMPARE(log->titles, boxes);
        // The failure box for a wrong or empty password is critical and fixed in wording.
        if (boxes.contains(QStringLiteral("Authorization Failed"))) {
            QCOMPARE(log->texts.first(), QStringLiteral("Transfer password is incorrect."));
            QCOMPARE(log->icons.first(), QMessageBox::Critical);
        }
        QCOMPARE(contractRequests().size(), writes ? 1 : 0);
        // No box or dialog is left open in any row.
        QVERIFY(!QApplication::activeModalWidget());
    }

    // Typing an argument never holds the GUI thread on the bridge: the keys go in while nothing is asked,
    // and while the bridge holds the preview of the whole text the GUI thread goes on handling its events,
    // none of them inside a nested wait; the typed text costs one preview. (Its speed: bench_contract_typing.)
    void typingKeepsTheWindowLive()
    {
        // The held preview is released when a file of this name appears under the fixture's root.
        const QString release = QStringLiteral("preview-released");
        setReplies({ { kPreviewOp, previewReply() } });
        auto screen = makeScreen();
        fill(screen.get(), false);
        auto* args = part<QPlainTextEdit>(screen.get(), "argsEdit");
        auto* write = part<QPushButton>(screen.get(), "writeButton");
        // Two characters, the bracket and the opening quote, precede the cursor position used
        // below, so the typed text lands inside the string.
        args->setPlainText(QStringLiteral("[\"\"]"));
        QVERIFY(settle(screen.get()));
        m_fixture.takeRequests();
        // The next preview is held until the test lets it go; any later one answers at once.
        setReplies({ { kPreviewOp,
            QJsonArray { QJsonObject { { "hold_until", release }, { "hold_ms", 20000 }, { "reply", previewReply() } },
                previewReply() } } });
        args->setFocus();
        QTextCursor cursor = args->textCursor();
        cursor.setPosition(2);
        args->setTextCursor(cursor);

        bool disabledWhileTyping = true;
        const QString typed = QStringLiteral("greetings from the contract screen tests");
        // Write must be off after every key, since each key changes the call the form holds.
        for (const QChar key : typed) {
            QTest::keyClick(args, key.toLatin1());
            disabledWhileTyping = disabledWhileTyping && !write->isEnabled();
        }
        // All 40 keys went in and no preview reached the bridge.
        QCOMPARE(received(kPreviewOp), 0);

        int beats = 0;
        int nestedBeats = 0;
        // The loop level at the test's own waits; a beat at a higher level was delivered inside a
        // nested event loop.
        const int baseLevel = QThread::currentThread()->loopLevel();
        QTimer heartbeat;
        // A 10 ms tick counts how often the GUI thread handles events while the bridge holds the
        // preview.
        heartbeat.setInterval(10);
        connect(&heartbeat, &QTimer::timeout, this, [&] {
            ++beats;
            if (QThread::currentThread()->loopLevel() > baseLevel)
                ++nestedBeats;
        });
        heartbeat.start();
        // The one preview for the whole typed text has reached the bridge and is now held.
        QTRY_VERIFY_WITH_TIMEOUT(received(kPreviewOp) == 1, kWaitMs);
        const int beatsBefore = beats;
        // At least five more ticks, about 50 ms at the 10 ms interval, while the bridge holds the
        // preview: the GUI thread kept running.
        QTRY_VERIFY_WITH_TIMEOUT(beats >= beatsBefore + 5, kWaitMs);
        // The held preview is the only bridge process running.
        QCOMPARE(BridgeProcesses::running().size(), 1);
        QFile released(m_fixture.root + QLatin1Char('/') + release);
        QVERIFY(released.open(QIODevice::WriteOnly));
        released.close();
        QVERIFY(settle(screen.get()));
        heartbeat.stop();

        // Every key landed between the quotes, in order.
        QCOMPARE(args->toPlainText(), QStringLiteral("[\"%1\"]").arg(typed));
        QCOMPARE(nestedBeats, 0);
        QCOMPARE(m_fixture.takeRequests(kPreviewOp).size(), 1);
        QVERIFY(disabledWhileTyping);
        QVERIFY(write->isEnabled());
        // Once the preview comes back, its call data replaces the output.
        QCOMPARE(output(screen.get()), QStringLiteral("Calldata preview:\n") + kPayload);
    }

    // A preview that comes back after the form has moved on to another call is not shown; returning to a
    // call already previewed shows its preview at once, without asking the bridge again.
    void previewAppliesToItsOwnCall()
    {
        // The first preview answers after 900 ms with 0xaaaa, the next at once with 0xbbbb.
        setReplies({ { kPreviewOp,
            QJsonArray {
                delayed(900, previewReply(QStringLiteral("0xaaaa"))), previewReply(QStringLiteral("0xbbbb")) } } });
        auto screen = makeScreen();
        auto* args = part<QPlainTextEdit>(screen.get(), "argsEdit");
        auto* write = part<QPushButton>(screen.get(), "writeButton");
        part<QLineEdit>(screen.get(), "contractAddressEdit")->setText(kContract);
        part<QPlainTextEdit>(screen.get(), "abiEdit")->setPlainText(kAbi);
        QStringList shown;
        // Records every output change, so a preview shown even briefly would be caught.
        connect(part<QPlainTextEdit>(screen.get(), "outputView"), &QPlainTextEdit::textChanged, this,
            [&] { shown << output(screen.get()); });

        args->setPlainText(QStringLiteral(R"(["a"])"));
        // The first preview must reach the bridge before the text changes, so the second edit
        // makes its own request.
        QVERIFY(QTest::qWaitFor([&] { return received(kPreviewOp) == 1; }, kWaitMs));
        args->setPlainText(QStringLiteral(R"(["b"])"));
        QVERIFY(settle(screen.get()));
        const QList<QJsonObject> asked = m_fixture.takeRequests(kPreviewOp);
        QCOMPARE(asked.size(), 2);
        QCOMPARE(asked.at(1).value(QStringLiteral("args")).toObject().value(QStringLiteral("args")).toArray(),
            QJsonArray { "b" });
        // Only 0xbbbb was ever shown: the late 0xaaaa answer for ["a"] did not touch the output.
        QCOMPARE(shown, QStringList { "Calldata preview:\n0xbbbb" });
        QVERIFY(write->isEnabled());

        args->setPlainText(QStringLiteral(R"(["a"])"));
        // The late answer was kept for ["a"], so going back shows it at once and Write stays on.
        QCOMPARE(output(screen.get()), QStringLiteral("Calldata preview:\n0xaaaa"));
        QVERIFY(write->isEnabled());
        QVERIFY(settle(screen.get()));
        // No new preview was asked for ["a"].
        QCOMPARE(m_fixture.takeRequests(kPreviewOp).size(), 0);
    }

    // Read and Write wait for the preview of the call the form holds: off while it is pending, on once it has
    // come back, whatever it says, and on wherever the screen decides alone, so that a click can say what is
    // missing. Only a preview with call data is shown; a refused, empty or unanswered one leaves the output
    // as it was. A call the bridge gave no answer for is asked about again when the form comes back to it; a
    // refusal is not.
    void buttonsFollowTheVerdict_data()
    {
        QTest::addColumn<QJsonValue>("reply");
        QTest::addColumn<bool>("raw");
        QTest::addColumn<QString>("argsText");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("shown"); // "" for the output left as it was
        // How many preview requests going back to the same arguments costs.
        QTest::addColumn<int>("askedAgain");

        const QString refusal = QStringLiteral("set takes 2 argument(s); 1 given.");
        QTest::newRow("the bridge encodes the call")
            << QJsonValue(previewReply()) << false << R"(["new"])" << true << "Calldata preview:\n" + kPayload << 0;
        QTest::newRow("the bridge refuses the call")
            << QJsonValue(failedReply(refusal)) << false << R"(["new"])" << true << "" << 0;
        QTest::newRow("the bridge answers without call data")
            << QJsonValue(SendFixture::okReply(QJsonObject())) << false << R"(["new"])" << true << "" << 0;
        // Output that is not a JSON reply counts as no answer, so the call is asked about again
        // when the form returns to it.
        QTest::newRow("the bridge gives no answer")
            << QJsonValue(QStringLiteral("Traceback")) << false << R"(["new"])" << true << "" << 1;
        // Raw mode shows the raw payload without asking the bridge.
        QTest::newRow("raw mode previews locally")
            << QJsonValue(previewReply()) << true << R"(["new"])" << true << "Raw payload preview:\n0xabcd" << 0;
        // Arguments that are not JSON are judged by the screen alone, so no preview is asked and
        // the buttons stay on for a click to name the problem.
        QTest::newRow("arguments not JSON") << QJsonValue(previewReply()) << false << "[1," << true << "" << 0;
    }

    void buttonsFollowTheVerdict()
    {
        QFETCH(QJsonValue, reply);
        QFETCH(bool, raw);
        QFETCH(QString, argsText);
        QFETCH(bool, enabled);
        QFETCH(QString, shown);
        QFETCH(int, askedAgain);

        auto screen = makeScreen();
        fill(screen.get(), raw);
        auto* args = part<QPlainTextEdit>(screen.get(), "argsEdit");
        auto* read = part<QPushButton>(screen.get(), "readButton");
        auto* write = part<QPushButton>(screen.get(), "writeButton");
        QVERIFY(read->isEnabled() && write->isEnabled());
        const QString before = output(screen.get());
        // Set after fill, so fill's previews used the default answer and the buttons start on.
        setReplies({ { kPreviewOp, reply } });

        args->setPlainText(argsText);
        // When the screen decides alone the buttons stay on; otherwise they are off until the
        // preview comes back.
        const bool local = raw || argsText == QLatin1String("[1,");
        QCOMPARE(write->isEnabled(), local);
        QCOMPARE(read->isEnabled(), local);
        QVERIFY(settle(screen.get()));
        QCOMPARE(write->isEnabled(), enabled);
        QCOMPARE(read->isEnabled(), enabled);
        QCOMPARE(output(screen.get()), shown.isEmpty() ? before : shown);
        QCOMPARE(m_fixture.takeRequests(kPreviewOp).size(), local ? 0 : 1);

        // Moves to another call and back, to count whether the first call is asked about again.
        args->setPlainText(QStringLiteral(R"(["other"])"));
        QVERIFY(settle(screen.get()));
        m_fixture.takeRequests();
        args->setPlainText(argsText);
        QVERIFY(settle(screen.get()));
        QCOMPARE(m_fixture.takeRequests(kPreviewOp).size(), askedAgain);
        QCOMPARE(write->isEnabled(), enabled);
    }

    // A preview the bridge refuses changes nothing: Read and Write stay on, each goes to the bridge and says
    // why it failed, and a write's confirmation names no gas it does not know.
    void failedPreviewLeavesTheCallToReportItself_data()
    {
        QTest::addColumn<bool>("write");
        QTest::newRow("read") << false;
        QTest::newRow("write") << true;
    }

    void failedPreviewLeavesTheCallToReportItself()
    {
        QFETCH(bool, write);
        const QString refusal = QStringLiteral("set takes 2 argument(s); 1 given.");
        // The preview, the read and the write are all refused with the same text.
        setReplies({ { kPreviewOp, failedReply(refusal) }, { QStringLiteral("contract_read"), failedReply(refusal) },
            { QStringLiteral("contract_write"), failedReply(refusal) } });
        auto screen = makeScreen();
        fill(screen.get(), false);
        auto* read = part<QPushButton>(screen.get(), "readButton");
        auto* writeButton = part<QPushButton>(screen.get(), "writeButton");
        QVERIFY(read->isEnabled() && writeButton->isEnabled());
        // A refused preview left the output empty.
        QCOMPARE(output(screen.get()), QString());

        auto log = std::make_shared<BoxLog>();
        answerBoxes(log,
            write ? QList<QMessageBox::StandardButton> { QMessageBox::Yes, QMessageBox::Ok }
                  : QList<QMessageBox::StandardButton> { QMessageBox::Ok });
        QTest::mouseClick(write ? writeButton : read, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(log->titles.size(), write ? 2 : 1, kWaitMs);
        if (write) {
            QCOMPARE(log->titles.first(), QStringLiteral("Confirm Contract Transaction"));
            // Without a preview the confirmation can name neither the gas limit nor a price.
            QVERIFY2(log->texts.first().endsWith(QStringLiteral(
                         "Gas limit: not known, since the call data preview failed; the wallet bridge sets it when "
                         "it encodes the call\nMax fee per gas: the node's minimum gas price when the call is "
                         "signed\nFee reserve (gasLimit \u00d7 price): the gas limit at that price\nTotal required: "
                         "the fee reserve (the call moves no SVQ)")),
                qPrintable(log->texts.first()));
        }
        QCOMPARE(log->titles.last(), write ? QStringLiteral("Write Failed") : QStringLiteral("Read Failed"));
        QCOMPARE(log->texts.last(),
            (write ? QStringLiteral("Contract write failed.\n\n") : QStringLiteral("Contract read failed.\n\n"))
                + refusal);
        QCOMPARE(contractRequests().size(), 1);
        // The failed call left the output empty as well.
        QCOMPARE(output(screen.get()), QString());
    }

    // With no maximum fee the bridge signs at the node's minimum price; the wallet has the price the Send tab
    // follows, so the confirmation gives the reserve and the total in SVQ at it, marked as an estimate.
    void confirmationEstimatesAtTheNodePrice()
    {
        QString error = m_fixture.startNode();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        error = m_fixture.reset(SendFixture::defaultWallets());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        setReplies(
            { { QStringLiteral("contract_write"), SendFixture::okReply(QJsonObject { { "tx_hash", kHash } }) } });
        // Reads the base fee through the fixture's node client; the wait ensures a price is known
        // before the screen is built.
        FeeEstimator prices(m_fixture.client.get());
        prices.refreshBaseFee();
        QVERIFY(QTest::qWaitFor([&prices] { return prices.hasBaseFee(); }, kWaitMs));
        auto screen = makeScreen();
        // Set before fill, so the confirmation can use the node's current price.
        screen->setFeeEstimator(&prices);
        fill(screen.get(), false);

        auto log = std::make_shared<BoxLog>();
        // No declines: only the confirmation's text is checked, and nothing is sent.
        answerBoxes(log, { QMessageBox::No });
        QTest::mouseClick(part<QPushButton>(screen.get(), "writeButton"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(log->titles.size(), 1, kWaitMs);
        // 21480 gas (the preview's figure) at the devnet's minimum price of 1 base unit per gas.
        QCOMPARE(log->texts.first(),
            QStringLiteral("Call set on contract\n%1\n\nfrom\n%2\n\nArguments: [\"k\",7]\n\nGas limit: 21480\n"
                           "Max fee per gas: the node's minimum gas price when the call is signed, now 0.000000001 "
                           "SVQ\nFee reserve (gasLimit \u00d7 price): 0.000021480 SVQ (an estimate at the node's "
                           "current price)\nTotal required: 0.000021480 SVQ (an estimate; the call moves no SVQ)")
                .arg(kContract, SendFixture::kSecondSender));
        QCOMPARE(contractRequests().size(), 0);
    }
};

SOLVANE_TEST(TestContractInteractionWidget)
#include "TestContractInteractionWidget.moc"
