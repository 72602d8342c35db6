"""The benchmark's printer-state line: `orvsend --printer USB001` to an idle
print manager whose USB printer is well, from the client's start until it
has answered, against a bare request round trip (`orvbench ask` started the
same way, against the bare server `orvbench serve`) plus the printer's own
answer time, in rounds taken in turn; on the character-device printer
(FIFOs, as usblp) and on the pty printer.

orvsend's first question finds the port closed and is answered "checking";
it asks again every 100 ms until the check has ended: that poll interval
and a second conversation are part of the figure, so its floor is the
baseline plus 100 ms plus one more conversation and request inside the
client (printed under the table).

The printer's answer time is taken on its devices from the Linux side,
with one clock, between two rounds while the port is closed: the status
request written to the data device until the answer is read from the
answer device.  What was timed is checked: every answer "Ready" (exit 0),
the bare server's "0 Ready", and exactly one status request at the printer
and one answer per question."""
import os
import select
import statistics
import subprocess
import time

import usbline

ROUNDS = 10
POLL_MS = 100       # orvsend's interval between two questions while checking
ITEM = "Printer USB001"


def timed(b, exe, *args):
    """(ms from the start of `wine exe args` to its exit, exit code, stdout)."""
    t0 = time.monotonic()
    proc = subprocess.run(["wine", str(exe), *args], capture_output=True, text=True,
                          errors="replace", timeout=120)
    return (time.monotonic() - t0) * 1000.0, proc.returncode, proc.stdout


def wait_serving(b, service, item):
    """Until service answers a request of item (at most 60 s)."""
    end = time.monotonic() + 60
    while time.monotonic() < end:
        if timed(b, b.BIN / "orvbench.exe", "ask", service, item)[1] == 0:
            return True
        time.sleep(0.2)
    return False


def printer_answer_ms(data_dev, answer_dev, pty):
    """The printer's answer to one status request, asked on its devices
    (ms), or None when it does not answer within 2 s."""
    fd_in = os.open(answer_dev, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY)
    try:
        fd_out = os.open(data_dev, (os.O_RDWR if pty else os.O_WRONLY) | os.O_NOCTTY)
        try:
            t0 = time.monotonic()
            os.write(fd_out, usbline.STATUS_REQUEST)
            while True:
                left = t0 + 2.0 - time.monotonic()
                if left <= 0 or not select.select([fd_in], [], [], left)[0]:
                    return None
                try:
                    if os.read(fd_in, 16):
                        return (time.monotonic() - t0) * 1000.0
                except BlockingIOError:
                    pass
        finally:
            os.close(fd_out)
    finally:
        os.close(fd_in)


def make_printer(b, kind):
    """(printer, the pipe taking its requests, the pipe recording its answers)."""
    dosdev = b.PREFIX / "dosdevices"
    if kind == "chardev":
        p = usbline.CharDevPrinter(b.WORK / "usb-data.fifo",
                                   answer_path=b.WORK / "usb-answers.fifo",
                                   link=dosdev / "usbprn0", answer_link=dosdev / "usbprn1")
        return p, p, p
    p = usbline.UsbPrinter(out_link=dosdev / "usbprn0", in_link=dosdev / "usbprn1")
    return p, p.out, p.inp


def one_kind(b, note, kind):
    """ROUNDS rounds of orvsend and of the bare round trip with the
    printer's answer, in turn; the lists of times."""
    printer, requests, answers = make_printer(b, kind)
    dosdev = b.PREFIX / "dosdevices"
    t = {"orvsend": [], "bare": [], "answer": [], "inproc": []}
    bad, extra = [], 0
    printer.start()
    pm = b.start_pm()
    try:
        b.pm_unix_pid(pm)
        # Both serving, then an untimed question first: whatever the print
        # manager's start asks of the printer is over by then.
        note(wait_serving(b, "OrvPrint", "Status 1") and wait_serving(b, "OrvBench", ITEM),
             f"printer state ({kind}): the print manager and the bare server serve")
        timed(b, b.BIN / "orvsend.exe", "--printer", "USB001")
        printer.wait_idle(quiet_seconds=1.0)
        for r in range(ROUNDS):
            for who in (("bare", "orvsend") if r % 2 == 0 else ("orvsend", "bare")):
                if who == "bare":
                    ms, rc, out = timed(b, b.BIN / "orvbench.exe", "ask", "OrvBench", ITEM)
                    kv = b.kv_text(out)
                    if rc == 0 and kv.get("answer") == "0 Ready":
                        t["bare"].append(ms)
                        t["inproc"].append(float(kv["ms"]))
                    else:
                        bad.append(f"bare: {out.strip()!r} (exit {rc})")
                    a = printer_answer_ms(str(dosdev / "usbprn0"), str(dosdev / "usbprn1"),
                                          kind == "pty")
                    if a is not None:
                        t["answer"].append(a)
                    continue
                printer.wait_idle(quiet_seconds=0.2)
                printer.clear()
                ms, rc, out = timed(b, b.BIN / "orvsend.exe", "--printer", "USB001")
                # A second request would come after the answer: wait for quiet.
                printer.wait_idle(quiet_seconds=0.5)
                with requests._lock:
                    n_req = requests.received.count(usbline.STATUS_REQUEST)
                with answers._lock:
                    n_ans = len(answers.sent)
                if n_req != 1 or n_ans != 1:
                    extra += 1
                if rc == 0 and out.strip() == "orvsend: USB001: Ready":
                    t["orvsend"].append(ms)
                else:
                    bad.append(f"orvsend: {out.strip()!r} (exit {rc})")
    finally:
        b.stop(pm)
        printer.stop()
    note(len(t["orvsend"]) == ROUNDS and len(t["bare"]) == ROUNDS,
         f"printer state ({kind}): {len(t['orvsend'])} + {len(t['bare'])} of {ROUNDS} "
         f"answers each \"Ready\"" + (f" -- {'; '.join(bad[:3])}" if bad else ""))
    note(extra == 0, f"printer state ({kind}): exactly one status request at the printer and "
         f"one answer for {ROUNDS - extra} of {ROUNDS} questions")
    note(len(t["answer"]) == ROUNDS, f"printer state ({kind}): the printer answered "
         f"{len(t['answer'])} of {ROUNDS} requests asked on its devices")
    return t


def run(b, note):
    """The line's table rows and floor lines."""
    usbline.name_devices(b)
    server = b.bare_server()
    rows, lines = [], []
    try:
        for kind in ("chardev", "pty"):
            print(f"printer state ({kind} printer): orvsend --printer USB001 and a bare "
                  f"request round trip, {ROUNDS} rounds in turn", flush=True)
            t = one_kind(b, note, kind)
            if not (t["orvsend"] and t["bare"] and t["answer"]):
                continue
            device = "a character device (FIFOs)" if kind == "chardev" else "a pty"
            m = {k: statistics.median(v) for k, v in t.items()}
            base = m["bare"] + m["answer"]
            floor = base + POLL_MS + m["inproc"]
            rows.append((f"Printer state: orvsend --printer USB001 to an idle print manager, "
                         f"a USB printer that is well on {device}, start to answer, median",
                         f"bare request round trip (orvbench ask, started the same way) "
                         f"{m['bare']:.1f} ms ({b.spread(t['bare'])}) + the printer's answer "
                         f"{m['answer']:.2f} ms ({b.spread(t['answer'])}) = {base:.1f} ms",
                         f"{m['orvsend']:.1f} ms ({b.spread(t['orvsend'])})",
                         f"{m['orvsend'] / base:.2f}x", "-", True))
            lines.append(f"Floor of the printer-state line on {device} (orvsend asks again "
                         f"{POLL_MS} ms after \"checking\", on a second conversation): baseline "
                         f"+ {POLL_MS} ms + one more conversation and request inside a client "
                         f"({m['inproc']:.1f} ms) "
                         f"= {floor:.1f} ms = {floor / base:.2f}x the baseline; orvsend is "
                         f"{m['orvsend'] / floor:.2f}x that")
    finally:
        b.end_bare_server(server)
        b.wine("reg", "delete", usbline.USB_KEY, "/f", check=False)
    return rows, lines
