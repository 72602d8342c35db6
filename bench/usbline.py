"""The benchmark's USB line: 100 KB x 5 copies through the print manager's
USB port to a silent printer (it answers only the status request), against
a raw writer of 100-byte WriteFiles to the same device, in the same run.

Two devices, one after the other, behind the same DOS device names
(\\\\.\\USBPRN0 for the data, \\\\.\\USBPRN1 for the answers, named by the
support library's settings):

* the character-device printer (FIFOs, no tty: as usblp is), the line the
  goal is set on;
* the pty printer, where the pipes' comm time-outs hold.

The emulated printer takes the times (one clock for both sides): each rate
runs from the read that brought the first label byte to the one that
brought the last.  What arrived is checked byte for byte.  A run that does
not end within its bound is reported with the rate it reached."""
import os
import pathlib
import statistics
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tools" / "emuprinter"))

from chardev import CharDevPrinter  # noqa: E402
from usbprinter import UsbPrinter  # noqa: E402

SIZE, COPIES = 100 * 1024, 5
ROUNDS = 3
STATUS_REQUEST = b"\x01\x00\x00"
ZERO_BLOCK = bytes(256)
USB_KEY = r"HKCU\Software\Orvel Label Printer\USB"
BOUND = float(os.environ.get("ORV_BENCH_USB_BOUND", "90"))   # seconds per run


def label(size=SIZE):
    """The label data of orvbench's job 0 (its Pattern)."""
    return bytes((i * 31 + 1) & 0xFF for i in range(256)) * (size // 256) + \
        bytes((i * 31 + 1) & 0xFF for i in range(size % 256))


def line_rate(printer, first, count):
    """(MB/s, bytes) from the read holding byte `first` of what the
    printer received to the one holding byte first+count-1 (or the last
    read so far), and how many of the count bytes came."""
    with printer._lock:
        reads = list(printer.reads)
    pos, t_first, t_last, got = 0, None, None, 0
    for t, data in reads:
        end = pos + len(data)
        if t_first is None and end > first:
            t_first = t
        if end > first:
            t_last = t
            got = min(end, first + count) - first
        pos = end
        if end >= first + count:
            break
    if t_first is None or t_last is None or t_last <= t_first:
        return 0.0, got
    return got / (t_last - t_first) / 1e6, got


def wait_bytes(pipe, n, bound):
    return pipe.wait_for(n, timeout=bound)


def write_raw(b, pipe, note, data, how=None, size=SIZE, copies=COPIES):
    """One run of orvbench's writer (how: None for plain writes, "bounded"
    or "port", see orvbench write); (MB/s, exact, bytes)."""
    args = [how] if how else []
    proc = b.wine(b.BIN / "orvbench.exe", "write", r"\\.\USBPRN0", size, copies, *args,
                  timeout=BOUND + 60, check=False)
    ok = proc.returncode == 0 and pipe.wait_for(len(data), timeout=30)
    ok = ok and pipe.received == data
    rate, _ = line_rate(pipe, 0, len(data))
    if not ok:
        note(False, f"{how or 'raw'} writer: {len(pipe.received)} of "
             f"{len(data)} bytes, exact: {pipe.received == data}")
    return rate, ok, len(data)


def wait_quietly(pipe, n, bound):
    """True once n bytes came, looked at every 20 ms: a wait on the
    printer's condition would wake at every read, on the processor the
    print manager writes on, and take time from the figure."""
    end = time.monotonic() + bound
    while True:
        with pipe._lock:        # the count alone (received copies the bytes)
            if len(pipe._received) >= n:
                return True
        if time.monotonic() >= end:
            return False
        time.sleep(0.02)


def print_job(b, pipe, note, data, r, size=SIZE, copies=COPIES):
    """One job through the print manager; (MB/s, complete, bytes)."""
    # The port's open, its printer check and the job each ask once; the
    # closing block follows 2 s after the last copy.
    want = STATUS_REQUEST * 3 + data + ZERO_BLOCK
    # The client stays until the job has arrived ("hold"), as the LPT
    # line's does: on one processor its exit under Wine takes milliseconds
    # that would fall into the time measured (the raw writer's own start
    # and exit lie outside its figure).
    proc = subprocess.Popen(["wine", str(b.BIN / "orvbench.exe"), "poke", "OrvPrint", "USB001",
                             "1", str(size), str(copies), str(b.WORK / f"usb{r}.txt"), "hold"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    acked = proc.stdout.readline().strip() == "acked=1"
    if acked:
        wait_quietly(pipe, len(want) - len(ZERO_BLOCK), BOUND)
    proc.stdin.close()
    try:
        proc.wait(timeout=60)
    except subprocess.TimeoutExpired:
        b.stop(proc)
    if not acked or proc.returncode != 0:
        note(False, "print manager: the USB job's poke was not acknowledged")
    rate, got = line_rate(pipe, len(STATUS_REQUEST) * 3, len(data))
    complete = got == len(data)
    if complete:
        complete = pipe.wait_for(len(want), timeout=30) and pipe.received == want
        if not complete:
            note(False, "print manager: the bytes at the printer differ from "
                 "requests + copies + closing block")
    return rate, complete, got


def measure(b, printer, pipe, note):
    """ROUNDS runs of the raw writer, the bounded writer, the port's own
    bounded write and the print manager, in turn; {who: [(MB/s, complete,
    bytes)]}."""
    data = label() * COPIES
    runs = {"raw": [], "bounded": [], "port": [], "pm": []}
    order = ["raw", "bounded", "port", "pm"]
    for r in range(ROUNDS):
        for who in order[r % 4:] + order[:r % 4]:
            printer.clear()
            if who == "pm":
                runs[who].append(print_job(b, pipe, note, data, r))
                if not runs[who][-1][1]:
                    return runs     # the port hangs: no further round
            else:
                runs[who].append(write_raw(b, pipe, note, data, None if who == "raw" else who))
    return runs


def name_devices(b):
    """The support library's USB settings: the DOS devices of the printer."""
    b.wine("reg", "add", USB_KEY, "/v", "Output Device", "/t", "REG_SZ", "/d", r"\\.\USBPRN0",
           "/f")
    b.wine("reg", "add", USB_KEY, "/v", "Input Device", "/t", "REG_SZ", "/d", r"\\.\USBPRN1",
           "/f")


def run_large(b, note, size, rounds=2):
    """A label of size bytes, one copy, through the print manager's USB port
    to the silent character-device printer, from the raw writer and through
    the port's own bounded write alone, in turn; ([pm (MB/s, complete,
    bytes)], [raw ...], [port ...])."""
    dosdev = b.PREFIX / "dosdevices"
    name_devices(b)
    printer = CharDevPrinter(b.WORK / "usb-data.fifo", answer_path=b.WORK / "usb-answers.fifo",
                             link=dosdev / "usbprn0", answer_link=dosdev / "usbprn1")
    data = label(size)
    pm_runs, raw_runs, port_runs = [], [], []
    printer.start()
    pm = b.start_pm()
    try:
        for r in range(rounds):
            printer.clear()
            raw_runs.append(write_raw(b, printer, note, data, None, size, 1))
            printer.clear()
            port_runs.append(write_raw(b, printer, note, data, "port", size, 1))
            printer.clear()
            pm_runs.append(print_job(b, printer, note, data, f"large{r}", size, 1))
            if not pm_runs[-1][1]:
                break
    finally:
        b.stop(pm)
        printer.stop()
        b.wine("reg", "delete", USB_KEY, "/f", check=False)
    return pm_runs, raw_runs, port_runs


def run(b, note):
    """The USB line for both devices; returns table rows and lines."""
    dosdev = b.PREFIX / "dosdevices"
    name_devices(b)
    results = {}
    try:
        for kind in ("chardev", "pty"):
            if kind == "chardev":
                printer = CharDevPrinter(b.WORK / "usb-data.fifo",
                                         answer_path=b.WORK / "usb-answers.fifo",
                                         link=dosdev / "usbprn0", answer_link=dosdev / "usbprn1")
                pipe = printer
            else:
                printer = UsbPrinter(out_link=dosdev / "usbprn0", in_link=dosdev / "usbprn1")
                pipe = printer.out
            print(f"USB ({kind} printer): print manager and raw writer in turn, {ROUNDS} "
                  f"rounds of {SIZE // 1024} KB x {COPIES} copies", flush=True)
            printer.start()
            pm = b.start_pm()
            try:
                results[kind] = measure(b, printer, pipe, note)
            finally:
                b.stop(pm)
                printer.stop()
    finally:
        b.wine("reg", "delete", USB_KEY, "/f", check=False)
    return rows(results)


def rate_text(mbps):
    return f"{mbps:.3f} MB/s" if mbps >= 0.01 else f"{mbps * 1e6:.0f} B/s"


def summary(runs):
    """(mean MB/s, every run complete, text) of (MB/s, complete, bytes) runs.
    A run that did not end is shown by the bytes it moved and its rate."""
    rates = [r for r, _, _ in runs]
    done = bool(runs) and all(ok for _, ok, _ in runs)
    if not rates:
        return 0.0, False, "none"
    text = f"{rate_text(min(rates))}-{rate_text(max(rates))}, n={len(rates)}"
    stuck = [(n, r) for r, ok, n in runs if not ok]
    if stuck:
        n, r = stuck[0]
        text = (f"did not finish within {BOUND:.0f} s: {n} of {SIZE * COPIES} label bytes, "
                f"at {rate_text(r)}")
    return statistics.mean(rates), done, text


def port_floor(device, text, ratio, pm_ratio):
    """The floor line of the port's own bounded write alone."""
    return (f"Floor (USB on {device}: each 100-byte piece through the port's own bounded "
            f"write, devio.cpp's DevIoWrite, and nothing else; under Wine every write the "
            f"device refuses, once its buffer is full, becomes a wait through the wineserver "
            f"where the raw writer's write waits inside its process): {text} = {ratio:.3f}x "
            f"the raw writer" +
            (f"; the print manager is {pm_ratio:.3f}x that" if pm_ratio is not None else ""))


def rows(results):
    """The table's USB rows and the floor lines under the table."""
    out, floors = [], []
    for kind, goal in (("chardev", 0.8), ("pty", None)):
        runs = results.get(kind, {})
        r_mean, r_ok, r_text = summary(runs.get("raw", []))
        b_mean, b_ok, b_text = summary(runs.get("bounded", []))
        w_mean, w_ok, w_text = summary(runs.get("port", []))
        p_mean, p_ok, p_text = summary(runs.get("pm", []))
        ratio = p_mean / r_mean if r_mean else 0.0
        device = "a character device (FIFOs)" if kind == "chardev" else "a pty"
        met = p_ok and r_ok and (goal is None or ratio >= goal)
        # A job that hangs has no rate to compare.
        out.append((f"USB, {SIZE // 1024} KB x {COPIES} copies to a silent printer on {device}",
                    f"raw 100-byte WriteFile: {r_text}", p_text,
                    f"{ratio:.3f}x" if p_ok else "-",
                    f">= {goal}x" if goal else "no slower than before", met))
        if b_ok and r_mean and b_mean:
            # Under Wine every WriteFile with an OVERLAPPED is a call into
            # the wineserver, even one that ends at once: this line shows
            # what bounding each piece that way would cost, which the port
            # avoids by writing through NtWriteFile with no event.
            floors.append(f"Bounded pieces the plain way (USB on {device}: each 100-byte "
                          f"piece one WriteFile with an OVERLAPPED, waited for only when it "
                          f"does not end at once, nothing else): {b_text} = "
                          f"{b_mean / r_mean:.3f}x the raw writer" +
                          (f"; the print manager is {p_mean / b_mean:.3f}x that"
                           if p_ok else ""))
        # Only where the pipes are no serial line: on the pty the port's
        # writes are bounded by the line's time-outs, as the raw writer's.
        if kind == "chardev" and w_ok and r_mean and w_mean:
            floors.append(port_floor(device, w_text, w_mean / r_mean,
                                     p_mean / w_mean if p_ok else None))
    return out, floors
