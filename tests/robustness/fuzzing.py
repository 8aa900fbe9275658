"""What the suite's Python drivers share: mode and case counts, the mutations, figures, secret notes.

The environment is the C++ drivers' (see tests/robustness/support/FuzzRun.h): SOLVANE_ROBUSTNESS=long,
SOLVANE_FUZZ_SEED, SOLVANE_FUZZ_CASES, SOLVANE_FUZZ_CASE, SOLVANE_FUZZ_SHARD, SOLVANE_ROBUSTNESS_FIGURES and
SOLVANE_SECRET_REGISTRY. Mutations come from the C++ mutator (the robustness_mutate tool), so both kinds of
driver fuzz with the same cases.
"""

import json
import os
import pathlib
import re
import signal
import struct
import subprocess
import sys

REPO = pathlib.Path(__file__).resolve().parents[2]
PYTHON = str(REPO / ".venv" / "bin" / "python") if (REPO / ".venv" / "bin" / "python").exists() else sys.executable
_REPORTED_FAILURES = 8


def long_mode():
    return os.environ.get("SOLVANE_ROBUSTNESS", "").lower() == "long"


def seed():
    try:
        return int(os.environ["SOLVANE_FUZZ_SEED"])
    except (KeyError, ValueError):
        return 23


def build_dir():
    return pathlib.Path(os.environ.get("SOLVANE_BUILD_DIR", REPO / "build"))


def mutate_tool():
    return build_dir() / "tests" / "robustness_mutate"


def case_numbers(short_cases, long_cases):
    single = os.environ.get("SOLVANE_FUZZ_CASE")
    if single and single.isdigit():
        return [int(single)]
    try:
        total = int(os.environ["SOLVANE_FUZZ_CASES"])
    except (KeyError, ValueError):
        total = long_cases if long_mode() else short_cases
    shard, shards = 0, 1
    parts = os.environ.get("SOLVANE_FUZZ_SHARD", "").split("/")
    if len(parts) == 2 and parts[1].isdigit() and int(parts[1]) > 0 and parts[0].isdigit():
        shards = int(parts[1])
        shard = int(parts[0]) % shards
    return list(range(shard, total, shards))


def mutations(base_bytes, kind, numbers, scratch):
    """Yields (case number, mutated bytes) for each number, from one run of the C++ mutator per range."""
    base_file = pathlib.Path(scratch) / ("base-%d" % os.getpid())
    base_file.write_bytes(base_bytes)
    if not numbers:
        return
    # The numbers of one shard are evenly spaced; the tool streams a contiguous range, which is filtered.
    first, last = numbers[0], numbers[-1]
    wanted = set(numbers)
    process = subprocess.Popen([str(mutate_tool()), kind, str(seed()), str(first), str(last - first + 1),
                                str(base_file)], stdout=subprocess.PIPE)
    try:
        for number in range(first, last + 1):
            head = process.stdout.read(8)
            if len(head) != 8:
                raise RuntimeError("the mutator stopped at case %d" % number)
            (length,) = struct.unpack(">Q", head)
            data = process.stdout.read(length)
            if number in wanted:
                yield number, data
    finally:
        process.stdout.close()
        process.wait()


def note_secret(kind, raw):
    """kind: "key", "password" or "public"; raw: the bytes."""
    path = os.environ.get("SOLVANE_SECRET_REGISTRY")
    if path and raw:
        with open(path, "a") as handle:
            handle.write("%s %s\n" % (kind, bytes(raw).hex()))


_TRACEBACK = re.compile(r'Traceback \(most recent call last\)|File "[^"]*", line \d+')
_INSIDES = re.compile(r"\b(?:Key|Type|Value|Attribute|Index|Recursion|UnicodeDecode|UnicodeEncode|JSONDecode|"
                      r"Overflow|ZeroDivision|Assertion|Runtime|Name|Lookup|Memory|Import|NotImplemented)Error\b|"
                      r"\bStopIteration\b|\bException:|\bobject at 0x[0-9a-f]+|<built-in", re.IGNORECASE)


def user_text_problem(text, quoted_from=b""):
    """None when the text is fit to show the user; otherwise what is wrong with it (as UserText in C++).
    What the text quotes from `quoted_from` (the damaged input, whose values a message may name) is not
    the program's own."""
    source = quoted_from.decode("utf-8", "replace") if isinstance(quoted_from, bytes) else quoted_from
    for pattern, what in ((_TRACEBACK, "a traceback"), (_INSIDES, "program insides")):
        for match in pattern.finditer(text):
            if match.group() not in source:
                return '%s ("%s")' % (what, match.group())
    return None


class CaseTimeout(Exception):
    pass


class Run:
    """Counts cases and failures of one parser and reports the figures, as FuzzRun does in C++."""

    def __init__(self, parser, short_cases, long_cases, case_bound_s=120):
        self.parser = parser
        self.numbers = case_numbers(short_cases, long_cases)
        self.failures = []
        self.figures = {}
        self.cases_run = 0
        self.bound = case_bound_s
        self._current = None
        signal.signal(signal.SIGALRM, self._on_alarm)

    def _on_alarm(self, *_):
        raise CaseTimeout("case %s passed its time bound of %d s (a hang)" % (self._current, self.bound))

    def begin(self, number):
        self._current = number
        self.cases_run += 1
        signal.alarm(self.bound)

    def end(self):
        signal.alarm(0)

    def fail(self, number, reason):
        self.failures.append("case %d: %s (replay: SOLVANE_FUZZ_SEED=%d SOLVANE_FUZZ_CASE=%d)"
                             % (number, str(reason)[:600], seed(), number))

    def count(self, figure, amount=1):
        self.figures[figure] = self.figures.get(figure, 0) + amount

    def report(self):
        shown = self.failures[:_REPORTED_FAILURES]
        if len(self.failures) > _REPORTED_FAILURES:
            shown.append("... and %d more" % (len(self.failures) - _REPORTED_FAILURES))
        return "%s: %d of %d cases failed:\n%s" % (self.parser, len(self.failures), self.cases_run, "\n".join(shown))

    def finish(self):
        signal.alarm(0)
        line = "robustness figures: %s cases=%d failures=%d" % (self.parser, self.cases_run, len(self.failures))
        line += "".join(" %s=%d" % item for item in self.figures.items())
        print(line, flush=True)
        path = os.environ.get("SOLVANE_ROBUSTNESS_FIGURES")
        if path:
            record = {"parser": self.parser, "cases": self.cases_run, "failures": len(self.failures),
                      "seed": str(seed()), "mode": "long" if long_mode() else "short",
                      "shard": os.environ.get("SOLVANE_FUZZ_SHARD", "")}
            record.update(self.figures)
            with open(path, "a") as handle:
                handle.write(json.dumps(record) + "\n")
