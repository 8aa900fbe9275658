#pragma once

// Runs a wallet case and its anchor in pairs, so that a machine that slows down or speeds up part-way through
// weighs on both sides alike, and prints the goal, the ratio of each pair as median and minimum, and whether
// the goal was met. The side that goes first alternates from pair to pair: whatever the first run of a pair
// pays (a cold cache, a process start the other reuses) falls on both sides alike. Header-only: every bench
// is one program of its own.

#include <QElapsedTimer>
#include <QList>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace PairedRuns {

struct Result {
    QList<double> wallet; // one figure per pair, in the unit the cases return
    QList<double> anchor;
    QList<double> ratios; // wallet / anchor, pair by pair, for the pairs whose anchor measured above 0
    int zeroAnchors = 0; // pairs whose anchor measured 0: too short to measure, so no ratio says anything
    bool ok = true; // every run said it did its work

    void add(double w, double a)
    {
        wallet.append(w);
        anchor.append(a);
        if (a > 0)
            ratios.append(w / a);
        else
            ++zeroAnchors;
    }

    double medianRatio() const { return median(ratios); }
    double minRatio() const { return ratios.isEmpty() ? 0.0 : *std::min_element(ratios.begin(), ratios.end()); }
    double walletMedian() const { return median(wallet); }
    double anchorMedian() const { return median(anchor); }

    static double median(QList<double> values)
    {
        if (values.isEmpty())
            return 0.0;
        std::sort(values.begin(), values.end());
        const qsizetype mid = values.size() / 2;
        return values.size() % 2 ? values.at(mid) : (values.at(mid - 1) + values.at(mid)) / 2.0;
    }
};

// A case returns its figure (a time, a count of instructions: anything where less is better), or a negative
// value when it failed.
using Case = std::function<double()>;

// The time of `work` in ms as a case's figure, or -1 when it says it did not do its work.
inline double timedMs(const std::function<bool()>& work)
{
    QElapsedTimer timer;
    timer.start();
    const bool done = work();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    return done ? ms : -1.0;
}

// Pair 0 runs the wallet first, pair 1 the anchor, and so on.
inline Result run(int pairs, const Case& wallet, const Case& anchor)
{
    Result result;
    for (int i = 0; i < pairs; ++i) {
        double w = 0;
        double a = 0;
        if (i % 2 == 0) {
            w = wallet();
            a = anchor();
        } else {
            a = anchor();
            w = wallet();
        }
        if (w < 0 || a < 0) {
            result.ok = false;
            continue;
        }
        result.add(w, a);
    }
    return result;
}

// The pairs of two figures taken on the way through other cases, in the order they were taken.
inline Result fromPairs(const QList<double>& wallet, const QList<double>& anchor)
{
    Result result;
    for (qsizetype i = 0; i < qMin(wallet.size(), anchor.size()); ++i)
        result.add(wallet.at(i), anchor.at(i));
    return result;
}

// None when an anchor measured 0: a ratio to nothing would read as any goal met.
enum class Verdict { Met, Missed, None };

// Met when the median ratio is at most the goal and every run did its work.
inline Verdict verdict(const Result& result, double goal)
{
    if (result.zeroAnchors > 0)
        return Verdict::None;
    return result.ok && !result.ratios.isEmpty() && result.medianRatio() <= goal ? Verdict::Met : Verdict::Missed;
}

inline bool met(const Result& result, double goal)
{
    return verdict(result, goal) == Verdict::Met;
}

// `unit` names what the cases return ("ms", "us/row"); `anchorText` says what the anchor is.
inline bool print(const char* what, const Result& result, double goal, const char* anchorText, const char* unit)
{
    const Verdict said = verdict(result, goal);
    std::printf("%s\n", what);
    std::printf("  goal:    at most %.2fx %s\n", goal, anchorText);
    std::printf(
        "  wallet:  %.3f %s   anchor: %.3f %s   (medians)\n", result.walletMedian(), unit, result.anchorMedian(), unit);
    std::printf("  ratio:   median %.2fx, min %.2fx over %d alternated pairs\n", result.medianRatio(),
        result.minRatio(), int(result.ratios.size()));
    if (said == Verdict::None)
        std::printf(
            "  verdict: none (the anchor measured 0 in %d of %d pairs)", result.zeroAnchors, int(result.anchor.size()));
    else
        std::printf("  verdict: %s", said == Verdict::Met ? "met" : "missed");
    std::printf("%s\n", result.ok ? "" : " (some runs failed)");
    std::fflush(stdout);
    return said == Verdict::Met;
}

} // namespace PairedRuns
