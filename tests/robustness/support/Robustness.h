#pragma once

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QString>
#include <QtGlobal>

// What the robustness tests share: the long-mode switch, a seeded random source whose seed is printed so that
// a failing run can be repeated, and the registry of the secrets a test made, which the secret scan reads.
namespace Robustness {

inline bool longMode()
{
    return qEnvironmentVariable("SOLVANE_ROBUSTNESS") == QLatin1String("long");
}

// How many cases a test runs: the short count in CI, the long one by hand.
inline int cases(int shortCount, int longCount)
{
    return longMode() ? longCount : shortCount;
}

// SOLVANE_ROBUSTNESS_SEED repeats a run; otherwise each run draws its own seed.
inline quint32 seed()
{
    bool ok = false;
    const quint32 fixed = qEnvironmentVariable("SOLVANE_ROBUSTNESS_SEED").toUInt(&ok);
    const quint32 chosen = ok ? fixed : QRandomGenerator::system()->generate();
    qInfo("robustness seed %u (repeat with SOLVANE_ROBUSTNESS_SEED=%u)", chosen, chosen);
    return chosen;
}

// kind is "key" or "password"; the value is written as the hex of its bytes.
inline void registerSecret(const char* kind, const QByteArray& bytes)
{
    const QString registry = qEnvironmentVariable("SOLVANE_SECRET_REGISTRY");
    if (registry.isEmpty())
        return;
    QFile file(registry);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(QByteArray(kind) + ' ' + bytes.toHex() + '\n');
}

} // namespace Robustness
