#pragma once

#include <QByteArray>
#include <QString>

// The secret keys and passwords a test makes, noted for the secret scan that runs around every test of
// the suite (scan_output.py): it reads them from $SOLVANE_SECRET_REGISTRY once the test has ended and fails
// the test when any of them, or a long enough piece of one, is in what the test wrote to stdout or stderr.
class SecretNotes
{
public:
    static void noteKey(const QByteArray& secretKey);
    static void noteKeyHex(const QString& secretKeyHex);
    static void notePassword(const QString& password);
    // The public key of a noted pair: the pieces it shares with its secret key are not secrets.
    static void notePublicKeyHex(const QString& publicKeyHex);
};
