"""How a job stands, asked by a client: orvsend --wait follows its job to
the end, orvsend --status asks about one, and a plain poke is unchanged."""
import os
import pathlib
import re
import subprocess
import sys
import threading
import time

import pytest

from pmfix import ORVSEND

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools" / "screenshot"))
from heldfifo import HeldFifo  # noqa: E402


class Output:
    """Everything a started program writes to stdout and stderr, as it
    comes (progress lines end in a carriage return, not a line end)."""

    def __init__(self, proc):
        self.proc = proc
        self.text = ""
        self.cond = threading.Condition()
        self.threads = [threading.Thread(target=self._pump, args=(f,), daemon=True)
                        for f in (proc.stdout, proc.stderr)]
        for t in self.threads:
            t.start()

    def _pump(self, f):
        while True:
            b = os.read(f.fileno(), 4096)
            if not b:
                return
            with self.cond:
                self.text += b.decode(errors="replace")
                self.cond.notify_all()

    def wait_for(self, text, timeout=60):
        deadline = time.monotonic() + timeout
        with self.cond:
            while text not in self.text:
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.cond.wait(left)
            return True

    def finish(self, timeout=120):
        rc = self.proc.wait(timeout=timeout)
        for t in self.threads:
            t.join(timeout=10)
        return rc


def start_orvsend(wine, *args):
    proc = wine.start(ORVSEND, *args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return Output(proc)


@pytest.fixture
def gated_lpt(wine, tmp_path):
    fifo = HeldFifo(tmp_path / "lpt1.fifo")
    wine.map_port("LPT1", fifo.path)
    yield fifo
    wine.unmap_port("LPT1")
    fifo.stop()


def test_wait_follows_three_copies_to_printed(wine, gated_lpt, print_manager, workdir):
    pm = print_manager()
    # Each copy is larger than a pipe holds, so that it stays on its way
    # until the test reads it.
    copy = bytes(range(32, 127)) * 2000
    f = workdir / "big.lbl"
    f.write_bytes(copy)
    out = start_orvsend(wine, "--wait", "--port", "LPT1", "--copies", "3", wine.winpath(f))
    try:
        for k in (1, 2, 3):
            assert out.wait_for(f"printing {k} of 3"), out.text
            gated_lpt.allow(k * len(copy) + 1024)
        gated_lpt.allow(None)
        assert out.finish() == 0, out.text
    finally:
        wine.stop(out.proc)
    assert "printed 3 of 3" in out.text
    # One line: each state overwrites the one before.
    progress = out.text.split("sent to LPT1", 1)[1].strip("\r\n")
    assert "\n" not in progress, repr(out.text)
    assert pm.proc.poll() is None
    with gated_lpt.cond:
        assert bytes(gated_lpt.data) == copy * 3

    # The job's number, shown with its progress, is asked about again;
    # numbers never given out are unknown.
    job = int(re.search(r"job (\d+):", out.text).group(1))
    proc = wine.run(ORVSEND, "--status", job)
    assert (proc.returncode, proc.stdout.strip()) == (0, f"{job} printed 3 of 3")
    proc = wine.run(ORVSEND, "--status", job + 50)
    assert (proc.returncode, proc.stdout.strip()) == (4, f"{job + 50} unknown")


def test_wait_reports_a_refused_job(wine, print_manager, workdir):
    print_manager()
    f = workdir / "job.lbl"
    f.write_bytes(b"label")
    proc = wine.run(ORVSEND, "--wait", "--port", "XYZ1", wine.winpath(f))
    assert proc.returncode == 4, proc.stdout + proc.stderr
    assert "refused 1106" in proc.stdout, proc.stdout
    assert "no queue for the port" in proc.stderr and "1106" in proc.stderr, proc.stderr


def test_plain_poke_is_unchanged(wine, lpt_printer, print_manager, workdir):
    """A client that never asks: acknowledged, printed byte for byte, and
    the print manager reports the poke as before."""
    lpt = lpt_printer("LPT1")
    pm = print_manager()
    data = b"\x1bA plain label\r\n"
    f = workdir / "plain.lbl"
    f.write_bytes(data)
    proc = wine.run(ORVSEND, "--port", "LPT1", wine.winpath(f), timeout=60)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert proc.stdout == f"orvsend: {wine.winpath(f)} sent to LPT1: acknowledged\n"
    assert lpt.wait_for(len(data), timeout=30)
    assert lpt.received == data
    lines = pm.sink.lines()
    assert any(f"Received XTYP_POKE data ({590 + len(data)} bytes)" in l for l in lines)
    assert not any("Status request" in l for l in lines)


START = b"\x02LABEL-START\r\n"


def test_wait_reports_label_error_and_cancel(wine, com_printer, print_manager, boxes, workdir):
    """A label error mid-copy shows in the error box and on orvsend's line;
    cancelled from the box, orvsend ends non-zero with the error text."""
    com = com_printer("COM1", listen_baud=9600)
    print_manager()
    # No byte the printer takes for a command (zeros, 0x01, 0x03).
    copy = START + bytes(0x20 + (i * 7) % 0x5F for i in range(4000)) + b"\r\n"
    com.when_heard(START, lambda q: q.set_status(0x41), after=1000)
    f = workdir / "err.lbl"
    f.write_bytes(copy)
    out = start_orvsend(wine, "--wait", "--port", "COM1", "--copies", "3", "--type", "1",
                        "--baud", "9600", "--label", "Shipping 4x6", wine.winpath(f))
    error = "Check the Shipping 4x6 labels"
    try:
        assert boxes.wait(error, timeout=60) is not None, out.text
        assert out.wait_for("error " + error), out.text
        assert boxes.press(error, "Cancel Printing")
        assert out.finish() == 4, out.text
    finally:
        wine.stop(out.proc)
    assert "printing 1 of 3" in out.text or "waiting" in out.text, out.text
    assert "cancelled after a printer error: " + error in out.text, out.text
