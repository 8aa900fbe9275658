/*
 * Defines the node logging category, showing warnings and above by default.
 */
#include "node/NodeLogging.h"

Q_LOGGING_CATEGORY(lcNode, "solvane.node", QtWarningMsg)
