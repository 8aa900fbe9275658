#pragma once

#include <QString>

// The directions of a transaction record, with the words wallet.db stores.
class TxDirection
{
public:
    enum Value { In, Out, Self };

    static QString word(Value direction);
};
