"""The Python benches' pairing: which side runs first in each pair, and the verdict printed from the pairs."""

import contextlib
import io
import pathlib
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "bench"))
import paired  # noqa: E402


def figures(values, order, side):
    """A case returning values[i] for pair i, noting its side in `order` as it runs."""
    def case(i):
        order.append((i, side))
        return values[i]
    return case


class PairedTest(unittest.TestCase):
    def test_sides_take_turns_going_first(self):
        for warmup in (0, 1):
            with self.subTest(warmup=warmup):
                order = []
                result = paired.run(4, figures([10, 11, 12, 13, 14], order, "w"),
                                    figures([1, 2, 3, 4, 5], order, "a"), warmup)
                firsts = [side for i, side in order[::2]]
                self.assertEqual(firsts, ["w", "a", "w", "a", "w"][:warmup + 4])
                self.assertEqual(order[1::2], [(i, "a" if side == "w" else "w") for i, side in order[::2]])
                self.assertEqual(result.wallet, [10, 11, 12, 13, 14][warmup:warmup + 4])
                self.assertEqual(result.anchor, [1, 2, 3, 4, 5][warmup:warmup + 4])

    def test_an_anchor_measured_at_zero_gives_no_verdict(self):
        # (wallet figures, anchor figures, verdict against a goal of 1.5x)
        cases = [
            ([1, 1.4, 3], [1, 1, 1], True),
            ([1.5, 3], [1, 2], True),
            ([2, 2, 1], [1, 1, 1], False),
            ([], [], False),
            ([5, 5], [0, 0], None),
            ([5, 5, 5], [1, 0, 1], None),
            ([1, 1, 1], [1, 0, 1], None),
        ]
        for wallet, anchor, expected in cases:
            with self.subTest(wallet=wallet, anchor=anchor):
                result = paired.run(len(wallet), lambda i: wallet[i], lambda i: anchor[i])
                printed = io.StringIO()
                with contextlib.redirect_stdout(printed):
                    met = paired.report("case", result, 1.5, "the anchor", "ms")
                verdict_line = printed.getvalue().splitlines()[-1]
                if expected is None:
                    self.assertEqual(verdict_line, "  verdict: none (the anchor measured 0 in %d of %d pairs)"
                                     % (anchor.count(0), len(anchor)))
                else:
                    self.assertEqual(verdict_line, "  verdict: " + ("met" if expected else "missed"))
                self.assertIs(met, expected is True)
                self.assertTrue(all(ratio > 0 for ratio in result.ratios))
                self.assertIs(paired.verdict(result, 1.5), expected)


if __name__ == "__main__":
    unittest.main()
