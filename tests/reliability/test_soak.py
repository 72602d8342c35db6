"""Soak: one print manager, a queue on each kind of port (LPT on a FIFO,
COM and USB on ptys, a network printer through Wine's spooler and a raw
CUPS queue), many jobs of one to three copies each, sent in batches.  Every
copy must arrive byte for byte, exactly once, in order per queue; the
print manager's handle count and private memory, read when every queue is
idle after a warm-up and again at the end, must not grow with the jobs.

Short form: a dozen jobs per queue, all four queues at once.  Long form:
250 jobs per queue (the USB queue in a soak of its own)."""
import os
import random
import shutil
import subprocess
import time

import pytest

import figures
import pmres
import records as R
from conftest import BIN, LONG, ROOT
# A printer with a back channel also receives the protocol (baud-rate
# command, probes, status requests), all in bytes that label data of
# `label` never holds: what is left is the labels.
from faultkit import label_bytes
from pmfix import wait_until

DDEPOKE = BIN / "ddepoke.exe"

CUPS_SH = ROOT / "scripts" / "cups.sh"
CUPS_QUEUE = os.environ.get("ORV_SOAK_CUPS_QUEUE", "orvsoak")
JOBS = 250 if LONG else 12
BATCH = 25
# Growth allowed between the idle points: the heap and Wine's own caches
# settle in the first jobs; a leak per job or per copy exceeds this in the
# long form many times over.
HANDLE_SLACK = 8
MEMORY_SLACK = 3 << 20


def label(rng, queue, job, longest=1200):
    """Printable data, unique per job, clear of the byte sequences the
    emulated printer acts on (status request, baud-rate command, probes)."""
    head = b"Q%s J%04d " % (queue.encode(), job)
    body = bytes(rng.choice(b"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ,.-")
                 for _ in range(rng.randint(min(20, longest), longest)))
    return head + body + b"\r\n"


# ---- the network printer ---------------------------------------------

@pytest.fixture
def cups_printer():
    """A raw CUPS queue of the soak's own name whose device is a listener
    on loopback; set up before the print manager starts (Wine lists CUPS
    queues when its spooler starts)."""
    if os.geteuid() != 0 or not shutil.which("lpadmin") or not shutil.which("cupsd"):
        pytest.skip("network printing needs root and CUPS (cupsd, lpadmin)")
    # The network printing test's listener and its hold on the machine's
    # CUPS test queues: no teardown of another run stops cupsd while the
    # soak prints.
    from test_printing import Listener, lock_cups_queue   # noqa: E402  (tests/system)
    fd = lock_cups_queue()
    listener = None
    env = dict(os.environ, ORV_CUPS_QUEUE=CUPS_QUEUE)
    try:
        listener = Listener()
        proc = subprocess.run([str(CUPS_SH), "setup", str(listener.port)], env=env,
                              capture_output=True, text=True, timeout=120)
        assert proc.returncode == 0, "cups.sh setup failed: " + proc.stdout + proc.stderr
        yield listener
    finally:
        subprocess.run([str(CUPS_SH), "teardown"], env=env, capture_output=True, timeout=120)
        if listener is not None:
            listener.close()
        os.close(fd)


# ---- the soak ----------------------------------------------------------

class Port:
    """One queue of the soak: its port name, printer type, the longest
    label body it gets, and what arrived."""

    def __init__(self, name, received, ptype=1, longest=1200):
        self.name, self.received, self.ptype, self.longest = name, received, ptype, longest
        self.want = b""
        self.copies = 0


def soak(wine, workdir, pm, ports, rng):
    started = time.monotonic()
    jobs = copies = 0
    order = [(p, j) for j in range(JOBS) for p in ports]   # queues interleaved
    res_warm = None
    for first in range(0, len(order), BATCH):
        recs = []
        for port, j in order[first:first + BATCH]:
            data = label(rng, port.name, j, port.longest)
            n = rng.randint(1, 3)
            port.copies += n
            recs.append(R.build(data=data, copies=n, port=port.name.encode(),
                                ptype=port.ptype, job=b"soak %d" % j))
            port.want += data * n
            jobs += 1
            copies += n
        f = workdir / "batch.bin"
        f.write_bytes(R.frames(recs))
        proc = wine.run(DDEPOKE, wine.winpath(f), timeout=300)
        assert proc.returncode == 0, proc.stdout + proc.stderr
        if res_warm is None:
            # Every queue exists and has printed: the idle baseline.
            wait_all(ports, pm)
            res_warm = idle_snapshot(wine, pm, ports)
    wait_all(ports, pm)
    res_end = idle_snapshot(wine, pm, ports)
    for port in ports:
        assert port.received() == port.want, f"{port.name}: the copies differ"
    return dict(jobs=jobs, copies=copies, bytes=sum(len(p.want) for p in ports),
                seconds=round(time.monotonic() - started, 1)), res_warm, res_end


def wait_all(ports, pm):
    for port in ports:
        # Generous for a loaded machine: every port takes a copy in well
        # under a second.
        deadline = time.monotonic() + 120 + len(port.want) / 1000 + 3 * port.copies
        while len(port.received()) < len(port.want):
            assert pm.proc.poll() is None, "the print manager ended"
            assert time.monotonic() < deadline, \
                f"{port.name}: {len(port.received())} of {len(port.want)} bytes arrived\n" + \
                "\n".join(pm.sink.lines()[-30:])
            time.sleep(0.2)


def closing_line(name):
    """What a port of that name reports once its handles are closed (the
    line names the kind of port, not the port)."""
    if name.startswith("\\\\"):
        return "Network port closed."
    return name.rstrip("0123456789")[:3] + " port closed."


def ports_closed(lines, ports):
    """Each port has reported closing since it last opened (one queue per
    kind of port here, so a kind's closing line is that port's)."""
    lines = [line.lower() for line in lines]

    def last(text):
        text = text.lower()
        return max((i for i, line in enumerate(lines) if text in line), default=-1)

    return all(last(f"{p.name} port opened.") < last(closing_line(p.name)) for p in ports)


def idle_snapshot(wine, pm, ports):
    # The I/O threads close their ports 2 s after the last copy; handles are
    # compared with every port closed.
    assert wait_until(lambda: ports_closed(pm.sink.lines(), ports), 60), \
        "a port stayed open\n" + "\n".join(pm.sink.lines()[-30:])
    return pmres.snapshot(wine)


def check_resources(name, res_warm, res_end, figs):
    figs.update(handles_warm=res_warm["handles"], handles_end=res_end["handles"],
                private_kb_warm=res_warm["private"] // 1024,
                private_kb_end=res_end["private"] // 1024)
    figures.record(name, **figs)
    assert res_end["handles"] - res_warm["handles"] <= HANDLE_SLACK, figs
    assert res_end["private"] - res_warm["private"] <= MEMORY_SLACK, figs


def make_ports(kinds, request, wine):
    """The printers of the soak, one per kind; made before the print
    manager starts (Wine takes the port mappings when a process starts)."""
    ports = []
    for kind in kinds:
        if kind == "lpt":
            lpt = request.getfixturevalue("lpt_printer")("LPT1")
            ports.append(Port("LPT1", lambda p=lpt: p.received))
        elif kind == "com":
            com = request.getfixturevalue("com_printer")("COM1")
            ports.append(Port("COM1", lambda p=com: label_bytes(p.received)))
        elif kind == "usb":
            # The status check between pieces takes what the printer has
            # sent without waiting for more: USB labels are as long as the
            # others.
            usb = request.getfixturevalue("usb_printer")()
            ports.append(Port("USB001", lambda p=usb: label_bytes(p.received)))
        elif kind == "net":
            cups = request.getfixturevalue("cups_printer")
            ports.append(Port(None, lambda c=cups: b"".join(c.wait_documents(0, timeout=0))))
    return ports


# Short form: all four queues at once.  Long form: the USB queue in a soak of
# its own beside the others, so that the two halves run side by side and the
# network leg holds the machine's CUPS lock only for its own share.
KINDS = [("lpt", "com", "net"), ("usb",)] if LONG else [("lpt", "com", "usb", "net")]


@pytest.mark.parametrize("kinds", KINDS, ids="+".join)
def test_soak(wine, print_manager, workdir, request, kinds):
    ports = make_ports(kinds, request, wine)
    pm = print_manager()
    for port in ports:
        if port.name is None:
            port.name = "\\\\" + wine.computer_name() + "\\" + CUPS_QUEUE
    figs, warm, end = soak(wine, workdir, pm, ports, random.Random(len(kinds)))
    check_resources("soak " + "+".join(kinds), warm, end, figs)
