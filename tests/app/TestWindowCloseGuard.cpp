#include "ModalDriver.h"
#include "SendFixture.h"
#include "TestRegistry.h"

#include "app/BlockedCloseWatch.h"
#include "app/WindowCloseGuard.h"
#include "ledger/WalletDatabase.h"
#include "ui/transactions/SendWidget.h"
#include "wallet/WalletEngine.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDoubleSpinBox>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTest>

// A close of the main window asked for while the send screen asks about a send (its confirmation open):
// held, then carried out once the box is answered: at once after No, with nothing sent, and after Yes once
// the transfer is recorded. The request comes as a close event (as File > Exit gives one once it has closed
// the box) or from the window manager, which Qt drops while the box blocks the window and the watch reports
// (the offscreen platform has no window manager: the test gives the watch's signal).
namespace {
const int kWaitMs = 60000;
const QString kHash = QStringLiteral("0x5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d");
const QString kAskingText = QStringLiteral("The window closes once this send is confirmed or declined.");
} // namespace

class TestWindowCloseGuard : public QObject
{
    Q_OBJECT

private:
    SendFixture m_fixture;

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Solvane"));
        QCoreApplication::setApplicationName(QStringLiteral("SolvaneWallet"));
        const QString error = m_fixture.startNode();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void init()
    {
        QSettings().clear();
        const QString error = m_fixture.reset(SendFixture::defaultWallets());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_fixture.setReplies(
            { { QStringLiteral("list_wallets"),
                  SendFixture::okReply(QJsonObject { { QStringLiteral("wallets"), SendFixture::defaultWallets() } }) },
                { QStringLiteral("send_transaction"),
                    SendFixture::okReply(QJsonObject { { "tx_hash", kHash }, { "mempool_admitted", true } }) } });
    }

    void cleanup()
    {
        ModalDriver::cancelPending();
        m_fixture.tearDown();
    }

    void closeAskedDuringTheConfirmation_data()
    {
        QTest::addColumn<bool>("fromWindowManager");
        QTest::addColumn<bool>("confirm");
        QTest::newRow("window manager, then No") << true << false;
        QTest::newRow("window manager, then Yes") << true << true;
        QTest::newRow("close event, then No") << false << false;
        QTest::newRow("close event, then Yes") << false << true;
    }

    void closeAskedDuringTheConfirmation()
    {
        QFETCH(bool, fromWindowManager);
        QFETCH(bool, confirm);
        QMainWindow window;
        auto* screen
            = new SendWidget(m_fixture.engine.get(), m_fixture.client.get(), m_fixture.database.get(), nullptr);
        window.setCentralWidget(screen);
        new WindowCloseGuard(&window, screen);
        window.show();
        QVERIFY(m_fixture.waitForBalance(SendFixture::kSender, SendFixture::kSenderBalance));
        screen->findChild<QDoubleSpinBox*>(QStringLiteral("amountSpin"))->setValue(0.5);
        screen->findChild<QLineEdit*>(QStringLiteral("recipientEdit"))->setText(SendFixture::kRecipient);
        QVERIFY(SendFixture::settle(screen));
        auto* send = screen->findChild<QPushButton*>(QStringLiteral("sendButton"));
        QVERIFY(send->isEnabled());
        auto* status = screen->findChild<QLabel*>(QStringLiteral("statusLabel"));

        bool shownWhileAsked = false;
        QString statusWhileAsked;
        QStringList boxes;
        ModalDriver::onNextModal(
            [&](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                if (!box) {
                    modal->close();
                    return;
                }
                boxes << box->windowTitle();
                if (fromWindowManager)
                    Q_EMIT window.findChild<BlockedCloseWatch*>()->closeRequested();
                else
                    window.close();
                shownWhileAsked = window.isVisible();
                statusWhileAsked = status->text();
                // Nothing else is to be asked: a success box would hold the close the user asked for.
                ModalDriver::onNextModal(
                    [&boxes](QWidget* next) {
                        boxes << next->windowTitle();
                        next->close();
                    },
                    kWaitMs);
                box->button(confirm ? QMessageBox::Yes : QMessageBox::No)->click();
            },
            kWaitMs);
        QTest::mouseClick(send, Qt::LeftButton);
        QCOMPARE(boxes, QStringList { "Confirm Transaction" });
        QVERIFY(shownWhileAsked);
        QCOMPARE(statusWhileAsked, kAskingText);

        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), kWaitMs);
        QCOMPARE(boxes, QStringList { "Confirm Transaction" });
        QCOMPARE(m_fixture.takeRequests(QStringLiteral("send_transaction")).size(), confirm ? 1 : 0);
        QCOMPARE(m_fixture.database->getTransaction(kHash).txid.isEmpty(), !confirm);
        QVERIFY(!screen->isSendInProgress());
    }

    // A close the window manager asks for while no send is asked about is Qt's to drop or deliver: the
    // guard holds nothing.
    void closeWithoutASendIsNotHeld()
    {
        QMainWindow window;
        auto* screen
            = new SendWidget(m_fixture.engine.get(), m_fixture.client.get(), m_fixture.database.get(), nullptr);
        window.setCentralWidget(screen);
        new WindowCloseGuard(&window, screen);
        window.show();
        Q_EMIT window.findChild<BlockedCloseWatch*>()->closeRequested();
        QVERIFY(window.isVisible());
        QVERIFY(window.close());
    }
};

SOLVANE_TEST(TestWindowCloseGuard)
#include "TestWindowCloseGuard.moc"
