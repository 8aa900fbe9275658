/*
 * Drives the send screen's form on a SendFixture and checks the exact texts of its labels and
 * whether Send is enabled; a few slots test SvqAmount's conversions on their own. The fixture
 * starts a devnet node once, and before each test it resets the wallet list, the bridge replies
 * and the database. A test makes a screen with makeWidget, reads its children by object name
 * through formOf, and fills in fields. It then waits with settle or idle for the asynchronous
 * address check, fee price and balance before comparing. QSettings are cleared in init, so
 * settings written by one test never reach the next.
 */
#include "TestRegistry.h"
#include "support/SendFixture.h"

#include "core/SvqAmount.h"
#include "ledger/WalletDatabase.h"
#include "node/FeeEstimator.h"
#include "ui/transactions/RecipientCompleter.h"
#include "ui/transactions/SendWidget.h"
#include "wallet/WalletEngine.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStringListModel>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <limits>

// The send screen's form against the engine on a scripted bridge and a devnet node whose minimum gas price
// is 1 (tiers 1, 2 and 5 base units per gas) and that holds kSenderBalance for the default account.
namespace {
// Rows subtract it from kSenderBalance to put the amount exactly at the edge of the balance rule,
// or one base unit past it.
const qint64 kReserveAtOne = 21000; // the gas limit of a transfer at 1 base unit per gas

// Borrowed pointers into one screen's children. The screen owns them, so a Form is only used while
// the screen it was read from lives.
struct Form {
    QComboBox* from = nullptr;
    QLineEdit* recipient = nullptr;
    QDoubleSpinBox* amount = nullptr;
    QComboBox* tier = nullptr;
    QCheckBox* customCheck = nullptr;
    QDoubleSpinBox* customFee = nullptr;
    QLineEdit* nonce = nullptr;
    QLineEdit* validAfter = nullptr;
    QLineEdit* validUntil = nullptr;
    QLineEdit* payload = nullptr;
    QPushButton* max = nullptr;
    QPushButton* send = nullptr;
    QLabel* balance = nullptr;
    QLabel* recipientStatus = nullptr;
    QLabel* validation = nullptr;
    QLabel* fee = nullptr;
    QLabel* warning = nullptr;
};

// Each field is found by the object name the screen gives its child. Renaming a child in
// SendWidget breaks every test that reads it.
Form formOf(QWidget* w)
{
    Form f;
    f.from = SendFixture::child<QComboBox>(w, "fromWalletCombo");
    f.recipient = SendFixture::child<QLineEdit>(w, "recipientEdit");
    f.amount = SendFixture::child<QDoubleSpinBox>(w, "amountSpin");
    f.tier = SendFixture::child<QComboBox>(w, "feeTierCombo");
    f.customCheck = SendFixture::child<QCheckBox>(w, "customFeeCheck");
    f.customFee = SendFixture::child<QDoubleSpinBox>(w, "customFeeSpin");
    f.nonce = SendFixture::child<QLineEdit>(w, "nonceEdit");
    f.validAfter = SendFixture::child<QLineEdit>(w, "validAfterEdit");
    f.validUntil = SendFixture::child<QLineEdit>(w, "validUntilEdit");
    f.payload = SendFixture::child<QLineEdit>(w, "rawPayloadEdit");
    f.max = SendFixture::child<QPushButton>(w, "maxButton");
    f.send = SendFixture::child<QPushButton>(w, "sendButton");
    f.balance = SendFixture::child<QLabel>(w, "balanceLabel");
    f.recipientStatus = SendFixture::child<QLabel>(w, "recipientStatusLabel");
    f.validation = SendFixture::child<QLabel>(w, "validationLabel");
    f.fee = SendFixture::child<QLabel>(w, "feeLabel");
    f.warning = SendFixture::child<QLabel>(w, "feeWarningLabel");
    return f;
}

// Turns base units into the SVQ double a spin box takes: with nine decimals, 2100000 gives 0.0021.
// Past about nine million SVQ, a double no longer holds every base unit exactly.
double svq(qint64 baseUnits)
{
    return static_cast<double>(baseUnits) / SvqAmount::kBaseUnitsPerSvq;
}

// A bech32 text under "slvn" whose checksum holds, 45 characters long: only the bridge can refuse it.
const QString kLongAddress = QStringLiteral("slvn1qypqxpq9qcrsszg2pvxq6rs0zqg3yyc5z5ahmr2u");
// Counts the requests for a new layout that reach a widget.
class LayoutRequests : public QObject
{
public:
    // Events already posted to the widget but not yet delivered are counted too. This is why the
    // caller drains the event queue before making one.
    explicit LayoutRequests(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    // Counts without swallowing: the base filter returns false, so the widget still handles the
    // request, and counting leaves the form's behaviour unchanged.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::LayoutRequest)
            ++count;
        return QObject::eventFilter(watched, event);
    }
};
} // namespace

class TestSendWidgetForm : public QObject
{
    Q_OBJECT

private:
    // Shared by every test. The node started in initTestCase runs for the whole class, while the
    // wallets, replies and database are reset in init and torn down in cleanup.
    SendFixture m_fixture;

    // A screen on the default wallets whose balance line shows the funded balance.
    std::unique_ptr<SendWidget> readyScreen()
    {
        // Waits first for the node's balance of the default sender, then for settle to report the
        // fee price. A timeout only warns; the test goes on and then fails on its own comparisons
        // of the labels.
        auto widget = m_fixture.makeWidget();
        if (!m_fixture.waitForBalance(SendFixture::kSender, SendFixture::kSenderBalance))
            qWarning() << "the node's balance did not arrive";
        if (!SendFixture::settle(widget.get()))
            qWarning() << "the fee price did not arrive";
        return widget;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The names are set before any QSettings is made, so every QSettings() in these tests
        // opens this application's store, including the clear in init.
        QCoreApplication::setOrganizationName(QStringLiteral("Solvane"));
        QCoreApplication::setApplicationName(QStringLiteral("SolvaneWallet"));
        const QString error = m_fixture.startNode();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void init()
    {
        // Cleared so that custom-fee and recent-recipient keys written by one test do not shape
        // the next test's screen.
        QSettings().clear();
        // Two accounts: w-main, the default, holding kSenderBalance on the node, and w-spare,
        // whose balance the tests expect to be zero.
        const QString error = m_fixture.reset(SendFixture::defaultWallets());
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // Qt runs cleanup after each test even when it fails, so the next init always starts from a
    // torn-down fixture.
    void cleanup() { m_fixture.tearDown(); }

    void amountTextIsExact_data()
    {
        // The slot checks each row four ways: double to text, double to base units, base units to
        // text, and text back to base units. 0.3 has no exact double, yet it must give 300000000
        // units, not one fewer.
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("baseUnits");
        QTest::newRow("1.001 is not truncated") << 1.001 << "1.001000000" << qint64(1001000000);
        QTest::newRow("one base unit") << 0.000000001 << "0.000000001" << qint64(1);
        QTest::newRow("1.5") << 1.5 << "1.500000000" << qint64(1500000000);
        QTest::newRow("0.3 (inexact double)") << 0.3 << "0.300000000" << qint64(300000000);
        QTest::newRow("largest spin value") << 1000000000.0 << "1000000000.000000000" << qint64(1000000000000000000);
        QTest::newRow("zero") << 0.0 << "0.000000000" << qint64(0);
    }

    void amountTextIsExact()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QFETCH(qint64, baseUnits);
        QCOMPARE(SvqAmount::textFromValue(value), text);
        QCOMPARE(SvqAmount::baseUnitsFromValue(value), baseUnits);
        QCOMPARE(SvqAmount::format(baseUnits), text);
        // Seeded with -1, so a parse that reported success without writing would fail the
        // comparison.
        qint64 parsed = -1;
        QVERIFY(SvqAmount::parse(text, &parsed));
        QCOMPARE(parsed, baseUnits);
    }

    void amountParseRefusesMalformedText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("ten decimals") << "1.0000000001";
        QTest::newRow("comma") << "1,5";
        QTest::newRow("sign") << "-1";
        QTest::newRow("exponent") << "1e3";
        QTest::newRow("empty") << "";
        // 9223372037 SVQ is 9223372037000000000 base units, above the 9223372036854775807 a qint64
        // holds, so the parse must refuse it rather than wrap.
        QTest::newRow("beyond 64 bits") << "9223372037.000000000";
    }

    void amountParseRefusesMalformedText()
    {
        QFETCH(QString, text);
        // 42 is a sentinel: a refused parse must leave the output as it was.
        qint64 parsed = 42;
        QVERIFY(!SvqAmount::parse(text, &parsed));
        QCOMPARE(parsed, qint64(42));
    }

    // Each row fills the form on a funded account; the label must show the message of the last failing
    // rule, and Send must be enabled exactly when no rule failed.
    void validationFollowsItsOrder_data()
    {
        // The columns are the inputs, then the validation line, the text beside the recipient
        // field, and whether Send is on. An empty message means either that no rule failed or that
        // the form stays silent.
        QTest::addColumn<QString>("recipient");
        QTest::addColumn<qint64>("amount"); // base units; -1: the whole balance less the reserve
        QTest::addColumn<QString>("nonce");
        QTest::addColumn<QString>("validAfter");
        QTest::addColumn<QString>("validUntil");
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("recipientStatus");
        QTest::addColumn<bool>("enabled");

        const QString to = SendFixture::kRecipient;
        const qint64 one = SvqAmount::kBaseUnitsPerSvq;
        QTest::newRow("valid") << to << one << ""
                               << ""
                               << ""
                               << ""
                               << ""
                               << "Valid" << true;
        // A blank recipient is no address at all: neither label speaks, yet Send stays off.
        QTest::newRow("empty recipient: silent") << "  " << one << ""
                                                 << ""
                                                 << ""
                                                 << ""
                                                 << ""
                                                 << "" << false;
        // The refusal shows beside the field, and the validation line stays empty although the
        // payload 0x1 has odd length. With the recipient refused, the row expects no other rule's
        // message.
        QTest::newRow("invalid recipient beside the field") << "slvn1notanaddress" << one << ""
                                                            << ""
                                                            << ""
                                                            << "0x1"
                                                            << ""
                                                            << "Recipient address is invalid." << false;
        // Blanks around the label, the brackets and the address are allowed; only the address
        // inside the brackets is checked.
        QTest::newRow("label and address in brackets") << QStringLiteral("Alice  < %1 > ").arg(to) << one << ""
                                                       << ""
                                                       << ""
                                                       << ""
                                                       << ""
                                                       << "Valid" << true;
        QTest::newRow("bracket form with an invalid address") << "Bob <slvn1zzz>" << one << ""
                                                              << ""
                                                              << ""
                                                              << ""
                                                              << ""
                                                              << "Recipient address is invalid." << false;
        // Amount -1 becomes kSenderBalance - 21000, exactly the balance less the reserve, and the
        // balance rule accepts that equality. The next row, one base unit more, fails it.
        QTest::newRow("balance equals amount plus reserve") << to << qint64(-1) << ""
                                                            << ""
                                                            << ""
                                                            << ""
                                                            << ""
                                                            << "Valid" << true;
        QTest::newRow("one base unit short") << to << SendFixture::kSenderBalance - kReserveAtOne + 1 << ""
                                             << ""
                                             << ""
                                             << ""
                                             << "Insufficient available balance for amount plus fee reserve."
                                             << "Valid" << false;
        // Valid Until must be strictly greater, so equal bounds fail. A bound given alone, as in
        // the next row, needs no comparison.
        QTest::newRow("valid after equals valid until") << to << one << ""
                                                        << "100"
                                                        << "100"
                                                        << ""
                                                        << "Valid Until must be greater than Valid After."
                                                        << "Valid" << false;
        QTest::newRow("valid after alone") << to << one << ""
                                           << "100"
                                           << ""
                                           << ""
                                           << ""
                                           << "Valid" << true;
        QTest::newRow("negative valid after skips the comparison") << to << one << ""
                                                                   << "-5"
                                                                   << "3"
                                                                   << ""
                                                                   << "Valid After must be a non-negative integer."
                                                                   << "Valid" << false;
        // An unparsable Valid Until counts as 0, so 100 against 0 fails the comparison. That
        // message replaces Valid Until's own because the comparison runs later.
        QTest::newRow("unparsable valid until counts as 0 in the comparison")
            << to << one << ""
            << "100"
            << "abc"
            << ""
            << "Valid Until must be greater than Valid After."
            << "Valid" << false;
        QTest::newRow("unparsable valid until alone") << to << one << ""
                                                      << ""
                                                      << "abc"
                                                      << ""
                                                      << "Valid Until must be a non-negative integer."
                                                      << "Valid" << false;
        QTest::newRow("nonce not a number") << to << one << "seven"
                                            << ""
                                            << ""
                                            << ""
                                            << "Nonce must be a non-negative integer."
                                            << "Valid" << false;
        QTest::newRow("negative nonce") << to << one << "-1"
                                        << ""
                                        << ""
                                        << ""
                                        << "Nonce must be a non-negative integer."
                                        << "Valid" << false;
        // Both fields fail, but Valid After's rule runs after the nonce's, and only the last
        // failing rule's message is shown.
        QTest::newRow("nonce message before valid after's") << to << one << "x"
                                                            << "y"
                                                            << ""
                                                            << ""
                                                            << "Valid After must be a non-negative integer."
                                                            << "Valid" << false;
        // Blanks around the nonce are trimmed, and zero is a valid nonce.
        QTest::newRow("nonce zero") << to << one << " 0 "
                                    << ""
                                    << ""
                                    << ""
                                    << ""
                                    << "Valid" << true;
        QTest::newRow("odd payload") << to << one << ""
                                     << ""
                                     << ""
                                     << "0xabc"
                                     << "Raw payload must be even-length hexadecimal."
                                     << "Valid" << false;
        QTest::newRow("payload with prefix, mixed case") << to << one << ""
                                                         << ""
                                                         << ""
                                                         << "0xABcd"
                                                         << ""
                                                         << "Valid" << true;
        QTest::newRow("payload without prefix") << to << one << ""
                                                << ""
                                                << ""
                                                << "abCD"
                                                << ""
                                                << "Valid" << true;
        // A bare 0x is an empty payload, which passes.
        QTest::newRow("bare prefix") << to << one << ""
                                     << ""
                                     << ""
                                     << "0x"
                                     << ""
                                     << "Valid" << true;
        // Only a lower-case 0x is taken as the prefix, so the X is read as a non-hex digit.
        QTest::newRow("upper-case prefix is not dropped") << to << one << ""
                                                          << ""
                                                          << ""
                                                          << "0Xabcd"
                                                          << "Raw payload must be even-length hexadecimal."
                                                          << "Valid" << false;
        // The whole balance leaves no room for the reserve, and zz is not hex. The payload rule
        // runs later, so its message is the one shown.
        QTest::newRow("last failing rule wins") << to << SendFixture::kSenderBalance << ""
                                                << ""
                                                << ""
                                                << "zz"
                                                << "Raw payload must be even-length hexadecimal."
                                                << "Valid" << false;
    }

    void validationFollowsItsOrder()
    {
        QFETCH(QString, recipient);
        QFETCH(qint64, amount);
        QFETCH(QString, nonce);
        QFETCH(QString, validAfter);
        QFETCH(QString, validUntil);
        QFETCH(QString, payload);
        QFETCH(QString, message);
        QFETCH(QString, recipientStatus);
        QFETCH(bool, enabled);

        auto widget = readyScreen();
        const Form f = formOf(widget.get());
        f.amount->setValue(svq(amount < 0 ? SendFixture::kSenderBalance - kReserveAtOne : amount));
        f.nonce->setText(nonce);
        f.validAfter->setText(validAfter);
        f.validUntil->setText(validUntil);
        f.payload->setText(payload);
        // The recipient is set after every other field, so the address check starts with the form
        // complete. settle then waits for its verdict and the fee price before the labels are
        // read.
        f.recipient->setText(recipient);
        QVERIFY(SendFixture::settle(widget.get()));

        QCOMPARE(f.validation->text(), message);
        QCOMPARE(f.recipientStatus->text(), recipientStatus);
        QCOMPARE(f.send->isEnabled(), enabled);
    }

    void lockedStoreAndMissingAccountsStaySilent()
    {
        // An empty wallet list: the screen gets no account at all.
        QVERIFY(m_fixture.reset(QJsonArray()).isEmpty());
        {
            // Scoped, so this screen is destroyed before the fixture is reset again.
            auto widget = m_fixture.makeWidget();
            const Form f = formOf(widget.get());
            f.recipient->setText(SendFixture::kRecipient);
            QVERIFY(SendFixture::settle(widget.get()));
            QCOMPARE(f.from->count(), 0);
            QVERIFY(f.validation->text().isEmpty());
            QVERIFY(!f.send->isEnabled());
        }

        QVERIFY(m_fixture.reset(SendFixture::defaultWallets()).isEmpty());
        // Locked before the screen exists, so the screen starts with no account list and no
        // balance.
        m_fixture.engine->lockWallet();
        auto widget = m_fixture.makeWidget();
        const Form f = formOf(widget.get());
        QCOMPARE(f.balance->text(), QStringLiteral("Balance: unavailable"));
        QCOMPARE(f.from->count(), 0);
        f.recipient->setText(SendFixture::kRecipient);
        QVERIFY(SendFixture::settle(widget.get()));
        QVERIFY(f.validation->text().isEmpty());
        QVERIFY(!f.send->isEnabled());

        // Unlocking emits no account signal; the screen must still pick the accounts up.
        QVERIFY(m_fixture.engine->unlockWallet(QString()));
        // Compared at once, without a wait: the accounts are already in the combo when
        // unlockWallet returns.
        QCOMPARE(f.from->count(), 2);
        QCOMPARE(f.from->currentData().toString(), QStringLiteral("w-main"));
        QTRY_COMPARE_WITH_TIMEOUT(
            f.balance->text(), QStringLiteral("Confirmed: 2.000000000 SVQ | Available: 2.000000000 SVQ"), 20000);
        f.amount->setValue(1.0);
        QVERIFY(f.send->isEnabled());

        // Locking again removes the balance and turns Send off at once, without a wait.
        m_fixture.engine->lockWallet();
        QCOMPARE(f.balance->text(), QStringLiteral("Balance: unavailable"));
        QVERIFY(!f.send->isEnabled());
    }

    // Until the node reports the balance it is no figure; while the node cannot be asked, the figure is the
    // last known one.
    void aBalanceNotReportedIsNoFigure()
    {
        auto widget = m_fixture.makeWidget();
        const Form f = formOf(widget.get());
        // Before the node's first answer, neither figure is shown, rather than a zero.
        QCOMPARE(f.balance->text(), QStringLiteral("Confirmed: \u2014 | Available: \u2014"));
        QTRY_COMPARE_WITH_TIMEOUT(
            f.balance->text(), QStringLiteral("Confirmed: 2.000000000 SVQ | Available: 2.000000000 SVQ"), 20000);
        QString error;
        // A count of 1000 makes every balance query for the rest of the test fail with an HTTP
        // error, so the refresh cannot replace the figure.
        m_fixture.node.call(QStringLiteral("dev.injectFault"),
            QJsonObject { { "method", "state.getBalance" }, { "kind", "http" }, { "count", 1000 } }, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_fixture.engine->refreshBalances();
        // The last figure stays, marked as last known, instead of turning back to no figure.
        QTRY_COMPARE_WITH_TIMEOUT(f.balance->text(),
            QStringLiteral("Confirmed: 2.000000000 SVQ | Available: 2.000000000 SVQ (last known)"), 20000);
        // Cleared so that later tests' balance queries reach the node.
        m_fixture.node.call(QStringLiteral("dev.clearFaults"), QJsonObject(), &error);
    }

    void accountListKeepsTheSelection()
    {
        auto widget = readyScreen();
        const Form f = formOf(widget.get());
        QCOMPARE(f.from->count(), 2);
        // Each entry reads the label, (Default) for the default account, then the address after a
        // bar.
        QCOMPARE(f.from->itemText(0), QStringLiteral("Main (Default) | %1").arg(SendFixture::kSender));
        QCOMPARE(f.from->itemText(1), QStringLiteral("Spare | %1").arg(SendFixture::kSecondSender));
        QCOMPARE(f.from->currentData().toString(), QStringLiteral("w-main"));
        QCOMPARE(f.balance->text(), QStringLiteral("Confirmed: 2.000000000 SVQ | Available: 2.000000000 SVQ"));

        // Spare holds nothing on the node, so an amount of 1 must fail the balance rule.
        f.from->setCurrentIndex(1);
        QTRY_COMPARE_WITH_TIMEOUT(
            f.balance->text(), QStringLiteral("Confirmed: 0.000000000 SVQ | Available: 0.000000000 SVQ"), 20000);
        f.amount->setValue(1.0);
        f.recipient->setText(SendFixture::kRecipient);
        QVERIFY(SendFixture::settle(widget.get()));
        QCOMPARE(f.validation->text(), QStringLiteral("Insufficient available balance for amount plus fee reserve."));

        // Makes the scripted bridge answer list_wallets with the given list, then has the engine
        // reload it; the screen follows the reload.
        const auto reload = [this](const QJsonArray& wallets) {
            m_fixture.setReplies({ { QStringLiteral("list_wallets"),
                SendFixture::okReply(QJsonObject { { QStringLiteral("wallets"), wallets } }) } });
            QVERIFY(m_fixture.engine->reloadAccounts(true));
        };
        QJsonArray wallets = SendFixture::defaultWallets();
        wallets.append(SendFixture::walletObject(
            QStringLiteral("w-new"), QStringLiteral("New"), SendFixture::kThirdRecipient, false));
        reload(wallets);
        QCOMPARE(f.from->count(), 3);
        // Appending an account keeps the user's choice, Spare, selected.
        QCOMPARE(f.from->currentData().toString(), QStringLiteral("w-spare"));

        // The selected account is gone: the last default account in list order is taken.
        reload(QJsonArray {
            SendFixture::walletObject(QStringLiteral("w-a"), QStringLiteral("A"), SendFixture::kRecipient, true),
            SendFixture::walletObject(QStringLiteral("w-b"), QStringLiteral("B"), SendFixture::kSecondRecipient, true),
            SendFixture::walletObject(
                QStringLiteral("w-c"), QStringLiteral("C"), SendFixture::kThirdRecipient, false) });
        QCOMPARE(f.from->currentData().toString(), QStringLiteral("w-b"));

        reload(QJsonArray {
            SendFixture::walletObject(QStringLiteral("w-x"), QStringLiteral("X"), SendFixture::kRecipient, false),
            SendFixture::walletObject(
                QStringLiteral("w-y"), QStringLiteral("Y"), SendFixture::kSecondRecipient, false) });
        // Neither account is default here, and the row expects the first one in list order.
        QCOMPARE(f.from->currentData().toString(), QStringLiteral("w-x"));
    }

    void feesReserveWarningAndMax_data()
    {
        QTest::addColumn<int>("tier");
        QTest::addColumn<double>("customFee"); // SVQ per gas; 0: the tier
        QTest::addColumn<qint64>("amount");
        QTest::addColumn<QString>("feeText");
        QTest::addColumn<bool>("warning");
        QTest::addColumn<QString>("maxAmount"); // the amount after Max, as its 9-decimal text

        // Tiers 0, 1 and 2 price gas at 1, 2 and 5 base units, so a transfer's 21000 gas reserves
        // 21000, 42000 or 105000 base units. Max takes the 2 SVQ balance less that reserve:
        // 2000000000 - 21000 = 1999979000, shown as 1.999979000.
        QTest::newRow("slow, amount 0.001: warning")
            << 0 << 0.0 << qint64(1000000) << "Max Fee/Gas: 0.000000001 SVQ | Reserve: 0.000021000 SVQ" << true
            << "1.999979000";
        QTest::newRow("slow, amount 1: no warning")
            << 0 << 0.0 << qint64(1000000000) << "Max Fee/Gas: 0.000000001 SVQ | Reserve: 0.000021000 SVQ" << false
            << "1.999979000";
        // The warning fires only when the reserve exceeds 1% of the amount. 1% of 2100000 is
        // 21000, equal to the reserve, so there is no warning; at 2099999 the reserve is just
        // above 1%.
        QTest::newRow("reserve exactly 1%: no warning")
            << 0 << 0.0 << qint64(2100000) << "Max Fee/Gas: 0.000000001 SVQ | Reserve: 0.000021000 SVQ" << false
            << "1.999979000";
        QTest::newRow("reserve one unit above 1%")
            << 0 << 0.0 << qint64(2099999) << "Max Fee/Gas: 0.000000001 SVQ | Reserve: 0.000021000 SVQ" << true
            << "1.999979000";
        QTest::newRow("normal") << 1 << 0.0 << qint64(1000000000)
                                << "Max Fee/Gas: 0.000000002 SVQ | Reserve: 0.000042000 SVQ" << false << "1.999958000";
        QTest::newRow("fast") << 2 << 0.0 << qint64(1000000000)
                              << "Max Fee/Gas: 0.000000005 SVQ | Reserve: 0.000105000 SVQ" << false << "1.999895000";
        // 0.001 SVQ per gas is 1000000 base units; times 21000 gas that is 21 SVQ, more than the 2
        // SVQ balance. Max offers only one base unit.
        QTest::newRow("custom fee, reserve above the balance")
            << 0 << 0.001 << qint64(1000000000) << "Custom Max Fee/Gas: 0.001000000 SVQ | Reserve: 21.000000000 SVQ"
            << true << "0.000000001";
        // 3 units per gas times 21000 gas is 63000, so Max gives 1999937000. The tier chosen
        // underneath does not count while the custom fee is on.
        QTest::newRow("custom fee of three units")
            << 2 << 0.000000003 << qint64(1000000000)
            << "Custom Max Fee/Gas: 0.000000003 SVQ | Reserve: 0.000063000 SVQ" << false << "1.999937000";
        // 10^9 SVQ per gas is 10^18 base units; times 21000 that exceeds a qint64. The reserve is
        // shown capped at the largest qint64, 9223372036854775807.
        QTest::newRow("custom fee whose reserve saturates")
            << 0 << 1000000000.0 << qint64(1000000000)
            << "Custom Max Fee/Gas: 1000000000.000000000 SVQ | Reserve: 9223372036.854775807 SVQ" << true
            << "0.000000001";
    }

    void feesReserveWarningAndMax()
    {
        QFETCH(int, tier);
        QFETCH(double, customFee);
        QFETCH(qint64, amount);
        QFETCH(QString, feeText);
        QFETCH(bool, warning);
        QFETCH(QString, maxAmount);

        auto widget = readyScreen();
        const Form f = formOf(widget.get());
        f.recipient->setText(SendFixture::kRecipient);
        QVERIFY(SendFixture::settle(widget.get()));
        f.tier->setCurrentIndex(tier);
        if (customFee > 0) {
            f.customFee->setValue(customFee);
            f.customCheck->setChecked(true);
        }
        // A custom fee disables the tier combo and enables its own spin box; without one, the
        // reverse holds.
        QCOMPARE(f.tier->isEnabled(), customFee <= 0);
        QCOMPARE(f.customFee->isEnabled(), customFee > 0);
        f.amount->setValue(svq(amount));
        QCOMPARE(f.fee->text(), feeText);
        QCOMPARE(f.warning->text().isEmpty(), !warning);
        if (warning)
            QCOMPARE(f.warning->text(), QStringLiteral("Fee reserve is more than 1% of the transfer amount."));

        QTest::mouseClick(f.max, Qt::LeftButton);
        QCOMPARE(SvqAmount::textFromValue(f.amount->value()), maxAmount);
        // Max leaves exactly the reserve, so the form passes unless nothing at all can be sent.
        QCOMPARE(f.send->isEnabled(), maxAmount != QLatin1String("0.000000001"));
    }

    void largestValueNotAbove_data()
    {
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing") << qint64(0) << "0.000000000";
        // A negative limit gives zero, never a negative amount.
        QTest::newRow("below nothing") << qint64(-5) << "0.000000000";
        QTest::newRow("one base unit") << qint64(1) << "0.000000001";
        QTest::newRow("a plain amount") << qint64(1999979000) << "1.999979000";
        // 9007199254740991 is 2^53 - 1. Up to there every base unit has a double of its own, so
        // the text is exactly the limit.
        QTest::newRow("where doubles still hold every unit") << qint64(9007199254740991) << "9007199.254740991";
        // Near 10^7 SVQ, neighbouring doubles lie about 1.86 base units apart. 10000000000000003
        // cannot be hit exactly, so the largest value not above it ends in 002.
        QTest::newRow("ten million and three units") << qint64(10000000000000003) << "10000000.000000002";
        // Around 1.2 × 10^8 SVQ, doubles lie about 15 base units apart, so 123456789123435789
        // comes down to a value ending in 435780.
        QTest::newRow("a hundred million and more") << qint64(123456789123435789) << "123456789.123435780";
        QTest::newRow("the spin box's largest") << qint64(1000000000000000000) << "1000000000.000000000";
    }

    void largestValueNotAbove()
    {
        QFETCH(qint64, limit);
        QFETCH(QString, text);
        const double value = SvqAmount::largestValueNotAbove(limit);
        QCOMPARE(SvqAmount::textFromValue(value), text);
        // The value keeps its own 9-decimal text, as a spin box holds it, and the next double up is above.
        QCOMPARE(SvqAmount::textFromValue(value).toDouble(), value);
        if (limit > 0) {
            QVERIFY(SvqAmount::baseUnitsFromValue(value) <= limit);
            // The next double up, read back through its own 9-decimal text, must exceed the limit.
            // If that text rounds back to the same double, one base unit more is tried instead.
            // Either way, this proves the value found is the largest.
            const double above = SvqAmount::textFromValue(std::nextafter(value, 2e18)).toDouble();
            QVERIFY(SvqAmount::baseUnitsFromValue(above == value ? value + 1e-9 : above) > limit);
        }
    }

    // Max on balances past 9 million SVQ, where a double holds no longer every base unit: the amount it
    // gives must still pass the balance rule.
    void maxIsExactForLargeBalances_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<quint64>("balance");
        QTest::addColumn<QString>("maxText");
        // Max is the balance less the 21000 reserve: 10000000000021003 - 21000 =
        // 10000000000000003. That is the limit of the largestValueNotAbove row with the same text.
        QTest::newRow("ten million and a little")
            << SendFixture::kThirdRecipient << quint64(10000000000021003) << "10000000.000000002";
        // 123456789123456789 - 21000 = 123456789123435789, which likewise comes down to a value
        // ending in 435780.
        QTest::newRow("above a hundred million")
            << SendFixture::kSecondRecipient << quint64(123456789123456789) << "123456789.123435780";
        // More than a signed amount holds: never read as negative, so Max offers the most the form takes.
        QTest::newRow("the largest balance")
            << SendFixture::kSecondRecipient << quint64(18446744073709551615ULL) << "1000000000.000000000";
    }

    void maxIsExactForLargeBalances()
    {
        QFETCH(QString, account);
        QFETCH(quint64, balance);
        QFETCH(QString, maxText);
        QString error;
        // Funding 0 changes nothing and returns the account's current balance as a decimal string.
        const quint64 current
            = m_fixture.node
                  .call(QStringLiteral("dev.fund"),
                      QJsonObject { { "address", account }, { "amount", QStringLiteral("0") } }, &error)
                  .toObject()
                  .value(QStringLiteral("balance"))
                  .toString()
                  .toULongLong();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Funding only adds, and balance - current is unsigned, so the account must not already
        // hold more than the row's balance.
        QVERIFY(current <= balance);
        m_fixture.node.call(QStringLiteral("dev.fund"),
            QJsonObject { { "address", account }, { "amount", QString::number(balance - current) } }, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // A single default account, w-rich, on the funded address, so the screen selects it.
        QVERIFY(m_fixture
                    .reset(QJsonArray {
                        SendFixture::walletObject(QStringLiteral("w-rich"), QStringLiteral("Rich"), account, true) })
                    .isEmpty());

        auto widget = m_fixture.makeWidget();
        QVERIFY(m_fixture.waitForBalance(account, balance));
        const Form f = formOf(widget.get());
        f.recipient->setText(SendFixture::kRecipient);
        QVERIFY(SendFixture::settle(widget.get()));
        QTest::mouseClick(f.max, Qt::LeftButton);
        QCOMPARE(SvqAmount::textFromValue(f.amount->value()), maxText);
        QCOMPARE(f.validation->text(), QString());
        QVERIFY(f.send->isEnabled());
    }

    // The bridge is slow to answer: every key still lands at once, the prefixes (whose checksum fails
    // here) cost no process, and the one check of the whole address decides Send when it comes back.
    void typingNeverWaitsForTheBridge()
    {
        auto widget = readyScreen();
        const Form f = formOf(widget.get());
        f.amount->setValue(1.0);
        // From here on, every address check waits 400 ms in the bridge, and list_wallets still
        // answers with the default wallets.
        m_fixture.setReplies({ { QStringLiteral("list_wallets"),
                                   SendFixture::okReply(QJsonObject { { "wallets", SendFixture::defaultWallets() } }) },
            { QStringLiteral("validate_address_delay_ms"), 400 } });
        // Drops the requests made so far, so the count below sees only those caused by the typing.
        m_fixture.takeRequests();
        f.recipient->setFocus();
        QTest::keyClicks(f.recipient, SendFixture::kRecipient);
        QCOMPARE(f.recipient->text(), SendFixture::kRecipient);
        // Right after the last key the check is still out: there is no verdict beside the field,
        // and Send is off.
        QVERIFY(f.recipientStatus->text().isEmpty());
        QVERIFY(!f.send->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(f.recipientStatus->text(), QStringLiteral("Valid"), 20000);
        QVERIFY(f.send->isEnabled());
        const QList<QJsonObject> checks = m_fixture.takeRequests(QStringLiteral("validate_address"));
        // There is one request, for the whole address: no prefix typed on the way reached the
        // bridge.
        QCOMPARE(checks.size(), 1);
        QCOMPARE(checks.first().value(QStringLiteral("args")).toObject().value(QStringLiteral("address")).toString(),
            SendFixture::kRecipient);

        // A text asked about before is answered from memory.
        f.recipient->clear();
        // Set again after clearing: the verdict is there without a wait, and no request is made.
        f.recipient->setText(SendFixture::kRecipient);
        QCOMPARE(f.recipientStatus->text(), QStringLiteral("Valid"));
        QVERIFY(f.send->isEnabled());
        QVERIFY(m_fixture.takeRequests(QStringLiteral("validate_address")).isEmpty());
    }

    // What the checks on each key change is the label beside the field, whose size is its own: typing an
    // address, through "Invalid", the check and "Valid", never asks the form for a new layout.
    void typingNeverLaysTheFormOutAgain()
    {
        auto widget = readyScreen();
        const Form f = formOf(widget.get());
        f.amount->setValue(1.0);
        // Layout requests left over from building and filling the screen are delivered before the
        // counter is installed, so it sees only those caused by typing.
        QCoreApplication::processEvents();
        QWidget* details = f.recipient->parentWidget();
        LayoutRequests requests(details);
        QStringList shown;
        f.recipient->setFocus();
        // Keys go in one at a time, with the queue drained after each, and every change of the
        // status text is recorded.
        for (const QChar c : SendFixture::kRecipient) {
            QTest::keyClick(f.recipient, c.toLatin1());
            QCoreApplication::processEvents();
            if (shown.isEmpty() || shown.last() != f.recipientStatus->text())
                shown << f.recipientStatus->text();
        }
        QTRY_COMPARE_WITH_TIMEOUT(f.recipientStatus->text(), QStringLiteral("Valid"), 20000);
        QCoreApplication::processEvents();
        // After the first character the text is refused at once, so the invalid message shows
        // before the final check turns it to Valid.
        QCOMPARE(shown.first(), QStringLiteral("Recipient address is invalid."));
        QVERIFY(f.send->isEnabled());
        QCOMPARE(requests.count, 0);
    }

    // A verdict that comes back after the field has changed is dropped: the valid address's answer must
    // not show "Valid" nor enable Send beside a text that the bridge then refuses.
    void staleVerdictIsDropped()
    {
        auto widget = readyScreen();
        const Form f = formOf(widget.get());
        f.amount->setValue(1.0);
        // Only the check of kRecipient is held back 800 ms. The other address is answered without
        // that delay, so its verdict comes back first.
        m_fixture.setReplies({ { QStringLiteral("list_wallets"),
                                   SendFixture::okReply(QJsonObject { { "wallets", SendFixture::defaultWallets() } }) },
            { QStringLiteral("validate_address_delay_ms"), QJsonObject { { SendFixture::kRecipient, 800 } } } });
        m_fixture.takeRequests();
        QStringList seen;
        bool everEnabled = false;
        // Samples the status and Send every 5 ms, to catch a Valid text or an enabled Send that
        // lasts even briefly.
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            seen << f.recipientStatus->text();
            everEnabled = everEnabled || f.send->isEnabled();
        });
        watch.start(5);
        f.recipient->setText(SendFixture::kRecipient);
        // Each new text clears the verdict at once while its own check is out.
        QVERIFY(f.recipientStatus->text().isEmpty());
        f.recipient->setText(kLongAddress);
        QVERIFY(f.recipientStatus->text().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(f.recipientStatus->text(), QStringLiteral("Recipient address is invalid."), 20000);
        // The late verdict on the valid address has come back too, and has been dropped.
        QVERIFY(SendFixture::settle(widget.get()));
        QVERIFY(SendFixture::idle(widget.get()));
        QCOMPARE(f.recipientStatus->text(), QStringLiteral("Recipient address is invalid."));
        watch.stop();
        QVERIFY2(!seen.contains(QStringLiteral("Valid")), qPrintable(seen.join(QLatin1Char('|'))));
        QVERIFY(!everEnabled);
        QVERIFY(!f.send->isEnabled());
        // Both texts reached the bridge: the first answer was dropped when it arrived, not left
        // unasked.
        QCOMPARE(m_fixture.takeRequests(QStringLiteral("validate_address")).size(), 2);
    }

    // Until a first fee price has come, the form says so and Send stays off; Max has nothing to go by.
    void noPriceYetKeepsSendOff()
    {
        QString error;
        // The first chain parameters query is held for 3 seconds, so the screen starts with no fee
        // price.
        m_fixture.node.call(QStringLiteral("dev.injectFault"),
            QJsonObject { { "method", "chain.getParams" }, { "kind", "delay" }, { "ms", 3000 }, { "count", 1 } },
            &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        auto widget = m_fixture.makeWidget();
        const Form f = formOf(widget.get());
        f.amount->setValue(1.0);
        f.recipient->setText(SendFixture::kRecipient);
        QTRY_COMPARE_WITH_TIMEOUT(f.recipientStatus->text(), QStringLiteral("Valid"), 20000);
        QCOMPARE(f.fee->text(), QStringLiteral("Max Fee/Gas: --"));
        QCOMPARE(f.validation->text(), QStringLiteral("Fee price not known yet: waiting for the node."));
        QVERIFY(!f.send->isEnabled());
        // With no price there is no reserve to subtract, so Max leaves the amount at 1.0.
        QTest::mouseClick(f.max, Qt::LeftButton);
        QCOMPARE(f.amount->value(), 1.0);

        // Once settle sees the price arrive, the fee line, the validation line and Send all follow
        // it.
        QVERIFY(SendFixture::settle(widget.get()));
        QVERIFY(m_fixture.waitForBalance(SendFixture::kSender, SendFixture::kSenderBalance));
        QCOMPARE(f.fee->text(), QStringLiteral("Max Fee/Gas: 0.000000001 SVQ | Reserve: 0.000021000 SVQ"));
        QCOMPARE(f.validation->text(), QString());
        QVERIFY(f.send->isEnabled());
    }

    // A tier chosen while a fetch of the price is out shows its own fee, before and after the fetch ends,
    // and the confirmation asks with that same fee.
    void tierChangedDuringAFetchShowsItsOwnFee()
    {
        auto widget = readyScreen();
        const Form f = formOf(widget.get());
        f.amount->setValue(1.0);
        f.recipient->setText(SendFixture::kRecipient);
        QVERIFY(SendFixture::settle(widget.get()));
        // With a cache duration of zero the price is always stale, so each change of the form
        // sends a new fetch.
        widget->findChild<FeeEstimator*>()->setCacheDuration(0);
        QString error;
        // Each of the next 100 parameter queries is held 800 ms, so a fetch is still out when the
        // tier changes 300 ms later.
        m_fixture.node.call(QStringLiteral("dev.injectFault"),
            QJsonObject { { "method", "chain.getParams" }, { "kind", "delay" }, { "ms", 800 }, { "count", 100 } },
            &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        QComboBox* tier = f.tier;
        QTimer::singleShot(300, tier, [tier] { tier->setCurrentIndex(1); });
        f.amount->setValue(1.5); // the price is stale: a fetch goes out
        QTRY_COMPARE_WITH_TIMEOUT(f.tier->currentIndex(), 1, 10000);
        const QString normal = QStringLiteral("Max Fee/Gas: 0.000000002 SVQ | Reserve: 0.000042000 SVQ");
        QCOMPARE(f.fee->text(), normal);
        // Every fetch that was out has ended.
        QTRY_VERIFY_WITH_TIMEOUT(!widget->findChild<FeeEstimator*>()->isFetching(), 20000);
        QCOMPARE(f.fee->text(), normal);

        auto log = std::make_shared<BoxLog>();
        // The confirmation box is answered No, so nothing is sent; its text is recorded in the
        // log.
        answerBoxes(log, { QMessageBox::No }, widget.get());
        QTest::mouseClick(f.send, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(log->texts.size(), 1, 20000);
        // Cleared before the check below, so a failure there leaves no held queries for the next
        // test.
        m_fixture.node.call(QStringLiteral("dev.clearFaults"));
        QVERIFY2(log->texts.first().contains(QStringLiteral("Max fee per gas: 0.000000002 SVQ")),
            qPrintable(log->texts.first()));
    }

    void customFeeSettingsSurviveARestart_data()
    {
        QTest::addColumn<QVariant>("storedFee");
        QTest::addColumn<double>("shownFee");
        QTest::newRow("positive fee kept") << QVariant(0.000002) << 0.000002;
        // A stored fee that is not positive, or no stored fee at all, shows 0.001 SVQ instead.
        QTest::newRow("zero replaced") << QVariant(0.0) << 0.001;
        QTest::newRow("negative replaced") << QVariant(-3.0) << 0.001;
        QTest::newRow("absent: default") << QVariant() << 0.001;
    }

    void customFeeSettingsSurviveARestart()
    {
        QFETCH(QVariant, storedFee);
        QFETCH(double, shownFee);
        QSettings settings;
        if (storedFee.isValid())
            settings.setValue(QStringLiteral("WalletQt/sendCustomFeeSvq"), storedFee);
        // The custom fee is stored as on in every row, so the first screen starts with the tier
        // combo off.
        settings.setValue(QStringLiteral("WalletQt/sendCustomFeeEnabled"), true);

        {
            // Scoped: the first screen is destroyed before the settings are read, and the changes
            // made on it must be stored by then.
            auto widget = m_fixture.makeWidget();
            const Form f = formOf(widget.get());
            QVERIFY(f.customCheck->isChecked());
            QCOMPARE(f.customFee->value(), shownFee);
            QVERIFY(!f.tier->isEnabled());
            QVERIFY(f.fee->text().startsWith(QStringLiteral("Custom Max Fee/Gas: ")));
            f.customCheck->setChecked(false);
            f.customFee->setValue(0.000000007);
        }
        QCOMPARE(settings.value(QStringLiteral("WalletQt/sendCustomFeeEnabled")).toBool(), false);
        QCOMPARE(settings.value(QStringLiteral("WalletQt/sendCustomFeeSvq")).toDouble(), 0.000000007);
        // A second screen restores the unchecked box and the stored fee, so the tier combo is on
        // again and the fee spin box off.
        auto widget = m_fixture.makeWidget();
        const Form f = formOf(widget.get());
        QVERIFY(!f.customCheck->isChecked());
        QCOMPARE(f.customFee->value(), 0.000000007);
        QVERIFY(f.tier->isEnabled());
        QVERIFY(!f.customFee->isEnabled());
    }

    void completerOffersContactsThenRecentRecipients()
    {
        QVERIFY(m_fixture.engine->addContact(QStringLiteral("Alice"), SendFixture::kRecipient, QString()));
        QSettings().setValue(QStringLiteral("WalletQt/recentRecipients"),
            QStringList { SendFixture::kThirdRecipient, SendFixture::kRecipient });
        auto widget = m_fixture.makeWidget();
        const Form f = formOf(widget.get());
        auto* completer = qobject_cast<RecipientCompleter*>(f.recipient->completer());
        QVERIFY(completer);
        QCOMPARE(completer->caseSensitivity(), Qt::CaseInsensitive);
        QCOMPARE(completer->filterMode(), Qt::MatchContains);
        // Contact entries come first, as the labelled form and then the bare address. Recent
        // recipients follow, and kRecipient, already a contact, is not listed twice.
        QCOMPARE(completer->entries(),
            QStringList({ QStringLiteral("Alice <%1>").arg(SendFixture::kRecipient), SendFixture::kRecipient,
                SendFixture::kThirdRecipient }));

        // A contact signal rebuilds the same completer's entries.
        QVERIFY(m_fixture.engine->addContact(QString(), SendFixture::kSecondRecipient, QString()));
        // The completer is rebuilt in place, not replaced.
        QCOMPARE(f.recipient->completer(), completer);
        QCOMPARE(completer->entries().size(), 4);
        QVERIFY(completer->entries().contains(SendFixture::kSecondRecipient));

        // Picking the offered "label <address>" form sends to the bare address.
        f.recipient->setText(completer->entries().first());
        QVERIFY(SendFixture::settle(widget.get()));
        QCOMPARE(f.recipientStatus->text(), QStringLiteral("Valid"));
        const QList<QJsonObject> checks = m_fixture.takeRequests(QStringLiteral("validate_address"));
        QVERIFY(!checks.isEmpty());
        // The bridge is asked about the address inside the brackets, not the whole text.
        QCOMPARE(checks.last().value(QStringLiteral("args")).toObject().value(QStringLiteral("address")).toString(),
            SendFixture::kRecipient);
    }

    // The form is checked again after a ledger update of the selected account, once the database has
    // returned, and not after one of another account. A mark left in the validation line shows whether a
    // check ran: every check clears it. The bridge is not asked again: the verdict on the text is kept.
    void ledgerUpdateOfTheSelectedAccountRevalidatesLater()
    {
        auto widget = readyScreen();
        const Form f = formOf(widget.get());
        f.recipient->setText(SendFixture::kRecipient);
        QVERIFY(SendFixture::settle(widget.get()));
        QVERIFY(f.send->isEnabled());
        m_fixture.takeRequests();
        // A text no check writes. It survives until the next validation, which clears the line on
        // a valid form.
        const QString mark = QStringLiteral("not checked since");
        f.validation->setText(mark);

        // A send from w-main, whose ledger entry below is first given to w-spare.
        WalletTx tx;
        tx.txid = QStringLiteral("0xfeed");
        tx.direction = QStringLiteral("out");
        tx.fromAccountId = QStringLiteral("w-main");
        tx.state = QStringLiteral("BROADCAST");
        QVERIFY(m_fixture.database->addTransaction(tx));
        LedgerEntry entry;
        entry.txid = tx.txid;
        entry.asset = QStringLiteral("SVQ");
        entry.type = QStringLiteral("PENDING_OUT");
        entry.delta = -5;
        entry.accountId = QStringLiteral("w-spare");
        entry.stateVersion = m_fixture.database->nextStateVersion();
        QVERIFY(m_fixture.database->addLedgerEntry(entry));
        // The update is queued to the screen: delivered here, with whatever check it could have started.
        QCoreApplication::sendPostedEvents();
        QVERIFY(SendFixture::idle(widget.get()));
        QVERIFY2(f.validation->text() == mark, "an update for another account revalidated the form");
        entry.accountId = QStringLiteral("w-main");
        entry.stateVersion = m_fixture.database->nextStateVersion();
        // Returning at all shows the screen did not call back into the database under its lock.
        QVERIFY(m_fixture.database->addLedgerEntry(entry));
        // Still the mark right after the entry is added: the check does not run inside the
        // database call, only later, once it has returned.
        QCOMPARE(f.validation->text(), mark);
        QTRY_VERIFY_WITH_TIMEOUT(f.validation->text().isEmpty(), 10000);
        QVERIFY(f.send->isEnabled());
        // The revalidation reuses the kept verdict, so no new address check goes out.
        QVERIFY(m_fixture.takeRequests(QStringLiteral("validate_address")).isEmpty());
    }
};

SOLVANE_TEST(TestSendWidgetForm)
#include "TestSendWidgetForm.moc"
