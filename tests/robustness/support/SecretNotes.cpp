/*
 * Appends each noted secret to the registry file as one line of its kind and its bytes in hex,
 * writing a given line at most once per process. The hex forms are decoded first, so a key noted
 * as bytes and again as hex gives the same line.
 */
#include "SecretNotes.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

namespace {
void note(const char* kind, const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    static QMutex mutex;
    static QSet<QByteArray> noted;
    QMutexLocker locker(&mutex);
    // The whole line is the key of the set, so equal bytes noted under another kind are still
    // written.
    const QByteArray line = QByteArray(kind) + ' ' + bytes.toHex() + '\n';
    if (noted.contains(line))
        return;
    noted.insert(line);
    const QString path = qEnvironmentVariable("SOLVANE_SECRET_REGISTRY");
    if (path.isEmpty())
        return;
    QFile file(path);
    if (file.open(QIODevice::Append))
        file.write(line);
}
} // namespace

void SecretNotes::noteKey(const QByteArray& secretKey)
{
    note("key", secretKey);
}

void SecretNotes::noteKeyHex(const QString& secretKeyHex)
{
    note("key", QByteArray::fromHex(secretKeyHex.toLatin1()));
}

void SecretNotes::notePassword(const QString& password)
{
    note("password", password.toUtf8());
}

void SecretNotes::notePublicKeyHex(const QString& publicKeyHex)
{
    note("public", QByteArray::fromHex(publicKeyHex.toLatin1()));
}
