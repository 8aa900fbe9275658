#pragma once

#include <QString>

// What the settings form holds and Save stores: the explorer URL, the two timings and the two protections.
struct SettingsValues {
    static constexpr int kDefaultPollIntervalMs = 5000;
    static constexpr int kMinPollIntervalMs = 1000;
    static constexpr int kMaxPollIntervalMs = 600000;
    static constexpr int kDefaultTimeoutMs = 8000;
    static constexpr int kMinTimeoutMs = 1000;
    static constexpr int kMaxTimeoutMs = 120000;
    static constexpr int kStepMs = 1000;

    QString explorerUrl;
    int pollIntervalMs = kDefaultPollIntervalMs;
    int timeoutMs = kDefaultTimeoutMs;
    bool requireTransferPassword = false;
    bool walletEncryption = false;
};
