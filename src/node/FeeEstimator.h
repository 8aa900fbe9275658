#pragma once

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class RpcReply;
class SolvaneRpcClient;

// The maximum fee per gas offered for each speed tier, from the node's minimum gas price, which is
// cached for a while; and fee texts for display. Nothing here waits: a reader gets the last price at once,
// a stale one is fetched again in the background, and baseFeeUpdated tells when a new price is in.
class FeeEstimator : public QObject
{
    Q_OBJECT

public:
    enum FeeTier { Slow = 0, Normal = 1, Fast = 2 };
    Q_ENUM(FeeTier)

    explicit FeeEstimator(SolvaneRpcClient* client, QObject* parent = nullptr);
    ~FeeEstimator() override;

    // The last fetched base fee (0 before the first); when it is stale a fetch is started soon, unless the
    // caller is a receiver of this estimator's own signals, which would otherwise fetch forever.
    qint64 getBaseFee();
    qint64 getGasPrice(FeeTier tier);
    bool hasBaseFee() const;
    // A fetch is running or about to start.
    bool isFetching() const { return m_refreshScheduled || !m_reply.isNull(); }
    qint64 calculateFee(FeeTier tier, qint64 gasLimit);
    static QString formatFeeSVQ(qint64 amount);
    static QString formatFee(qint64 value);
    void setCacheDuration(int seconds);
    // Starts one fetch unless one is running; it ends with baseFeeUpdated or error, within 5000 ms.
    void refreshBaseFee();
    QString lastError() const { return m_lastError; }

Q_SIGNALS:
    void baseFeeUpdated(qlonglong newBaseFee);
    void error(QString message);

private:
    bool isCacheValid() const;
    qint64 getCurrentTimestamp() const;
    void handleFetchFinished();
    void handleFetchTimeout();
    void failFetch(const QString& message);

    SolvaneRpcClient* m_client = nullptr;
    qint64 m_cachedBaseFee = 0;
    qint64 m_lastFetchSecs = 0;
    int m_cacheDurationSecs = 0;
    QString m_lastError;
    mutable QMutex m_mutex;
    QPointer<RpcReply> m_reply;
    QTimer m_fetchTimer;
    bool m_refreshScheduled = false;
    bool m_notifying = false;
};
