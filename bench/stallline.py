"""The benchmark's stalled-write line: how much processor time the print
manager and the wineserver spend while a parallel printer takes nothing,
against the same print manager idle, in the same run.

Two models of a stalled printer behind LPT1, one after the other:

* the FIFO printer that stops reading (the character-device printer of
  tools/emuprinter/chardev.py): the pipe fills, a write is refused with
  EAGAIN and poll(2) says the device cannot be written until it reads;
* a busy lp printer: the Linux lp driver has no poll of its own, so poll(2)
  always says it can be written, while a non-blocking write is refused with
  EAGAIN as long as the printer is busy.  Modelled by bench/eagain.c loaded
  into the print manager's process (LD_PRELOAD) in front of the same FIFO
  printer, which meanwhile reads whatever reaches it (nothing does);
* the same busy lp printer as the wineserver really sees it: a device that
  cannot be polled at all (epoll refuses a device without a poll of its
  own), so a write that waits is never woken.  LPT1 leads to /dev/zero,
  which is such a device, and the same preloaded model refuses its writes
  while busy and passes them on to the FIFO printer otherwise.

Each is held for WINDOW seconds of a 100 KB job; then the printer takes data
again and the whole label must arrive, byte for byte."""
import os
import pathlib
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tools" / "emuprinter"))

from chardev import CharDevPrinter  # noqa: E402

SIZE = 100 * 1024
IDLE, WINDOW = 5.0, 10.0        # seconds measured idle and stalled
SETTLE = 2.0                    # after the poke, before the stalled window
TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User and system time of a process (all its threads) so far."""
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def wineserver_pid(prefix):
    want = b"WINEPREFIX=" + os.fsencode(str(prefix)) + b"\0"
    for d in pathlib.Path("/proc").iterdir():
        if not d.name.isdigit():
            continue
        try:
            if not os.readlink(d / "exe").split("/")[-1].startswith("wineserver"):
                continue
            if want in (d / "environ").read_bytes() + b"\0":
                return int(d.name)
        except OSError:
            continue
    return None


def usage(pids, seconds):
    """Processor share (1.0 = one processor) of pids over seconds."""
    before = [cpu_seconds(p) for p in pids]
    time.sleep(seconds)
    return [(cpu_seconds(p) - b) / seconds for p, b in zip(pids, before)]


def build_shim(work):
    so = work / "eagain.so"
    proc = subprocess.run(["gcc", "-m32", "-O2", "-shared", "-fPIC", "-nostdlib", "-o", str(so),
                           str(ROOT / "bench" / "eagain.c"), "/lib/i386-linux-gnu/libc.so.6"],
                          capture_output=True, text=True)
    return so if proc.returncode == 0 else None


def label():
    """The label data of orvbench's job 0 (its Pattern)."""
    return bytes((i * 31 + 1) & 0xFF for i in range(SIZE))


def point_lpt1(b, target):
    link = b.PREFIX / "dosdevices" / "lpt1"
    b.wine("reg", "add", r"HKLM\Software\Wine\Ports", "/v", "LPT1", "/t", "REG_SZ", "/d",
           str(target), "/f")
    if link.is_symlink() or link.exists():
        link.unlink()
    link.symlink_to(target)


def one_model(b, note, kind, shim):
    """(idle [pm, server], stalled [pm, server]) for one model, or None."""
    fifo = b.WORK / f"stall-{kind}.fifo"
    flag = b.WORK / "eagain.flag"
    printer = CharDevPrinter(fifo).start()
    point_lpt1(b, "/dev/zero" if kind == "nopoll" else fifo)
    env = dict(os.environ)
    if kind == "lp":
        env.update(LD_PRELOAD=str(shim), ORV_EAGAIN_DEVICE=str(fifo), ORV_EAGAIN_FLAG=str(flag))
        flag.write_text("busy")
    elif kind == "nopoll":
        env.update(LD_PRELOAD=str(shim), ORV_EAGAIN_DEVICE="/dev/zero",
                   ORV_EAGAIN_FLAG=str(flag), ORV_EAGAIN_SINK=str(fifo))
        flag.write_text("busy")
    else:
        printer.stall()
    for f in b.temp_dir().glob("QUEUE*.ORV"):
        f.unlink()
    pm = subprocess.Popen(["wine", str(b.BIN / "orvpm.exe")], env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        pid = b.pm_unix_pid(pm)

        server = wineserver_pid(b.PREFIX)
        # Serving once a first poke with no copies is taken (the start of a
        # loaded machine may outlast one client's wait).
        for _ in range(3):
            proc = b.wine(b.BIN / "orvbench.exe", "poke", "OrvPrint", "LPT3", 1, 1024, 0,
                          b.WORK / f"stall-{kind}-0.txt", check=False)
            if proc.returncode == 0:
                break
        else:
            note(False, f"stalled {kind} printer: the print manager did not serve")
            return None
        pids = [pid] + ([server] if server else [])
        idle = usage(pids, IDLE)
        proc = b.wine(b.BIN / "orvbench.exe", "poke", "OrvPrint", "LPT1", 1, SIZE, 1,
                      b.WORK / f"stall-{kind}-1.txt", check=False)
        if proc.returncode != 0:
            note(False, f"stalled {kind} printer: the job's poke was not acknowledged")
        time.sleep(SETTLE)
        taken = printer.taken
        stalled = usage(pids, WINDOW)
        moved = printer.taken - taken
        if kind != "fifo":
            flag.unlink()
        else:
            printer.resume()
        whole = printer.wait_for(SIZE, timeout=120) and printer.received == label()
        note(whole and moved == 0,
             f"stalled {kind} printer: nothing taken in the window ({moved} bytes), then the "
             f"whole label byte for byte ({len(printer.received)} of {SIZE})")
        if server is None:
            note(False, "stalled-write line: the wineserver's process was not found")
        return idle, stalled
    finally:
        if flag.exists():
            flag.unlink()
        b.stop(pm)
        printer.stop()


def run(b, note):
    """The table's rows for both models."""
    shim = build_shim(b.WORK)
    if shim is None:
        note(False, "stalled-write line: bench/eagain.c could not be built (gcc -m32), the "
             "busy lp model is left out")
    fifo1 = b.WORK / "lpt1.fifo"
    rows = []
    print(f"stalled LPT write: processor time of the print manager and the wineserver, "
          f"{IDLE:.0f} s idle, then {WINDOW:.0f} s of a write the printer refuses", flush=True)
    try:
        for kind, text in (("fifo", "a FIFO printer that stops reading (poll: not writable)"),
                           ("lp", "a busy lp printer (poll: writable, write: EAGAIN)"),
                           ("nopoll", "a busy lp printer the server cannot poll (write: EAGAIN)")):
            if kind != "fifo" and shim is None:
                continue
            got = one_model(b, note, kind, shim)
            if got is None:
                continue
            idle, stalled = got
            share = sum(stalled)
            rows.append((f"Stalled LPT write, processor share, {text}",
                         f"print manager idle: {100 * idle[0]:.1f}% + wineserver "
                         f"{100 * sum(idle[1:]):.1f}%",
                         f"{100 * stalled[0]:.1f}% + wineserver {100 * sum(stalled[1:]):.1f}%",
                         "-", "<= 2% of one processor", share <= 0.02))
    finally:
        point_lpt1(b, fifo1)
    return rows
