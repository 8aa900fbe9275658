"""The Python benches' side of bench/support/PairedRuns.h: a wallet case and its anchor run in alternating
pairs, and the goal, the ratio (median and minimum over the pairs) and the verdict printed the same way."""

import statistics


class Result:
    def __init__(self):
        self.wallet = []
        self.anchor = []
        self.ratios = []

    def median_ratio(self):
        return statistics.median(self.ratios) if self.ratios else 0.0

    def min_ratio(self):
        return min(self.ratios) if self.ratios else 0.0


def run(pairs, wallet, anchor, warmup=0):
    """`wallet(i)` and `anchor(i)` return their figure for pair i (less is better); both get the same i, so
    that a case that varies its input by pair gives both sides the same input. The first `warmup` pairs run
    uncounted, before the `pairs` that count."""
    result = Result()
    for i in range(warmup):
        wallet(i)
        anchor(i)
    for i in range(warmup, warmup + pairs):
        w = wallet(i)
        a = anchor(i)
        result.wallet.append(w)
        result.anchor.append(a)
        result.ratios.append(w / a if a > 0 else 0.0)
    return result


def report(what, result, goal, anchor_text, unit):
    met = bool(result.ratios) and result.median_ratio() <= goal
    print(what)
    print("  goal:    at most %.2fx %s" % (goal, anchor_text))
    print("  wallet:  %.3f %s   anchor: %.3f %s   (medians)" % (
        statistics.median(result.wallet) if result.wallet else 0.0, unit,
        statistics.median(result.anchor) if result.anchor else 0.0, unit))
    print("  ratio:   median %.2fx, min %.2fx over %d alternated pairs" % (
        result.median_ratio(), result.min_ratio(), len(result.ratios)))
    print("  verdict: %s" % ("met" if met else "missed"), flush=True)
    return met
