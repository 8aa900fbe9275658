/*
 * Tests the receive screen against the fixture's wallet engine, with a QR service whose calls the
 * test can hold, release and count. Each test builds a ReceiveWidget through screenOn, which looks
 * up the screen's child controls by object name. It then drives those controls and checks the
 * account list, the balance line, the debounced and stale-safe QR rendering, amount validation,
 * failure text, copy and save feedback, the layout at the minimum window size and the wait on
 * destruction. PauseNotes filters the screen's debounce timer to record how many renderings had
 * started each time a pause ended. init clears the settings, resets the fixture and makes a fresh
 * service, and cleanup opens that service's gate before tearing the fixture down.
 */
#include "ModalDriver.h"
#include "TestRegistry.h"
#include "support/ControlledQrService.h"
#include "support/SendFixture.h"

#include "ui/WalletWidget.h"
#include "ui/transactions/ReceiveQrService.h"
#include "ui/transactions/ReceiveWidget.h"
#include "wallet/WalletEngine.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <memory>
#include <thread>

// The receive screen on the engine of a scripted bridge (accounts "Main", the default, and "Spare") with a
// devnet node behind its balance tracker, and a payment QR service whose calls the test holds and releases.
namespace {
// Timeout for every polled wait in this file; waits end as soon as their condition holds, so a
// large value only costs time when a check fails.
const int kWaitMs = 20000;

// Compared by exact equality, so any change of wording in the widget must be made here too.
const QString kReady = QStringLiteral("QR ready. Scan it or save it as a PNG from this screen.");
const QString kNoAddress = QStringLiteral("Select a wallet to generate a receive QR.");
const QString kNoAddressDetails = QStringLiteral("The receive screen does not have an address to encode yet.");

// The Screen owns the widget, while the control pointers belong to the widget's child tree: they
// are valid only while the widget lives, so resetting the widget leaves them dangling.
struct Screen {
    std::unique_ptr<ReceiveWidget> widget;
    QComboBox* accounts = nullptr;
    QLabel* address = nullptr;
    QLabel* balance = nullptr;
    QLabel* qr = nullptr;
    QLabel* status = nullptr;
    QPushButton* copy = nullptr;
    QPushButton* save = nullptr;
    QLineEdit* amount = nullptr;
    QLineEdit* memo = nullptr;
};

// Notes, at the end of each of the screen's pauses after an edit, how many renderings had started: a
// rendering started by that pause's end is not among them, since the note is taken before the timer's
// own receivers run.
class PauseNotes : public QObject
{
public:
    // Parenting to the screen deletes the filter together with it, so the tests' bare new needs no
    // delete. The timer must exist under that object name, since the result of findChild is used
    // without a null check.
    PauseNotes(ReceiveWidget* screen, std::shared_ptr<ControlledQrService> service)
        : QObject(screen)
        , m_service(std::move(service))
    {
        screen->findChild<QTimer*>(QStringLiteral("qrDebounceTimer"))->installEventFilter(this);
    }

    // One entry per expiry of the debounce timer; for example, {1} means exactly one pause ended,
    // and one rendering had started when it did.
    QList<int> callsAtEnd;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A QTimer expires through a timer event sent to the timer itself, so this filter sees
        // each expiry before the timer emits timeout and the screen reacts.
        if (event->type() == QEvent::Timer)
            callsAtEnd << m_service->callCount();
        // The event is passed on rather than consumed, so the timer still fires and the rendering
        // it triggers still starts.
        return QObject::eventFilter(watched, event);
    }

private:
    std::shared_ptr<ControlledQrService> m_service;
};

// No pause is running, no rendering runs and every result has been handled: nothing is left to render.
bool renderingsDone(ReceiveWidget* screen)
{
    // The pause counts as running while the debounce timer is active; SendFixture::idle adds this
    // condition to its own check that no rendering or result is left.
    auto* debounce = screen->findChild<QTimer*>(QStringLiteral("qrDebounceTimer"));
    return SendFixture::idle(screen, [debounce] { return !debounce->isActive(); });
}

// With shown left true, the screen is shown at once, and being shown is what starts its first
// rendering. A missing object name fails inside SendFixture::child rather than here.
Screen screenOn(WalletEngine* engine, std::shared_ptr<ReceiveQrService> service, bool shown = true)
{
    Screen s;
    s.widget = std::make_unique<ReceiveWidget>(engine, nullptr, std::move(service));
    QWidget* w = s.widget.get();
    s.accounts = SendFixture::child<QComboBox>(w, "receiveAccountCombo");
    s.address = SendFixture::child<QLabel>(w, "receiveAddressLabel");
    s.balance = SendFixture::child<QLabel>(w, "receiveBalanceLabel");
    s.qr = SendFixture::child<QLabel>(w, "receiveQrCodeLabel");
    s.status = SendFixture::child<QLabel>(w, "receiveQrStatusLabel");
    s.copy = SendFixture::child<QPushButton>(w, "receiveCopyButton");
    s.save = SendFixture::child<QPushButton>(w, "receiveSaveQrButton");
    s.amount = SendFixture::child<QLineEdit>(w, "receiveAmountEdit");
    s.memo = SendFixture::child<QLineEdit>(w, "receiveMessageEdit");
    if (shown)
        s.widget->show();
    return s;
}

// Gathers item texts in index order, so a test can compare the whole list, including its order and
// its length, in one check.
QStringList itemTexts(const QComboBox* combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

// Declared after the screen, so that a failed check, which returns at once, lets the held call end before the
// screen's destructor waits for it.
struct OpenGateOnExit {
    std::shared_ptr<ControlledQrService> service;
    ~OpenGateOnExit() { service->openGate(); }
};

QString uriOf(const QString& address, const QString& query = QString())
{
    // With an empty query no question mark is added; for example, address A with query "memo=x"
    // gives the scheme, then A, then "?memo=x".
    return QStringLiteral("solvane:") + address + (query.isEmpty() ? QString() : QLatin1Char('?') + query);
}
} // namespace

class TestReceiveWidget : public QObject
{
    Q_OBJECT

private:
    // The node is started once for the whole class, and reset holds the per-test state; m_service
    // is replaced in init, so call counts start at zero in each test.
    SendFixture m_fixture;
    std::shared_ptr<ControlledQrService> m_service;

    // A shown screen on the default accounts whose first QR (from being shown) is on screen.
    Screen readyScreen()
    {
        Screen s = screenOn(m_fixture.engine.get(), m_service);
        // Only a warning is given here: if the first QR is missing, the caller's next check fails
        // with its own message.
        if (!QTest::qWaitFor([&] { return s.status->text() == kReady; }, kWaitMs))
            qWarning() << "the first QR did not arrive:" << s.status->text();
        return s;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // These names are set before any QSettings is made, so the default-constructed QSettings
        // in init clears this application's stored settings.
        QCoreApplication::setOrganizationName(QStringLiteral("Solvane"));
        QCoreApplication::setApplicationName(QStringLiteral("SolvaneWallet"));
        const QString error = m_fixture.startNode();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void init()
    {
        // Clears stored choices, so one test's selections cannot carry over into the next.
        QSettings().clear();
        const QString error = m_fixture.reset(SendFixture::defaultWallets());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_service = std::make_shared<ControlledQrService>();
    }

    void cleanup()
    {
        // Any held rendering is let through first, so neither tearDown nor the destruction of a
        // screen can block waiting for it.
        m_service->openGate();
        m_fixture.tearDown();
    }

    void storeWithoutAccounts_data()
    {
        QTest::addColumn<QString>("store");
        QTest::addColumn<QString>("item");
        QTest::newRow("not loaded") << "unavailable"
                                    << "(Wallet Unavailable)";
        QTest::newRow("locked") << "locked"
                                << "(Wallet Locked)";
        QTest::newRow("no accounts") << "empty"
                                     << "(No Accounts)";
    }

    void storeWithoutAccounts()
    {
        QFETCH(QString, store);
        QFETCH(QString, item);

        // Declared before the screen, this engine is destroyed after it, so the screen never
        // outlives the engine it reads. This engine serves the "not loaded" row.
        WalletEngine unopened(nullptr);
        WalletEngine* engine = &unopened;
        if (store == QLatin1String("locked")) {
            engine = m_fixture.engine.get();
            // Only the fixture engine is locked; the next init resets it.
            engine->lockWallet();
        } else if (store == QLatin1String("empty")) {
            // An empty wallet list gives a store that opens but holds no accounts.
            QVERIFY(m_fixture.reset(QJsonArray()).isEmpty());
            engine = m_fixture.engine.get();
        }

        Screen s = screenOn(engine, m_service);
        QCOMPARE(itemTexts(s.accounts), QStringList { item });
        QVERIFY(!s.accounts->isEnabled());
        QVERIFY(s.accounts->itemData(0).isNull());
        QCOMPARE(s.address->text(), QString());
        QCOMPARE(s.balance->text(), QString());
        // The placeholder text arrives with a rendering result, so it is polled; the status line
        // is set together with it, so it is compared at once.
        QTRY_COMPARE_WITH_TIMEOUT(s.qr->text(), kNoAddress, kWaitMs);
        QCOMPARE(s.status->text(), kNoAddressDetails);
        QVERIFY(!s.save->isEnabled());
        QCOMPARE(m_service->calls().value(0).request.address, QString());

        // Nothing to copy.
        QApplication::clipboard()->setText(QStringLiteral("kept"));
        // With no address, a click leaves the clipboard as it was and gives no copied feedback on
        // the button.
        QTest::mouseClick(s.copy, Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("kept"));
        QCOMPARE(s.copy->text(), QStringLiteral("Copy to Clipboard"));
    }

    void accountsFollowTheStore()
    {
        Screen s = screenOn(m_fixture.engine.get(), m_service);
        // Each item holds its account id as item data, and the default account is listed first and
        // marked.
        QCOMPARE(itemTexts(s.accounts), QStringList({ "Main (Default)", "Spare" }));
        QCOMPARE(s.accounts->itemData(0).toString(), QStringLiteral("w-main"));
        QCOMPARE(s.accounts->itemData(1).toString(), QStringLiteral("w-spare"));
        QVERIFY(s.accounts->isEnabled());
        QCOMPARE(s.address->text(), SendFixture::kSender);

        s.accounts->setCurrentIndex(1);
        QCOMPARE(s.address->text(), SendFixture::kSecondSender);
        // A refresh keeps the current selection rather than going back to the first account.
        s.widget->refresh();
        QCOMPARE(s.accounts->currentIndex(), 1);
        QCOMPARE(s.address->text(), SendFixture::kSecondSender);

        m_fixture.engine->lockWallet();
        QCOMPARE(itemTexts(s.accounts), QStringList { "(Wallet Locked)" });
        QCOMPARE(s.address->text(), QString());
        // The wallet unlocks with an empty password, and the account list comes back without a
        // refresh.
        QVERIFY(m_fixture.engine->unlockWallet(QString()));
        QCOMPARE(itemTexts(s.accounts), QStringList({ "Main (Default)", "Spare" }));
        QCOMPARE(s.address->text(), SendFixture::kSender);

        // The selected account leaves the store: the first one is selected.
        s.accounts->setCurrentIndex(1);
        QJsonArray onlyMain { SendFixture::defaultWallets().at(0) };
        // The scripted list_wallets reply now leaves out "Spare", and the reload lets the screen
        // see that list.
        m_fixture.setReplies({ { QStringLiteral("list_wallets"),
            SendFixture::okReply(QJsonObject { { QStringLiteral("wallets"), onlyMain } }) } });
        QVERIFY(m_fixture.engine->reloadAccounts(true));
        QCOMPARE(itemTexts(s.accounts), QStringList { "Main (Default)" });
        QCOMPARE(s.address->text(), SendFixture::kSender);

        // Whatever the edits and refreshes above, the QR on screen is that of the inputs now shown.
        QTRY_COMPARE_WITH_TIMEOUT(s.qr->toolTip(), uriOf(SendFixture::kSender), kWaitMs);
    }

    void balanceComesStraightFromTheTracker()
    {
        Screen s = screenOn(m_fixture.engine.get(), m_service);
        // The tracker has not heard from the node yet: no figure, and not in the green of a confirmed one.
        QCOMPARE(s.balance->text(), QStringLiteral("Balance: \u2014"));
        QVERIFY(!s.balance->styleSheet().contains(QLatin1String("#2E7D32")));
        QTRY_COMPARE_WITH_TIMEOUT(s.balance->text(), QStringLiteral("Balance: 2 SVQ"), kWaitMs);
        QVERIFY(s.balance->styleSheet().contains(QLatin1String("#2E7D32")));
        s.accounts->setCurrentIndex(1);
        QTRY_COMPARE_WITH_TIMEOUT(s.balance->text(), QStringLiteral("Balance: 0.0 SVQ"), kWaitMs);
        s.accounts->setCurrentIndex(0);

        // While the node cannot be asked, the figure is the last known one.
        QString error;
        // The high count keeps every balance poll during the wait failing, so the figure stays at
        // the last known one.
        m_fixture.node.call(QStringLiteral("dev.injectFault"),
            QJsonObject { { "method", "state.getBalance" }, { "kind", "http" }, { "count", 1000 } }, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_fixture.engine->refreshBalances();
        QTRY_COMPARE_WITH_TIMEOUT(s.balance->text(), QStringLiteral("Balance: 2 SVQ (last known)"), kWaitMs);
        QVERIFY(!s.balance->styleSheet().contains(QLatin1String("#2E7D32")));
        QVERIFY(!s.balance->toolTip().isEmpty());
        // The error from this call is not checked; the balance check that follows fails if the
        // fault stays in place.
        m_fixture.node.call(QStringLiteral("dev.clearFaults"), QJsonObject(), &error);
        m_fixture.engine->refreshBalances();
        QTRY_COMPARE_WITH_TIMEOUT(s.balance->text(), QStringLiteral("Balance: 2 SVQ"), kWaitMs);
        QCOMPARE(s.balance->toolTip(), QString());
    }

    void aBurstOfEditsRendersOnceAfterTheLastKeystroke()
    {
        Screen s = readyScreen();
        QCOMPARE(m_service->callCount(), 1);
        // The request carries the widget's own pixel size constant, so a change to that constant
        // needs no change here.
        QCOMPARE(m_service->calls().at(0).request.pixelSize, ReceiveWidget::kQrPixelSize);

        // Attached after the first QR, so the pause that followed showing the screen is not among
        // the notes.
        const PauseNotes* pauses = new PauseNotes(s.widget.get(), m_service);
        QTest::keyClicks(s.amount, QStringLiteral("12.34"));
        QVERIFY(!s.save->isEnabled());
        // The keys start no rendering of their own; the one pause after the last of them does.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(kWaitMs));
        QCOMPARE(m_service->callCount(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(m_service->callCount(), 2, kWaitMs);
        // The single note of 1 shows that one pause ended after the keys and that the second call
        // started from it.
        QCOMPARE(pauses->callsAtEnd, QList<int> { 1 });
        // Pins the debounce interval at 150 ms.
        QCOMPARE(s.widget->findChild<QTimer*>(QStringLiteral("qrDebounceTimer"))->interval(), 150);
        const ControlledQrService::Call call = m_service->calls().at(1);
        QCOMPARE(call.request.address, SendFixture::kSender);
        QCOMPARE(call.request.amount, QStringLiteral("12.34"));
        QCOMPARE(call.request.memo, QString());

        const QString uri = uriOf(SendFixture::kSender, QStringLiteral("amount=12.34"));
        QTRY_COMPARE_WITH_TIMEOUT(s.qr->toolTip(), uri, kWaitMs);
        QCOMPARE(s.status->toolTip(), uri);
        QCOMPARE(s.status->text(), kReady);
        QCOMPARE(s.qr->text(), QString());
        QVERIFY(s.save->isEnabled());
        // The whole image shows inside the label's border and padding.
        const QPixmap pixmap = s.qr->pixmap();
        QVERIFY(!pixmap.isNull());
        // contentsRect leaves out the frame and the margins, so a pixmap that fits inside it is
        // not clipped.
        QVERIFY2(s.qr->contentsRect().width() >= pixmap.width() && s.qr->contentsRect().height() >= pixmap.height(),
            qPrintable(QStringLiteral("%1x%2 in %3x%4")
                           .arg(pixmap.width())
                           .arg(pixmap.height())
                           .arg(s.qr->contentsRect().width())
                           .arg(s.qr->contentsRect().height())));

        // After everything has settled there is still only the one extra call and the one pause:
        // no late rendering was scheduled.
        QVERIFY(renderingsDone(s.widget.get()));
        QCOMPARE(m_service->callCount(), 2);
        QCOMPARE(pauses->callsAtEnd, QList<int> { 1 });
    }

    void anEditDuringARenderingDropsItsResult()
    {
        Screen s = readyScreen();
        const QString firstUri = uriOf(SendFixture::kSender);
        QCOMPARE(s.qr->toolTip(), firstUri);

        const OpenGateOnExit opener { m_service };
        // From here on, each call to the service waits until it is released, so the screen can be
        // checked while a rendering is running.
        m_service->closeGate();
        QTest::keyClicks(s.amount, QStringLiteral("5"));
        QTRY_VERIFY_WITH_TIMEOUT(m_service->running(), kWaitMs);
        QCOMPARE(s.qr->text(), QStringLiteral("Generating QR..."));
        QCOMPARE(s.status->text(), QStringLiteral("Rendering an solvane payment QR for the selected wallet."));
        // Attached while the "5" rendering runs, so only pauses that end after this point are
        // noted.
        const PauseNotes* pauses = new PauseNotes(s.widget.get(), m_service);
        QTest::keyClicks(s.memo, QStringLiteral("x"));
        QVERIFY(!s.save->isEnabled());

        // The running call ends; the next one is held so that the screen can be seen in between. It starts
        // at the end of a pause after the running one ended, not at the edit.
        m_service->release(2);
        QTRY_COMPARE_WITH_TIMEOUT(m_service->callCount(), 3, kWaitMs);
        // A note of 2 means the pause that started call 3 ended after call 2 was counted; the memo
        // edit itself started no call.
        QCOMPARE(pauses->callsAtEnd, QList<int> { 2 });
        const QList<ControlledQrService::Call> calls = m_service->calls();
        // A non-negative end time marks a call that has returned; here the "amount=5" call ended,
        // but its result was not shown.
        QVERIFY(calls.at(1).endedMs >= 0);
        QCOMPARE(calls.at(1).request.memo, QString());
        QCOMPARE(calls.at(2).request.amount, QStringLiteral("5"));
        QCOMPARE(calls.at(2).request.memo, QStringLiteral("x"));
        QCOMPARE(s.qr->toolTip(), firstUri); // the stale "amount=5" QR never showed
        QCOMPARE(s.qr->text(), QStringLiteral("Generating QR..."));
        QVERIFY(!s.save->isEnabled());

        m_service->openGate();
        QTRY_COMPARE_WITH_TIMEOUT(s.qr->toolTip(), uriOf(SendFixture::kSender, "amount=5&memo=x"), kWaitMs);
        QVERIFY(s.save->isEnabled());
        QVERIFY(renderingsDone(s.widget.get()));
        QCOMPARE(m_service->callCount(), 3);
        QCOMPARE(pauses->callsAtEnd, QList<int> { 2 });
    }

    void aHiddenScreenRendersOnlyOnceShown()
    {
        // Kept hidden, so the selection change and the edit have to wait until the screen is
        // shown.
        Screen s = screenOn(m_fixture.engine.get(), m_service, false);
        const PauseNotes* pauses = new PauseNotes(s.widget.get(), m_service);
        s.accounts->setCurrentIndex(1);
        QTest::keyClicks(s.memo, QStringLiteral("later"));
        QVERIFY(renderingsDone(s.widget.get()));
        QCOMPARE(m_service->callCount(), 0);
        // No pause ran at all while the screen was hidden.
        QCOMPARE(pauses->callsAtEnd, QList<int>());

        // Shown, it renders at the end of a pause.
        s.widget->show();
        QTRY_COMPARE_WITH_TIMEOUT(s.qr->toolTip(), uriOf(SendFixture::kSecondSender, "memo=later"), kWaitMs);
        QCOMPARE(m_service->callCount(), 1);
        // The pause after showing ended before any call was made, and that pause is what started
        // the call.
        QCOMPARE(pauses->callsAtEnd, QList<int> { 0 });

        // A refresh renders once more, even with nothing changed.
        s.widget->refresh();
        QTRY_COMPARE_WITH_TIMEOUT(m_service->callCount(), 2, kWaitMs);
        QVERIFY(renderingsDone(s.widget.get()));
        QCOMPARE(m_service->callCount(), 2);
    }

    void amountField()
    {
        Screen s = readyScreen();
        // The letter is dropped and the fraction stops at 9 digits, so "1a2.1234567891" becomes
        // "12.123456789".
        QTest::keyClicks(s.amount, QStringLiteral("1a2.1234567891"));
        QCOMPARE(s.amount->text(), QStringLiteral("12.123456789"));

        // The field lets ".5" through; the service refuses it.
        s.amount->clear();
        QTest::keyClicks(s.amount, QStringLiteral(".5"));
        QCOMPARE(s.amount->text(), QStringLiteral(".5"));
        QTRY_COMPARE_WITH_TIMEOUT(
            s.qr->text(), QStringLiteral("Enter a valid amount to include it in the QR."), kWaitMs);
        QCOMPARE(
            s.status->text(), QStringLiteral("Amounts must be decimal SVQ values with up to 9 fractional digits."));
        QVERIFY(s.qr->pixmap().isNull());
        QCOMPARE(s.qr->toolTip(), QString());
        // A refused amount clears the previous image and URI, so nothing stale can be saved.
        QVERIFY(!s.save->isEnabled());
    }

    void failuresShowAsPlainText_data()
    {
        QTest::addColumn<QString>("details");
        QTest::addColumn<QString>("statusLine");
        // Both rows carry markup, so the checks below prove that it is shown as literal text. The
        // first row shows the details verbatim in the status line; the second row, with empty
        // details, repeats the message there.
        QTest::newRow("with details") << "<i>No module named 'qrcode'</i>"
                                      << "<i>No module named 'qrcode'</i>";
        QTest::newRow("without details: the message twice") << ""
                                                            << "<b>Need</b> qrcode &amp; Pillow";
    }

    void failuresShowAsPlainText()
    {
        QFETCH(QString, details);
        QFETCH(QString, statusLine);
        const QString message = QStringLiteral("<b>Need</b> qrcode &amp; Pillow");
        // The service answers with this failure, which still carries a URI; the checks below show
        // that a failure sets no tooltip from it.
        m_service->setResult(ReceiveQrService::makeFailure(
            ReceiveQrResult::DependencyMissing, message, details, uriOf(SendFixture::kSender)));

        Screen s = screenOn(m_fixture.engine.get(), m_service);
        QTRY_COMPARE_WITH_TIMEOUT(s.qr->text(), message, kWaitMs);
        QCOMPARE(s.status->text(), statusLine);
        // Plain text format makes the tags and entities appear as typed, instead of being
        // interpreted as rich text.
        for (QLabel* label : { s.qr, s.status, s.address })
            QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(s.qr->toolTip(), QString());
        QCOMPARE(s.status->toolTip(), QString());
        QVERIFY(!s.save->isEnabled());
    }

    void copyPutsTheAddressOnTheClipboard()
    {
        Screen s = readyScreen();
        // Clearing the clipboard first means the address found there afterwards can only have come
        // from the click.
        QApplication::clipboard()->clear();
        QTest::mouseClick(s.copy, Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->text(), SendFixture::kSender);
        QCOMPARE(s.copy->text(), QStringLiteral("✓ Copied!"));
        QVERIFY(s.copy->styleSheet().contains(QStringLiteral("#2E7D32")));
        // The copied feedback reverts by itself, and the button style goes back to its normal
        // colour.
        QTRY_COMPARE_WITH_TIMEOUT(s.copy->text(), QStringLiteral("Copy to Clipboard"), kWaitMs);
        QVERIFY(s.copy->styleSheet().contains(QStringLiteral("#1976D2")));
    }

    void saveWritesTheShownQr()
    {
        Screen s = readyScreen();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("mine.png"));
        QString title;
        QStringList proposed;
        QStringList filters;
        // Any modal that is not a file dialog is closed, so an unexpected dialog cannot leave the
        // test stuck.
        ModalDriver::onNextModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog) {
                modal->close();
                return;
            }
            title = dialog->windowTitle();
            proposed = dialog->selectedFiles();
            filters = dialog->nameFilters();
            dialog->selectFile(path);
            // A direct call accepts the dialog inside its own modal loop, so mouseClick returns
            // only after the save has been attempted.
            QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
        });
        QTest::mouseClick(s.save, Qt::LeftButton);

        QCOMPARE(title, QStringLiteral("Save Receive QR"));
        // The proposed name is built from the address and placed in the home directory.
        QCOMPARE(proposed, QStringList { QDir::home().filePath(QStringLiteral("solvane-slvn1kmnd0g9.png")) });
        QCOMPARE(filters, QStringList { QStringLiteral("PNG Images (*.png)") });
        QImage saved;
        QVERIFY(saved.load(path, "PNG"));
        QImage shown(64, 64, QImage::Format_RGB32);
        shown.fill(QColor::fromHsv(0, 200, 200)); // the first call's colour
        // Converting to a single format lets the comparison test pixels rather than the pixel
        // format the file was loaded in.
        QCOMPARE(saved.convertToFormat(QImage::Format_RGB32), shown);
        QCOMPARE(s.save->text(), QStringLiteral("✓ Saved!"));
        QTRY_COMPARE_WITH_TIMEOUT(s.save->text(), QStringLiteral("Save QR as PNG"), kWaitMs);

        // A target that cannot be written: the reason in a warning, the button as it was.
        const QString blocked = path + QStringLiteral("/inside.png");
        QString boxTitle;
        QString boxText;
        ModalDriver::onNextModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog) {
                modal->close();
                return;
            }
            // Registered while the dialog is still the active modal, so the box after it is the one answered.
            ModalDriver::answerNextMessageBox(QMessageBox::Ok, &boxTitle, &boxText);
            dialog->selectFile(blocked);
            QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
        });
        QTest::mouseClick(s.save, Qt::LeftButton);
        QCOMPARE(boxTitle, QStringLiteral("Save QR Failed"));
        QVERIFY(!boxText.isEmpty());
        QVERIFY(!QFile::exists(blocked));
        QCOMPARE(s.save->text(), QStringLiteral("Save QR as PNG"));
    }

    // In the main window at its minimum size, with the connection banner taking its share of the height,
    // the whole screen shows without a scroll and no part lies on another.
    void theWholeScreenShowsAtTheMinimumWindowSize()
    {
        QMainWindow window;
        // Fixed at the minimum size, so the layout is checked at the smallest height the window
        // allows.
        window.setMinimumSize(960, 680);
        // No node client: the banner says so, the tallest the window's top gets.
        auto* wallet = new WalletWidget(m_fixture.engine.get(), nullptr, nullptr, nullptr, &window);
        window.setCentralWidget(wallet);
        window.resize(960, 680);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* screen = wallet->findChild<ReceiveWidget*>();
        wallet->findChild<QTabWidget*>(QStringLiteral("walletTabs"))->setCurrentWidget(screen);
        // The wait lasts until the banner is visible, so its height is already taken from the
        // screen.
        QTRY_VERIFY_WITH_TIMEOUT(!wallet->findChild<QFrame*>(QStringLiteral("connectionBanner"))->isHidden(), kWaitMs);
        auto* status = SendFixture::child<QLabel>(screen, "receiveQrStatusLabel");
        QTRY_VERIFY_WITH_TIMEOUT(!status->text().isEmpty(), kWaitMs);
        // Layouts settle from posted events.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();

        auto* scroll = SendFixture::child<QScrollArea>(screen, "receiveScrollArea");
        // With neither scroll bar visible, the viewport holds all of the content.
        QVERIFY(!scroll->verticalScrollBar()->isVisible());
        QVERIFY(!scroll->horizontalScrollBar()->isVisible());
        const QRect visible(QPoint(0, 0), scroll->viewport()->size());
        QList<QWidget*> parts;
        for (const char* name : { "receiveAccountCombo", "receiveBalanceLabel", "receiveAddressLabel",
                 "receiveCopyButton", "receiveAmountEdit", "receiveMessageEdit", "receiveQrCodeLabel",
                 "receiveSaveQrButton", "receiveQrStatusLabel" })
            parts << SendFixture::child<QWidget>(screen, name);
        for (int i = 0; i < parts.size(); ++i) {
            // Each control's rectangle is mapped into viewport coordinates, so that all rectangles
            // can be compared with one another and with the visible area.
            const QRect a(parts[i]->mapTo(scroll->viewport(), QPoint(0, 0)), parts[i]->size());
            QVERIFY2(visible.contains(a), qPrintable(parts[i]->objectName()));
            // A control squeezed below its minimum size hint fails here even if it still lies
            // inside the viewport.
            QVERIFY2(parts[i]->height() >= parts[i]->minimumSizeHint().height(), qPrintable(parts[i]->objectName()));
            // Starting at i + 1 checks each pair of controls once.
            for (int j = i + 1; j < parts.size(); ++j) {
                const QRect b(parts[j]->mapTo(scroll->viewport(), QPoint(0, 0)), parts[j]->size());
                QVERIFY2(!a.intersects(b), qPrintable(parts[i]->objectName() + " / " + parts[j]->objectName()));
            }
        }
    }

    void destructionWaitsForTheRunningRendering()
    {
        // The gate is closed before construction, so the very first rendering, the one started by
        // showing the screen, is held.
        m_service->closeGate();
        // Held in a unique_ptr, so the screen can be destroyed while its rendering is still held.
        auto s = std::make_unique<Screen>(screenOn(m_fixture.engine.get(), m_service));
        const OpenGateOnExit opener { m_service };
        QTRY_VERIFY_WITH_TIMEOUT(m_service->running(), kWaitMs);

        // The other thread opens the gate after 300 ms, while the main thread is blocked inside
        // the screen's destructor.
        std::thread releaser([service = m_service] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            service->openGate();
        });
        // If the destructor waits for the rendering, it returns only after the gate has opened and
        // the call has ended.
        s.reset();
        // The end time is read before the join, so it reflects the state at the moment the screen
        // was gone.
        const qint64 endedMs = m_service->calls().at(0).endedMs;
        releaser.join();
        QVERIFY2(endedMs >= 0, "the screen was gone while its rendering still ran");
    }
};

SOLVANE_TEST(TestReceiveWidget)
#include "TestReceiveWidget.moc"
