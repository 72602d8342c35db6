"""Printers on the devices users have, for the system tests: a character
device (FIFOs, no tty) behind LPTn or behind the USB settings, and what a
port may put on the wire around the label data.

    def test_something(wine, print_manager, chardev_printer, workdir):
        usb = chardev_printer("USB")     # or "LPT1"
        pm = print_manager()
        send(wine, workdir, usb.port, data, copies=2)
        tail, requests = read_copies(usb.received, data, 2)
"""

import time

import pytest

from printers import emuprinter  # noqa: F401  (puts the emulator on sys.path)
from chardev import CharDevPrinter
from conftest import ROOT
from pmfix import count, send, wait_count  # noqa: F401  (count, wait_count: for the tests that import them from here)

__all__ = ["CharDevPrinter", "chardev_printer", "read_copies", "pattern", "USB_KEY",
           "STATUS_REQUEST", "PIECE", "ZERO_BLOCK", "TAIL", "NO_ANSWER", "FORCED_END", "count", "wait_count", "cancel_from_box",
           "CANCELLED_WITHIN", "STALL_WAIT", "CLOSED", "copies_and_rest", "through_abort",
           "send_and_cancel", "refusing"]

USB_KEY = r"HKCU\Software\Orvel Label Printer\USB"
STATUS_REQUEST = b"\x01\x00\x00"
PIECE = 100
ZERO_BLOCK = bytes(256)          # what a USB port writes when it closes
# What follows the last copy on each kind of device: the USB port's zero
# block; nothing on a parallel port.
TAIL = {"LPT1": b"", "USB": ZERO_BLOCK}
NO_ANSWER = "The printer does not answer"
# What the spooler reports when it ends a worker thread by force.
FORCED_END = "Timeout waiting for"
CANCELLED_WITHIN = 20   # seconds from Cancel Printing to the I/O thread's end
# The box must come within the print manager's bound for a port that takes
# no data (seconds to tens of seconds); this is that bound and room for a
# loaded machine.
STALL_WAIT = 120


def cancel_from_box(pm, boxes):
    """Presses Cancel Printing in the box saying the printer does not
    answer: the I/O thread ends within CANCELLED_WITHIN seconds and the box
    goes."""
    ended = count(pm.sink.lines(), "Closing IOThread...")
    assert boxes.press(NO_ANSWER, "Cancel Printing", timeout=30) is not None
    pressed = time.monotonic()
    assert wait_count(pm.sink, "Closing IOThread...", ended + 1, timeout=CANCELLED_WITHIN), \
        "\n".join(pm.sink.lines()[-30:])
    assert time.monotonic() - pressed < CANCELLED_WITHIN
    assert boxes.gone(NO_ANSWER, timeout=30)


def send_and_cancel(wine, workdir, pm, boxes, port, label, name):
    """Sends two copies of `label` to a printer that stops taking data
    within them, waits for the box and cancels printing from it: the job's
    row says Cancelled, and no worker thread was ended by force."""
    send(wine, workdir, port, label, copies=2, name=name)
    assert boxes.wait(NO_ANSWER, timeout=STALL_WAIT) is not None, \
        "\n".join(pm.sink.lines()[-30:])
    cancel_from_box(pm, boxes)
    assert boxes.wait_row(lambda row: "Cancelled" in " ".join(row), timeout=30) is not None, \
        boxes.rows()
    assert count(pm.sink.lines(), FORCED_END) == 0, "\n".join(pm.sink.lines()[-30:])


def copies_and_rest(kind, got, label, copies, complete=True, reopened=False):
    """The copies at the start of `got`, checked byte for byte; returns what
    follows them.  A USB port asks for the status between pieces only; a
    parallel port never asks.  reopened: the port may have been closed and
    opened again between pieces (a USB port's zero block may stand there)."""
    rest, requests = read_copies(got, label, copies, complete=complete,
                                 blocks=reopened and kind == "USB")
    if kind != "USB":
        assert requests == 0, "a parallel port sent status requests"
    return rest


# The port's closing line: once per closing of a parallel port; a USB port
# is closed by the spooler and once more by its destructor.
CLOSED = {"LPT1": ("LPT port closed.", 1), "USB": ("USB port closed.", 2)}


def through_abort(kind, got):
    """`got` starts where a cancelled copy was cut.  Before anything else is
    printed the label abort must come whole: zeros (the abort's, and on USB
    the closing block's) with, on USB, the abort's command byte 0x0C after at
    least 103 of them; status requests may come between.  Returns what
    follows."""
    i = zeros = 0
    aborted = False
    while i < len(got):
        if got.startswith(STATUS_REQUEST, i):
            i += len(STATUS_REQUEST)
        elif got[i] == 0:
            zeros += 1
            i += 1
        elif kind == "USB" and got[i] == 0x0C and zeros >= 103 and not aborted:
            aborted = True
            i += 1
        else:
            break
    if kind != "USB":
        aborted = zeros >= 104
    assert aborted, (f"no label abort before the next data: {zeros} zeros, then "
                     f"{got[i:i + 16]!r}")
    return got[i:]


def pattern(n, seed):
    """n bytes of label data, different for every seed, holding neither 0x00
    nor 0x01: no status request, zero block or abort can hide in it."""
    return bytes(2 + (i * 7 + seed * 31 + (i >> 8)) % 254 for i in range(n))


def first_difference(got, at, want, label_at, around=8):
    """Where the bytes of `got` from offset `at` first differ from `want`
    (bytes `label_at`... of the label), with up to `around` bytes on either
    side; the differing byte stands in brackets, empty where the bytes
    received end."""
    piece = got[at:at + len(want)]
    k = next((j for j, (a, b) in enumerate(zip(piece, want)) if a != b), len(piece))
    lo = max(0, k - around)

    def near(data):
        return f"{data[lo:k]!r} [{data[k:k + 1]!r}] {data[k + 1:k + 1 + around]!r}"
    return (f"at its byte {label_at + k} (offset {at + k} of the {len(got)} bytes received):\n"
            f"  received {near(piece)}\n  wanted   {near(want)}")


def read_copies(got, label, copies, complete=True, blocks=False):
    """Walks what a printer received: `copies` copies of `label`, written in
    pieces of PIECE bytes from the start of each copy, with status requests
    allowed only between pieces (before, between or after them).  Returns
    (what follows, number of requests).  A request inside a piece, or a
    byte missing, doubled or changed, fails.  complete=False: the copies
    may end after any whole piece; what follows is then the caller's to
    check (a piece cut or changed there shows in it).  blocks: zero blocks
    are allowed between pieces as well (a USB port closed and opened again
    in the middle of a copy writes one)."""
    assert b"\x00" not in label and b"\x01" not in label, "ambiguous test data"
    total = len(label) * copies
    pos = i = requests = 0
    while True:
        while got.startswith(STATUS_REQUEST, i) or \
                (blocks and 0 < pos < total and got.startswith(ZERO_BLOCK, i)):
            if got.startswith(STATUS_REQUEST, i):
                requests += 1
                i += len(STATUS_REQUEST)
            else:
                i += len(ZERO_BLOCK)
        if pos == total:
            break
        in_copy = pos % len(label)
        n = min(PIECE - in_copy % PIECE, len(label) - in_copy)
        want = label[in_copy:in_copy + n]
        piece = got[i:i + n]
        if not complete and piece != want:
            break       # the copies end here; the caller checks what follows
        assert piece == want, (
            f"copy {pos // len(label) + 1} differs from the label "
            + first_difference(got, i, want, pos % len(label)))
        i += n
        pos += n
    return got[i:], requests


@pytest.fixture
def chardev_printer(wine, tmp_path):
    """Factory: ``chardev_printer(kind, **options)`` -> a started
    CharDevPrinter; ``kind`` "LPT1" (any LPTn: one FIFO behind the port) or
    "USB" (a FIFO for the data behind \\\\.\\USBPRN0, one for the answers
    behind \\\\.\\USBPRN1, named by the support library's settings).  The
    printer's ``port`` is the port name to print to.  Call it before
    starting the print manager."""
    made = []
    dosdevices = wine.prefix / "dosdevices"

    def make(kind, **kw):
        if kind == "USB":
            p = CharDevPrinter(tmp_path / "usb-data.fifo", answer_path=tmp_path / "usb-answers.fifo",
                               link=dosdevices / "usbprn0", answer_link=dosdevices / "usbprn1",
                               **kw).start()
            made.append((kind, p))
            wine.reg_add(USB_KEY, "Output Device", r"\\.\USBPRN0")
            wine.reg_add(USB_KEY, "Input Device", r"\\.\USBPRN1")
            p.port = "USB001"
        else:
            p = CharDevPrinter(tmp_path / f"{kind.lower()}.fifo", **kw).start()
            made.append((kind, p))
            wine.map_port(kind, p.device)
            p.port = kind
        return p

    yield make
    for kind, p in reversed(made):
        try:
            if kind == "USB":
                wine.reg_delete(USB_KEY)
            else:
                wine.unmap_port(kind)
        finally:
            p.stop()


@pytest.fixture
def refusing(wine, tmp_path):
    """Lets the character-device printers of ``chardev_printer`` refuse data
    (``p.refuse()``, ``p.accept()``): the Wine programs started from now on
    (the print manager among them) carry the refuse.c shim.  Skips where the
    shim cannot be built."""
    import refuse
    env = refuse.environment(ROOT / "build" / "refuse", tmp_path)
    if env is None:
        pytest.skip("the refuse.c shim cannot be built (gcc -m32)")
    saved = {k: wine.env.get(k) for k in env}
    wine.env.update(env)
    yield env
    for k, v in saved.items():
        if v is None:
            wine.env.pop(k, None)
        else:
            wine.env[k] = v
