#pragma once

#include "ui/SettingsValues.h"

#include <QString>

// The settings screen's keys in the user settings store. Each write is synced to disk and its status
// checked; a write that did not reach the file is also taken back in memory, since the rest of the process
// reads the same settings (the send screen's password gate, the lock at start-up) and must not act on
// values the disk does not hold.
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

    // Stores a new salt and the verifier of `password`; false when nothing could be stored.
    static bool storeTransferPassword(const QString& password);
    // Removes the verifier and switches both protections off.
    static bool clearTransferPassword();
};
