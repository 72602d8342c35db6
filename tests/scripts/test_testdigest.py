"""The digest the test command shows first for a failed group: every failed
test named, each with its own assertions and nothing of the diagnostics
attached to them, also when a test binary ends in the middle of a test or
pytest reports several failures at once.  The logs are written as CTest,
GoogleTest and pytest write them."""

import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "scripts"))
import testdigest  # noqa: E402

CTEST_FAILED = "1/1 Test #5: test_spool .......................***Failed   23.10 sec"
CTEST_TIMEOUT = "1/1 Test #4: test_shell .......................***Timeout 600.01 sec"
DIAG = [f"TEST_SPOOL [DEBUG] diagnostic text {i}" for i in range(150)]


def gtest_failure(test, file_line, expr, value, suffix=" (812 ms)"):
    """A failed test as GoogleTest writes it: a failure whose message holds
    the test's diagnostics, then the listener's diagnostics of the test."""
    return [f"[ RUN      ] {test}",
            f"/work/x/tests/unit/spool/{file_line}: Failure",
            "Expected equality of these values:", f"  {expr}", f"    Which is: {value}", "  0",
            "", "--- diagnostics ---", *DIAG,
            f"--- diagnostics of {test}: 150, the last 120 shown ---",
            *("    " + d for d in DIAG[-120:]), "--- end of diagnostics ---",
            f"[  FAILED  ] {test}{suffix}"]


def gtest_log(*tests, verdict=CTEST_FAILED, tail=True):
    lines = ["Test project /work/x/build", "    Start 5: test_spool", verdict,
             "Running main() from gtest_main.cc", "[==========] Running 9 tests from 2 test suites."]
    lines += ["[ RUN      ] Spool.Fine", "[       OK ] Spool.Fine (5 ms)"]
    for t in tests:
        lines += t
    if tail:
        lines += ["[==========] 9 tests from 2 test suites ran. (9000 ms total)",
                  "[  FAILED  ] 2 tests, listed below:",
                  *(f"[  FAILED  ] {t[0][13:]}" for t in tests if t[-1].startswith("[  FAILED"))]
    lines += ["", "0% tests passed, 1 tests failed out of 1", "",
              "Total Test time (real) =  23.10 sec", "", "The following tests FAILED:",
              "\t  5 - test_spool (Failed)", "Errors while running CTest"]
    return "\n".join(lines) + "\n"


def dying(test, *said):
    return [f"[ RUN      ] {test}", "0048:fixme:ole:RemUnknown_QueryInterface stub", *said]


PYTEST_LOG = """\
FFE.                                                                     [100%]
==================================== ERRORS ====================================
_____________________ ERROR at setup of test_vanish[USB] ______________________
tests/system/conftest.py:120: in wine
    raise RuntimeError("no prefix")
E   RuntimeError: no prefix
=================================== FAILURES ===================================
________________________ test_stops_taking_data[LPT1] _________________________
tests/system/test_stall.py:60: in test_stops_taking_data
    rest = copies_and_rest(kind, p.received, first, 2)
tests/system/chardevs.py:80: in read_copies
    assert piece == want, (
E   AssertionError: copy 2 differs from the label at its byte 5123 (offset 17123 ...)
E   assert b'ab' == b'ac'
------------------------- diagnostics diag-pm.txt (call) -------------------------
/tmp/x/diag-pm.txt (900 lines, the last 200 shown)
ORVPM.EXE [DEBUG] E   not an assertion line of any test
_________________________ test_stops_taking_data[USB] _________________________
tests/system/test_stall.py:52: in test_stops_taking_data
    assert box is not None
E   AssertionError: no box while the printer takes nothing
----------------------------- Captured stdout call -----------------------------
E   printed by the test, not its assertion
=========================== short test summary info ============================
FAILED tests/system/test_stall.py::test_stops_taking_data[LPT1] - AssertionError: copy 2 differs
FAILED tests/system/test_stall.py::test_stops_taking_data[USB] - AssertionError: no box while
ERROR tests/system/test_vanish.py::test_vanish[USB] - RuntimeError: no prefix
2 failed, 1 passed, 1 error in 149.12s (0:02:29)
"""


def blocks(digest_lines):
    """The digest as {test name: its lines}, in order."""
    out = {}
    for line in digest_lines:
        if not line.startswith(" "):
            name = line.split("  (")[0]
            out[name] = [line]
        else:
            out[name].append(line)
    return out


# (log, {failed test: (texts its block shows, texts it must not show)})
CASES = {
    "googletest failures with diagnostics in and after their messages": (
        gtest_log(gtest_failure("Ways/EndTest.NotDisplayed/Cancel", "failures_test.cpp:141",
                                'DiagCount("DisplayPrinterError")', 1,
                                ", where GetParam() = 0 (8129 ms)"),
                  gtest_failure("StoreBytesTest.ViewStopsAt128MB", "lockbytes_test.cpp:280",
                                "Info().cbView", 167772160)),
        {"FAILED Ways/EndTest.NotDisplayed/Cancel": (
            ["failures_test.cpp:141", 'DiagCount("DisplayPrinterError")', "Which is: 1"],
            ["diagnostic text", "Which is: 167772160"]),
         "FAILED StoreBytesTest.ViewStopsAt128MB": (
            ["lockbytes_test.cpp:280", "Which is: 167772160"], ["diagnostic text"])}),
    "a binary that ends in the middle of a test": (
        gtest_log(gtest_failure("Queue.Before", "queue_test.cpp:10", "n", 2),
                  dying("Queue.DiesHere",
                        "TEST_QUEUE [FATAL] Assertion failed: pif != NULL, module spool, line 66"),
                  tail=False),
        {"FAILED Queue.Before": (["queue_test.cpp:10"], ["Assertion failed"]),
         "FAILED Queue.DiesHere": (["ended in the middle", "***Failed",
                                    "Assertion failed: pif != NULL"],
                                   ["fixme", "tests passed", "Total Test time", "Errors while"])}),
    "a binary ended by CTest's time-out": (
        gtest_log(dying("Shell.Hangs", "still waiting for the box"), verdict=CTEST_TIMEOUT,
                  tail=False),
        {"FAILED Shell.Hangs": (["time-out"], [])}),
    "pytest, several failures and an error": (
        PYTEST_LOG,
        {"FAILED tests/system/test_stall.py::test_stops_taking_data[LPT1]": (
            ["test_stall.py:60, in chardevs.py:80", "at its byte 5123", "b'ab' == b'ac'"],
            ["no box", "not an assertion"]),
         "FAILED tests/system/test_stall.py::test_stops_taking_data[USB]": (
            ["test_stall.py:52", "no box while"], ["byte 5123", "printed by the test"]),
         "ERROR tests/system/test_vanish.py::test_vanish[USB]": (
            ["conftest.py:120", "no prefix"], ["no box"])}),
}


@pytest.mark.parametrize("case", CASES)
def test_each_failed_test_first_with_its_own_assertions(case):
    log, want = CASES[case]
    got = blocks(testdigest.digest(log))
    assert list(got) == list(want), "\n".join(testdigest.digest(log))
    for name, (shown, hidden) in want.items():
        text = "\n".join(got[name])
        for s in shown:
            assert s in text, f"{name}: {s!r} missing from\n{text}"
        for s in hidden:
            assert s not in text, f"{name}: {s!r} shown in\n{text}"
        assert all(len(line) <= testdigest.WIDTH + 4 for line in got[name])


def test_many_failures_are_all_named():
    names = [f"Suite.Failing{i}" for i in range(40)]
    log = gtest_log(*(gtest_failure(n, f"x_test.cpp:{i}", "v", i) for i, n in enumerate(names)))
    out = testdigest.digest(log)
    assert len(out) <= testdigest.DIGEST_LINES + len(names) + 1
    assert "x_test.cpp:0" in "\n".join(out[:3])
    for n in names:
        assert any(line.strip().startswith(f"FAILED {n}") for line in out), n


def test_a_log_without_test_results_shows_its_end():
    log = "\n".join(["setup"] * 30 + ["make: *** [Makefile:156: all] Error 2"]) + "\n"
    out = testdigest.digest(log)
    assert "no failed test" in out[0]
    assert "Error 2" in out[-1]
