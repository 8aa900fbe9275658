#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

// The writes that the kill test's writer makes, one numbered step after another, and what the files must hold
// after the first n steps. The writer and the test share it, so the test can tell for any n whether a file
// holds the state before or after the step that the kill interrupted.
namespace WriteScript {

inline QString bech32Text(quint64 value, int length)
{
    static const char kAlphabet[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
    QString text;
    for (int i = 0; i < length; ++i) {
        text.prepend(QLatin1Char(kAlphabet[value % 32]));
        value /= 32;
    }
    return text;
}

// --- Address book ---------------------------------------------------------------------------------------
// Step i adds a contact; every third step instead rewrites the note of the previous step's contact, and every
// seventh removes the contact of four steps before (when it is there).
enum class BookStep { Add, Note, Remove };

inline BookStep bookStep(int i)
{
    if (i % 7 == 6)
        return BookStep::Remove;
    if (i % 3 == 2)
        return BookStep::Note;
    return BookStep::Add;
}

inline QString contactAddress(int i)
{
    return QStringLiteral("slvn1") + bech32Text(quint64(i) * 2654435761ULL + 7, 38);
}

inline QString contactLabel(int i)
{
    return QStringLiteral("Contact %1").arg(i);
}

// Address -> "label|note" after the first n steps.
inline QMap<QString, QString> bookAfter(int n)
{
    QMap<QString, QString> book;
    for (int i = 0; i < n; ++i) {
        switch (bookStep(i)) {
        case BookStep::Add:
            book.insert(contactAddress(i), contactLabel(i) + QStringLiteral("|"));
            break;
        case BookStep::Note: {
            const QString address = contactAddress(i - 1);
            if (book.contains(address))
                book[address] = book.value(address).section(QLatin1Char('|'), 0, 0) + QStringLiteral("|note %1").arg(i);
            break;
        }
        case BookStep::Remove:
            book.remove(contactAddress(i - 4));
            break;
        }
    }
    return book;
}

// --- Activity database ------------------------------------------------------------------------------------
// Four steps per transaction, as the send screen and the monitor write them (row and ledger in one step):
// recorded as broadcast, seen in the pool, mined, final. Even transactions are sends, odd ones receipts.
const QStringList kDbStates { QStringLiteral("BROADCAST"), QStringLiteral("MEMPOOL"), QStringLiteral("CONFIRMED"),
    QStringLiteral("FINAL") };

inline QString dbTxid(int k)
{
    return QStringLiteral("0xkill%1").arg(k, 6, 10, QLatin1Char('0'));
}

inline QString dbDirection(int k)
{
    return k % 2 == 0 ? QStringLiteral("out") : QStringLiteral("in");
}

inline qint64 dbAmount(int k)
{
    return 1'000'000 + k;
}

const qint64 kDbFee = 21'000;

// Sorted lines "tx TXID STATE" and "entry TXID TYPE DELTA" after the first n steps.
inline QStringList dbAfter(int n)
{
    QStringList lines;
    for (int k = 0; k * kDbStates.size() < n; ++k) {
        const QString txid = dbTxid(k);
        const QString state = kDbStates.at(qMin(n - k * int(kDbStates.size()), int(kDbStates.size())) - 1);
        lines << QStringLiteral("tx %1 %2").arg(txid, state);
        const auto entry = [&](const char* type, qint64 delta) {
            lines << QStringLiteral("entry %1 %2 %3").arg(txid, QLatin1String(type)).arg(delta);
        };
        if (dbDirection(k) == QLatin1String("out")) {
            if (state == QLatin1String("BROADCAST") || state == QLatin1String("MEMPOOL")) {
                entry("PENDING_OUT", -dbAmount(k));
                entry("FEE_RESERVED", -kDbFee);
            }
        } else if (state == QLatin1String("MEMPOOL") || state == QLatin1String("CONFIRMED")) {
            entry("PENDING_IN", dbAmount(k));
        } else if (state == QLatin1String("FINAL")) {
            entry("AVAILABLE", dbAmount(k));
        }
    }
    lines.sort();
    return lines;
}

// --- Wallet store -----------------------------------------------------------------------------------------
// Made-up accounts: the kill test checks files, not signatures, so the keys need only look like keys.
inline QString storeSecretHex(int i)
{
    QString hex;
    quint64 value = quint64(i) * 0x9E3779B97F4A7C15ULL + 0x1234567ULL;
    while (hex.size() < 128) {
        value ^= value << 13;
        value ^= value >> 7;
        value ^= value << 17;
        hex += QStringLiteral("%1").arg(value, 16, 16, QLatin1Char('0'));
    }
    return hex;
}

inline QJsonObject storeAccount(int i)
{
    const QString address = QStringLiteral("slvn1") + bech32Text(quint64(i) * 40503ULL + 11, 38);
    return QJsonObject { { QStringLiteral("wallet_id"), address }, { QStringLiteral("address"), address },
        { QStringLiteral("label"), QStringLiteral("Account %1").arg(i) }, { QStringLiteral("algorithm_id"), 4097 },
        { QStringLiteral("algorithm"), QStringLiteral("dilithium3") },
        { QStringLiteral("public_key_hex"), storeSecretHex(i + 100000).left(64) },
        { QStringLiteral("secret_key_hex"), storeSecretHex(i) },
        { QStringLiteral("created_at"), QStringLiteral("2026-01-01T00:00:00Z") } };
}

inline QJsonObject emptyStore()
{
    return QJsonObject { { QStringLiteral("format"), QStringLiteral("solvane.wallets") },
        { QStringLiteral("version"), 2 }, { QStringLiteral("created_at"), QStringLiteral("2026-01-01T00:00:00Z") },
        { QStringLiteral("updated_at"), QStringLiteral("2026-01-01T00:00:00Z") },
        { QStringLiteral("default"), QJsonValue::Null }, { QStringLiteral("wallets"), QJsonArray() } };
}

// File-menu imports: step i merges a file holding account i into the store.
inline QJsonObject importSource(int i)
{
    QJsonObject source = emptyStore();
    source.insert(QStringLiteral("wallets"), QJsonArray { storeAccount(i) });
    return source;
}

// Bridge renames: a store of three accounts whose step i renames account i % 3 to "Name i".
const int kRenamedAccounts = 3;

inline QStringList labelsAfterRenames(int n)
{
    QStringList labels;
    for (int j = 0; j < kRenamedAccounts; ++j)
        labels << storeAccount(j).value(QStringLiteral("label")).toString();
    for (int i = 0; i < n; ++i)
        labels[i % kRenamedAccounts] = QStringLiteral("Name %1").arg(i);
    return labels;
}

// --- Encrypted keystore ---------------------------------------------------------------------------------
// After n steps the keystore holds payload n under password n: step i saves payload i + 1 under password
// i + 1 (a save takes whatever password it is given), so each version opens with its own password only.
inline QString keystorePassword(int n)
{
    return QStringLiteral("keystore pass %1").arg(n);
}

inline QByteArray keystorePayload(int n)
{
    return QByteArray("{\"accounts\":[{\"secret_key\":\"5ec7") + QByteArray::number(n) + "\"}]}";
}

} // namespace WriteScript
