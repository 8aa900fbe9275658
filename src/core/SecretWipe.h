#pragma once

#include <QByteArray>
#include <QString>

// Overwrites a secret with zeros through writes the optimiser may not remove, then empties it. The buffer is
// the holder's own only when it is not shared: a copy taken earlier keeps its bytes, so whoever copies a
// secret wipes the copy too. The emptied holder keeps its zeroed buffer until it goes (or is given another
// value), so that what the wipe left behind can be looked at.
class SecretWipe
{
public:
    static void wipe(QByteArray& bytes);
    static void wipe(QString& text);
};
