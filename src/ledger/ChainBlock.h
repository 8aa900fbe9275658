#pragma once

#include <QString>

// A block by its height and hash, as the monitor records the blocks its transactions were mined in.
struct ChainBlock {
    qint64 height = -1;
    QString hash;

    bool isKnown() const { return height >= 0 && !hash.isEmpty(); }
    bool operator==(const ChainBlock& other) const { return height == other.height && hash == other.hash; }
};
