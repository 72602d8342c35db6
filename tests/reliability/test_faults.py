"""Faults at the packing bench: a device that vanishes and comes back, a
hung viewer, a temporary directory that cannot be written, and the print
manager killed in the middle of a job and started again.  (Printer errors
and a silent printer: test_printer_faults.py.)"""
import os
import shutil
import subprocess
import time

import pytest

import figures
from diagsink import Sink
from faultkit import LABEL, label_bytes, pm_boxes, printable, wait_box
from pmfix import ORVPM, read_entry, send, wait_serving


@pytest.fixture
def restarted(wine, workdir):
    """Starts the print manager again as a user would, without removing
    what an earlier run left in the temporary directory; ended at teardown."""
    procs = []

    def start():
        proc = wine.start(ORVPM)
        procs.append(proc)
        wait_serving(wine, workdir)
        return proc

    yield start
    for proc in reversed(procs):
        wine.stop(proc)


# ---- a device that vanishes and comes back --------------------------------



# The printers are ptys for every kind: closing the master is a device
# gone under an open handle.  A FIFO cannot vanish so: the print manager
# opens the LPT device for reading and writing, and under Wine that keeps
# a reader on the FIFO of its own, so its writes only fill the pipe.
PORTS = {"lpt": "LPT1", "com": "COM1"}


@pytest.mark.parametrize("kind", ["lpt", "com"])
def test_device_vanishes_and_comes_back(wine, print_manager, com_printer, boxes, workdir, kind):
    port = PORTS[kind]
    make = lambda: com_printer(port)
    printer = make()
    pm = print_manager()
    big = printable(200000, "vanishing job")
    send(wine, workdir, port, big, label=LABEL, name="big.lbl")
    assert printer.wait_for(2000, timeout=60), "\n".join(pm.sink.lines()[-30:])
    assert printer.vanish()

    # A dead printer is plain on screen: a dialog of the print manager names
    # the queue's port, and the print manager goes on serving.
    box = wait_box(boxes, port, timeout=60)
    assert box is not None, "nothing on screen says the printer is gone\n" + \
        "\n".join(pm.sink.lines()[-30:])
    assert pm.proc.poll() is None

    # The printer comes back (plugged in again: a new device at the same
    # name); what is shown goes (the user answers it if it asks), the
    # interrupted copy prints again whole, and the next label after it.
    back = make()
    deadline = time.monotonic() + 60
    while pm_boxes(boxes, port) and time.monotonic() < deadline:
        for b in pm_boxes(boxes, port):
            for button in ("Retry", "OK", "Cancel"):
                if button in b.buttons:
                    boxes.press(b.text or b.caption, button, timeout=10)
                    break
        time.sleep(1)
    assert not pm_boxes(boxes, port), "the box stayed after the printer came back"
    after = printable(700, "after it came back")
    send(wine, workdir, port, after, label=LABEL, name="after.lbl")
    assert back.wait_until(lambda p: after in label_bytes(p.received), timeout=90), \
        "the label sent after the printer came back did not print\n" + \
        "\n".join(pm.sink.lines()[-30:])
    back.wait_idle(quiet_seconds=3.0, timeout=60)
    got = label_bytes(back.received)
    assert got.count(after) == 1
    assert got == big + after, "not the interrupted copy whole, then the next job"
    assert pm.proc.poll() is None


# ---- a hung viewer -----------------------------------------------------------

def test_hung_viewer_does_not_hold_printing_back(wine, print_manager, lpt_printer, workdir):
    lpt = lpt_printer("LPT1")
    pm = print_manager()
    # The viewer stops answering: every diagnostic message is held far
    # longer than a job takes.
    wine.stop(pm.sink.proc)
    hung = Sink(wine, workdir / "hung.txt", hang_ms=600000)
    try:
        data = printable(5000, "while the viewer hangs")
        started = time.monotonic()
        send(wine, workdir, "LPT1", data, copies=3, label=LABEL)
        # Bounded: far less than one held message.
        assert lpt.wait_for(3 * len(data), timeout=120), \
            f"{len(lpt.received)} of {3 * len(data)} bytes arrived"
        delay = time.monotonic() - started
        lpt.wait_idle(quiet_seconds=1.0)
        assert lpt.received == data * 3
        assert pm.proc.poll() is None
        figures.record("hung viewer", copies=3, bytes=3 * len(data),
                       seconds_to_print=round(delay, 1))
    finally:
        wine.stop(hung.proc)


# ---- the temporary directory cannot be written ---------------------------------------

class ReadOnlyDir:
    """Makes a directory unwritable, for root too (immutable attribute)."""

    def __init__(self, path):
        self.path = path
        self.mode = os.stat(path).st_mode

    def __enter__(self):
        if os.geteuid() == 0:
            if not shutil.which("chattr"):
                pytest.skip("an unwritable directory for root needs chattr")
            subprocess.run(["chattr", "+i", str(self.path)], check=True)
        else:
            os.chmod(self.path, 0o555)
        return self

    def __exit__(self, *exc):
        if os.geteuid() == 0:
            subprocess.run(["chattr", "-i", str(self.path)], check=True)
        else:
            os.chmod(self.path, self.mode)


def test_unwritable_temp_dir_makes_no_queue_and_then_recovers(wine, print_manager, lpt_printer,
                                                              workdir):
    lpt = lpt_printer("LPT1")
    pm = print_manager()
    temp = wine.temp_dir()
    first = printable(300, "no store")
    with ReadOnlyDir(temp):
        send(wine, workdir, "LPT1", first, label=LABEL, name="first.lbl")
        assert pm.sink.wait_for("Creating queue for printer type 1 on LPT1", timeout=30)
        assert pm.proc.poll() is None
        assert not (temp / "QUEUE0.ORV").exists()
    # The request found no queue (1106): nothing is printed, and the slot
    # stays free for the next request once the directory can be written.
    assert lpt.wait_idle(quiet_seconds=3.0, timeout=30)
    assert lpt.received == b""
    second = printable(400, "store again")
    send(wine, workdir, "LPT1", second, label=LABEL, name="second.lbl")
    assert lpt.wait_for(len(second), timeout=60), "\n".join(pm.sink.lines()[-30:])
    lpt.wait_idle(quiet_seconds=1.0)
    assert lpt.received == second
    head, body = read_entry(temp / "QUEUE0.ORV", "0001")
    assert body == second


# ---- killed in the middle of a job ------------------------------------------------------

def test_killed_mid_job_restart_prints_only_new_jobs(wine, print_manager, lpt_printer,
                                                     restarted, workdir):
    """What a user gets back after the print manager was killed: nothing.
    The queue file of the killed run stays in the temporary directory until
    the first request of the next run makes the queue again and overwrites
    it; nothing of it is printed again, and it does not stop the next run."""
    lpt = lpt_printer("LPT1")
    pm = print_manager()
    temp = wine.temp_dir()
    old = printable(40000, "killed job")
    waiting = printable(500, "waiting job")
    send(wine, workdir, "LPT1", old, copies=3, label=LABEL, name="old.lbl")
    send(wine, workdir, "LPT1", waiting, label=LABEL, name="waiting.lbl")
    assert lpt.wait_for(5000, timeout=60)
    wine.stop(pm.proc)
    assert pm.proc.poll() is not None
    lpt.wait_idle(quiet_seconds=2.0, timeout=30)
    cut_at = len(lpt.received)
    assert cut_at < 3 * len(old), "the job ended before the kill; nothing was tested"
    # Left behind: the killed run's queue file with both entries.
    assert (temp / "QUEUE0.ORV").exists()
    _, body = read_entry(temp / "QUEUE0.ORV", "0002")
    assert body == waiting

    restarted()
    assert lpt.wait_idle(quiet_seconds=4.0, timeout=30)
    assert len(lpt.received) == cut_at, "the restarted print manager printed old jobs"
    new = printable(600, "after restart")
    send(wine, workdir, "LPT1", new, label=LABEL, name="new.lbl")
    assert lpt.wait_for(cut_at + len(new), timeout=60)
    lpt.wait_idle(quiet_seconds=1.0)
    assert lpt.received[cut_at:] == new
    # The queue file is the new run's: only the new entry.
    import olefile
    with olefile.OleFileIO(str(temp / "QUEUE0.ORV")) as ole:
        assert ["/".join(s) for s in ole.listdir()] == ["0001"]
    _, body = read_entry(temp / "QUEUE0.ORV", "0001")
    assert body == new
