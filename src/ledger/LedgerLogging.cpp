#include "ledger/LedgerLogging.h"

// Defines the ledger category; by default it prints warnings and above.
Q_LOGGING_CATEGORY(lcLedger, "solvane.ledger", QtWarningMsg)
