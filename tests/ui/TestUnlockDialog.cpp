/*
 * Qt Test suite that drives UnlockDialog through its child widgets, found by object name, and
 * through its public accessors. Each test builds a dialog and acts on it with simulated keys,
 * mouse clicks, direct setter calls or sent events. It then compares widget state and return
 * values against expected ones. Caps Lock state comes from a bool owned by the test, which the
 * dialog reads through a probe lambda, so a test can flip it between steps. Each `_data` slot
 * supplies rows to the test slot of the same name, and each row runs as a separate case.
 */
#include "TestRegistry.h"

#include "ui/UnlockDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <memory>

namespace {
// findChild searches all descendants by object name and returns null when no child of that type
// matches. Callers dereference the result unchecked, so these names must match the ones the dialog
// assigns.
template<typename T> T* part(const UnlockDialog& dialog, const char* name)
{
    return dialog.findChild<T*>(QString::fromLatin1(name));
}

QLineEdit* passwordEdit(const UnlockDialog& dialog)
{
    return part<QLineEdit>(dialog, "passwordEdit");
}

QPushButton* unlockButton(const UnlockDialog& dialog)
{
    return part<QPushButton>(dialog, "unlockButton");
}

QLabel* errorLabel(const UnlockDialog& dialog)
{
    return part<QLabel>(dialog, "errorLabel");
}

QLabel* capsLockLabel(const UnlockDialog& dialog)
{
    return part<QLabel>(dialog, "capsLockLabel");
}

// A dialog whose Caps Lock state the test sets, shown so that visibility can be read.
std::unique_ptr<UnlockDialog> shownDialog(bool* capsLock)
{
    // The probe lambda keeps only the pointer, so the bool must outlive the dialog. Callers
    // declare it before the dialog in the same scope, so the dialog is destroyed first.
    auto dialog = std::make_unique<UnlockDialog>();
    dialog->setCapsLockProbe([capsLock] { return *capsLock; });
    // Showing is needed because isVisible() is false for every child of an unshown window. The
    // Caps Lock label and the closed-dialog checks both depend on it.
    dialog->show();
    return dialog;
}
} // namespace

class TestUnlockDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startsEmptyAndModal()
    {
        UnlockDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Unlock Wallet"));
        QVERIFY(dialog.isModal());
        // Equal minimum and maximum widths fix the dialog at 400 pixels.
        QCOMPARE(dialog.minimumWidth(), 400);
        QCOMPARE(dialog.maximumWidth(), 400);
        QVERIFY(dialog.password().isEmpty());
        QCOMPARE(passwordEdit(dialog)->echoMode(), QLineEdit::Password);
        QCOMPARE(passwordEdit(dialog)->placeholderText(), QStringLiteral("Enter password"));
        QVERIFY(!unlockButton(dialog)->isEnabled());
        QVERIFY(unlockButton(dialog)->isDefault());
        QVERIFY(!dialog.rememberForSession());
        QCOMPARE(part<QCheckBox>(dialog, "rememberSessionCheck")->text(),
            QStringLiteral("Keep wallet unlocked for this session"));
        QCOMPARE(dialog.autoLockMinutes(), 15);
        QVERIFY(errorLabel(dialog)->text().isEmpty());
        QVERIFY(capsLockLabel(dialog)->isHidden());
    }

    void typingEnablesUnlockAndClearsTheError()
    {
        UnlockDialog dialog;
        QLineEdit* edit = passwordEdit(dialog);
        // The markup is passed on purpose: with PlainText format the tags are shown literally
        // instead of being rendered.
        dialog.showError(QStringLiteral("<b>Wrong password</b>"));
        QCOMPARE(errorLabel(dialog)->textFormat(), Qt::PlainText);
        QCOMPARE(errorLabel(dialog)->styleSheet(), QStringLiteral("QLabel { color: red; }"));

        // Any edit that leaves text in the field both enables Unlock and clears the error.
        QTest::keyClick(edit, Qt::Key_A);
        QVERIFY(unlockButton(dialog)->isEnabled());
        QVERIFY(errorLabel(dialog)->text().isEmpty());

        // Deleting the text disables Unlock but does not clear an error shown meanwhile.
        dialog.showError(QStringLiteral("Wrong password"));
        QTest::keyClick(edit, Qt::Key_Backspace);
        QVERIFY(!unlockButton(dialog)->isEnabled());
        QCOMPARE(errorLabel(dialog)->text(), QStringLiteral("Wrong password"));

        // The checkbox switches the echo mode both ways, so the password can be hidden again.
        part<QCheckBox>(dialog, "showPasswordCheck")->setChecked(true);
        QCOMPARE(edit->echoMode(), QLineEdit::Normal);
        part<QCheckBox>(dialog, "showPasswordCheck")->setChecked(false);
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
    }

    // Each row types some text, ends the dialog one way and states the expected result code.
    void endings_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("ending");
        QTest::addColumn<int>("result");

        QTest::newRow("Return with a password") << "hunter22"
                                                << "return" << int(QDialog::Accepted);
        // Return still accepts when the field is empty, although Unlock is disabled in that state.
        QTest::newRow("Return in an empty field") << QString() << "return" << int(QDialog::Accepted);
        QTest::newRow("Unlock button") << "hunter22"
                                       << "unlock" << int(QDialog::Accepted);
        QTest::newRow("Cancel button") << "hunter22"
                                       << "cancel" << int(QDialog::Rejected);
        QTest::newRow("Escape") << "hunter22"
                                << "escape" << int(QDialog::Rejected);
        QTest::newRow("window closed") << "hunter22"
                                       << "close" << int(QDialog::Rejected);
    }

    void endings()
    {
        QFETCH(QString, typed);
        QFETCH(QString, ending);
        QFETCH(int, result);

        bool capsLock = false;
        auto dialog = shownDialog(&capsLock);
        QSignalSpy finished(dialog.get(), &QDialog::finished);
        // For the empty-field row, keyClicks with a null string types nothing.
        QTest::keyClicks(passwordEdit(*dialog), typed);
        if (ending == QLatin1String("return"))
            QTest::keyClick(passwordEdit(*dialog), Qt::Key_Return);
        else if (ending == QLatin1String("unlock"))
            QTest::mouseClick(unlockButton(*dialog), Qt::LeftButton);
        else if (ending == QLatin1String("cancel"))
            QTest::mouseClick(part<QPushButton>(*dialog, "cancelButton"), Qt::LeftButton);
        else if (ending == QLatin1String("escape"))
            QTest::keyClick(passwordEdit(*dialog), Qt::Key_Escape);
        else
            dialog->close();

        // finished must fire exactly once per ending.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(dialog->result(), result);
        QVERIFY(!dialog->isVisible());
        // The typed text stays readable after the dialog ends, even on rejection: Cancel with
        // "hunter22" still returns "hunter22".
        QCOMPARE(dialog->password(), typed);
    }

    // recordFailedAttempt returns a wait in milliseconds. Attempts one to five cost nothing, the
    // sixth 5000, the seventh 10000, and the eighth and later are capped at 30000, as the fiftieth
    // row confirms.
    void backoff_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("resetBefore");
        QTest::addColumn<int>("waitMs");

        QTest::newRow("first") << 1 << false << 0;
        QTest::newRow("fifth") << 5 << false << 0;
        QTest::newRow("sixth") << 6 << false << 5000;
        QTest::newRow("seventh") << 7 << false << 10000;
        QTest::newRow("eighth") << 8 << false << 30000;
        QTest::newRow("fiftieth") << 50 << false << 30000;
        QTest::newRow("first after a reset from eight") << 1 << true << 0;
        QTest::newRow("sixth after a reset from eight") << 6 << true << 5000;
    }

    void backoff()
    {
        QFETCH(int, failures);
        QFETCH(bool, resetBefore);
        QFETCH(int, waitMs);

        UnlockDialog dialog;
        // Eight failures reach the cap first. After the reset, the sixth failure returns 5000
        // again, so the count restarts from zero. The reset also clears the error label.
        if (resetBefore) {
            for (int i = 0; i < 8; ++i)
                dialog.recordFailedAttempt();
            dialog.showError(QStringLiteral("Wrong password"));
            dialog.resetFailedAttempts();
            QVERIFY(errorLabel(dialog)->text().isEmpty());
        }
        // Starts at -1 so that a row making no calls could not match a wait of 0.
        int last = -1;
        for (int i = 0; i < failures; ++i)
            last = dialog.recordFailedAttempt();
        QCOMPARE(last, waitMs);
    }

    // The spin box accepts 0 to 120 minutes, shows 0 as "Never" and other values with a " min"
    // suffix. Out-of-range values are clamped: 121 becomes 120 and -5 becomes 0.
    void autoLockChoice_data()
    {
        QTest::addColumn<int>("set");
        QTest::addColumn<int>("minutes");
        QTest::addColumn<QString>("shown");

        QTest::newRow("never") << 0 << 0 << "Never";
        QTest::newRow("one minute") << 1 << 1 << "1 min";
        QTest::newRow("default") << 15 << 15 << "15 min";
        QTest::newRow("two hours") << 120 << 120 << "120 min";
        QTest::newRow("above two hours") << 121 << 120 << "120 min";
        QTest::newRow("negative") << -5 << 0 << "Never";
    }

    void autoLockChoice()
    {
        QFETCH(int, set);
        QFETCH(int, minutes);
        QFETCH(QString, shown);

        UnlockDialog dialog;
        auto* spin = part<QSpinBox>(dialog, "autoLockSpin");
        spin->setValue(set);
        QCOMPARE(dialog.autoLockMinutes(), minutes);
        QCOMPARE(spin->text(), shown);

        // The arrow keys stay inside the range as well.
        QTest::keyClick(spin, minutes == 0 ? Qt::Key_Down : Qt::Key_Up);
        // At 0, Down stays at 0. Otherwise Up adds one up to the cap: 15 goes to 16, while 120
        // stays at 120.
        QCOMPARE(dialog.autoLockMinutes(), minutes == 0 ? 0 : qMin(minutes + 1, 120));
    }

    void rememberForSession()
    {
        UnlockDialog dialog;
        part<QCheckBox>(dialog, "rememberSessionCheck")->setChecked(true);
        QVERIFY(dialog.rememberForSession());
    }

    void capsLockHint_data()
    {
        QTest::addColumn<bool>("capsLock");
        QTest::addColumn<QString>("trigger");

        // Six rows: both Caps Lock states crossed with three events that make the dialog query the
        // probe again.
        for (bool on : { true, false }) {
            const char* state = on ? "on" : "off";
            QTest::addRow("%s, key in the password field", state) << on << "field key";
            QTest::addRow("%s, focus on the password field", state) << on << "field focus";
            QTest::addRow("%s, key on the dialog", state) << on << "dialog key";
        }
    }

    void capsLockHint()
    {
        QFETCH(bool, capsLock);
        QFETCH(QString, trigger);

        // The probe first reports the opposite state, so that the later check can only pass if the
        // trigger refreshed the hint.
        bool state = !capsLock;
        auto dialog = shownDialog(&state);
        QLineEdit* edit = passwordEdit(*dialog);
        // Start from the opposite hint, so that the trigger is what changes it.
        QTest::keyClick(dialog.get(), Qt::Key_Shift);
        QCOMPARE(capsLockLabel(*dialog)->isVisible(), !capsLock);

        // Changing the bool alone does not update the label; it changes only after the trigger
        // below.
        state = capsLock;
        if (trigger == QLatin1String("field key")) {
            QTest::keyClick(edit, Qt::Key_X);
            // The key still reaches the field: the hint swallows nothing.
            QCOMPARE(edit->text(), QStringLiteral("x"));
        } else if (trigger == QLatin1String("field focus")) {
            QFocusEvent focusIn(QEvent::FocusIn, Qt::TabFocusReason);
            // sendEvent delivers the focus event synchronously, so the label can be checked on the
            // next line.
            QApplication::sendEvent(edit, &focusIn);
        } else {
            QTest::keyClick(dialog.get(), Qt::Key_Shift);
        }
        QCOMPARE(capsLockLabel(*dialog)->isVisible(), capsLock);
        if (capsLock) {
            // Text and colour are checked only when the hint is showing.
            QCOMPARE(capsLockLabel(*dialog)->text(), QStringLiteral("⚠ Caps Lock is ON"));
            QCOMPARE(capsLockLabel(*dialog)->styleSheet(), QStringLiteral("QLabel { color: orange; }"));
        }
    }

    // Without an X server there is no keyboard to ask, and the answer is "off".
    void platformProbeWithoutX11()
    {
        // The test expects the offscreen platform; under any other platform it fails here before
        // the probe is called.
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("offscreen"));
        QVERIFY(!UnlockDialog::platformCapsLockOn());
    }
};

// The class is declared with Q_OBJECT inside this .cpp, so the moc output included after it
// provides the meta-object code the slots need.
SOLVANE_TEST(TestUnlockDialog)
#include "TestUnlockDialog.moc"
