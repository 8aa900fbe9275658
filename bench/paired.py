"""The Python benches' side of bench/support/PairedRuns.h: a wallet case and its anchor run in alternating
pairs, the side that goes first taking turns, and the goal, the ratio (median and minimum over the pairs) and the
verdict printed the same way."""

import statistics


class Result:
    def __init__(self):
        self.wallet = []
        self.anchor = []
        self.ratios = []  # for the pairs whose anchor measured above 0
        self.zero_anchors = 0  # pairs whose anchor measured 0: too short to measure, so no ratio says anything

    def add(self, wallet, anchor):
        self.wallet.append(wallet)
        self.anchor.append(anchor)
        if anchor > 0:
            self.ratios.append(wallet / anchor)
        else:
            self.zero_anchors += 1

    def median_ratio(self):
        return statistics.median(self.ratios) if self.ratios else 0.0

    def min_ratio(self):
        return min(self.ratios) if self.ratios else 0.0


def run(pairs, wallet, anchor, warmup=0):
    """`wallet(i)` and `anchor(i)` return their figure for pair i (less is better); both get the same i, so
    that a case that varies its input by pair gives both sides the same input. The first `warmup` pairs run
    uncounted, before the `pairs` that count. Pair 0 runs the wallet first, pair 1 the anchor, and so on."""
    result = Result()
    for i in range(warmup + pairs):
        if i % 2 == 0:
            w = wallet(i)
            a = anchor(i)
        else:
            a = anchor(i)
            w = wallet(i)
        if i >= warmup:
            result.add(w, a)
    return result


def verdict(result, goal):
    """True when met, False when missed, None when an anchor measured 0 (a ratio to nothing would read as any
    goal met)."""
    if result.zero_anchors:
        return None
    return bool(result.ratios) and result.median_ratio() <= goal


def report(what, result, goal, anchor_text, unit):
    said = verdict(result, goal)
    print(what)
    print("  goal:    at most %.2fx %s" % (goal, anchor_text))
    print("  wallet:  %.3f %s   anchor: %.3f %s   (medians)" % (
        statistics.median(result.wallet) if result.wallet else 0.0, unit,
        statistics.median(result.anchor) if result.anchor else 0.0, unit))
    print("  ratio:   median %.2fx, min %.2fx over %d alternated pairs" % (
        result.median_ratio(), result.min_ratio(), len(result.ratios)))
    if said is None:
        print("  verdict: none (the anchor measured 0 in %d of %d pairs)" % (
            result.zero_anchors, len(result.anchor)), flush=True)
    else:
        print("  verdict: %s" % ("met" if said else "missed"), flush=True)
    return said is True
