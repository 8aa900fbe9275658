#pragma once

#include <QFutureWatcher>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

class WalletEngine;

// Address checks that never hold the GUI thread on a bridge process. A text that fails the local address
// rule or its checksum is refused at once; any other text is sent to the bridge's "validate_address" on the
// global thread pool, one check at a time, the newest text waiting while one runs (texts typed in between
// are never asked about). Verdicts are remembered per text, so each distinct text costs at most one
// process; a check the bridge could not answer counts as invalid and is asked again only on request.
class AddressVerifier : public QObject
{
    Q_OBJECT

public:
    enum class Verdict { Pending, Valid, Invalid };

    explicit AddressVerifier(const WalletEngine* engine, QObject* parent = nullptr);
    // Waits for a running check: it calls the engine, which outlives the verifier.
    ~AddressVerifier() override;

    // The verdict for the text as it stands (trimmed); Pending means a check is queued or running, and
    // verdictReady follows.
    Verdict verdictFor(const QString& address);
    // Forgets a verdict that came from a failed check, so the next verdictFor asks the bridge again.
    void forgetFailure(const QString& address);
    // A check is running or waiting.
    bool isChecking() const;

    static constexpr int kCacheSize = 64;

Q_SIGNALS:
    void verdictReady(QString address, bool valid);

private:
    struct Outcome {
        QString address;
        bool valid = false;
        bool answered = false;
    };
    struct Entry {
        bool valid = false;
        bool answered = false;
    };

    void startCheck(const QString& address);
    void handleCheckFinished();
    void remember(const Outcome& outcome);

    const WalletEngine* m_engine = nullptr;
    QFutureWatcher<Outcome>* m_watcher = nullptr;
    QString m_running;
    QString m_waiting;
    QHash<QString, Entry> m_verdicts;
    QStringList m_order; // oldest first, for the bound on m_verdicts
};
