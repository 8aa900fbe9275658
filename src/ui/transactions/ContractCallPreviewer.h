#pragma once

#include <QFutureWatcher>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

class QTimer;
class WalletEngine;

// Calldata previews that never hold the GUI thread on a bridge process. A call is asked about once the
// edits have paused for kSettleMs, on the global thread pool, one at a time, the newest call waiting while
// one runs (calls typed in between are never asked about). Outcomes are remembered per call, under a key
// the caller gives (the texts that decide the encoding), so each distinct call costs at most one process;
// a preview the bridge gave no answer to counts as invalid and is asked again only on request.
class ContractCallPreviewer : public QObject
{
    Q_OBJECT

public:
    enum class Verdict { Pending, Valid, Invalid };

    struct Preview {
        Verdict verdict = Verdict::Pending;
        // The bridge's preview ("payload", "gas", ...) when valid.
        QJsonObject result;
        // Why there is no preview, when invalid.
        QString error;
    };

    explicit ContractCallPreviewer(const WalletEngine* engine, QObject* parent = nullptr);
    // Waits for a running preview: it calls the engine, which outlives the previewer.
    ~ContractCallPreviewer() override;

    // The outcome for the preview request as it stands; Pending means it is scheduled, queued or running,
    // and previewReady follows with the same key. With `askAgain`, an outcome that came without the bridge's
    // answer is dropped and the call asked about again.
    Preview previewFor(const QString& key, const QJsonObject& request, bool askAgain = false);
    // The form holds no call for the bridge: what was scheduled or queued is no longer wanted.
    void dropQueued();
    // A preview is scheduled, running or waiting.
    bool isBusy() const;

    static constexpr int kSettleMs = 250;
    static constexpr int kCacheSize = 64;

Q_SIGNALS:
    void previewReady(QString key);

private:
    struct Outcome {
        QString key;
        Preview preview;
        bool answered = false;
    };
    struct Queued {
        QString key;
        QJsonObject request;
    };

    void startScheduled();
    void start(const Queued& call);
    void handleFinished();
    void remember(const Outcome& outcome);

    const WalletEngine* m_engine = nullptr;
    QFutureWatcher<Outcome>* m_watcher = nullptr;
    QTimer* m_settleTimer = nullptr;
    QString m_running;
    Queued m_scheduled; // waits for the pause in the edits
    Queued m_waiting; // waits for the running preview
    QHash<QString, Outcome> m_outcomes;
    QStringList m_order; // oldest first, for the bound on m_outcomes
};
