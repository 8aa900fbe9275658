/*
 * Makes real key pairs by running an inline Python script through the configured interpreter, with
 * the project's Python sources on its path. make() passes algorithm ids as arguments, reads back a
 * JSON array of pairs and hands each key's hex to SecretNotes; storeDocument() then lays those
 * pairs out as a wallet store document.
 */
#include "KeyMaterial.h"

#include "SecretNotes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace {
const int kKeygenLimitMs = 120000;

// The script maps each id through its names table, so an id it does not know raises in Python and
// ends with a nonzero exit.
const char kKeygenScript[] = R"(
import json, sys
from pq import address, signatures
names = {4097: "dilithium3", 4098: "sphincs_shake_128s"}
out = []
for alg in map(int, sys.argv[1:]):
    pk, sk = signatures.keygen(alg)
    out.append({"alg": alg, "algorithm": names[alg], "address": address.address_from_pubkey(pk, alg),
                "pk": pk.hex(), "sk": sk.hex()})
sys.stdout.write(json.dumps(out))
)";
} // namespace

QString KeyMaterial::python()
{
    return QStringLiteral(SOLVANE_PYTHON);
}

QProcessEnvironment KeyMaterial::pythonEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString source = QStringLiteral(SOLVANE_SOURCE_DIR);
    env.insert(
        QStringLiteral("PYTHONPATH"), source + QStringLiteral("/python:") + source + QStringLiteral("/sdk/python"));
    // Keeps Python from writing compiled cache files while the tests run.
    env.insert(QStringLiteral("PYTHONDONTWRITEBYTECODE"), QStringLiteral("1"));
    return env;
}

QList<KeyMaterial::Pair> KeyMaterial::make(const QList<int>& algIds, QString* error)
{
    QStringList args { QStringLiteral("-c"), QString::fromLatin1(kKeygenScript) };
    for (int alg : algIds)
        args << QString::number(alg);
    QProcess process;
    process.setProcessEnvironment(pythonEnvironment());
    process.start(python(), args);
    // A timeout or nonzero exit leaves the result empty, with the script's stderr as the reason.
    if (!process.waitForFinished(kKeygenLimitMs) || process.exitCode() != 0) {
        *error = QStringLiteral("key generation failed: ") + QString::fromUtf8(process.readAllStandardError());
        return {};
    }
    QList<Pair> pairs;
    // Output that does not parse as a JSON array yields no pairs, and the count check below then
    // sets the error.
    const QJsonArray made = QJsonDocument::fromJson(process.readAllStandardOutput()).array();
    for (const QJsonValue& value : made) {
        const QJsonObject object = value.toObject();
        Pair pair;
        pair.algId = object.value(QStringLiteral("alg")).toInt();
        pair.algorithm = object.value(QStringLiteral("algorithm")).toString();
        pair.address = object.value(QStringLiteral("address")).toString();
        pair.publicKeyHex = object.value(QStringLiteral("pk")).toString();
        pair.secretKeyHex = object.value(QStringLiteral("sk")).toString();
        SecretNotes::noteKeyHex(pair.secretKeyHex);
        SecretNotes::notePublicKeyHex(pair.publicKeyHex);
        pairs.append(pair);
    }
    // A short list is still returned alongside the error, so the caller must check error as well
    // as the list.
    if (pairs.size() != algIds.size())
        *error = QStringLiteral("key generation gave %1 pairs for %2 asked").arg(pairs.size()).arg(algIds.size());
    return pairs;
}

QByteArray KeyMaterial::storeDocument(const QList<Pair>& pairs, const QStringList& labels)
{
    QJsonArray wallets;
    for (int i = 0; i < pairs.size(); ++i) {
        const Pair& pair = pairs.at(i);
        wallets.append(QJsonObject { { QStringLiteral("address"), pair.address },
            { QStringLiteral("algorithm"), pair.algorithm }, { QStringLiteral("algorithm_id"), pair.algId },
            { QStringLiteral("created_at"), QStringLiteral("2026-01-0%1T10:00:00Z").arg(i + 1) },
            { QStringLiteral("label"), i < labels.size() ? labels.at(i) : QStringLiteral("Account %1").arg(i + 1) },
            { QStringLiteral("public_key_hex"), pair.publicKeyHex },
            { QStringLiteral("secret_key_hex"), pair.secretKeyHex }, { QStringLiteral("wallet_id"), pair.address } });
    }
    const QJsonObject store { { QStringLiteral("created_at"), QStringLiteral("2026-01-01T09:00:00Z") },
        { QStringLiteral("default"),
            pairs.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(pairs.first().address) },
        { QStringLiteral("format"), QStringLiteral("solvane.wallets") },
        { QStringLiteral("updated_at"), QStringLiteral("2026-01-01T09:00:00Z") }, { QStringLiteral("version"), 2 },
        { QStringLiteral("wallets"), wallets } };
    // Qt writes members in key order and indents by four, as the bridge's dump does.
    return QJsonDocument(store).toJson(QJsonDocument::Indented);
}
