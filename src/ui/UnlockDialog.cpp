/*
 * Builds a modal unlock prompt that only gathers input: after exec the caller reads password(),
 * rememberForSession() and autoLockMinutes(), verifies the password itself, and reports back
 * through showError and recordFailedAttempt. Failures are counted in m_failedAttempts and mapped
 * to a waiting time through the kBackoff table; the dialog itself never waits. resetFailedAttempts
 * starts the count over. A Caps Lock hint is refreshed on each key press or focus gain of the
 * password field by calling the probe, which reads the X11 keyboard state unless setCapsLockProbe
 * replaces it.
 */
#include "ui/UnlockDialog.h"

#include <QCheckBox>
#include <QEvent>
#include <QFont>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <climits>
#include <iterator>
#include <utility>

namespace {
const int kDialogWidth = 400;
const int kAutoLockMaxMinutes = 120;
const int kAutoLockDefaultMinutes = 15;

// Failures up to the first count of a row wait that long; the last row holds for every later failure.
struct Backoff {
    int upToAttempts;
    int waitMs;
};
// Traced through waitingTimeMs: failures 1 to 5 wait 0 ms, the 6th waits 5000 ms and the 7th 10000
// ms. The 8th and every later failure wait 30000 ms, since INT_MAX bounds the last row.
const Backoff kBackoff[] = { { 5, 0 }, { 6, 5000 }, { 7, 10000 }, { INT_MAX, 30000 } };

int waitingTimeMs(int failedAttempts)
{
    // Rows are scanned in order, so their counts must rise; the first row whose count reaches
    // failedAttempts gives the wait.
    for (const Backoff& step : kBackoff) {
        if (failedAttempts <= step.upToAttempts)
            return step.waitMs;
    }
    return kBackoff[std::size(kBackoff) - 1].waitMs;
}
} // namespace

UnlockDialog::UnlockDialog(QWidget* parent)
    : QDialog(parent)
    , m_capsLockProbe(&UnlockDialog::platformCapsLockOn)
{
    setupUi();
    // Keys typed into the field go to the line edit rather than the dialog, so this filter is what
    // catches them for the Caps Lock check.
    m_passwordEdit->installEventFilter(this);
    setWindowTitle(tr("Unlock Wallet"));
    setModal(true);
    setFixedWidth(kDialogWidth);
}

void UnlockDialog::setupUi()
{
    auto* layout = new QVBoxLayout(this);

    auto* heading = new QLabel(tr("Enter password to unlock wallet"), this);
    QFont headingFont = heading->font();
    headingFont.setPointSize(headingFont.pointSize() + 2);
    headingFont.setWeight(QFont::Bold);
    heading->setFont(headingFont);
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);
    layout->addSpacing(10);

    auto* form = new QFormLayout;
    m_passwordEdit = new QLineEdit(this);
    m_passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
    m_passwordEdit->setEchoMode(QLineEdit::Password);
    m_passwordEdit->setPlaceholderText(tr("Enter password"));
    form->addRow(tr("Password:"), m_passwordEdit);
    layout->addLayout(form);
    connect(m_passwordEdit, &QLineEdit::textChanged, this, &UnlockDialog::onPasswordChanged);
    // Accepts also while the field is empty: the disabled Unlock button does not stand in the way.
    connect(m_passwordEdit, &QLineEdit::returnPressed, this, &QDialog::accept);

    m_showPasswordCheck = new QCheckBox(tr("Show password"), this);
    m_showPasswordCheck->setObjectName(QStringLiteral("showPasswordCheck"));
    connect(m_showPasswordCheck, &QCheckBox::toggled, this, &UnlockDialog::onShowPasswordToggled);
    layout->addWidget(m_showPasswordCheck);

    m_capsLockLabel = new QLabel(this);
    m_capsLockLabel->setObjectName(QStringLiteral("capsLockLabel"));
    m_capsLockLabel->setStyleSheet(QStringLiteral("QLabel { color: orange; }"));
    m_capsLockLabel->hide();
    layout->addWidget(m_capsLockLabel);

    m_errorLabel = new QLabel(this);
    m_errorLabel->setObjectName(QStringLiteral("errorLabel"));
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setWordWrap(true);
    layout->addWidget(m_errorLabel);
    layout->addSpacing(10);

    m_rememberSessionCheck = new QCheckBox(tr("Keep wallet unlocked for this session"), this);
    m_rememberSessionCheck->setObjectName(QStringLiteral("rememberSessionCheck"));
    m_rememberSessionCheck->setToolTip(
        tr("Wallet will remain unlocked until you close the application or manually lock it"));
    layout->addWidget(m_rememberSessionCheck);

    auto* autoLockRow = new QHBoxLayout;
    autoLockRow->addWidget(new QLabel(tr("Auto-lock after:"), this));
    m_autoLockSpin = new QSpinBox(this);
    m_autoLockSpin->setObjectName(QStringLiteral("autoLockSpin"));
    // 0 is the minimum, so setSpecialValueText shows it as Never instead of 0 min.
    m_autoLockSpin->setRange(0, kAutoLockMaxMinutes);
    m_autoLockSpin->setValue(kAutoLockDefaultMinutes);
    m_autoLockSpin->setSuffix(tr(" min"));
    m_autoLockSpin->setSpecialValueText(tr("Never"));
    m_autoLockSpin->setToolTip(tr("Automatically lock wallet after period of inactivity (0 = never)"));
    autoLockRow->addWidget(m_autoLockSpin);
    autoLockRow->addStretch();
    layout->addLayout(autoLockRow);
    layout->addSpacing(20);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    m_cancelButton = new QPushButton(tr("Cancel"), this);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    buttonRow->addWidget(m_cancelButton);
    m_unlockButton = new QPushButton(tr("Unlock"), this);
    m_unlockButton->setObjectName(QStringLiteral("unlockButton"));
    m_unlockButton->setDefault(true);
    // Starts disabled because the field starts empty; onPasswordChanged enables it once there is
    // text.
    m_unlockButton->setEnabled(false);
    connect(m_unlockButton, &QPushButton::clicked, this, &QDialog::accept);
    buttonRow->addWidget(m_unlockButton);
    layout->addLayout(buttonRow);

    // Focus starts in the field so the user can type at once.
    m_passwordEdit->setFocus();
}

QString UnlockDialog::password() const
{
    return m_passwordEdit->text();
}

bool UnlockDialog::rememberForSession() const
{
    return m_rememberSessionCheck->isChecked();
}

// 0 stands for never; any other value is minutes, up to 120.
int UnlockDialog::autoLockMinutes() const
{
    return m_autoLockSpin->value();
}

int UnlockDialog::recordFailedAttempt()
{
    // The counter rises only here and returns to zero only in resetFailedAttempts, so the wait
    // grows across attempts within one dialog.
    ++m_failedAttempts;
    return waitingTimeMs(m_failedAttempts);
}

void UnlockDialog::resetFailedAttempts()
{
    m_failedAttempts = 0;
    // Clears any shown error together with the count.
    m_errorLabel->clear();
}

void UnlockDialog::showError(const QString& message)
{
    m_errorLabel->setText(message);
    // The red style is set on each call and stays after the label is cleared, which shows nothing
    // since the text is empty.
    m_errorLabel->setStyleSheet(QStringLiteral("QLabel { color: red; }"));
}

void UnlockDialog::setCapsLockProbe(CapsLockProbe probe)
{
    m_capsLockProbe = std::move(probe);
}

bool UnlockDialog::eventFilter(QObject* watched, QEvent* event)
{
    // FocusIn covers Caps Lock toggled while another window had focus. The event is never consumed
    // here; the base filter decides, so typing still reaches the field.
    if (watched == m_passwordEdit && (event->type() == QEvent::KeyPress || event->type() == QEvent::FocusIn))
        checkCapsLock();
    return QDialog::eventFilter(watched, event);
}

void UnlockDialog::keyPressEvent(QKeyEvent* event)
{
    checkCapsLock();
    QDialog::keyPressEvent(event);
}

void UnlockDialog::onShowPasswordToggled(bool checked)
{
    m_passwordEdit->setEchoMode(checked ? QLineEdit::Normal : QLineEdit::Password);
}

void UnlockDialog::onPasswordChanged(const QString& text)
{
    // Only a non-empty entry clears the error, so emptying the field leaves a shown error in
    // place.
    m_unlockButton->setEnabled(!text.isEmpty());
    if (!text.isEmpty() && !m_errorLabel->text().isEmpty())
        m_errorLabel->clear();
}

void UnlockDialog::checkCapsLock()
{
    // An empty probe counts as off, so passing an empty function silences the hint.
    const bool on = m_capsLockProbe && m_capsLockProbe();
    if (on) {
        m_capsLockLabel->setText(tr("⚠ Caps Lock is ON"));
        m_capsLockLabel->show();
    } else {
        m_capsLockLabel->hide();
    }
}

// Qt's keyboard modifiers do not carry Caps Lock, so it is asked of the X server. The X11 headers come last
// and nothing follows them: their macros (KeyPress, FocusIn, Bool...) would collide with Qt's names.
#include <QtGui/qguiapplication_platform.h>
#if QT_CONFIG(xcb)
#include <X11/XKBlib.h>
#endif

bool UnlockDialog::platformCapsLockOn()
{
#if QT_CONFIG(xcb)
    auto* application = qGuiApp;
    // Returns false when the application is not on the X11 platform plugin (nativeInterface then
    // gives no X11 application), when no display is open, or when the state query fails.
    auto* x11 = application ? application->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display)
        return false;
    XkbStateRec state {};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success)
        return false;
    // LockMask among the locked modifiers is the Caps Lock latch.
    return (state.locked_mods & LockMask) != 0;
#else
    return false;
#endif
}
