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


def write_raw(b, pipe, note, data, bounded, size=SIZE, copies=COPIES):
    """One run of orvbench's writer; (MB/s, exact, bytes)."""
    args = ["bounded"] if bounded else []
    proc = b.wine(b.BIN / "orvbench.exe", "write", r"\\.\USBPRN0", size, copies, *args,
                  timeout=BOUND + 60, check=False)
    ok = proc.returncode == 0 and pipe.wait_for(len(data), timeout=30)
    ok = ok and pipe.received == data
    rate, _ = line_rate(pipe, 0, len(data))
    if not ok:
        note(False, f"{'bounded' if bounded else 'raw'} writer: {len(pipe.received)} of "
             f"{len(data)} bytes, exact: {pipe.received == data}")
    return rate, ok, len(data)


def print_job(b, pipe, note, data, r, size=SIZE, copies=COPIES):
    """One job through the print manager; (MB/s, complete, bytes)."""
    # The port's open, its printer check and the job each ask once; the
    # closing block follows 2 s after the last copy.
    want = STATUS_REQUEST * 3 + data + ZERO_BLOCK
    proc = b.wine(b.BIN / "orvbench.exe", "poke", "OrvPrint", "USB001", 1, size, copies,
                  b.WORK / f"usb{r}.txt", check=False)
    if proc.returncode != 0:
        note(False, "print manager: the USB job's poke was not acknowledged")
    pipe.wait_for(len(want) - len(ZERO_BLOCK), timeout=BOUND)
    rate, got = line_rate(pipe, len(STATUS_REQUEST) * 3, len(data))
    complete = got == len(data)
    if complete:
        complete = pipe.wait_for(len(want), timeout=30) and pipe.received == want
        if not complete:
            note(False, "print manager: the bytes at the printer differ from "
                 "requests + copies + closing block")
    return rate, complete, got


def measure(b, printer, pipe, note):
    """ROUNDS runs of the raw writer, the bounded writer and the print
    manager, in turn; {who: [(MB/s, complete, bytes)]}."""
    data = label() * COPIES
    runs = {"raw": [], "bounded": [], "pm": []}
    order = ["raw", "bounded", "pm"]
    for r in range(ROUNDS):
        for who in order[r % 3:] + order[:r % 3]:
            printer.clear()
            if who == "pm":
                runs[who].append(print_job(b, pipe, note, data, r))
                if not runs[who][-1][1]:
                    return runs     # the port hangs: no further round
            else:
                runs[who].append(write_raw(b, pipe, note, data, who == "bounded"))
    return runs


def name_devices(b):
    """The support library's USB settings: the DOS devices of the printer."""
    b.wine("reg", "add", USB_KEY, "/v", "Output Device", "/t", "REG_SZ", "/d", r"\\.\USBPRN0",
           "/f")
    b.wine("reg", "add", USB_KEY, "/v", "Input Device", "/t", "REG_SZ", "/d", r"\\.\USBPRN1",
           "/f")


def run_large(b, note, size, rounds=2):
    """A label of size bytes, one copy, through the print manager's USB port
    to the silent character-device printer and from the raw writer, in
    turn; ([pm (MB/s, complete, bytes)], [raw ...])."""
    dosdev = b.PREFIX / "dosdevices"
    name_devices(b)
    printer = CharDevPrinter(b.WORK / "usb-data.fifo", answer_path=b.WORK / "usb-answers.fifo",
                             link=dosdev / "usbprn0", answer_link=dosdev / "usbprn1")
    data = label(size)
    pm_runs, raw_runs = [], []
    printer.start()
    pm = b.start_pm()
    try:
        for r in range(rounds):
            printer.clear()
            raw_runs.append(write_raw(b, printer, note, data, False, size, 1))
            printer.clear()
            pm_runs.append(print_job(b, printer, note, data, f"large{r}", size, 1))
            if not pm_runs[-1][1]:
                break
    finally:
        b.stop(pm)
        printer.stop()
        b.wine("reg", "delete", USB_KEY, "/f", check=False)
    return pm_runs, raw_runs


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


def rows(results):
    """The table's USB rows and the floor lines under the table."""
    out, floors = [], []
    for kind, goal in (("chardev", 0.8), ("pty", None)):
        runs = results.get(kind, {})
        r_mean, r_ok, r_text = summary(runs.get("raw", []))
        b_mean, b_ok, b_text = summary(runs.get("bounded", []))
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
    return out, floors
