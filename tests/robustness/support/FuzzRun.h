#pragma once

#include "Mutator.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

// One driver's run over one parser: how many cases (short mode for CI, long mode by hand), which seed,
// which share of the cases this process takes, the failures found and the figures reported at the end.
//
// Environment: SOLVANE_ROBUSTNESS=long for the long mode; SOLVANE_FUZZ_SEED (default 23); SOLVANE_FUZZ_CASES
// to override the count; SOLVANE_FUZZ_CASE=N to replay one case; SOLVANE_FUZZ_SHARD=i/n to take every n-th
// case from i (the long-mode script runs slow drivers in several processes); SOLVANE_ROBUSTNESS_FIGURES, a
// file that each run appends its figures to as one JSON line.
//
// While a case runs, a watchdog ends the process when it passes its time bound (a hang), and a crash
// handler names the case; both print the seed and case number to replay it.
class FuzzRun
{
public:
    FuzzRun(const QString& parser, int shortCases, int longCases, int caseBoundMs = 120000);
    ~FuzzRun();
    FuzzRun(const FuzzRun&) = delete;
    FuzzRun& operator=(const FuzzRun&) = delete;

    static bool longMode();
    // One case replayed by its number (SOLVANE_FUZZ_CASE): figures of a whole run, and faults known to
    // show in one, do not apply.
    static bool replaying() { return qEnvironmentVariableIsSet("SOLVANE_FUZZ_CASE"); }
    static quint64 seedFromEnvironment();

    const Mutator& mutator() const { return m_mutator; }
    // The case numbers this process runs, in order.
    QList<quint64> cases() const;

    // Marks the case as running (for the watchdog and the crash handler) until the next call or finish().
    void begin(quint64 caseNumber);
    void fail(quint64 caseNumber, const QString& reason);
    // Extra counted figures ("lost", "kills", ...), reported with the others.
    void count(const QString& figure, qint64 amount = 1);

    int failureCount() const { return m_failures.size(); }
    // The first failures, each with its replay line, for the test's failure message.
    QString failureReport() const;
    // Prints and appends the figures; call once at the end.
    void finish();

private:
    QString m_parser;
    Mutator m_mutator;
    QList<quint64> m_cases;
    QStringList m_failures;
    QList<QPair<QString, qint64>> m_figures;
    qint64 m_casesRun = 0;
    bool m_finished = false;
};
