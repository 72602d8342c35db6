"""A busy parallel printer as Linux's lp shows it: the device has no poll
of its own, so it always looks ready to be written, while every
non-blocking write is refused (EAGAIN) for as long as the printer is busy.
Wine retries such a write without end.  bench/eagain.c, preloaded into the
print manager's process (the process whose unix side makes the write(2)
calls; the wineserver only polls), turns the FIFO printer behind LPT1 into
that device.  The print manager must behave as on a FIFO printer that
stops reading: the box after the same bound, Cancel that works (the label
abort follows once the printer is ready), every copy once and whole when
it takes data again, and next to no processor time while it waits."""

import os
import pathlib
import subprocess
import time

import pytest

from chardevs import (chardev_printer, pattern, NO_ANSWER, FORCED_END, STALL_WAIT,  # noqa: F401
                      CLOSED, count, wait_count, copies_and_rest, through_abort,
                      send_and_cancel)
from pmfix import send

ROOT = pathlib.Path(__file__).resolve().parents[2]
SIZE = 12000
# A loose sanity bound on the processor share of the print manager and the
# wineserver while the printer is busy (Wine's retry took a whole
# processor); the figure itself is the benchmark's stalled-write line.
LOOSE_SHARE = 0.35


@pytest.fixture
def busy_shim(tmp_path):
    so = tmp_path / "eagain.so"
    proc = subprocess.run(["gcc", "-m32", "-O2", "-shared", "-fPIC", "-nostdlib", "-o", str(so),
                           str(ROOT / "bench" / "eagain.c"), "/lib/i386-linux-gnu/libc.so.6"],
                          capture_output=True, text=True)
    if proc.returncode != 0:
        pytest.skip("the busy-printer model (bench/eagain.c) cannot be built here: "
                    + proc.stderr.strip()[:200])
    return so


def cpu_seconds(pid):
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wineserver_pid(prefix):
    want = b"WINEPREFIX=" + os.fsencode(str(prefix)) + b"\0"
    for d in pathlib.Path("/proc").iterdir():
        try:
            if d.name.isdigit() and os.readlink(d / "exe").split("/")[-1].startswith("wineserver") \
                    and want in (d / "environ").read_bytes() + b"\0":
                return int(d.name)
        except OSError:
            continue
    return None


def share(pids, seconds=5.0):
    before = [cpu_seconds(p) for p in pids]
    time.sleep(seconds)
    return sum(cpu_seconds(p) - b for p, b in zip(pids, before)) / seconds


def test_busy_parallel_printer(wine, print_manager, chardev_printer, busy_shim, boxes,
                               workdir, tmp_path):
    kind = "LPT1"
    p = chardev_printer(kind)
    flag = tmp_path / "busy.flag"
    pm = print_manager(env={"LD_PRELOAD": str(busy_shim),
                            "ORV_EAGAIN_DEVICE": os.path.realpath(p.device),
                            "ORV_EAGAIN_FLAG": str(flag)})

    # 1. Busy 5000 bytes into the first copy: the box comes, the print
    #    manager and the wineserver stay nearly idle, and once the printer
    #    is ready the box goes and both copies arrive once.
    first = pattern(SIZE, 1)
    flag.write_text("5000")
    send(wine, workdir, p.port, first, copies=2, name="first.lbl")
    box = boxes.wait(NO_ANSWER, timeout=STALL_WAIT)
    assert box is not None, (f"no box while the printer is busy ({p.taken} bytes taken)\n"
                             + "\n".join(pm.sink.lines()[-30:]))
    assert pm.sink.wait_for(f"The printer on {p.port} does not answer", timeout=30), \
        "\n".join(pm.sink.lines()[-30:])
    assert p.taken == 5000
    server = wineserver_pid(wine.prefix)
    used = share([pm.proc.pid] + ([server] if server else []))
    assert used < LOOSE_SHARE, f"{100 * used:.0f}% of a processor while the printer is busy"
    flag.unlink()
    assert boxes.gone(NO_ANSWER, timeout=60), "the box stayed after the printer was ready"
    assert wait_count(pm.sink, *CLOSED[kind], timeout=120), "\n".join(pm.sink.lines()[-30:])
    p.wait_idle(quiet_seconds=1.0)
    assert copies_and_rest(kind, p.received, first, 2) == b""
    lines = pm.sink.lines()
    assert count(lines, "Out buffer is empty") == 2
    assert count(lines, FORCED_END) == 0
    done = len(p.received)

    # 2. Busy again in the middle of a copy; Cancel Printing from the box
    #    ends printing within seconds, no worker thread ended by force.
    second = pattern(SIZE, 2)
    flag.write_text(str(done + 3000))
    send_and_cancel(wine, workdir, pm, boxes, p.port, second, "second.lbl")

    # 3. Ready again: the label abort the cancelled copy is owed comes
    #    first, then the next job, whole and once.
    flag.unlink()
    nxt = pattern(900, 3)
    send(wine, workdir, p.port, nxt, name="next.lbl")
    assert p.wait_until(lambda q: q.received.endswith(nxt), timeout=60), \
        "\n".join(pm.sink.lines()[-30:])
    p.wait_idle(quiet_seconds=1.0)
    got = p.received[done:]
    rest = copies_and_rest(kind, got, second, 2, complete=False)
    assert len(got) - len(rest) == 3000, "not what the printer took of the cancelled copy"
    rest = through_abort(kind, rest)
    assert copies_and_rest(kind, rest, nxt, 1) == b""
    assert count(pm.sink.lines(), FORCED_END) == 0
