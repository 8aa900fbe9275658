#include "ModalDriver.h"
#include "TestRegistry.h"
#include "support/SendFixture.h"

#include "ui/transactions/ContractInteractionWidget.h"
#include "wallet/WalletEngine.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QInputDialog>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QThreadPool>

// The contract screen against a scripted bridge (see send_fake_bridge.py), which answers each contract
// operation as the test sets it and keeps every request it gets.
namespace {
const int kWaitMs = 60000;
const QString kContract = QStringLiteral("slvn1hjvxpz5552zata2ywwc8dgju2rpqqzsrhetl3x");
const QString kOtherContract = QStringLiteral("slvn1mljymqgqy2f225whvnjhx69zrx55hvxlfpmla9");
const QString kHash = QStringLiteral("0x5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d");
const QString kAbi = QStringLiteral(R"([{"type": "function", "name": "get"}, {"type": "function", "name": "set"}])");
const QString kRecentKey = QStringLiteral("WalletQt/recentContracts");
const QStringList kContractOps = { QStringLiteral("contract_read"), QStringLiteral("raw_contract_read"),
    QStringLiteral("contract_write"), QStringLiteral("send_transaction") };

template<typename T> T* part(QWidget* screen, const char* name)
{
    T* widget = screen->findChild<T*>(QString::fromLatin1(name));
    if (!widget)
        qWarning() << "no" << name;
    return widget;
}

QString output(QWidget* screen)
{
    return part<QPlainTextEdit>(screen, "outputView")->toPlainText();
}

QString indented(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

QJsonObject failedReply(const QString& message)
{
    return QJsonObject { { QStringLiteral("ok"), false },
        { QStringLiteral("error"), QJsonObject { { QStringLiteral("message"), message } } } };
}

QJsonObject delayed(int ms, const QJsonObject& reply)
{
    return QJsonObject { { QStringLiteral("delay_ms"), ms }, { QStringLiteral("reply"), reply } };
}

// Answers the next input dialog with the entry (or cancels it on "<cancel>") and notes what it showed.
void answerPrompt(QStringList* seen, const QString& entry, std::function<void()> then)
{
    ModalDriver::onNextModal([seen, entry, then](QWidget* modal) {
        auto* dialog = qobject_cast<QInputDialog*>(modal);
        if (!dialog) {
            modal->close();
            return;
        }
        auto* edit = dialog->findChild<QLineEdit*>();
        *seen << dialog->windowTitle() << dialog->labelText() << QString::number(edit ? edit->echoMode() : -1);
        then();
        if (entry == QLatin1String("<cancel>")) {
            dialog->reject();
            return;
        }
        dialog->setTextValue(entry);
        dialog->accept();
    });
}
} // namespace

class TestContractInteractionWidget : public QObject
{
    Q_OBJECT

private:
    SendFixture m_fixture;

    std::unique_ptr<ContractInteractionWidget> makeScreen()
    {
        auto screen = std::make_unique<ContractInteractionWidget>(m_fixture.engine.get());
        screen->show();
        return screen;
    }

    // A normal call of "set" on the contract (or a raw payload), "Spare" signing; no bridge request is left.
    void fill(QWidget* screen, bool raw, const QString& address = QStringLiteral(" ") + kContract + " ")
    {
        part<QLineEdit>(screen, "contractAddressEdit")->setText(address);
        part<QPlainTextEdit>(screen, "abiEdit")->setPlainText(kAbi);
        part<QComboBox>(screen, "methodCombo")->setCurrentText(QStringLiteral("set"));
        part<QPlainTextEdit>(screen, "argsEdit")->setPlainText(QStringLiteral(R"(["k", 7])"));
        part<QLineEdit>(screen, "rawPayloadEdit")->setText(QStringLiteral(" 0xabcd "));
        part<QComboBox>(screen, "signingWalletCombo")->setCurrentIndex(1);
        part<QCheckBox>(screen, "rawModeCheck")->setChecked(raw);
        m_fixture.takeRequests();
    }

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
    void initTestCase() { QVERIFY(!QStringLiteral(SOLVANE_PYTHON).isEmpty()); }

    void init()
    {
        QSettings().clear();
        const QString error = m_fixture.reset(SendFixture::defaultWallets());
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void cleanup() { m_fixture.tearDown(); }

    void formTextsAndObjectNames()
    {
        QSettings().setValue(kRecentKey, QStringList { kContract, kOtherContract });
        auto screen = makeScreen();

        auto* form = screen->findChild<QFormLayout*>();
        QVERIFY(form);
        QStringList labels;
        QStringList fields;
        for (int row = 0; row < form->rowCount(); ++row) {
            auto* label = qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::LabelRole)
                    ? form->itemAt(row, QFormLayout::LabelRole)->widget()
                    : nullptr);
            QLayoutItem* field = form->itemAt(row, QFormLayout::FieldRole);
            labels << (label ? label->text() : QString());
            fields << (field && field->widget() ? field->widget()->objectName() : QString());
        }
        QCOMPARE(labels,
            QStringList({ "Saved:", "Contract Address:", "ABI / Schema:", "Method:", "Arguments:", "",
                "Raw Payload:", "Signing Wallet:", "Chain ID:", "Max Fee:" }));
        QCOMPARE(fields,
            QStringList({ "recentContractsCombo", "contractAddressEdit", "abiEdit", "methodCombo", "argsEdit",
                "rawModeCheck", "rawPayloadEdit", "signingWalletCombo", "chainIdEdit", "maxFeeEdit" }));

        QCOMPARE(part<QPlainTextEdit>(screen.get(), "abiEdit")->placeholderText(),
            QStringLiteral("{\"abi\": [...]} or [...]"));
        QCOMPARE(part<QPlainTextEdit>(screen.get(), "abiEdit")->height(), 140);
        QCOMPARE(part<QPlainTextEdit>(screen.get(), "argsEdit")->placeholderText(),
            QStringLiteral("[] or {\"arg\": value}"));
        QCOMPARE(part<QPlainTextEdit>(screen.get(), "argsEdit")->height(), 90);
        QCOMPARE(part<QLineEdit>(screen.get(), "rawPayloadEdit")->placeholderText(), QStringLiteral("0x..."));
        QCOMPARE(part<QLineEdit>(screen.get(), "maxFeeEdit")->placeholderText(), QStringLiteral("optional"));
        QCOMPARE(part<QLineEdit>(screen.get(), "chainIdEdit")->text(), QStringLiteral("1"));
        QCOMPARE(part<QCheckBox>(screen.get(), "rawModeCheck")->text(), QStringLiteral("Use raw payload mode"));
        QVERIFY(!part<QCheckBox>(screen.get(), "rawModeCheck")->isChecked());
        QCOMPARE(part<QPushButton>(screen.get(), "readButton")->text(), QStringLiteral("Read"));
        QCOMPARE(part<QPushButton>(screen.get(), "writeButton")->text(), QStringLiteral("Write"));
        QVERIFY(part<QPlainTextEdit>(screen.get(), "outputView")->isReadOnly());

        auto* saved = part<QComboBox>(screen.get(), "recentContractsCombo");
        QCOMPARE(saved->count(), 3);
        QCOMPARE(saved->itemText(0), QStringLiteral("Recent Contracts"));
        QCOMPARE(saved->itemData(0).toString(), QString());
        QCOMPARE(saved->itemText(2), kOtherContract);
        QCOMPARE(saved->itemData(2).toString(), kOtherContract);

        auto* wallets = part<QComboBox>(screen.get(), "signingWalletCombo");
        QCOMPARE(wallets->count(), 2);
        QCOMPARE(wallets->itemText(1), QStringLiteral("Spare"));
        QCOMPARE(wallets->itemData(1).toString(), SendFixture::kSecondSender);
        // A refresh on an account change keeps the chosen wallet.
        wallets->setCurrentIndex(1);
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

        saved->setCurrentIndex(2);
        QCOMPARE(address->text(), kOtherContract);
        address->setText(QStringLiteral("typed"));
        saved->setCurrentIndex(0);
        QCOMPARE(address->text(), QStringLiteral("typed"));
        saved->setCurrentIndex(1);
        QCOMPARE(address->text(), kContract);
    }

    void refusedForms_data()
    {
        QTest::addColumn<bool>("write");
        QTest::addColumn<bool>("raw");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("abiText");
        QTest::addColumn<QString>("argsText");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");

        const QString eventsOnly = QStringLiteral(R"([{"type": "event", "name": "ValueSet"}])");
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
        fill(screen.get(), raw, address);
        part<QPlainTextEdit>(screen.get(), "abiEdit")->setPlainText(abiText);
        part<QPlainTextEdit>(screen.get(), "argsEdit")->setPlainText(argsText);
        part<QLineEdit>(screen.get(), "contractAddressEdit")->setText(address);
        m_fixture.takeRequests();

        auto log = std::make_shared<BoxLog>();
        answerBoxes(log, { QMessageBox::Ok });
        QTest::mouseClick(part<QPushButton>(screen.get(), write ? "writeButton" : "readButton"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(log->titles.size(), 1, kWaitMs);
        QCOMPARE(log->titles.first(), title);
        QCOMPARE(log->texts.first(), text);
        QCOMPARE(log->icons.first(), QMessageBox::Warning);
        QCOMPARE(part<QLineEdit>(screen.get(), "contractAddressEdit")->text(), address);
        QCOMPARE(contractRequests().size(), 0);
    }

    // Each mode's request reaches the bridge from the form as it stands, and a success is shown, remembered
    // and, for a write with a hash, announced.
    void callsReachTheBridge_data()
    {
        QTest::addColumn<bool>("write");
        QTest::addColumn<bool>("raw");
        QTest::addColumn<QString>("op");
        QTest::addColumn<QJsonObject>("result");
        QTest::addColumn<QString>("expected"); // the request's own keys, compact
        QTest::addColumn<bool>("announced");

        const QJsonObject readResult { { "result", 7 }, { "payload", "0x7b7d" } };
        const QJsonObject writeResult { { "tx_hash", kHash }, { "nonce", 3 } };
        QTest::newRow("read") << false << false << "contract_read" << readResult
                              << R"({"abi":[{"name":"get","type":"function"},{"name":"set","type":"function"}],)"
                                 R"("args":["k",7],"chain_id":0,"contract_address":"%1","method":"set","sender":"%2"})"
                              << false;
        QTest::newRow("raw read") << false << true << "raw_contract_read" << readResult
                                  << R"({"contract_address":"%1","data_hex":"0xabcd","sender":"%2"})" << false;
        QTest::newRow("write") << true << false << "contract_write" << writeResult
                               << R"({"abi":[{"name":"get","type":"function"},{"name":"set","type":"function"}],)"
                                  R"("args":["k",7],"chain_id":0,"contract_address":"%1","from_address":"%2",)"
                                  R"("max_fee":12,"method":"set"})"
                               << true;
        QTest::newRow("raw write") << true << true << "send_transaction" << writeResult
                                   << R"({"amount":"0.000000000","chain_id":0,"data_hex":"0xabcd",)"
                                      R"("from_address":"%2","max_fee":12,"to_address":"%1"})"
                                   << true;
        QTest::newRow("write result without hash")
            << true << false << "contract_write" << QJsonObject { { "status", "queued" } }
            << R"({"abi":[{"name":"get","type":"function"},{"name":"set","type":"function"}],)"
               R"("args":["k",7],"chain_id":0,"contract_address":"%1","from_address":"%2",)"
               R"("max_fee":12,"method":"set"})"
            << false;
    }

    void callsReachTheBridge()
    {
        QFETCH(bool, write);
        QFETCH(bool, raw);
        QFETCH(QString, op);
        QFETCH(QJsonObject, result);
        QFETCH(QString, expected);
        QFETCH(bool, announced);

        m_fixture.setReplies({ { op, SendFixture::okReply(result) } });
        QSettings().setValue(kRecentKey, QStringList { kOtherContract, kContract });
        auto screen = makeScreen();
        fill(screen.get(), raw);
        // Eleven nines do not fit the chain id's 32 bits.
        part<QLineEdit>(screen.get(), "chainIdEdit")->setText(QStringLiteral("99999999999"));
        part<QLineEdit>(screen.get(), "maxFeeEdit")->setText(QStringLiteral("12"));

        auto log = std::make_shared<BoxLog>();
        if (announced)
            answerBoxes(log, { QMessageBox::Ok });
        QTest::mouseClick(part<QPushButton>(screen.get(), write ? "writeButton" : "readButton"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(output(screen.get()), indented(result), kWaitMs);

        const QList<QJsonObject> requests = contractRequests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().value(QStringLiteral("op")).toString(), op);
        QJsonObject args = requests.first().value(QStringLiteral("args")).toObject();
        // The keys the runner adds to every request; a write names its store itself, with the same path.
        if (write && !raw)
            QCOMPARE(args.value(QStringLiteral("wallet_file")).toString(), m_fixture.engine->walletPath());
        for (const char* key : { "wallet_file", "rpc_url", "explorer_url" })
            args.remove(QLatin1String(key));
        QCOMPARE(QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact)),
            expected.arg(kContract, SendFixture::kSecondSender));

        QCOMPARE(QSettings().value(kRecentKey).toStringList(), QStringList({ kContract, kOtherContract }));
        QTRY_COMPARE_WITH_TIMEOUT(log->titles.size(), announced ? 1 : 0, kWaitMs);
        if (announced) {
            QCOMPARE(log->titles.first(), QStringLiteral("Contract Transaction Sent"));
            QCOMPARE(log->texts.first(), kHash);
            QCOMPARE(log->icons.first(), QMessageBox::Information);
        } else {
            QTest::qWait(200);
            QCOMPARE(log->titles.size(), 0);
        }
    }

    void failuresSayWhy_data()
    {
        QTest::addColumn<bool>("write");
        QTest::addColumn<QString>("op");
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");

        const QString refused = QStringLiteral("The node refused the request: no contract at <b>x</b>");
        QTest::newRow("read refused") << false << "contract_read" << failedReply(refused) << "Read Failed"
                                      << "Contract read failed.\n\n" + refused;
        QTest::newRow("read with an empty result")
            << false << "contract_read" << SendFixture::okReply(QJsonObject()) << "Read Failed"
            << "Contract read failed.";
        QTest::newRow("write refused") << true << "contract_write" << failedReply(refused) << "Write Failed"
                                       << "Contract write failed.\n\n" + refused;
        QTest::newRow("write whose result is not an object")
            << true << "contract_write" << SendFixture::okReply(QJsonArray { 1 }) << "Write Failed"
            << "Contract write failed.\n\nThe Solvane wallet backend returned an invalid response.";
    }

    void failuresSayWhy()
    {
        QFETCH(bool, write);
        QFETCH(QString, op);
        QFETCH(QJsonObject, reply);
        QFETCH(QString, title);
        QFETCH(QString, text);

        m_fixture.setReplies({ { op, reply } });
        auto screen = makeScreen();
        fill(screen.get(), false);
        const QString before = output(screen.get());

        // The bridge's text comes from outside: it must never be read as rich text.
        QStringList seen;
        int format = -1;
        ModalDriver::onNextModal([&seen, &format](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box) {
                modal->close();
                return;
            }
            seen << box->windowTitle() << box->text();
            format = box->textFormat();
            box->button(QMessageBox::Ok)->click();
        });
        QTest::mouseClick(part<QPushButton>(screen.get(), write ? "writeButton" : "readButton"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 2, kWaitMs);
        QCOMPARE(seen, QStringList({ title, text }));
        QCOMPARE(format, int(Qt::PlainText));
        QCOMPARE(output(screen.get()), before);
        QVERIFY(QSettings().value(kRecentKey).toStringList().isEmpty());
        QCOMPARE(contractRequests().size(), 1);
    }

    // A second click of a kind does nothing while its job runs (including its finished signal still being
    // queued); a read and a write may run together; the address remembered is the one the call used.
    void oneJobOfAKindAtATime()
    {
        m_fixture.setReplies(
            { { QStringLiteral("contract_read"), delayed(1200, SendFixture::okReply(QJsonObject { { "result", 1 } })) },
                { QStringLiteral("contract_write"),
                    delayed(600, SendFixture::okReply(QJsonObject { { "status", "queued" } })) } });
        auto screen = makeScreen();
        fill(screen.get(), false);
        auto* address = part<QLineEdit>(screen.get(), "contractAddressEdit");
        auto* read = part<QPushButton>(screen.get(), "readButton");
        auto* write = part<QPushButton>(screen.get(), "writeButton");

        QTest::mouseClick(read, Qt::LeftButton);
        QTest::mouseClick(read, Qt::LeftButton);
        QTest::mouseClick(write, Qt::LeftButton);
        QTest::mouseClick(write, Qt::LeftButton);
        address->setText(kOtherContract);
        QTRY_VERIFY_WITH_TIMEOUT(
            QThreadPool::globalInstance()->activeThreadCount() == 0 && QSettings().contains(kRecentKey), kWaitMs);
        // The last job's finished signal may still be queued.
        QTRY_COMPARE_WITH_TIMEOUT(output(screen.get()).isEmpty(), false, kWaitMs);
        QTest::qWait(100);

        QStringList ops;
        for (const QJsonObject& request : contractRequests())
            ops << request.value(QStringLiteral("op")).toString();
        ops.sort();
        QCOMPARE(ops, QStringList({ "contract_read", "contract_write" }));
        QCOMPARE(QSettings().value(kRecentKey).toStringList(), QStringList({ kContract }));
        QCOMPARE(address->text(), kOtherContract);

        // Once handled, the next click starts the next read, on the address now in the field.
        QTest::mouseClick(read, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(
            QSettings().value(kRecentKey).toStringList(), QStringList({ kOtherContract, kContract }), kWaitMs);
    }

    void closingWaitsForRunningJobs()
    {
        m_fixture.setReplies(
            { { QStringLiteral("contract_read"), delayed(700, SendFixture::okReply(QJsonObject { { "result", 1 } })) },
                { QStringLiteral("contract_write"),
                    delayed(700, SendFixture::okReply(QJsonObject { { "tx_hash", kHash } })) } });
        auto screen = makeScreen();
        fill(screen.get(), false);
        QTest::mouseClick(part<QPushButton>(screen.get(), "readButton"), Qt::LeftButton);
        QTest::mouseClick(part<QPushButton>(screen.get(), "writeButton"), Qt::LeftButton);
        screen.reset();
        // Nothing is shown from a screen that has gone, and its jobs have ended.
        QCOMPARE(contractRequests().size(), 2);
        QTest::qWait(100);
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

        const QStringList sent { "Contract Transaction Sent" };
        QTest::newRow("locked store: nothing happens") << true << true << true << "" << QStringList() << false;
        QTest::newRow("no password: no prompt despite the flag") << false << false << true << "" << sent << true;
        QTest::newRow("password not required") << false << true << false << "" << sent << true;
        QTest::newRow("right password") << false << true << true << "correct horse" << sent << true;
        QTest::newRow("wrong password") << false << true << true << "wrong horse"
                                        << QStringList { "Authorization Failed" } << false;
        QTest::newRow("empty password") << false << true << true << "" << QStringList { "Authorization Failed" }
                                        << false;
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
        QSettings().setValue(QStringLiteral("WalletQt/security/requireTransferPassword"), required);
        m_fixture.setReplies(
            { { QStringLiteral("contract_write"), SendFixture::okReply(QJsonObject { { "tx_hash", kHash } }) } });
        auto screen = makeScreen();
        fill(screen.get(), false);
        if (locked)
            m_fixture.engine->lockWallet();

        const bool prompts = !locked && passwordSet && required;
        QStringList prompt;
        auto log = std::make_shared<BoxLog>();
        QList<QMessageBox::StandardButton> answers;
        for (int i = 0; i < boxes.size(); ++i)
            answers << QMessageBox::Ok;
        const auto answerRest = [log, answers] { answerBoxes(log, answers); };
        if (prompts)
            answerPrompt(&prompt, entry, answerRest);
        else
            answerRest();
        QTest::mouseClick(part<QPushButton>(screen.get(), "writeButton"), Qt::LeftButton);
        if (prompts) {
            QTRY_COMPARE_WITH_TIMEOUT(prompt.size(), 3, kWaitMs);
            QCOMPARE(prompt,
                QStringList({ "Transfer Password",
                    "Enter transfer password to send SVQ:", QString::number(QLineEdit::Password) }));
        }
        QTRY_COMPARE_WITH_TIMEOUT(log->titles.size(), boxes.size(), kWaitMs);
        QTest::qWait(300);
        QCOMPARE(log->titles, boxes);
        if (boxes.contains(QStringLiteral("Authorization Failed"))) {
            QCOMPARE(log->texts.first(), QStringLiteral("Transfer password is incorrect."));
            QCOMPARE(log->icons.first(), QMessageBox::Critical);
        }
        QCOMPARE(contractRequests().size(), writes ? 1 : 0);
        QVERIFY(!QApplication::activeModalWidget());
    }
};

SOLVANE_TEST(TestContractInteractionWidget)
#include "TestContractInteractionWidget.moc"
