/*
 * Declares the wallet log category; its qCDebug output stays off unless rules enable it.
 */
#include "wallet/WalletLogging.h"

Q_LOGGING_CATEGORY(lcWallet, "solvane.wallet", QtWarningMsg)
