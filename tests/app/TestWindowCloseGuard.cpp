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
#include <QFile>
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
// the box), from the window manager, which Qt drops while the box blocks the window and the watch reports
// (the offscreen platform has no window manager: the test gives the watch's signal), or as a stop signal
// (the guard's slot, which the signal watch calls).
namespace {
const int kWaitMs = 60000;
const QString kHash = QStringLiteral("0x5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d5e0d");
const QString kAskingText = QStringLiteral("The window closes once this send is confirmed or declined.");
const QString kWaitingText = QStringLiteral("Waiting for the transfer in progress to be recorded before closing.");
const QString kReleaseFile = QStringLiteral("send-released");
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

    // A window holding the send screen, the screen filled and ready to send.
    SendWidget* readyWindow(QMainWindow* window, WindowCloseGuard** guard)
    {
        auto* screen
            = new SendWidget(m_fixture.engine.get(), m_fixture.client.get(), m_fixture.database.get(), nullptr);
        window->setCentralWidget(screen);
        *guard = new WindowCloseGuard(window, screen);
        window->show();
        if (!m_fixture.waitForBalance(SendFixture::kSender, SendFixture::kSenderBalance))
            qWarning() << "the balance did not arrive";
        screen->findChild<QDoubleSpinBox*>(QStringLiteral("amountSpin"))->setValue(0.5);
        screen->findChild<QLineEdit*>(QStringLiteral("recipientEdit"))->setText(SendFixture::kRecipient);
        if (!SendFixture::settle(screen))
            qWarning() << "the screen did not settle";
        return screen;
    }

    void closeAskedDuringTheConfirmation_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("confirm");
        QTest::newRow("window manager, then No") << "window manager" << false;
        QTest::newRow("window manager, then Yes") << "window manager" << true;
        QTest::newRow("close event, then No") << "close event" << false;
        QTest::newRow("close event, then Yes") << "close event" << true;
        QTest::newRow("stop signal, then No") << "stop signal" << false;
        QTest::newRow("stop signal, then Yes") << "stop signal" << true;
    }

    void closeAskedDuringTheConfirmation()
    {
        QFETCH(QString, how);
        QFETCH(bool, confirm);
        QMainWindow window;
        WindowCloseGuard* guard = nullptr;
        SendWidget* screen = readyWindow(&window, &guard);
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
                if (how == QLatin1String("window manager"))
                    Q_EMIT window.findChild<BlockedCloseWatch*>()->closeRequested();
                else if (how == QLatin1String("stop signal"))
                    guard->requestClose();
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

    // Stop signals while the transfer is on its way: the window stays and says why, a second signal changes
    // nothing, and once the transfer is recorded the window closes without a success box to answer.
    void stopSignalsWhileTheTransferRuns()
    {
        m_fixture.setReplies(
            { { QStringLiteral("list_wallets"),
                  SendFixture::okReply(QJsonObject { { QStringLiteral("wallets"), SendFixture::defaultWallets() } }) },
                { QStringLiteral("send_transaction"),
                    QJsonObject { { "hold_until", kReleaseFile },
                        { "reply",
                            SendFixture::okReply(
                                QJsonObject { { "tx_hash", kHash }, { "mempool_admitted", true } }) } } } });
        QMainWindow window;
        WindowCloseGuard* guard = nullptr;
        SendWidget* screen = readyWindow(&window, &guard);
        auto* status = screen->findChild<QLabel*>(QStringLiteral("statusLabel"));
        QStringList boxes;
        ModalDriver::onNextModal(
            [&](QWidget* modal) {
                boxes << modal->windowTitle();
                // Anything asked after the confirmation would hold the close.
                ModalDriver::onNextModal(
                    [&boxes](QWidget* next) {
                        boxes << next->windowTitle();
                        next->close();
                    },
                    kWaitMs);
                qobject_cast<QMessageBox*>(modal)->button(QMessageBox::Yes)->click();
            },
            kWaitMs);
        QTest::mouseClick(screen->findChild<QPushButton*>(QStringLiteral("sendButton")), Qt::LeftButton);
        QCOMPARE(boxes, QStringList { "Confirm Transaction" });
        QVERIFY(screen->isTransferInProgress());

        guard->requestClose();
        QCoreApplication::processEvents();
        QVERIFY(window.isVisible());
        QCOMPARE(status->text(), kWaitingText);
        guard->requestClose();
        QCoreApplication::processEvents();
        QVERIFY(window.isVisible());
        QCOMPARE(status->text(), kWaitingText);
        QVERIFY(screen->isTransferInProgress());

        QFile released(m_fixture.root + QLatin1Char('/') + kReleaseFile);
        QVERIFY(released.open(QIODevice::WriteOnly));
        released.close();
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), kWaitMs);
        QCOMPARE(boxes, QStringList { "Confirm Transaction" });
        QCOMPARE(m_fixture.database->getTransaction(kHash).state, QStringLiteral("MEMPOOL"));
        QCOMPARE(m_fixture.takeRequests(QStringLiteral("send_transaction")).size(), 1);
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
