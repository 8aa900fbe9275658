#pragma once

#include <QString>

// The wallet store's advisory lock, the same one every wallet-bridge process takes: flock(2) on
// "<store>.lock" beside the store, shared for readers and exclusive for writers. Whoever reads or replaces
// wallets.json outside the bridge holds it for the whole read or read-modify-write, so that a bridge process
// running at the same time can neither read half a file nor lose its update. Released on destruction.
class WalletStoreLock
{
public:
    enum class Mode { Shared, Exclusive };

    // Waits at most timeoutMs for the lock (a bridge process holds it only for the length of one operation).
    WalletStoreLock(const QString& storePath, Mode mode, int timeoutMs = kDefaultTimeoutMs);
    ~WalletStoreLock();

    WalletStoreLock(const WalletStoreLock&) = delete;
    WalletStoreLock& operator=(const WalletStoreLock&) = delete;

    bool isLocked() const { return m_fd >= 0; }
    // Why the lock could not be taken: a user-facing sentence.
    QString errorString() const { return m_error; }

    static QString lockFilePath(const QString& storePath);

    static constexpr int kDefaultTimeoutMs = 10000;

private:
    int m_fd = -1;
    QString m_error;
};
