#pragma once

#include <QList>

// The wallet bridges (python -m solvane.qt_wallet_bridge) that this test process has running as its own
// children, found in /proc: for the tests that count them or stop one half-way through its work.
namespace BridgeProcesses {
// Their process ids.
QList<qint64> running();
// Sends `signal` to each of them, as a terminal's Ctrl+C reaches its whole process group; how many it reached.
int signalAll(int signal);
} // namespace BridgeProcesses
