#!/usr/bin/env python3
"""Counts the checks a test run skipped for lack of the shared test data
folder (../shared), from CTest's log of the run:

    count_shared_skips.py build/<preset>/Testing/Temporary/LastTest.log

A test whose output reports its own count ("checks skipped for lack of the
shared folder: N", the player harness) adds N; any other skipped test whose
output names the shared folder or its vectors or tables adds one."""

import re
import sys

OWN_COUNT = re.compile(r"checks skipped for lack of the shared folder: (\d+)")
NAMES_SHARED = re.compile(r"shared|vectors|table files", re.IGNORECASE)
# A GoogleTest case gives its reason between ": Skipped" and "[  SKIPPED ]";
# the rest of its output (its own name among it) is no reason.
GTEST_REASON = re.compile(r": Skipped\n(.*?)\[  SKIPPED \]", re.DOTALL)


def skip_reason(output):
    found = GTEST_REASON.search(output)
    return found.group(1) if found else output


def sections(log):
    """(output, skipped) for each test in the log."""
    for part in log.split("\nOutput:\n")[1:]:
        output, _, rest = part.partition("<end of output>")
        verdict = rest.split("end time:")[0]
        skipped = "Skip regular expression found" in verdict or "Skip return code" in verdict or \
            "Test Skipped" in verdict or "skipped" in verdict.lower()
        yield output, skipped


def main():
    with open(sys.argv[1], errors="replace") as f:
        log = f.read()
    total = 0
    for output, skipped in sections(log):
        own = OWN_COUNT.findall(output)
        if own:
            total += sum(int(n) for n in own)
        elif skipped and NAMES_SHARED.search(skip_reason(output)):
            total += 1
    print("%d checks skipped for lack of the shared folder" % total)


if __name__ == "__main__":
    main()
