/*
 * Hands the process's arguments to walletMain and returns its exit code.
 */
#include "app/WalletMain.h"

int main(int argc, char** argv)
{
    return walletMain(argc, argv);
}
