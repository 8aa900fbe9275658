#pragma once

#include "wallet/WalletAccount.h"

#include <QDialog>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class WalletEngine;

// "Create New Account": the user names a new account and picks its signature algorithm; the wallet engine
// has the bridge make it, and the dialog shows the new address. The key is made on a pool thread, so the
// window keeps repainting while the bridge works (an SLH-DSA key takes seconds). While it is being made the
// dialog does not close: a close asked for then takes effect once the bridge has answered, so that the
// caller never sees the dialog end while an account is still on its way, and no second one can start.
class CreateAccountDialog : public QDialog
{
    Q_OBJECT

public:
    struct AlgorithmItem {
        QString text;
        int algorithmId = 0;
    };

    // What a click on "Create" leads to, in the order the checks run: the store first, then the label.
    enum class CreateStep { StoreUnavailable, UnlockStore, EmptyLabel, DuplicateLabel, Create };

    CreateAccountDialog(WalletEngine* engine, QWidget* parent = nullptr);
    ~CreateAccountDialog() override;

    QString createdAddress() const { return m_createdAddress; }
    QString accountLabel() const;
    int algorithmId() const;
    QString suggestLabel() const;

    // "Account N" with N the account count plus one, raised past every label already taken.
    static QString suggestLabel(const QList<WalletAccount>& accounts);
    // The combo's choices from the bridge's algorithm list; "dilithium3" alone when the list gives none.
    static QList<AlgorithmItem> algorithmItems(const QJsonArray& algorithms);
    static CreateStep nextStep(bool loaded, bool locked, const QString& label, const QList<WalletAccount>& accounts);

    void done(int result) override;

private Q_SLOTS:
    void onCreateClicked();
    void onAccountCreated();
    void handleCreateFinished();

private:
    enum class State { Ready, Starting, Creating, Created };

    struct CreateOutcome {
        QJsonObject reply;
        QString error;
    };

    void setupUi();
    bool unlockStore();
    void setFormEnabled(bool enabled);
    void showCreated(const QString& address);
    void showFailed(const QString& error);

    WalletEngine* m_engine = nullptr;
    QLineEdit* m_labelEdit = nullptr;
    QComboBox* m_algorithmCombo = nullptr;
    QLabel* m_statusLabel = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QLabel* m_resultLabel = nullptr;
    QPushButton* m_createButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QString m_createdAddress;
    QFutureWatcher<CreateOutcome>* m_createWatcher = nullptr;
    State m_state = State::Ready;
    bool m_closeRequested = false;
    QTimer* m_acceptTimer = nullptr;
};
