"""Random sequences of what users and printers do, drawn from a seed and
played against the real print manager with the emulated printers; every
label sent goes into the ledger (ledger.py), and the ledger's verdict is
the test's.

A sequence is a list of steps, each a plain tuple, drawn before anything
runs: the same seed gives the same steps, and the steps are written beside
the test's log, so a failure can be replayed and read.  What the printers
and the print manager do meanwhile is not drawn: ports print while the
next step runs, so a delete meets a copy being offered, a close meets a box
that is up, a Clear meets a copy half written.

    mix = MIXES["queue"]
    steps = draw(random.Random(seed), mix, length)
    world = World(wine, workdir, boxes, factories, pm_start, options)
    world.play(steps)
    faults = world.verdict()
"""
import errno
import json
import os
import random
import re
import subprocess
import threading
import time

import ledger
import records as R
from conftest import BIN
from pmfix import ORVSEND, count, orvsend, wait_until

DDEPOKE = BIN / "ddepoke.exe"
LABEL_TYPES = ["Shipping 4x6", "Type B"]
STILL_PRINTING = "This printer is still printing"
LABEL_CHANGE = "Please load"
NO_ANSWER = "does not answer"
NOT_RESPOND = "does not respond"
NOT_OPENED = "could not be opened"
CHECK_LABELS = "Check the"
WAS_CANCELLED = "was cancelled"     # the print manager ended printing and says so
POKE_LINE = "Received XTYP_POKE data"
IDM_QUEUE_FIRST = 140          # the Printers menu: show queue 1..4
# Status bytes a printer reports: a label problem, and well again.
LABEL_ERROR, WELL = 0x42, 0x40
# A job must end this long after its printer takes data again (a loaded
# machine, labels of a megabyte and more at the slowest port included).
END_BOUND = 120
# The longest the end of a sequence waits for its stalls and errors to run
# their course.
TIMERS_BOUND = 60
TERMINAL = ("printed", "cancelled", "refused", "unknown")

# What each printer is and how its port may be spelled.  `refuses`: the
# device fails writes with an error while the printer is there but off line,
# out of labels or in error (lp for a non-blocking writer, usblp once the
# printer ended a transfer with an error); a serial line holds the data
# instead (flow control), a network queue keeps the document.
DEVICES = {
    "LPT1": dict(kind="lpt", spellings=["LPT1", "lpt1:"], stalls=True, status=False,
                 refuses=True),
    "USB": dict(kind="usb", spellings=["USB001"], stalls=True, status=True, refuses=True),
    "COM1": dict(kind="com", spellings=["COM1", "com1:"], stalls=False, status=True,
                 refuses=False),
    # A network printer (a raw CUPS queue through Wine's spooler); its name,
    # \\HOST\QUEUE, is known once the prefix's computer name is.
    "NET": dict(kind="net", spellings=["NET"], stalls=False, status=False, refuses=False),
}
OWED_KEY = r"HKCU\Software\Orvel Label Printer\Owed Label Aborts"
# The errors such a device gives: off line or in error, out of paper.
REFUSALS = {"EIO": errno.EIO, "ENOSPC": errno.ENOSPC}
LOCAL = ("LPT1", "USB", "COM1")


# ---- drawing ---------------------------------------------------------------

# Operation mixes: (name, weight).  "send" is the common one everywhere.
MIXES = {
    # Everything at once: the long form's mix.
    "all": [("send", 30), ("send_big", 4), ("send_change", 3), ("send_odd", 2),
            ("send_giveup", 3), ("delete", 6), ("clear", 3), ("cancel", 4), ("close", 3),
            ("label_error", 3), ("stall", 5), ("stall_mid", 3), ("offline", 4), ("slow", 3),
            ("unplug", 2),
            ("answer", 6),
            ("pause", 8)],
    # The queue and the window: deletes, Clear and close against copies on
    # their way; printers that stall now and then.
    "queue": [("send", 30), ("send_big", 4), ("delete", 8), ("clear", 4), ("close", 2),
              ("stall", 5), ("answer", 5), ("pause", 8)],
    # Printers that stall, err, go off line and vanish, and the user
    # answering them.
    "printer": [("send", 30), ("send_big", 5), ("label_error", 5), ("stall", 8), ("stall_mid", 5),
                ("offline", 6), ("slow", 3),
                ("unplug", 3), ("cancel", 5), ("answer", 8), ("pause", 8)],
    # Slow printers beside the others, and the network printer.
    "network": [("send", 30), ("send_big", 3), ("slow", 6), ("delete", 4), ("clear", 2),
                ("answer", 4), ("pause", 6)],
    # Clients: counts, label changes, clients that give up, restarts.
    "client": [("send", 30), ("send_change", 5), ("send_odd", 4), ("send_giveup", 4),
               ("close", 4), ("answer", 6), ("pause", 6)],
}


def draw(rng, mix, length, devices=LOCAL, max_size=1_500_000, long_stalls=True,
         spellings=2):
    """`length` steps of the mix, each a tuple ready for World.play.  Without
    `long_stalls` a stall lasts at most some 10 s (the short form's time)."""
    stalls = [1, 3, 8, 15, 40] if long_stalls else [1, 3, 8]
    # A printer off line is one whose labels ran out, whose head was opened
    # or that was paused: seconds to a minute, rarely a moment.
    offline = [5, 8, 15, 40] if long_stalls else [5, 8]
    spelled = lambda dev: rng.choice(DEVICES[dev]["spellings"][:spellings])
    names = [n for n, w in mix for _ in range(w)]
    steps = []
    for _ in range(length):
        op = rng.choice(names)
        dev = rng.choice(devices)
        if op in ("send", "send_change", "send_giveup"):
            size = int(10 ** rng.uniform(2, 4.3))           # 100 B .. 20 KB
            steps.append((op, dev, spelled(dev), size, rng.randint(1, 5)))
        elif op == "send_big":
            size = int(10 ** rng.uniform(4.3, 6.2))
            steps.append(("send", dev, spelled(dev), min(size, max_size), rng.randint(1, 3)))
        elif op == "send_odd":
            steps.append((op, dev, rng.choice([0, -1, -2, 65536, 65537, -65535]),
                          rng.randint(100, 3000)))
        elif op in ("delete", "clear"):
            steps.append((op, dev, rng.random()))
        elif op == "close":
            steps.append((op, rng.choice(["Yes", "No"])))
        elif op == "stall":
            if DEVICES[dev]["stalls"]:
                steps.append((op, dev, round(rng.choice(stalls) * rng.uniform(0.7, 1.3), 1)))
        elif op == "stall_mid":
            if DEVICES[dev]["stalls"]:
                steps.append((op, dev, rng.randint(2000, 60000),
                              round(rng.choice(stalls) * rng.uniform(0.7, 1.3), 1)))
        elif op == "offline":
            if DEVICES[dev]["refuses"]:
                steps.append((op, dev, rng.randint(2000, 60000),
                              round(rng.choice(offline) * rng.uniform(0.7, 1.3), 1),
                              rng.choice(sorted(REFUSALS))))
        elif op == "label_error":
            if DEVICES[dev]["status"]:
                steps.append((op, dev, round(rng.uniform(1, 10), 1)))
        elif op == "slow":
            if DEVICES[dev]["stalls"]:
                steps.append((op, dev, rng.choice([150, 400, 1500]), round(rng.uniform(3, 15), 1)))
        elif op == "unplug":
            if DEVICES[dev]["stalls"]:
                steps.append((op, dev, round(rng.uniform(1, 12), 1)))
        elif op == "cancel":
            steps.append((op, dev))
        elif op == "answer":
            steps.append((op,))
        elif op == "pause":
            steps.append((op, round(rng.uniform(0.2, 3.0), 1)))
    return steps


# ---- playing ---------------------------------------------------------------

class Device:
    """One printer slot of the world: the printers that stood behind it in
    turn (a new one each time it is plugged back in)."""

    def __init__(self, key, make):
        self.key, self.make = key, make
        self.kind = DEVICES[key]["kind"]
        self.printers = [make()]
        self.vanished = []             # per printer: was it unplugged
        self.unplugged = False

    @property
    def now(self):
        return self.printers[-1]

    def written(self):
        """Bytes the print manager has written to each printer so far (what
        a printer took and what waits in its buffer)."""
        out = {}
        if self.kind == "net":
            # Documents reach the printer when Wine's spooler ends them, well
            # after the print manager wrote them: not a measure of progress.
            return {0: None}
        for n, p in enumerate(self.printers):
            pending = p.pending() if hasattr(p, "pending") and n == len(self.printers) - 1 else 0
            out[n] = len(p.received) + pending
        return out


class World:
    def __init__(self, wine, workdir, boxes, makers, pm_start, log, net_port=None):
        self.wine, self.workdir, self.boxes = wine, workdir, boxes
        self.devices = {k: Device(k, m) for k, m in makers.items()}
        self.pm_start = pm_start
        self.log = log                 # a list: what happened, in words
        self.jobs = []
        self.rng = random.Random(0)
        self.timers = []               # [(when, action)] releases still to come
        self.net_port = net_port
        self.slowed = {}               # device -> the thread that meters it
        self.pm = pm_start()
        self.sink = self.pm.sink
        self.running = True
        self.run = 1                   # print manager runs (job numbers restart)
        self.run_base = 0              # pokes seen in the sink before this run
        self.label_type = LABEL_TYPES[0]
        self.prompts = []              # label-change prompts as they came
        self.told_cancelled = {}       # device -> bytes written when a box said so
        self.hangs = []                # when the window did not answer
        # Whether the print manager's process can be made to fail writes
        # (refuse.c, set up by the test): else "offline" does nothing.
        self.refusing = bool(wine.env.get("ORV_REFUSE_DIR"))

    # -- small helpers ---------------------------------------------------
    def note(self, text):
        line = f"{time.monotonic():.2f} {text}"
        self.log.append(line)
        with open(self.workdir / "steps.log", "a") as f:
            f.write(line + "\n")

    def pokes(self):
        return count(self.sink.lines(), POKE_LINE)

    def window_up(self):
        try:
            return self.wine.run(BIN / "boxclick.exe", "rows", timeout=60).returncode == 0
        except subprocess.TimeoutExpired:
            self.hung_window()
            return True

    def hung_window(self):
        """The window did not answer its list's questions for a minute: the
        user sees a frozen window."""
        self.hangs.append(f"{time.monotonic():.2f}")
        self.note("the print manager's window did not answer within 60 s")

    def status(self, job):
        """Ask how a job stands; the answer goes into its record."""
        if job.number is None or job.number[0] != self.run or not self.running:
            return job.last
        answer = orvsend(self.wine, "--status", job.number[1]).stdout.strip()
        number, _, state = answer.partition(" ")
        if number != str(job.number[1]):
            return job.last
        job.answers.append((time.monotonic(), state))
        return state

    def open_jobs(self, dev=None):
        return [j for j in self.jobs if j.ended is None and not j.refused
                and not j.last.startswith(TERMINAL) and (dev is None or j.device == dev)]

    def end_jobs(self, why, jobs, timeout=30):
        """After a user's action: every one of `jobs` that now answers
        cancelled (or unknown: its queue was cleared) is ended by it, with
        what its printer had been written by then."""
        deadline = time.monotonic() + timeout
        left = list(jobs)
        while left and time.monotonic() < deadline:
            for j in list(left):
                state = self.status(j)
                if state.startswith(("cancelled", "unknown")):
                    j.ended = (why, self.devices[j.device].written())
                    self.note(f"  label {j.lid} ended by {why}: {state}")
                    left.remove(j)
                elif state.startswith(("printed", "refused")):
                    left.remove(j)
            if left:
                time.sleep(0.5)
        return left

    # -- sending ---------------------------------------------------------
    def _new_job(self, dev, port, size, copies):
        lid = len(self.jobs) + 1
        data = ledger.make_label(self.rng, lid, size)
        job = ledger.Job(lid, data, copies, dev, port)
        self.jobs.append(job)
        f = self.workdir / f"l{lid}.lbl"
        f.write_bytes(data)
        return job, f

    def _numbered(self, job, before):
        """The job number of a poke just acknowledged: the sink's poke lines
        count every poke of this run, from 1."""
        if wait_until(lambda: self.pokes() > before, 15, poll=0.1):
            job.number = (self.run, self.pokes() - self.run_base)

    def _restart_if_gone(self):
        """No print manager: the next client starts one (as orvsend does
        for a user)."""
        if self.running:
            return ["--no-start"]
        self.run += 1
        self.run_base = self.pokes()
        self.running = True
        self.note(f"  the client starts print manager run {self.run}")
        return []

    def portname(self, port):
        return self.net_port if port == "NET" else port

    def send(self, dev, port, size, copies, label=None):
        label = label or self.label_type
        port = self.portname(port)
        job, f = self._new_job(dev, port, size, copies)
        job.label = label
        start = self._restart_if_gone()
        before = self.pokes()
        proc = self.wine.run_quiet(ORVSEND, *start, "--port", port, "--copies", copies,
                                   "--label", label, "--job", f"L{job.lid}",
                                   self.wine.winpath(f), timeout=120)
        self.note(f"send label {job.lid}: {len(job.data)} B x {copies} to {port} "
                  f"({label}): exit {proc.returncode} {proc.stdout.strip()} {proc.stderr.strip()}")
        if proc.returncode != 0:
            job.refused = True
            return job
        self._numbered(job, before)
        return job

    def send_odd(self, dev, copies, size):
        """A request with a count no client could mean, as a client library
        of the family pokes it (orvsend itself refuses some of them)."""
        if not self.running:
            self.note(f"poke with {copies} copies: no print manager to poke")
            return None
        job, f = self._new_job(dev, self.portname(DEVICES[dev]["spellings"][0]), size, copies)
        job.label = self.label_type
        before = self.pokes()
        rec = R.build(data=job.data, copies=copies, port=job.port.encode(),
                      desc=self.label_type.encode(), job=b"L%d" % job.lid)
        frames = self.workdir / f"l{job.lid}.bin"
        frames.write_bytes(R.frames([rec]))
        proc = self.wine.run(DDEPOKE, self.wine.winpath(frames), timeout=120)
        self.note(f"poke label {job.lid}: {len(job.data)} B x {copies} to {job.port}: "
                  f"{proc.stdout.strip()}")
        if "ack" not in proc.stdout:
            job.refused = True
            return job
        self._numbered(job, before)
        self.status(job)
        return job

    def send_change(self, dev, port, size, copies):
        """A job for the other label type: the print manager asks the user
        to load it."""
        self.label_type = LABEL_TYPES[1 - LABEL_TYPES.index(self.label_type)]
        job = self.send(dev, port, size, copies)
        # The prompt, seen as soon as it comes, with what the printer had
        # been written then.
        box = self.boxes.wait(LABEL_CHANGE, timeout=5)
        if box is not None and self.label_type in box.text and self._names(box.caption, job):
            self.prompts.append((dev, self.devices[dev].written(), self.label_type,
                                 len(self.jobs)))
            self.note(f"  prompt {box.text[:50]!r} with {self.devices[dev].written()} written")
        return job

    def send_giveup(self, dev, port, size, copies):
        """orvsend --wait whose user gives up after a while (the client is
        ended; the job it was told was taken must still print)."""
        port = self.portname(port)
        job, f = self._new_job(dev, port, size, copies)
        job.label = self.label_type
        start = self._restart_if_gone()
        out = self.workdir / f"wait{job.lid}.txt"
        with open(out, "wb") as fo:
            proc = self.wine.start(ORVSEND, *start, "--wait", "--port", port, "--copies", copies,
                                   "--label", self.label_type, "--job", f"L{job.lid}",
                                   self.wine.winpath(f), stdout=fo, stderr=subprocess.STDOUT)
        got = lambda: re.search(rb"job (\d+)", out.read_bytes())
        wait_until(lambda: got() or proc.poll() is not None, 30, poll=0.1)
        time.sleep(self.rng.uniform(0, 2))
        self.wine.stop(proc)
        m = got()
        self.note(f"send --wait label {job.lid}: {len(job.data)} B x {copies} to {port}, "
                  f"given up: {out.read_bytes()[-200:]!r}")
        if m:
            job.number = (self.run, int(m.group(1)))
            self.status(job)
        else:
            job.uncertain = True
        return job

    # -- the window --------------------------------------------------------
    def show_queue(self, slot):
        self.boxes.command(IDM_QUEUE_FIRST + slot)
        time.sleep(0.3)

    def queues(self):
        lines = self.sink.lines()[self._run_line():]
        made = [l for l in lines if "Creating queue" in l and not l.rstrip().endswith(" XYZ1")]
        return max(1, len(made))

    def queue_faults(self):
        """One printer, one queue: each print manager run's queues, by the
        device their names spell."""
        faults, run, names = [], 0, {}

        def close_run():
            for dev, spelled in names.items():
                if len(spelled) > 1:
                    faults.append(f"run {run}: one printer, two queues: {sorted(spelled)} "
                                  f"are all {dev}")
        for line in self.sink.lines():
            if "Started " in line and "orvpm.exe" in line:
                close_run()
                run, names = run + 1, {}
            elif "Creating queue for printer type" in line:
                name = line.rsplit(" on ", 1)[-1].strip()
                for dev in self.devices:
                    if name.upper().rstrip(":") in [self.portname(sp).upper().rstrip(":")
                                                    for sp in DEVICES[dev]["spellings"]]:
                        names.setdefault(dev, set()).add(name)
        close_run()
        return faults

    def _run_line(self):
        """Index of the first sink line of this print manager run."""
        lines, seen = self.sink.lines(), 0
        for i, line in enumerate(lines):
            if POKE_LINE in line:
                seen += 1
                if seen > self.run_base:
                    return max(0, i - 50)
        return 0

    def rows(self):
        try:
            return self.boxes.rows()
        except subprocess.TimeoutExpired:
            self.hung_window()
            return []

    def row_job(self, row):
        for j in self.jobs:
            if row and row[0] == f"L{j.lid}" and j.number and j.number[0] == self.run:
                return j
        return None

    def delete(self, dev, pick):
        if not self.running:
            return
        slot = int(pick * self.queues())
        self.show_queue(slot)
        rows = self.rows()
        # As the menu allows: only a waiting or printed entry.
        cand = [i for i, r in enumerate(rows) if len(r) > 2 and r[2] in ("Waiting", "Printed")]
        if not cand:
            self.note(f"delete: nothing to delete in queue {slot + 1}")
            return
        i = cand[int(pick * 977) % len(cand)]
        job = self.row_job(rows[i])
        done = self.boxes.select_row(i) and self.boxes.command(self.boxes.DELETE)
        self.note(f"delete row {i} of queue {slot + 1} {rows[i]}: {'posted' if done else 'failed'}")
        if job is not None and done:
            self.end_jobs("Delete", [job], timeout=10)

    def clear(self, dev, pick):
        if not self.running:
            return
        slot = int(pick * self.queues())
        self.show_queue(slot)
        jobs = [self.row_job(r) for r in self.rows()]
        jobs = [j for j in jobs if j is not None and j in self.open_jobs()]
        done = self.boxes.command(self.boxes.CLEAR)
        self.note(f"clear queue {slot + 1} ({[j.lid for j in jobs]}): "
                  f"{'posted' if done else 'failed'}")
        self.end_jobs("Clear Queue", jobs)

    def close(self, answer):
        """The window's close box; every question it asks gets `answer`."""
        if not self.running:
            return
        open_before = self.open_jobs()
        for j in open_before:
            self.status(j)
        open_before = self.open_jobs()
        self.boxes.close_manager()
        self.note(f"close ({answer} to every question)")
        asked = []
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            box = self.boxes.wait(STILL_PRINTING, timeout=3)
            if box is not None:
                asked.append(box.caption)
                self.boxes.press(STILL_PRINTING, answer, timeout=10)
                self.note(f"  asked for {box.caption!r}: {answer}")
                if answer == "No":
                    break
                # Its queue's jobs end with this Yes.
                jobs = [j for j in self.open_jobs() if self._names(box.caption, j)]
                for j in jobs:
                    j.ended = ("Yes at close", self.devices[j.device].written())
                continue
            if not self.window_up():
                break
            if not asked:
                break
        if wait_until(lambda: not self.window_up(), 20 if answer == "Yes" or not asked else 2):
            self.gone()
        else:
            self.note("  the print manager goes on")

    def devices_named(self, text):
        """The printers a box's caption or text names by their port."""
        t = text.lower()
        return [k for k in self.devices
                if any(self.portname(sp).lower().rstrip(":") in t for sp in DEVICES[k]["spellings"])]

    def _names(self, caption, job):
        c = caption.lower()
        return any(sp.lower().rstrip(":") in c for sp in DEVICES[job.device]["spellings"]) or \
            job.port.lower().rstrip(":") in c

    # -- printers and boxes --------------------------------------------------
    def later(self, seconds, what, action):
        self.timers.append((time.monotonic() + seconds, what, action))

    def run_timers(self, final=False):
        now = time.monotonic()
        for t in sorted(self.timers, key=lambda t: t[0]):
            if final or t[0] <= now:
                self.timers.remove(t)
                self.note(t[1])
                t[2]()

    def stall(self, dev, seconds):
        d = self.devices[dev]
        if d.unplugged:
            return
        d.now.stall()
        self.note(f"stall {dev} for {seconds} s")
        self.later(seconds, f"resume {dev}", lambda p=d.now: p.resume())

    def stall_mid(self, dev, after, seconds):
        """The printer stops once it has taken `after` bytes more (in the
        middle of whatever copy it is taking then) and takes data again
        `seconds` after this step."""
        d = self.devices[dev]
        if d.unplugged:
            return
        d.now.stall_after(d.now.taken + after)
        self.note(f"stall {dev} after {after} more bytes, until {seconds} s from now")
        self.later(seconds, f"resume {dev}", lambda p=d.now: p.resume())

    def offline(self, dev, after, seconds, err):
        """Once the printer has taken `after` bytes more (in the middle of
        whatever copy it takes then) it goes off line for `seconds`: it is
        still there, and every write to it fails with `err` (the device's
        error for a printer off line or out of labels), until it is on line
        again by itself."""
        d = self.devices[dev]
        if d.unplugged or not hasattr(d.now, "refuse_after"):
            return
        if not self.refusing:
            self.note(f"offline {dev}: no shim to refuse writes with (refuse.c not built)")
            return
        d.now.refuse_after(d.now.taken + after, REFUSALS[err], seconds)
        self.note(f"offline {dev} ({err}) after {after} more bytes, for {seconds} s from then")

    def label_error(self, dev, seconds):
        d = self.devices[dev]
        if d.unplugged:
            return
        d.now.set_status(LABEL_ERROR)
        self.note(f"label error on {dev} for {seconds} s")
        self.later(seconds, f"label error on {dev} cleared",
                   lambda p=d.now: p.set_status(WELL))

    def slow(self, dev, rate, seconds):
        """The printer takes about `rate` bytes a second for a while (a
        printer working through graphics, a slow link)."""
        d = self.devices[dev]
        if d.unplugged or dev in self.slowed:
            return
        p, stop = d.now, threading.Event()

        def meter():
            end = time.monotonic() + seconds
            while time.monotonic() < end and not stop.is_set():
                p.stall_after(p.taken + max(1, int(rate / 10)))
                stop.wait(0.1)
            p.resume()
        t = threading.Thread(target=meter, daemon=True)
        self.slowed[dev] = (t, stop)
        self.note(f"{dev} slow, {rate} B/s for {seconds} s")
        t.start()
        self.later(seconds + 0.5, f"{dev} at speed again", lambda: self._unslow(dev))

    def _unslow(self, dev):
        t, stop = self.slowed.pop(dev, (None, None))
        if t is not None:
            stop.set()
            t.join(timeout=5)

    def unplug(self, dev, seconds):
        d = self.devices[dev]
        if d.unplugged:
            return
        self._unslow(dev)
        d.now.vanish()
        d.unplugged = True
        self.note(f"unplug {dev} for {seconds} s")
        self.later(seconds, f"plug {dev} back in", lambda: self.plug(dev))

    def plug(self, dev):
        d = self.devices[dev]
        if d.unplugged:
            d.vanished.append(len(d.printers) - 1)
            d.printers.append(d.make())
            d.unplugged = False

    def cancel(self, dev):
        """Cancel Printing in whatever box a queue shows now."""
        for text in (NO_ANSWER, CHECK_LABELS, NOT_RESPOND, NOT_OPENED):
            box = self.boxes.wait(text, timeout=0.5)
            if box is None or "Cancel Printing" not in box.buttons:
                continue
            devs = self.devices_named(box.caption + " " + box.text)
            jobs = [j for j in self.open_jobs() if j.device in devs]
            self.boxes.press(text, "Cancel Printing", timeout=10)
            self.note(f"Cancel Printing in {box.caption!r} ({box.text[:60]}) "
                      f"({[j.lid for j in jobs]})")
            self.end_jobs("Cancel Printing", jobs, timeout=40)
            return
        self.note("cancel: no box to cancel from")

    def answer(self):
        """The user answers what asks them: loads the labels asked for,
        retries a printer that did not respond, reads that printing was
        cancelled."""
        for box in self.boxes.list():
            text = box.caption + " " + box.text
            if WAS_CANCELLED in text and "OK" in box.buttons:
                for dev in self.devices_named(text):
                    self.told_cancelled[dev] = self.devices[dev].written()
                self.boxes.press(WAS_CANCELLED, "OK", timeout=10)
                self.note(f"answer OK to {box.caption!r}: {box.text[:80]!r}")
                continue
            if LABEL_CHANGE in text and "OK" in box.buttons:
                self.boxes.press(LABEL_CHANGE, "OK", timeout=10)
                self.note(f"answer OK to {box.text[:60]!r}")
            elif (NOT_RESPOND in text or NOT_OPENED in text) and "Retry" in box.buttons:
                self.boxes.press(NOT_RESPOND if NOT_RESPOND in text else NOT_OPENED,
                                 "Retry", timeout=10)
                self.note(f"answer Retry to {box.text[:60]!r}")

    def pause(self, seconds):
        time.sleep(seconds)

    # -- the whole ---------------------------------------------------------
    def play(self, steps):
        for step in steps:
            self.run_timers()
            getattr(self, step[0])(*step[1:])
            if self.running and not self.window_up():
                self.gone()

    def gone(self):
        """The print manager has ended: what it held and nobody ended is
        lost unless it printed."""
        self.running = False
        left = [j for j in self.open_jobs() if j.number and j.number[0] == self.run]
        for j in left:
            j.orphaned = True
        self.note(f"  the print manager ended; jobs open then: {[j.lid for j in left]}")

    def settle(self):
        """Every printer well and back, every question answered, until each
        job has ended or the bound has passed."""
        # What the sequence started runs its course: a stall of 40 s lasts
        # 40 s (a restart after a long stall is a fault to find), with the
        # user answering meanwhile.
        # A printer that went off line stays so for its time from then (one
        # still to go off line is on line from here on).
        until = min(max((t[0] for t in self.timers), default=0), time.monotonic() + TIMERS_BOUND)
        hard = time.monotonic() + TIMERS_BOUND
        while (self.timers and time.monotonic() < until) or \
                (self._refusals_running() and time.monotonic() < hard):
            self.run_timers()
            if self.running:
                self.answer()
            time.sleep(0.5)
        self.run_timers(final=True)
        for d in self.devices.values():
            for p in d.printers:
                for start, end, err in getattr(p, "refusals", []):
                    self.note(f"{d.key} was off line ({errno.errorcode.get(err, err)}) at "
                              f"{start:.2f} until " + (f"{end:.2f}" if end else "the end"))
        for dev in list(self.slowed):
            self._unslow(dev)
        for d in self.devices.values():
            self.plug(d.key)
            if hasattr(d.now, "resume") and not d.unplugged:
                d.now.resume()
            if hasattr(d.now, "accept"):
                d.now.accept()
            if DEVICES[d.key]["status"]:
                d.now.set_status(WELL)
        # The bound grows with what is still to print: a serial line under
        # Wine takes some 10 KB a second.
        todo = sum(len(j.data) * max(1, min(j.copies, 5)) for j in self.open_jobs())
        deadline = time.monotonic() + END_BOUND + todo / 8000
        while self.running and time.monotonic() < deadline:
            self.answer()
            left = [j for j in self.open_jobs() if j.number and j.number[0] == self.run
                    and not self.status(j).startswith(TERMINAL)]
            if not left:
                break
            time.sleep(1.0)
        for j in self.open_jobs():
            if j.number and j.number[0] == self.run and self.running:
                self.status(j)
        self.note("settled: open " + ", ".join(f"{j.lid}:{j.last}" for j in self.open_jobs()))

    def _refusals_running(self):
        return any(getattr(d.now, "refusing_now", False) for d in self.devices.values()
                   if not d.unplugged)

    def window_faults(self):
        """What the window shows against what the status answers say."""
        faults = []
        if not self.running:
            return faults
        for slot in range(self.queues()):
            self.show_queue(slot)
            for row in self.rows():
                j = self.row_job(row)
                if j is None or len(row) < 3:
                    continue
                state = j.last
                want = {"printed": "Printed", "cancelled": "Cancelled"}.get(state.split(" ")[0])
                if want and row[2] != want:
                    faults.append(f"{j}: the window shows {row[2]!r}, the answer {state!r}")
        return faults

    def finish(self):
        """Close the print manager (Yes to every question) and let the
        printers take what was written."""
        if self.running:
            self.boxes.close_manager()
            end = time.monotonic() + 60
            while self.window_up() and time.monotonic() < end:
                box = self.boxes.press(STILL_PRINTING, "Yes", timeout=2)
                if box is not None:
                    for j in self.open_jobs():
                        if self._names(box.caption, j):
                            j.ended = ("Yes at the end", self.devices[j.device].written())
            if self.window_up():
                self.running = False
            else:
                self.gone()
        for d in self.devices.values():
            d.now.wait_idle(quiet_seconds=1.0, timeout=30)

    def owed(self):
        """The devices whose printer the print manager owes a label abort,
        as it keeps the debt in the registry for whichever print manager
        prints there next."""
        proc = self.wine.run("reg", "query", OWED_KEY)
        names = {line.split(None, 1)[0].upper() for line in proc.stdout.splitlines()
                 if "REG_BINARY" in line}
        return {k for k, spec in DEVICES.items()
                if any(s.rstrip(":").upper() in names for s in spec["spellings"])}

    def streams(self):
        return {k: [(p.received, n in d.vanished) for n, p in enumerate(d.printers)]
                for k, d in self.devices.items()}

    def unread(self):
        """Bytes left in the buffers of unplugged printers: the emulated
        device keeps taking writes into its buffer after it went (a real one
        fails them), so the print manager may count them printed."""
        return {k: sum(p.pending() for n, p in enumerate(d.printers) if n in d.vanished)
                for k, d in self.devices.items() if d.kind != "net"}

    def verdict(self):
        self.settle()
        faults = self.window_faults() + self.queue_faults()
        faults += [f"the window did not answer for 60 s (at {t})" for t in self.hangs]
        self.finish()
        # A job the print manager cancelled itself, saying so in a box, was
        # ended by it.
        for j in self.jobs:
            if j.ended is None and j.last.startswith("cancelled") and j.device in self.told_cancelled:
                j.ended = ("the print manager, saying so", self.told_cancelled[j.device])
        kinds = {k: d.kind for k, d in self.devices.items()}
        faults += ledger.judge(self.jobs, self.streams(), kinds, self.unread(), self.owed())
        faults += ledger.prompt_faults(self.jobs, self.streams(), kinds, self.prompts)
        return faults


def write_record(path, seed, mix, steps, log, faults, jobs):
    """The sequence, what happened and the verdict, for the one who replays
    it."""
    path.write_text(json.dumps(dict(
        seed=seed, mix=mix, steps=steps, verdict=faults or "every label exactly once",
        jobs=[repr(j) for j in jobs], log=log), indent=1))
    return path
