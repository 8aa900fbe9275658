#pragma once

#include <QMutex>
#include <QObject>
#include <QString>

class SolvaneRpcClient;

// The maximum fee per gas offered for each speed tier, from the node's minimum gas price, which is
// cached for a while; and fee texts for display.
class FeeEstimator : public QObject
{
    Q_OBJECT

public:
    enum FeeTier { Slow = 0, Normal = 1, Fast = 2 };
    Q_ENUM(FeeTier)

    explicit FeeEstimator(SolvaneRpcClient* client, QObject* parent = nullptr);

    qint64 getBaseFee();
    qint64 getGasPrice(FeeTier tier);
    qint64 calculateFee(FeeTier tier, qint64 gasLimit);
    static QString formatFeeSVQ(qint64 amount);
    static QString formatFee(qint64 value);
    void setCacheDuration(int seconds);
    void refreshBaseFee();
    QString lastError() const { return m_lastError; }

Q_SIGNALS:
    void baseFeeUpdated(qlonglong newBaseFee);
    void error(QString message);

private:
    bool isCacheValid() const;
    qint64 getCurrentTimestamp() const;
    void failFetch(const QString& message);

    SolvaneRpcClient* m_client = nullptr;
    qint64 m_cachedBaseFee = 0;
    qint64 m_lastFetchSecs = 0;
    int m_cacheDurationSecs = 0;
    QString m_lastError;
    QMutex m_mutex;
};
