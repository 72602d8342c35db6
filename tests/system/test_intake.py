"""The print manager's intake seen from outside: single instance, jobs
handed over with orvsend.exe landing in the queue files byte for byte, and
orvsend's own refusals.

Ports that a spooler could open are mapped to a pty and a FIFO of the
test's own before the print manager starts, and drained meanwhile."""
import os
import struct
import threading
import time

import pytest

from conftest import BIN
from pmfix import (ORVPM, count, last_job_states, orvsend, queue_streams, read_entry, send,
                   wait_count)


def cstr(b):
    return b.split(b"\0", 1)[0].decode("latin-1")


class Drain:
    """Keeps a pty master or a FIFO read end open and reads what arrives."""

    def __init__(self, fd):
        self.fd = fd
        self.data = bytearray()
        self.stop = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        import select
        while not self.stop:
            r, _, _ = select.select([self.fd], [], [], 0.2)
            if r:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:
                    time.sleep(0.2)
                    continue
                if chunk:
                    self.data += chunk
                else:
                    time.sleep(0.1)

    def close(self):
        self.stop = True
        self.thread.join(timeout=5)
        os.close(self.fd)


@pytest.fixture
def ports(wine, workdir):
    """COM1 on a pty, LPT1 on a FIFO, both the test's own."""
    master, slave = os.openpty()
    fifo = workdir / "lpt1.fifo"
    os.mkfifo(fifo)
    rfd = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    wine.map_port("COM1", os.ttyname(slave))
    wine.map_port("LPT1", str(fifo))
    drains = [Drain(master), Drain(rfd)]
    try:
        yield
    finally:
        for d in drains:
            d.close()
        os.close(slave)
        wine.unmap_port("COM1")
        wine.unmap_port("LPT1")


def test_jobs_land_in_queue_files(wine, ports, print_manager, workdir):
    pm = print_manager()
    temp = wine.temp_dir()
    # A request for an unknown kind of port (the probe) leaves no file.
    assert not any((temp / f"QUEUE{i}.ORV").exists() for i in range(4))

    jobs = [
        ("COM1", b"\x02COM label\x00\xff" + bytes(range(256)) * 3),
        ("LPT1", b"LPT label data " * 50),
        ("USB001", b"\x1bUSB\r\n" * 7),
        ("\\\\HOST\\NAME", b"network label"),
    ]
    for i, (port, data) in enumerate(jobs):
        f = workdir / f"job{i}.lbl"
        f.write_bytes(data)
        proc = orvsend(wine, "--port", port, "--copies", str(i + 2), "--label", f"Label {i}",
                       "--extra", "x" * 30, "--baud", "19200", "--handshake", "1",
                       wine.winpath(f))
        assert pm.proc.poll() is None, \
            f"the print manager ended with code {pm.proc.returncode} after the job to {port}"
        assert proc.returncode == 0, f"{port}: {proc.stderr}"
        assert "acknowledged" in proc.stdout

    for i, (port, data) in enumerate(jobs):
        assert queue_streams(temp / f"QUEUE{i}.ORV") == ["0001"], port
        head, body = read_entry(temp / f"QUEUE{i}.ORV")
        job, extra, desc, baud, hs, copies, cb = head
        assert cstr(job) == f"job{i}.lbl"
        assert cstr(extra) == "x" * 19          # cut to its header field
        assert cstr(desc) == f"Label {i}"
        assert (baud, hs, copies, cb) == (19200, 1, i + 2, len(data))
        assert body == data, port


def test_second_instance_ends_and_first_keeps_serving(wine, ports, print_manager, workdir):
    pm = print_manager()
    started = time.time()
    second = wine.start(ORVPM)
    second.wait(timeout=60)
    assert second.returncode == 0
    assert time.time() - started < 30
    assert pm.proc.poll() is None
    f = workdir / "after.lbl"
    f.write_bytes(b"after the second start")
    proc = orvsend(wine, "--port", "USB002", wine.winpath(f))
    assert proc.returncode == 0, proc.stderr
    head, body = read_entry(wine.temp_dir() / "QUEUE0.ORV")
    assert body == b"after the second start"


@pytest.mark.parametrize("args, make, message", [
    (["MISSING.LBL"], None, "cannot open"),
    (["EMPTY.LBL"], b"", "empty"),
    (["--job", "j" * 52, "OK.LBL"], b"data", "job name"),
    (["--label", "l" * 122, "OK.LBL"], b"data", "label description"),
    (["--copies", "70000", "OK.LBL"], b"data", "--copies"),
    (["--copies", "-1", "OK.LBL"], b"data", "--copies"),
    (["--copies", "0", "OK.LBL"], b"data", "--copies"),
    (["--copies", "0", "--wait", "OK.LBL"], b"data", "--copies"),
    (["--copies", "0x10", "OK.LBL"], b"data", "decimal"),
    (["--copies", "+3", "OK.LBL"], b"data", "decimal"),
    (["--baud", "0x2580", "OK.LBL"], b"data", "--baud"),
    (["--colour", "red", "OK.LBL"], b"data", "unknown option"),
    ([], None, "no label file"),
])
def test_orvsend_refuses_bad_input(wine, workdir, args, make, message):
    args = list(args)
    if args and args[-1].endswith(".LBL"):
        f = workdir / args[-1]
        if make is not None:
            f.write_bytes(make)
        args[-1] = wine.winpath(f)
    proc = orvsend(wine, *args)
    assert proc.returncode != 0
    assert message in proc.stderr


def test_orvsend_reports_manager_not_running(wine, workdir):
    f = workdir / "job.lbl"
    f.write_bytes(b"data")
    proc = orvsend(wine, wine.winpath(f))
    assert proc.returncode == 2
    assert "not running" in proc.stderr
    help_ = orvsend(wine, "--help")
    assert help_.returncode == 0
    for opt in ("--port", "--type", "--copies", "--job", "--label", "--extra",
                "--baud", "--handshake", "--manager", "--no-start", "--version", "--help"):
        assert opt in help_.stdout


def test_orvsend_numbers_are_decimal(wine, ports, print_manager, workdir):
    """A leading zero is no octal mark: 010 is ten, 08 and 09600 are taken."""
    print_manager()
    f = workdir / "decimal.lbl"
    f.write_bytes(b"decimal label")
    proc = orvsend(wine, "--port", "USB001", "--copies", "010", "--type", "08", "--baud",
                   "09600", "--handshake", "011", wine.winpath(f))
    assert proc.returncode == 0, proc
    head, body = read_entry(wine.temp_dir() / "QUEUE0.ORV")
    _, _, _, baud, hs, copies, cb = head
    assert (copies, baud, hs, cb) == (10, 9600, 11, len(body))


def raw_record(port, data, copies):
    """A print request as a client other than orvsend may poke it."""
    head = bytearray(590)
    struct.pack_into("<i", head, 0, 566)
    head[4:8] = b"job\0"
    struct.pack_into("<i", head, 56, copies)
    struct.pack_into("<I", head, 68, len(data))
    struct.pack_into("<i", head, 286, 1)
    struct.pack_into("<I", head, 290, 9600)
    head[310:310 + len(port)] = port
    return bytes(head) + data


def test_intake_refuses_copies_no_client_means(wine, lpt_printer, print_manager, workdir):
    """-1 would print 65535 labels and 0 wait for ever: both are refused as
    malformed (1103), nothing of them prints, and the job after them does."""
    lpt = lpt_printer("LPT1")
    pm = print_manager()
    for copies in (-1, 0, 65536):
        f = workdir / f"copies{copies}.bin"
        f.write_bytes(raw_record(b"LPT1", b"never printed", copies))
        proc = wine.run_quiet(BIN / "ddepoke.exe", "--raw", wine.winpath(f), timeout=120)
        assert proc.returncode == 0, proc
        assert wait_count(pm.sink, f"pi.nCopies = {copies} ", 1, 30)
    good = b"printed once\r\n"
    send(wine, workdir, "LPT1", good, name="good.lbl")
    assert lpt.wait_for(len(good), timeout=60)
    lpt.wait_idle(quiet_seconds=1.0)
    assert lpt.received == good
    assert last_job_states(wine, pm.sink, 4) == ["refused 1103"] * 3 + ["printed 1 of 1"]
    assert not (wine.temp_dir() / "QUEUE1.ORV").exists()


def test_spellings_of_one_port_share_its_queue(wine, lpt_printer, print_manager, boxes, workdir):
    """LPT1, lpt1: and LPT01: are one device: one queue, shown as LPT1, its
    jobs printed one after the other, none inside another."""
    lpt = lpt_printer("LPT1")
    pm = print_manager()
    jobs = [(port, bytes([0x41 + i]) * 150000 + b"\r\n") for i, port in
            enumerate(("LPT1", "lpt1:", "LPT01:"))]
    for i, (port, data) in enumerate(jobs):
        send(wine, workdir, port, data, name=f"job{i}.lbl")
    want = b"".join(data for _, data in jobs)
    assert lpt.wait_for(len(want), timeout=120)
    lpt.wait_idle(quiet_seconds=1.0)
    assert lpt.received == want
    temp = wine.temp_dir()
    assert queue_streams(temp / "QUEUE0.ORV") == ["0001", "0002", "0003"]
    assert not (temp / "QUEUE1.ORV").exists()
    assert count(pm.sink.lines(), "Creating queue for printer type 1 on LPT1") == 1
    assert len(boxes.rows()) == 3
