"""The print manager's intake seen from outside: single instance, jobs
handed over with orvsend.exe landing in the queue files byte for byte, and
orvsend's own refusals.

Ports that a spooler could open are mapped to a pty and a FIFO of the
test's own before the print manager starts, and drained meanwhile."""
import os
import struct
import threading
import time

import olefile
import pytest

from conftest import BIN

ORVPM = BIN / "orvpm.exe"
ORVSEND = BIN / "orvsend.exe"
HEADER = struct.Struct("<52s20s64sIiII")   # LABELHEADER, 152 bytes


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


class Result:
    def __init__(self, returncode, stdout, stderr):
        self.returncode, self.stdout, self.stderr = returncode, stdout, stderr


def send(wine, *args, timeout=60):
    """Runs orvsend with its output in files rather than pipes: a Wine
    service process started meanwhile inherits the handles and would keep
    a pipe open long after orvsend has ended."""
    import subprocess
    import tempfile
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        # These tests start the print manager themselves (or show that it
        # does not run): orvsend must not start one of its own.
        proc = subprocess.run(["wine", str(ORVSEND), "--no-start", *map(str, args)], env=wine.env,
                              stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                              timeout=timeout)
        out.seek(0)
        err.seek(0)
        return Result(proc.returncode, out.read().decode("latin-1"),
                      err.read().decode("latin-1"))


@pytest.fixture(scope="module", autouse=True)
def desktop(wine, tmp_path_factory):
    """Wine starts its desktop process with the first program that makes a
    window (orvsend's DDE does); start it here, with no pipes of ours."""
    import subprocess
    f = tmp_path_factory.mktemp("desktop") / "prime.lbl"
    f.write_bytes(b"x")
    subprocess.run(["wine", str(ORVSEND), "--no-start", "--port", "XYZ1", wine.winpath(f)],
                   env=wine.env,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=120)


def wait_serving(wine, label, timeout=60):
    """Polls with a job for a port of no known kind: it makes no queue."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        proc = send(wine, "--port", "XYZ1", wine.winpath(label))
        if proc.returncode == 0:
            return
        time.sleep(0.5)
    pytest.fail("the print manager did not start serving")


ORV32_KEY = r"HKCU\Software\Orvel Label Printer\ORV32"


@pytest.fixture
def print_manager(wine, ports, workdir):
    """A running print manager that does not close itself when idle (it
    starts minimised, so it would close once its queues have printed)."""
    wine.reg_add(ORV32_KEY, "ORVPM Idle Timeout", 0)
    temp = wine.temp_dir()
    for i in range(4):
        (temp / f"QUEUE{i}.ORV").unlink(missing_ok=True)
    proc = wine.start(ORVPM)
    probe = workdir / "probe.lbl"
    probe.write_bytes(b"probe")
    try:
        wait_serving(wine, probe)
        yield proc
    finally:
        wine.stop(proc)
        wine.reg_delete(ORV32_KEY, "ORVPM Idle Timeout")


def read_entry(path, stream="0001"):
    assert path.exists(), f"{path.name} missing"
    with olefile.OleFileIO(str(path)) as ole:
        streams = ["/".join(s) for s in ole.listdir()]
        raw = ole.openstream(stream).read()
    head = HEADER.unpack(raw[:152])
    return streams, head, raw[152:]


def test_jobs_land_in_queue_files(wine, print_manager, workdir):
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
        proc = send(wine, "--port", port, "--copies", str(i + 2), "--label", f"Label {i}",
                    "--extra", "x" * 30, "--baud", "19200", "--handshake", "1",
                    wine.winpath(f))
        assert print_manager.poll() is None, \
            f"the print manager ended with code {print_manager.returncode} after the job to {port}"
        assert proc.returncode == 0, f"{port}: {proc.stderr}"
        assert "acknowledged" in proc.stdout

    for i, (port, data) in enumerate(jobs):
        streams, head, body = read_entry(temp / f"QUEUE{i}.ORV")
        assert streams == ["0001"], port
        job, extra, desc, baud, hs, copies, cb = head
        assert cstr(job) == f"job{i}.lbl"
        assert cstr(extra) == "x" * 19          # cut to its header field
        assert cstr(desc) == f"Label {i}"
        assert (baud, hs, copies, cb) == (19200, 1, i + 2, len(data))
        assert body == data, port


def test_second_instance_ends_and_first_keeps_serving(wine, print_manager, workdir):
    started = time.time()
    second = wine.start(ORVPM)
    second.wait(timeout=60)
    assert second.returncode == 0
    assert time.time() - started < 30
    assert print_manager.poll() is None
    f = workdir / "after.lbl"
    f.write_bytes(b"after the second start")
    proc = send(wine, "--port", "USB002", wine.winpath(f))
    assert proc.returncode == 0, proc.stderr
    _, head, body = read_entry(wine.temp_dir() / "QUEUE0.ORV")
    assert body == b"after the second start"


@pytest.mark.parametrize("args, make, message", [
    (["MISSING.LBL"], None, "cannot open"),
    (["EMPTY.LBL"], b"", "empty"),
    (["--job", "j" * 52, "OK.LBL"], b"data", "job name"),
    (["--label", "l" * 122, "OK.LBL"], b"data", "label description"),
    (["--copies", "70000", "OK.LBL"], b"data", "--copies"),
    (["--copies", "-1", "OK.LBL"], b"data", "--copies"),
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
    proc = send(wine, *args)
    assert proc.returncode != 0
    assert message in proc.stderr


def test_orvsend_reports_manager_not_running(wine, workdir):
    f = workdir / "job.lbl"
    f.write_bytes(b"data")
    proc = send(wine, wine.winpath(f))
    assert proc.returncode == 2
    assert "not running" in proc.stderr
    help_ = send(wine, "--help")
    assert help_.returncode == 0
    for opt in ("--port", "--type", "--copies", "--job", "--label", "--extra",
                "--baud", "--handshake", "--manager", "--no-start", "--version", "--help"):
        assert opt in help_.stdout
