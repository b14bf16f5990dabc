"""Runs the Python tests for ./dev: `run-unittest.py START_DIR COUNTS_FILE`. The usual text report
goes to standard error; COUNTS_FILE receives one JSON line {"passed", "failed", "skipped"} taken
from the result of every test (an error outside a test, such as a module that does not import or
a failed class set-up, counts as a failure)."""

import json
import sys
import unittest


class CountingResult(unittest.TextTestResult):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.outcome = {}

    def _mark(self, test, what):
        self.outcome[test.id()] = what

    def addSuccess(self, test):
        super().addSuccess(test)
        self.outcome.setdefault(test.id(), "passed")

    def addExpectedFailure(self, test, err):
        super().addExpectedFailure(test, err)
        self._mark(test, "passed")

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self._mark(test, "failed")

    def addError(self, test, err):
        super().addError(test, err)
        self._mark(test, "failed")

    def addUnexpectedSuccess(self, test):
        super().addUnexpectedSuccess(test)
        self._mark(test, "failed")

    def addSkip(self, test, reason):
        super().addSkip(test, reason)
        self._mark(test, "skipped")

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        if err is not None:
            self._mark(test, "failed")


def main():
    start, counts_file = sys.argv[1], sys.argv[2]
    suite = unittest.defaultTestLoader.discover(start, pattern="test_*.py")
    result = unittest.TextTestRunner(resultclass=CountingResult, verbosity=1).run(suite)
    outcomes = list(result.outcome.values())
    counts = {k: outcomes.count(k) for k in ("passed", "failed", "skipped")}
    with open(counts_file, "w", encoding="utf-8") as f:
        f.write(json.dumps(counts) + "\n")
    sys.exit(0 if result.wasSuccessful() and counts["failed"] == 0 else 1)


if __name__ == "__main__":
    main()
