#pragma once

#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Real key pairs made once per test by the project's key modules, and the wallet store holding them as the
// bridge writes it. Every secret key made here is noted for the secret scan.
class KeyMaterial
{
public:
    struct Pair {
        int algId = 0;
        QString algorithm;
        QString address;
        QString publicKeyHex;
        QString secretKeyHex;
    };

    // One pair per algorithm id given; empty (and *error set) when the key modules could not run.
    static QList<Pair> make(const QList<int>& algIds, QString* error);

    // A store of these pairs in the bridge's own layout (sorted keys, four-space indent), the first the default.
    static QByteArray storeDocument(const QList<Pair>& pairs, const QStringList& labels = {});

    static QString python();
    static QProcessEnvironment pythonEnvironment();
};
