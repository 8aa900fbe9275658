#pragma once

#include "ui/SettingsValues.h"

#include <QString>

// The settings screen's keys in the user settings store, written in one checked write
// (TransferPassword::writeSettings) together with the two protections, so that a save that did not reach
// the disk is taken back whole. The transfer password itself is set and cleared through TransferPassword.
class SettingsStore
{
public:
    static constexpr char kNetworkKey[] = "WalletQt/network";
    static constexpr char kChainIdKey[] = "WalletQt/chainId";
    static constexpr char kExplorerUrlKey[] = "WalletQt/explorerUrl";
    static constexpr char kPollIntervalKey[] = "WalletQt/pollIntervalMs";
    static constexpr char kTimeoutKey[] = "WalletQt/timeoutMs";

    // The stored values, timings held to the form's ranges; the protections as stored, whether or not a
    // transfer password backs them.
    static SettingsValues load();
    static bool save(const SettingsValues& values);
};
