#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QCheckBox;
class QEvent;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

// A modal password dialog with a Caps Lock hint, an error line, a keep-unlocked option, an auto-lock time
// and a count of failed attempts that gives a growing waiting time. It verifies nothing itself: whoever
// runs it checks the password and reports back through showError() and recordFailedAttempt().
class UnlockDialog : public QDialog
{
    Q_OBJECT

public:
    using CapsLockProbe = std::function<bool()>;

    explicit UnlockDialog(QWidget* parent = nullptr);

    QString password() const;
    bool rememberForSession() const;
    int autoLockMinutes() const;

    // Counts one more failure and gives the time, in ms, that the caller should wait before the next try.
    int recordFailedAttempt();
    void resetFailedAttempts();
    void showError(const QString& message);

    // Where the Caps Lock state is read from: the platform's keyboard unless a caller says otherwise.
    void setCapsLockProbe(CapsLockProbe probe);
    static bool platformCapsLockOn();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private Q_SLOTS:
    void onShowPasswordToggled(bool checked);
    void onPasswordChanged(const QString& text);

private:
    void setupUi();
    void checkCapsLock();

    QLineEdit* m_passwordEdit = nullptr;
    QLabel* m_capsLockLabel = nullptr;
    QLabel* m_errorLabel = nullptr;
    QPushButton* m_unlockButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QCheckBox* m_showPasswordCheck = nullptr;
    QCheckBox* m_rememberSessionCheck = nullptr;
    QSpinBox* m_autoLockSpin = nullptr;
    int m_failedAttempts = 0;
    CapsLockProbe m_capsLockProbe;
};
