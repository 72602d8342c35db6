"""Random sequences of what users and printers do, against the real print
manager with emulated printers on LPT (a character device), USB (a
character device pair) and COM (a pty), every label held to "printed once,
whole, nothing else" by the ledger (ledger.py, randomops.py).

Short form: a few fixed seeds, one per mix of operations.  Long form
(ORV_RELIABILITY_LONG=1, see run-long.sh): new seeds one after another for
ORV_RANDOM_SECONDS.  A failure names its seed and the command that replays
it; each sequence's steps, what happened and the verdict are written to
build/test-logs/random/ (named in the output)."""
import os
import pathlib
import random
import shutil
import subprocess
import time

import pytest

import ledger
import randomops
from chardevs import USB_KEY
from conftest import LONG, ROOT
from printers import EmuPrinter
from chardev import CharDevPrinter
import refuse

# A replay of a long-form seed draws its steps as the long form did.
# 1: every port under one spelling only (to look for other faults while
# two spellings of one port still make two queues).
SPELLINGS = int(os.environ.get("ORV_RANDOM_SPELLINGS", "2"))
REPLAY_LONG = os.environ.get("ORV_RANDOM_LONG_STALLS", "") not in ("", "0")
RECORDS = pathlib.Path(os.environ.get("ORV_RANDOM_RECORDS", ROOT / "build" / "test-logs" / "random"))
STEPS = int(os.environ.get("ORV_RANDOM_STEPS", "30" if LONG else "12"))
MAX_SIZE = int(os.environ.get("ORV_RANDOM_MAX_SIZE", "1500000"))
LONG_SECONDS = float(os.environ.get("ORV_RANDOM_SECONDS", "1800"))
MIX_ORDER = sorted(randomops.MIXES)

CUPS_SH = ROOT / "scripts" / "cups.sh"
CUPS_QUEUE = "orvrandom"

# The short form's seeds: one per mix of what users, printers and clients
# do (the network printer and long stalls only in the long form).
SHORT = [(1406, "queue"), (628, "printer"), (148, "client")]


def cups_usable():
    return os.geteuid() == 0 and bool(shutil.which("lpadmin")) and bool(shutil.which("cupsd"))


class NetPrinter:
    """The network printer's side: the raw CUPS queue's listener; every
    document it got, in order, is its stream."""

    def __init__(self, listener):
        self.listener = listener

    @property
    def received(self):
        with self.listener.lock:
            return b"".join(self.listener.documents)

    def wait_idle(self, quiet_seconds=1.0, timeout=30.0):
        end, last, since = time.monotonic() + timeout, None, time.monotonic()
        while time.monotonic() < end:
            now = len(self.received)
            if now != last:
                last, since = now, time.monotonic()
            elif time.monotonic() - since >= quiet_seconds:
                return True
            time.sleep(0.2)
        return False


def replay_command(seed, mix):
    return (f"ORV_RANDOM_SEED={seed} ORV_RANDOM_MIX={mix} ORV_RANDOM_STEPS={STEPS} "
            f"ORV_RANDOM_LONG_STALLS={int(LONG or REPLAY_LONG)} ORV_RANDOM_SPELLINGS={SPELLINGS} "
            f"ORV_RANDOM_MAX_SIZE={MAX_SIZE} ./scripts/testgroup.sh random-replay pytest "
            f"tests/reliability/test_random.py::test_replay")


class Printers:
    """The printers of one sequence, in a directory of its own, each port
    mapped to its device; a printer plugged back in is a new one at the same
    device name.  stop() ends them all and removes the mappings."""

    def __init__(self, wine, where):
        self.wine, self.where, self.made = wine, where, []
        self.cups = None                # (lock descriptor, listener) while held
        where.mkdir(parents=True, exist_ok=True)
        self.dosdevices = wine.prefix / "dosdevices"

    def makers(self, network=False):
        makers = {"LPT1": self.lpt, "USB": self.usb, "COM1": self.com}
        if network:
            makers["NET"] = self.net
        return makers

    def net(self):
        """A raw CUPS queue of this test's own name behind a listener on
        loopback, set up before the print manager starts (Wine lists the
        CUPS queues when its spooler starts).  The machine's CUPS test
        queues are held (the lock the network tests share) for this one
        sequence only."""
        from test_printing import Listener, lock_cups_queue   # noqa: E402  (tests/system)
        fd = lock_cups_queue()
        listener = Listener()
        self.cups = (fd, listener)
        env = dict(os.environ, ORV_CUPS_QUEUE=CUPS_QUEUE)
        proc = subprocess.run([str(CUPS_SH), "setup", str(listener.port)], env=env,
                              capture_output=True, text=True, timeout=300)
        assert proc.returncode == 0, "cups.sh setup failed: " + proc.stdout + proc.stderr
        return NetPrinter(listener)

    def lpt(self):
        p = CharDevPrinter(self.where / "lpt1.fifo").start()
        self.made.append(p)
        self.wine.map_port("LPT1", p.device)
        return p

    def usb(self):
        p = CharDevPrinter(self.where / "usb-data.fifo", answer_path=self.where / "usb-answers.fifo",
                           link=self.dosdevices / "usbprn0",
                           answer_link=self.dosdevices / "usbprn1").start()
        self.made.append(p)
        self.wine.reg_add(USB_KEY, "Output Device", r"\\.\USBPRN0")
        self.wine.reg_add(USB_KEY, "Input Device", r"\\.\USBPRN1")
        return p

    def com(self):
        p = EmuPrinter.pty(link=self.where / f"com1-{len(self.made)}.pty").start()
        self.made.append(p)
        self.wine.map_port("COM1", p.link)
        return p

    def stop(self):
        for p in reversed(self.made):
            p.stop()
        for port in ("LPT1", "COM1"):
            self.wine.unmap_port(port)
        self.wine.reg_delete(USB_KEY)
        if self.cups is not None:
            fd, listener = self.cups
            env = dict(os.environ, ORV_CUPS_QUEUE=CUPS_QUEUE)
            subprocess.run([str(CUPS_SH), "teardown"], env=env, capture_output=True, timeout=300)
            listener.close()
            os.close(fd)
            self.cups = None


def one_sequence(wine, workdir, boxes, print_manager, seed, mix):
    """Plays one seed's sequence; (faults, the record's path)."""
    network = mix == "network"
    if network and not cups_usable():
        pytest.skip("network printing needs root and CUPS (cupsd, lpadmin)")
    devices = randomops.LOCAL + (("NET",) if network else ())
    steps = randomops.draw(random.Random(seed), randomops.MIXES[mix], STEPS, devices=devices,
                           max_size=MAX_SIZE, long_stalls=LONG or REPLAY_LONG,
                           spellings=SPELLINGS)
    where = workdir / f"seq{seed}"
    printers = Printers(wine, where)
    log = []
    world = None
    # The print manager's process carries the shim that lets a printer on a
    # character device refuse writes while it is off line (its own process
    # and those it starts: a client that starts it again passes it on).
    shim = refuse.environment(ROOT / "build" / "refuse", where)
    saved = {k: wine.env.get(k) for k in (shim or {})}
    wine.env.update(shim or {})
    try:
        makers = printers.makers(network)
        net_port = f"\\\\{wine.computer_name()}\\{CUPS_QUEUE}" if network else None
        world = randomops.World(wine, where, boxes, makers, print_manager, log, net_port=net_port)
        world.rng = random.Random(seed * 7919 + 1)
        world.play(steps)
        faults = world.verdict()
    except Exception as e:          # the record is written all the same
        faults = [f"the sequence stopped: {type(e).__name__}: {e}"]
        if world is not None:
            try:
                world.finish()
            except Exception:
                pass
    finally:
        printers.stop()
        for k, v in saved.items():
            if v is None:
                wine.env.pop(k, None)
            else:
                wine.env[k] = v
    RECORDS.mkdir(parents=True, exist_ok=True)
    record = randomops.write_record(RECORDS / f"seed-{seed}.json", seed, mix, steps, log,
                                    faults, world.jobs if world else [])
    return faults, record


def report(seed, mix, faults, record):
    return (f"seed {seed} ({mix}): {len(faults)} faults\n  "
            + "\n  ".join(faults[:20])
            + f"\nrecord: {record}\nreplay: {replay_command(seed, mix)}")


@pytest.mark.parametrize("seed, mix", SHORT, ids=[f"{m}-{s}" for s, m in SHORT])
def test_sequence(wine, print_manager, boxes, workdir, seed, mix):
    faults, record = one_sequence(wine, workdir, boxes, print_manager, seed, mix)
    print(f"seed {seed} ({mix}): record {record}")
    assert not faults, report(seed, mix, faults, record)


@pytest.mark.skipif(not os.environ.get("ORV_RANDOM_SEED"), reason="replays ORV_RANDOM_SEED")
def test_replay(wine, print_manager, boxes, workdir):
    seed = int(os.environ["ORV_RANDOM_SEED"])
    mix = os.environ.get("ORV_RANDOM_MIX") or MIX_ORDER[seed % len(MIX_ORDER)]
    faults, record = one_sequence(wine, workdir, boxes, print_manager, seed, mix)
    print(f"seed {seed} ({mix}): record {record}")
    assert not faults, report(seed, mix, faults, record)


@pytest.mark.skipif(not LONG, reason="long form only (run-long.sh)")
def test_many_sequences(wine, print_manager, boxes, workdir):
    """New seeds for ORV_RANDOM_SECONDS; every failing seed is reported."""
    first = int(os.environ.get("ORV_RANDOM_FIRST_SEED", str(int(time.time()) % 100000 * 100)))
    only = os.environ.get("ORV_RANDOM_MIX")
    deadline = time.monotonic() + LONG_SECONDS
    failed, seed, ran = [], first, 0
    found = {}                      # kind of fault -> (sequence, seed) it first showed in
    while time.monotonic() < deadline:
        mix = only or MIX_ORDER[seed % len(MIX_ORDER)]
        if mix == "network" and not cups_usable():
            seed += 1
            continue
        faults, record = one_sequence(wine, workdir, boxes, print_manager, seed, mix)
        ran += 1
        line = f"sequence {ran}: seed {seed} ({mix}): " + \
            (f"{len(faults)} faults, record {record}" if faults else "exactly once")
        print(line, flush=True)
        if faults:
            failed.append(report(seed, mix, faults, record))
            for kind in ledger.kinds_of(faults):
                found.setdefault(kind, (ran, seed))
        seed += 1
    summary = "\n".join(f"  {kind}: first in sequence {n} (seed {s})"
                         for kind, (n, s) in found.items())
    print(f"{ran} sequences, {len(failed)} failed\n{summary}", flush=True)
    assert not failed, f"{len(failed)} of {ran} sequences failed\n" + "\n\n".join(failed)


# ---- the checker itself, on streams made here ---------------------------------

def _labels():
    rng = random.Random(5)
    return {1: ledger.make_label(rng, 1, 250), 2: ledger.make_label(rng, 2, 130)}


def _job(lid, copies, answers=(), refused=False, ended=None):
    j = ledger.Job(lid, _labels()[lid], copies, "D", "LPT1")
    j.answers = [(0, a) for a in answers]
    j.refused, j.ended = refused, ended
    return j


A, B = _labels()[1], _labels()[2]
SR, ABORT_LPT, ABORT_USB = ledger.STATUS_REQUEST, bytes(104), bytes(103) + b"\x0c"
CLOSE_USB = bytes(256)


@pytest.mark.parametrize("kind, stream, jobs, fault", [
    ("lpt", A * 2 + B, [_job(1, 2, ["printed 2 of 2"]), _job(2, 1, ["printed 1 of 1"])], None),
    # One label's bytes inside another's: the second job's start follows a
    # cut copy with no abort between.
    ("lpt", A[:120] + B + A, [_job(1, 1, ["printed 1 of 1"]), _job(2, 1, ["printed 1 of 1"])],
     "instead of the label abort"),
    # A copy cut by Clear, then the abort, then the next job: as promised.
    ("lpt", A[:120] + ABORT_LPT + B, [_job(1, 3, ["cancelled"], ended=("Clear", {0: 120})),
                                      _job(2, 1, ["printed 1 of 1"])], None),
    # The same cut with the abort missing.
    ("lpt", A[:120] + B, [_job(1, 3, ["cancelled"], ended=("Clear", {0: 120})),
                          _job(2, 1, ["printed 1 of 1"])], "instead of the label abort"),
    # A copy started again from its first byte on a printer still there
    # (on USB behind the closing block and the status request of the port
    # opened again); after the abort, the copy may start again.
    ("lpt", A[:200] + A, [_job(1, 1, ["printed 1 of 1"])], "started again from its first byte"),
    ("usb", SR + A[:200] + CLOSE_USB + SR + A + CLOSE_USB, [_job(1, 1, ["printed 1 of 1"])],
     "started again from its first byte"),
    ("lpt", A[:200] + ABORT_LPT + A, [_job(1, 1, ["printed 1 of 1"])], None),
    # A USB port closed and opened again mid-copy on a printer off line: its
    # closing block and status requests, then the copy goes on; the same
    # zeros inside a piece, or not a closing block, break the label.
    ("usb", SR + A[:100] + CLOSE_USB + SR + SR + A[100:] + CLOSE_USB,
     [_job(1, 1, ["printed 1 of 1"])], None),
    ("usb", SR + A[:150] + CLOSE_USB + A[150:] + CLOSE_USB, [_job(1, 1, ["printed 1 of 1"])],
     "instead of the label abort"),
    ("usb", SR + A[:100] + bytes(200) + A[100:] + CLOSE_USB, [_job(1, 1, ["printed 1 of 1"])],
     "instead of the label abort"),
    # USB: status requests between pieces and between copies, the closing
    # block at the end; a request inside a piece breaks the label.
    ("usb", SR + A[:100] + SR + A[100:] + SR + A + CLOSE_USB, [_job(1, 2, ["printed 2 of 2"])], None),
    ("usb", SR + A[:50] + SR + A[50:] + CLOSE_USB, [_job(1, 1, ["printed 1 of 1"])],
     "instead of the label abort"),
    ("usb", A[:100] + SR + ABORT_USB + CLOSE_USB + B + CLOSE_USB,
     [_job(1, 2, ["cancelled"], ended=("Cancel Printing", {0: 100})),
      _job(2, 1, ["printed 1 of 1"])], None),
    ("usb", A + bytes(200), [_job(1, 1, ["printed 1 of 1"])], "no token of the port"),
    # A USB copy cut, its port closed (the closing block) before the abort
    # could go; the port's next opening sends the abort first.
    ("usb", A[:100] + CLOSE_USB + ABORT_USB + SR + B + CLOSE_USB,
     [_job(1, 2, ["cancelled"], ended=("the print manager, saying so", {0: 100})),
      _job(2, 1, ["printed 1 of 1"])], None),
    ("usb", A[:100] + CLOSE_USB + SR + B + CLOSE_USB,
     [_job(1, 2, ["cancelled"], ended=("the print manager, saying so", {0: 100})),
      _job(2, 1, ["printed 1 of 1"])], "instead of the label abort"),
    ("lpt", A + b"junk", [_job(1, 1, ["printed 1 of 1"])], "outside any label"),
    ("lpt", A + b"{77|abc}", [_job(1, 1, ["printed 1 of 1"])], "no label sent"),
    ("lpt", A + b"\x07", [_job(1, 1, ["printed 1 of 1"])], "no port sends"),
    # Deleted with nothing of it written, yet every copy printed.
    ("lpt", B * 3, [_job(2, 3, ["cancelled"], ended=("Delete", {0: 0}))], "ended by Delete"),
    # Deleted with one copy written: that one and the one on its way may come.
    ("lpt", B * 2, [_job(2, 3, ["cancelled"], ended=("Delete", {0: len(B)}))], None),
    ("lpt", A, [_job(1, 2, ["printed 2 of 2"])], "told printed 2 of 2"),
    ("lpt", A, [_job(1, 1, refused=True)], "refused, yet"),
    ("lpt", A * 3, [_job(1, -1, ["printing 4 of 65535"])], "a count of -1"),
    ("lpt", b"", [_job(1, 0, ["waiting"])], "never refused"),
    ("lpt", A, [_job(1, 2, ["waiting"])], "never ended"),
], ids=["whole", "inside-another", "cut-then-abort", "cut-no-abort", "restarted", "usb-restarted",
        "restarted-after-abort", "usb-reopened", "usb-reopened-in-piece", "usb-odd-zeros-in-copy",
        "usb-requests", "usb-request-in-piece", "usb-cancel", "usb-odd-zeros",
        "usb-block-then-abort", "usb-block-no-abort", "stray-bytes", "unknown-label",
        "unknown-byte", "deleted-printed", "deleted-in-flight", "printed-short", "refused-printed",
        "negative-count", "zero-count", "lost"])
def test_the_ledger_holds_a_stream_to_the_promise(kind, stream, jobs, fault):
    faults = ledger.judge(jobs, {"D": [(stream, False)]}, {"D": kind})
    if fault is None:
        assert faults == []
    else:
        assert any(fault in f for f in faults), faults


def test_a_cut_copy_last_on_its_printer_is_a_fault_unless_its_abort_is_owed():
    # Cancelled on a stalled printer, nothing sent there since: the printer
    # holds half a label.  Only the print manager's recorded debt (paid
    # before anything else that printer gets) makes that no fault, and only
    # for the printer standing there now.
    jobs = [_job(1, 2, ["cancelled"], ended=("Cancel Printing", {0: 120}))]
    cut = (A[:120], False)
    assert any("nothing after it" in f for f in ledger.judge(jobs, {"D": [cut]}, {"D": "lpt"}))
    assert ledger.judge(jobs, {"D": [cut]}, {"D": "lpt"}, owed={"D"}) == []
    faults = ledger.judge(jobs, {"D": [cut, (B, False)]}, {"D": "lpt"}, owed={"D"})
    assert any("D#0" in f and "nothing after it" in f for f in faults), faults


@pytest.mark.parametrize("before, unread, fault", [
    # The printer took 150 bytes of the first copy and went; the rest of
    # that copy went into its buffer (the emulated device takes writes after
    # it went), the print manager counted it and printed the next two whole
    # on the printer plugged in instead.
    (A[:150], len(A) - 150, False),
    (A[:150], len(A) - 151, True),
    # The whole first copy went into the buffer of the printer unplugged.
    (b"", len(A), False),
    (b"", len(A) - 1, True),
], ids=["tail-in-buffer", "tail-longer-than-buffer", "copy-in-buffer", "copy-larger-than-buffer"])
def test_a_copy_counted_printed_may_lack_only_what_an_unplugged_printers_buffer_held(
        before, unread, fault):
    jobs = [_job(1, 3, ["printed 3 of 3"])]
    faults = ledger.judge(jobs, {"D": [(before, True), (A * 2, False)]}, {"D": "lpt"},
                          unread={"D": unread})
    assert any("told printed 3 of 3" in f for f in faults) == fault, faults


def test_the_ledger_holds_a_label_change_prompt_to_the_last_copy_before_it():
    old, new = _job(1, 2, ["printed 2 of 2"]), _job(2, 1, ["printed 1 of 1"])
    old.label, new.label = "Shipping 4x6", "Type B"
    stream = {"D": [(A * 2 + B, False)]}
    # Asked once both copies of the old type were written: as promised.
    assert ledger.prompt_faults([old, new], stream, {"D": "lpt"},
                                [("D", {0: 2 * len(A)}, "Type B")]) == []
    # Asked with the second copy of the old type still to write.
    faults = ledger.prompt_faults([old, new], stream, {"D": "lpt"},
                                  [("D", {0: len(A) + 10}, "Type B")])
    assert faults and "asked to load Type B" in faults[0], faults
    # The prompted job cleared, and a label of the old type sent only after
    # the prompt (a print manager started again) prints next: nothing before
    # the prompt was left unwritten.
    cleared = _job(2, 1, ["cancelled"])
    cleared.label = "Type B"
    assert ledger.prompt_faults([cleared, old], {"D": [(A, False)]}, {"D": "lpt"},
                                [("D", {0: 0}, "Type B", 1)]) == []
