"""Printing seen from outside: jobs handed to the running print manager
with orvsend.exe reach the emulated printer on LPT1 byte for byte, copy by
copy, and their entries end printed; a network printer name reaches a raw
CUPS queue through Wine's print spooler, one document per opening of the
port."""
import os
import shutil
import socket
import subprocess
import threading
import time

import fcntl

import pytest

from conftest import ROOT
from pmfix import count, last_job_states, read_entry, send

CUPS_SH = ROOT / "scripts" / "cups.sh"
CUPS_QUEUE = "orvtest"


@pytest.fixture
def manager(print_manager, lpt_printer):
    """The print manager with the emulated printer on LPT1."""
    lpt = lpt_printer("LPT1")
    pm = print_manager()
    yield lpt, pm.sink


ONE_ENTRY = [(bytes((i * 37 + 11) & 0xFF for i in range(250)), 1, "job.lbl")]
COPIES_THEN_A_JOB = [(b"\x02FIRST LABEL\r\n" + bytes(range(256)), 3, "first.lbl"),
                     (b"\x02SECOND\r\n" * 30, 1, "second.lbl")]


@pytest.mark.parametrize("jobs", [
    pytest.param(ONE_ENTRY, id="one-entry"),
    pytest.param(COPIES_THEN_A_JOB, id="three-copies-then-a-second-job"),
])
def test_jobs_arrive_byte_exact_copy_by_copy_and_end_printed(wine, manager, workdir, jobs):
    lpt, sink = manager
    for data, copies, name in jobs:
        send(wine, workdir, "LPT1", data, copies=copies, name=name)
    want = b"".join(data * copies for data, copies, _ in jobs)
    assert lpt.wait_for(len(want), timeout=30), "\n".join(sink.lines())
    lpt.wait_idle(quiet_seconds=1.0)
    assert lpt.received == want
    # The port closes about 2 s after the last copy.  Every entry printed
    # is no longer waiting: nothing is spooled or printed again, and what
    # the diagnostics hold now is all there is.
    assert sink.wait_for("LPT port closed.", timeout=15)
    assert last_job_states(wine, sink, len(jobs)) == \
        [f"printed {copies} of {copies}" for _, copies, _ in jobs]
    lines = sink.lines()
    assert count(lines, "LPT1 port opened.") == 1
    assert count(lines, "Out buffer is empty") == sum(copies for _, copies, _ in jobs)
    for n in range(1, len(jobs) + 1):
        assert count(lines, f"Spooling queue entry {n}...") == 1
    assert any("Queue entry 1 status changed to Printing" in line for line in lines)
    # Each entry stays in the queue file as it was handed over.
    for n, (data, copies, _) in enumerate(jobs, 1):
        head, body = read_entry(wine.temp_dir() / "QUEUE0.ORV", f"{n:04d}")
        assert head[5:] == (copies, len(data)) and body == data


# ---- network printing through Wine's spooler and CUPS -------------------

class Listener:
    """The CUPS queue's device: a TCP socket on loopback; every connection
    of CUPS's socket backend is one document."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.sock.settimeout(0.5)
        self.port = self.sock.getsockname()[1]
        self.documents = []
        self.stop = False
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stop:
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with conn:
                conn.settimeout(30)
                doc = bytearray()
                try:
                    while True:
                        chunk = conn.recv(65536)
                        if not chunk:
                            break
                        doc += chunk
                except OSError:
                    pass
            with self.lock:
                self.documents.append(bytes(doc))

    def wait_documents(self, n, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                if len(self.documents) >= n:
                    return list(self.documents)
            time.sleep(0.2)
        with self.lock:
            return list(self.documents)

    def close(self):
        self.stop = True
        self.sock.close()
        self.thread.join(timeout=5)


CUPS_LOCK = "/run/orv-cups/queue.lock"


def lock_cups_queue(timeout=900):
    """Holds the machine's one CUPS test queue for this test alone: other
    worktrees and parallel runs print to the same queue name.  Waits for a
    holder (their test takes well under a minute) rather than failing."""
    os.makedirs(os.path.dirname(CUPS_LOCK), exist_ok=True)
    fd = os.open(CUPS_LOCK, os.O_RDWR | os.O_CREAT, 0o644)
    deadline = time.monotonic() + timeout
    while True:
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return fd
        except BlockingIOError:
            if time.monotonic() > deadline:
                os.close(fd)
                pytest.fail(f"{CUPS_LOCK} stayed held for {timeout} s")
            time.sleep(0.5)


@pytest.fixture
def cups_queue():
    """A raw CUPS queue of the test's own whose device is a listener on
    loopback; removed again afterwards (scripts/cups.sh, as root)."""
    if os.geteuid() != 0 or not shutil.which("lpadmin") or not shutil.which("cupsd"):
        pytest.skip("network printing needs root and CUPS (cupsd, lpadmin)")
    lock_fd = lock_cups_queue()
    try:
        yield from _cups_queue_locked()
    finally:
        os.close(lock_fd)     # closing the only descriptor releases the lock


def _cups_queue_locked():
    listener = Listener()
    # cups.sh waits up to 120 s for another setup or teardown.
    proc = subprocess.run([str(CUPS_SH), "setup", str(listener.port)],
                          capture_output=True, text=True, timeout=300)
    if proc.returncode != 0:
        listener.close()
        pytest.fail("cups.sh setup failed: " + proc.stdout + proc.stderr)
    try:
        yield listener
    finally:
        subprocess.run([str(CUPS_SH), "teardown"], capture_output=True, timeout=300)
        listener.close()


def test_network_port_prints_one_raw_document_per_opening(wine, cups_queue, manager, workdir):
    # Wine lists each CUPS queue as a local printer of that name; the
    # \\SERVER\NAME form reaches it when SERVER is Wine's computer name,
    # spelled exactly as GetComputerName gives it.
    port = "\\\\" + wine.computer_name() + "\\" + CUPS_QUEUE
    _, sink = manager
    first = b"\x1bNET\x00" + bytes(range(256)) + b"\r\n"
    send(wine, workdir, port, first, copies=2, name="net1.lbl")
    docs = cups_queue.wait_documents(1)
    assert docs, "no document reached the CUPS queue\n" + "\n".join(sink.lines())
    assert docs[0] == first * 2
    assert sink.wait_for("Network port closed.", timeout=15)

    # The port was closed after the burst: the next job is a new document.
    second = b"SECOND NETWORK LABEL\n"
    send(wine, workdir, port, second, name="net2.lbl")
    docs = cups_queue.wait_documents(2)
    assert docs[1:] == [second]
    lines = sink.lines()
    assert sum("NetworkInterface::OpenORV" in line for line in lines) == 2
    assert not any("NetworkInterface" in line and "failed" in line for line in lines)
