#pragma once

#include "wallet/WalletAccount.h"

#include <QList>

// The accounts of the open store, for a component that only needs to know which accounts there are and
// their addresses (the reconciliation job), without taking in the whole engine. Read on the owner's thread.
class AccountSource
{
public:
    virtual ~AccountSource() = default;
    virtual QList<WalletAccount> listAccounts() const = 0;
};
