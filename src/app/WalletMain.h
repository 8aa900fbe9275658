#pragma once

// The whole life of the wallet process: identity, data directory, the object graph, the menu bar, the
// event loop and the tear-down. Returns the process exit code. When an application object already exists
// (an in-process test), it is used instead of a new one.
int walletMain(int& argc, char** argv);
