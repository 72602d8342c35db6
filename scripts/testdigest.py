#!/usr/bin/env python3
"""What failed in a test group's log, test by test: each failed test's name
first, then its own assertions, trimmed to what tells the fault (where it
failed, the values, where bytes differ), not the diagnostics attached to
them; the whole log follows the digest in scripts/test.sh.

    testdigest.py LOG

Reads the output of a GoogleTest binary run through CTest and of pytest
(-q --tb=short -rfE).  A test binary that ends in the middle of a test
(an assertion that ends the process, a crash, CTest's time-out) names that
test and the last lines it wrote.  A log with neither shows its end."""

import re
import sys

LINES_PER_ASSERTION = 8
ASSERTIONS_PER_TEST = 3
WIDTH = 200
# Past this many lines the remaining failed tests are named only.
DIGEST_LINES = 80
# The end of a log that holds no test result (a build or setup failure).
TAIL_LINES = 15

GT_RUN = re.compile(r"^\[ RUN      \] (\S+)")
GT_OK = re.compile(r"^\[       OK \] (\S+)")
GT_FAILED = re.compile(r"^\[  FAILED  \] (\S+?)(,| \(\d+ ms\)|$)")
GT_FAILURE = re.compile(r"^(.*?):(\d+): Failure$|^unknown file: Failure$")
# CTest's closing lines follow the binary's output.
CTEST_END = re.compile(r"^\d+% tests passed, \d+ tests? failed out of \d+")
CTEST_VERDICT = re.compile(r"^\s*\d+/\d+ Test +#\d+: \S+ \.+\s*(\*\*\*.*?|Failed.*?)\s+[\d.]+ sec")
WINE_NOISE = re.compile(r"^[0-9a-f]{4}:(fixme|warn|trace|err):(?!seh)")
# What a binary writes as it goes down: the program's fatal texts, Wine's
# report of an unhandled exception, the C runtime's assertions.
DYING_WORDS = re.compile(r"\[FATAL\]|Unhandled|err:seh|Assertion failed|abnormal program")

PY_SECTION = re.compile(r"^=+ (FAILURES|ERRORS|short test summary info) =+$")
PY_OTHER_SECTION = re.compile(r"^=+ .* =+$")
PY_HEADER = re.compile(r"^_{3,} (.+?) _{3,}$")
PY_ATTACHED = re.compile(r"^-{3,} .* -{3,}$")
PY_FRAME = re.compile(r"^(\S+\.py):(\d+): in ")
# pytest's explanation of an explanation ("+    where x = y.z").
PY_INNER_WHERE = re.compile(r"^E\s+\+ {3,}where ")
PY_SUMMARY = re.compile(r"^(FAILED|ERROR) (\S+)(?: - (.*))?$")


def clip(line):
    line = line.rstrip()
    return line if len(line) <= WIDTH else line[:WIDTH - 3] + "..."


class Failed:
    """One failed test: its name, where it failed, its assertions."""

    def __init__(self, name):
        self.name = name
        self.where = ""
        self.frames = []            # a Python traceback's, outermost first
        self.assertions = []        # lists of lines

    def lines(self):
        where = self.where
        if self.frames:
            # The test's own line, and the innermost one, where it failed.
            where = self.frames[0] + ("" if len(self.frames) == 1 else f", in {self.frames[-1]}")
        out = [self.name + (f"  ({where})" if where else "")]
        for block in self.assertions[:ASSERTIONS_PER_TEST]:
            shown = [ln for ln in block if ln.strip()][:LINES_PER_ASSERTION + 1]
            cut = len(shown) > LINES_PER_ASSERTION
            out += ["    " + clip(ln) for ln in shown[:LINES_PER_ASSERTION]]
            if cut:
                out.append("    ...")
        more = len(self.assertions) - ASSERTIONS_PER_TEST
        if more > 0:
            out.append(f"    (and {more} more failed assertion{'s' if more > 1 else ''})")
        return out


def googletest(lines):
    """The failed tests of a GoogleTest binary's output, in the order they
    ran; a test still running when the output ends comes last."""
    failed, test, block, output, verdict = [], None, None, [], ""
    for line in lines:
        m = CTEST_VERDICT.match(line)
        if m:
            verdict = m.group(1)
        if WINE_NOISE.match(line):
            continue
        if CTEST_END.match(line):
            break
        m = GT_RUN.match(line)
        if m:
            test, block, output = Failed("FAILED " + m.group(1)), None, []
            continue
        if test is None:
            continue
        if GT_OK.match(line):
            test = None
            continue
        m = GT_FAILED.match(line)
        if m and "FAILED " + m.group(1) == test.name:
            failed.append(test)
            test = None
            continue
        m = GT_FAILURE.match(line)
        if m:
            place = f"{m.group(1).rsplit('/', 1)[-1]}:{m.group(2)}" if m.group(1) else "unknown file"
            block = [place + ": Failure"]
            test.assertions.append(block)
            test.where = test.where or place
            continue
        # The test's diagnostics, in its assertion's message or after it:
        # the log has them.
        if line.startswith("--- diagnostics"):
            block = None
        if block is not None:
            block.append(line)
        output.append(line)
    if test is not None:
        if verdict.startswith("***Timeout"):
            test.where = "CTest's time-out ended the binary in this test"
        else:
            test.where = "the binary ended in the middle of this test" + \
                (f" ({verdict})" if verdict else "")
        shown = {ln for block in test.assertions for ln in block}
        said = [ln for ln in output if DYING_WORDS.search(ln)][-4:]
        last = [ln for ln in output if ln.strip()][-4:]
        block = [ln for ln in said + [ln for ln in last if ln not in said] if ln not in shown]
        if block:
            test.assertions.append(block)
        failed.append(test)
    return failed


def pytest_failures(lines):
    """The failed tests of a pytest run, named as its summary names them,
    each with the frames and E lines of its own traceback."""
    by_header, order, section, test, summary = {}, [], None, None, []
    for line in lines:
        m = PY_SECTION.match(line)
        if m:
            section, test = m.group(1), None
            continue
        if PY_OTHER_SECTION.match(line):
            section, test = None, None
            continue
        if section == "short test summary info":
            m = PY_SUMMARY.match(line)
            if m:
                summary.append(m.groups())
            continue
        if section is None:
            continue
        m = PY_HEADER.match(line)
        if m:
            test = Failed(m.group(1))
            test.assertions.append([])
            by_header[m.group(1)] = test
            order.append(test)
            continue
        if test is None or PY_ATTACHED.match(line):
            test = None     # captured output and diagnostics: in the log
            continue
        m = PY_FRAME.match(line)
        if m:
            test.frames.append(f"{m.group(1).rsplit('/', 1)[-1]}:{m.group(2)}")
        elif line.startswith("E ") and not PY_INNER_WHERE.match(line):
            test.assertions[0].append(line)

    failed = []
    for kind, nodeid, message in summary:
        short = nodeid.split("::", 1)[-1].replace("::", ".")
        test = None
        for header in (short, f"ERROR at setup of {short}", f"ERROR at teardown of {short}"):
            test = test or by_header.pop(header, None)
        if test is None:
            test = Failed("")
            test.assertions.append([f"E   {message}"] if message else [])
        test.name = f"{kind} {nodeid}"
        failed.append(test)
    # Reports the summary did not name (the run ended before it).
    return failed + [t for t in order if t.name in by_header]


def digest(text):
    lines = text.splitlines()
    failed = googletest(lines) + pytest_failures(lines)
    if not failed:
        return ["(no failed test found; the end of the log:)"] + \
            ["    " + clip(ln) for ln in lines[-TAIL_LINES:]]
    out = []
    for i, test in enumerate(failed):
        block = test.lines()
        if len(out) + len(block) > DIGEST_LINES:
            out.append("and, named only (the log has their assertions):")
            out += ["  " + t.name for t in failed[i:]]
            break
        out += block
    return out


def main():
    with open(sys.argv[1], errors="replace") as f:
        text = f.read()
    print("\n".join(digest(text)))


if __name__ == "__main__":
    main()
