"""The print manager as the system tests run it: started after the test has
mapped its ports, with a stand-in viewer that receives every one of its
diagnostic messages, and jobs sent with orvsend.exe.

    def test_something(wine, print_manager, lpt_printer, workdir):
        lpt = lpt_printer("LPT1")
        pm = print_manager()                  # .proc, .sink
        send(wine, workdir, "LPT1", data, copies=2)
"""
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
           "send", "read_entry", "wait_serving", "print_manager"]


def send(wine, workdir, port, data, copies=1, label="Shipping 4x6", name="job.lbl",
         extra=()):
    """Send one job with orvsend.exe; `extra` options go before the file
    (e.g. ("--type", "16", "--baud", "38400"))."""
    f = workdir / name
    f.write_bytes(data)
    # The fixture's print manager, not one orvsend would start should it
    # have gone.
    proc = wine.run(ORVSEND, "--no-start", "--port", port, "--copies", str(copies),
                    "--label", label, *extra, wine.winpath(f), timeout=60)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    return proc


def read_entry(path, stream):
    with olefile.OleFileIO(str(path)) as ole:
        raw = ole.openstream(stream).read()
    return HEADER.unpack(raw[:152]), raw[152:]


def wait_serving(wine, workdir, timeout=60):
    """Waits until the print manager's DDE service answers.  A job for a
    port of no known kind makes no queue: it only shows that it serves."""
    probe = workdir / "probe.lbl"
    probe.write_bytes(b"probe")
    deadline = time.time() + timeout
    while wine.run(ORVSEND, "--no-start", "--port", "XYZ1", wine.winpath(probe)).returncode != 0:
        assert time.time() < deadline, "the print manager did not start serving"
        time.sleep(0.5)


class PrintManager:
    def __init__(self, proc, sink):
        self.proc = proc
        self.sink = sink


@pytest.fixture
def print_manager(wine, workdir):
    """Factory: starts the print manager (call it after mapping the ports:
    Wine takes the mappings when a process starts) and waits until its DDE
    service answers.  Everything it started is ended at teardown."""
    started = []

    def start(diag_types=ALL_TYPES, idle_timeout=0):
        wine.forget_printers()
        temp = wine.temp_dir()
        for i in range(4):
            (temp / f"QUEUE{i}.ORV").unlink(missing_ok=True)
        wine.set_diag(diag_types, ORVPM_BIT)
        # Left minimised and idle between two jobs, the print manager would
        # close itself.
        wine.reg_add(DIAG_KEY, "ORVPM Idle Timeout", idle_timeout)
        sink = Sink(wine, workdir / f"diag{len(started)}.txt")
        started.append(sink.proc)
        proc = wine.start(ORVPM)
        started.append(proc)
        wait_serving(wine, workdir)
        return PrintManager(proc, sink)

    yield start
    for proc in reversed(started):
        wine.stop(proc)
    if started:
        for name in ("Diagnostic", "DiagnosticApps", "ORVPM Idle Timeout"):
            wine.reg_delete(DIAG_KEY, name)
