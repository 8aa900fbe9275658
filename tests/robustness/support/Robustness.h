#pragma once

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QString>
#include <QtGlobal>

#include <cstdio>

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

// A figure of the run, printed outside the test library's messages, whose cap a long run's warnings reach.
inline void report(const QString& line)
{
    std::fprintf(stderr, "%s\n", qPrintable(line));
    std::fflush(stderr);
}

// SOLVANE_ROBUSTNESS_SEED repeats a run. Otherwise the short round takes one fixed seed, so that CI makes the
// same random choices every time (the moments of the kills still vary), and each long round draws its own.
inline quint32 seed()
{
    bool ok = false;
    const quint32 given = qEnvironmentVariable("SOLVANE_ROBUSTNESS_SEED").toUInt(&ok);
    const quint32 chosen = ok ? given : longMode() ? QRandomGenerator::system()->generate() : 20261215u;
    report(QStringLiteral("robustness seed %1 (repeat with SOLVANE_ROBUSTNESS_SEED=%1)").arg(chosen));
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
