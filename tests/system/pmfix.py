"""The print manager as the system tests run it: started after the test has
mapped its ports, with a stand-in viewer that receives every one of its
diagnostic messages, and jobs sent with orvsend.exe.

    def test_something(wine, print_manager, lpt_printer, workdir):
        lpt = lpt_printer("LPT1")
        pm = print_manager()                  # .proc, .sink
        send(wine, workdir, "LPT1", data, copies=2)
        assert wait_count(pm.sink, "LPT port closed.", 1, 30)

Besides: orvsend (any arguments, result unchecked), the queue files
(read_entry, queue_streams), how jobs stand (last_job_states) and the
waits the tests share (wait_until, wait_count).
"""
import os
import struct
import time

import olefile
import pytest

from conftest import BIN
from diagsink import Sink

ORVPM = BIN / "orvpm.exe"
ORVSEND = BIN / "orvsend.exe"
ALL_TYPES, ORVPM_BIT = 31, 8
DIAG_KEY = r"HKCU\Software\Orvel Label Printer\ORV32"
HEADER = struct.Struct("<52s20s64sIiII")   # LABELHEADER, 152 bytes

__all__ = ["ORVPM", "ORVSEND", "ALL_TYPES", "ORVPM_BIT", "DIAG_KEY", "HEADER",
           "orvsend", "send", "read_entry", "queue_streams", "remove_queue_files",
           "count", "wait_count", "last_job_states", "wait_until", "wait_serving",
           "serving", "let_close", "print_manager", "distinct_label"]


def wait_until(predicate, timeout, poll=0.2):
    """Polls predicate() every `poll` seconds; False when it has not held
    within `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            return False
        time.sleep(poll)
    return True


def count(lines, text):
    """How many of the diagnostic lines hold the text."""
    return sum(text in line for line in lines)


def wait_count(sink, text, n, timeout):
    """Waits until the diagnostics hold the text n times; False at timeout."""
    return wait_until(lambda: count(sink.lines(), text) >= n, timeout)


def orvsend(wine, *args, timeout=60):
    """orvsend.exe with these arguments, its result unchecked.  It never
    starts a print manager of its own: the one a test started (or the
    absence of one) is what it talks to."""
    return wine.run_quiet(ORVSEND, "--no-start", *args, timeout=timeout)


def send(wine, workdir, port, data, copies=1, label="Shipping 4x6", name="job.lbl",
         extra=()):
    """Send one job with orvsend.exe; `extra` options go before the file
    (e.g. ("--type", "16", "--baud", "38400"))."""
    f = workdir / name
    f.write_bytes(data)
    # The fixture's print manager, not one orvsend would start should it
    # have gone.
    proc = orvsend(wine, "--port", port, "--copies", str(copies), "--label", label, *extra,
                   wine.winpath(f))
    assert proc.returncode == 0, proc.stdout + proc.stderr
    return proc


def last_job_states(wine, sink, n):
    """How the print manager says the last n jobs poked stand, oldest first,
    each without its number ("printed 3 of 3", "waiting").  Every poke (the
    probe of wait_serving too) takes the next job number and shows as one
    "Received XTYP_POKE data" line, so call this once a line that follows
    the last of them has come."""
    pokes = count(sink.lines(), "Received XTYP_POKE data")
    states = []
    for job in range(pokes - n + 1, pokes + 1):
        answer = orvsend(wine, "--status", job).stdout.strip()
        number, _, state = answer.partition(" ")
        states.append(state if number == str(job) else answer)
    return states


def distinct_label(n):
    """n bytes of random label data, so that a byte lost, doubled or moved
    anywhere shows; it ends in a mark of its own."""
    return os.urandom(n - 8) + b"\x00END\r\n\x1a\x00"


def queue_streams(path):
    """The names of a queue file's streams (one per entry)."""
    assert path.exists(), f"{path.name} missing"
    with olefile.OleFileIO(str(path)) as ole:
        return ["/".join(s) for s in ole.listdir()]


def read_entry(path, stream="0001"):
    """(header fields, label data) of one entry of a queue file."""
    assert path.exists(), f"{path.name} missing"
    with olefile.OleFileIO(str(path)) as ole:
        raw = ole.openstream(stream).read()
    return HEADER.unpack(raw[:152]), raw[152:]


def remove_queue_files(wine):
    """No queue file of an earlier print manager for the next to find."""
    temp = wine.temp_dir()
    for i in range(4):
        (temp / f"QUEUE{i}.ORV").unlink(missing_ok=True)


def wait_serving(wine, workdir, timeout=60):
    """Waits until the print manager's DDE service answers.  A job for a
    port of no known kind makes no queue: it only shows that it serves."""
    probe = workdir / "probe.lbl"
    probe.write_bytes(b"probe")
    deadline = time.time() + timeout
    while orvsend(wine, "--port", "XYZ1", wine.winpath(probe)).returncode != 0:
        assert time.time() < deadline, "the print manager did not start serving"
        time.sleep(0.5)


def serving(wine):
    """Whether a print manager serves (orvsend says exit 2 when none does)."""
    return orvsend(wine, "--status", "1").returncode != 2


def let_close(wine, timeout=60):
    """Lets a print manager that a client started (the test has no process
    of it to end) close itself, as it does when left idle, and waits until
    it has; the idle time-out is removed again."""
    wine.reg_add(DIAG_KEY, "ORVPM Idle Timeout", 1)
    try:
        assert wait_until(lambda: not serving(wine), timeout), "the print manager stayed"
    finally:
        wine.reg_delete(DIAG_KEY, "ORVPM Idle Timeout")


class PrintManager:
    def __init__(self, proc, sink):
        self.proc = proc
        self.sink = sink


@pytest.fixture
def print_manager(wine, workdir):
    """Factory: starts the print manager (call it after mapping the ports:
    Wine takes the mappings when a process starts) and waits until its DDE
    service answers (env: variables for its process alone).  Everything
    it started is ended at teardown."""
    started = []

    def start(diag_types=ALL_TYPES, idle_timeout=0, env=None, again=False):
        # again: started after one of this test, finding what that one left
        # (its printers, its queue files).
        if not again:
            wine.forget_printers()
            remove_queue_files(wine)
        wine.set_diag(diag_types, ORVPM_BIT)
        # Left minimised and idle between two jobs, the print manager would
        # close itself.
        wine.reg_add(DIAG_KEY, "ORVPM Idle Timeout", idle_timeout)
        sink = Sink(wine, workdir / f"diag{len(started)}.txt")
        started.append(sink.proc)
        proc = wine.start(ORVPM, env=env)
        started.append(proc)
        wait_serving(wine, workdir)
        return PrintManager(proc, sink)

    yield start
    for proc in reversed(started):
        wine.stop(proc)
    if started:
        for name in ("Diagnostic", "DiagnosticApps", "ORVPM Idle Timeout"):
            wine.reg_delete(DIAG_KEY, name)
