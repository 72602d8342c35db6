"""The label ledger: labels that name themselves, and a checker that reads a
printer's stream back into labels and holds it to the promise

    every label sent prints once, whole, and nothing else comes out.

A label is  {LID|body}  with LID a number unique in the run and a body of
printable bytes other than braces and bars, so a label start can be found
anywhere in a stream and a label's bytes are never taken for the port's own.

What a port puts on the wire besides labels is known here and parsed, not
stripped: the status request 01 00 00 (USB and COM, between pieces of a
copy or between copies), the label abort (103 zeros and a command byte:
00 on a parallel port, 0C or 0F elsewhere), the USB port's closing block of
256 zeros (between copies, or between pieces where the port was closed and
opened again on a printer still there and the copy goes on), and on a serial
line the probes 00 00 A5 00 00, 00 00 02 00 00
and the baud-rate command (zeros, 03, a rate code).  Any other byte, a
label nobody sent, or a cut copy not followed by the abort is a fault."""
import collections

PIECE = 100                  # a copy goes out in pieces of this many bytes
STATUS_REQUEST = b"\x01\x00\x00"
ABORT_ZEROS = 103            # the abort: this many zeros, then its command
ABORT_CMDS = {"lpt": (0x00,), "usb": (0x0C, 0x0F), "com": (0x0C, 0x0F), "net": (0x0C,)}
CLOSING_BLOCK = 256          # zeros a USB port writes when it closes
RATE_CODES = (0x00, 0x01, 0x02, 0x03)

_ALPHABET = bytes(b for b in range(0x20, 0x7F) if b not in b"{}|")
_TABLE = bytes(_ALPHABET[i % len(_ALPHABET)] for i in range(256))
_PRINTABLE = frozenset(range(0x20, 0x7F))


def make_label(rng, lid, size):
    """A label of about `size` bytes (at least its frame) naming itself."""
    head = b"{%d|" % lid
    body = rng.randbytes(max(1, size - len(head) - 1)).translate(_TABLE)
    return head + body + b"}"


Copy = collections.namedtuple("Copy", "lid start end whole")


def _skip_printable(s, i):
    n = len(s)
    while i < n and s[i] in _PRINTABLE:
        i += 1
    return i


def _reopened_usb(s, k, data, pos):
    """Where the copy goes on when s[k:] is what a USB port writes when it
    is closed and opened again in the middle of a copy on a printer still
    there (its write failed: off line): its closing block, then status
    requests, then the copy from where it stopped.  None otherwise."""
    z, n = k, len(s)
    while z < n and s[z] == 0:
        z += 1
    if z == k or (z - k) % CLOSING_BLOCK:
        return None
    j = z
    while s.startswith(STATUS_REQUEST, j):
        j += len(STATUS_REQUEST)
    return z if j < n and s[j] == data[pos] else None


def _abort_at(s, t, kind, cmds):
    """Whether the label abort starts at s[t:], on USB possibly behind the
    closing blocks of a port closed before it could send the abort (it
    sends it first at its next opening)."""
    n = len(s)
    if s[t:t + ABORT_ZEROS] == bytes(ABORT_ZEROS) and t + ABORT_ZEROS < n and \
            s[t + ABORT_ZEROS] in cmds:
        return True
    if kind != "usb":
        return False
    z = t
    while z < n and s[z] == 0:
        z += 1
    extra = z - t - ABORT_ZEROS
    return z < n and s[z] in cmds and extra > 0 and extra % CLOSING_BLOCK == 0


def _match(s, k, data, kind):
    """How far the copy at s[k:] follows `data`: (label bytes matched, end
    offset in s).  Status requests are allowed between pieces only, and on
    USB the closing block of a port opened again where the copy goes on."""
    pos, n, asks = 0, len(s), kind in ("usb", "com")
    while pos < len(data) and k < n:
        if asks and pos % PIECE == 0 and pos and s.startswith(STATUS_REQUEST, k):
            k += len(STATUS_REQUEST)
            continue
        if kind == "usb" and pos % PIECE == 0 and pos and s[k] == 0:
            on = _reopened_usb(s, k, data, pos)
            if on is not None:
                k = on
                continue
        step = min(PIECE - pos % PIECE, len(data) - pos)
        piece = s[k:k + step]
        if piece == data[pos:pos + step]:
            pos += step
            k += step
            continue
        # The first byte that differs ends the copy.
        same = 0
        while same < len(piece) and piece[same] == data[pos + same]:
            same += 1
        return pos + same, k + same
    return pos, k


class Parse:
    """One device's stream read back: the copies in order and every fault
    found in the bytes themselves."""

    def __init__(self, stream, kind, labels, ended=False):
        self.copies, self.faults = [], []
        self.aborts = self.requests = self.closing_blocks = 0
        s, n, i = stream, len(stream), 0
        cmds = ABORT_CMDS[kind]
        while i < n:
            c = s[i]
            if c == 0x7B:                                   # "{": a label starts
                bar = s.find(b"|", i, i + 16)
                lid = int(s[i + 1:bar]) if bar > i + 1 and s[i + 1:bar].isdigit() else None
                if lid not in labels:
                    end = _skip_printable(s, i + 1)
                    self.faults.append(f"offset {i}: {end - i} label bytes of no label sent "
                                       f"({bytes(s[i:i + 24])!r})")
                    i = end
                    continue
                data = labels[lid]
                got, k = _match(s, i, data, kind)
                whole = got == len(data)
                self.copies.append(Copy(lid, i, k, whole))
                i = k
                if whole:
                    continue
                t = k
                while kind in ("usb", "com") and s.startswith(STATUS_REQUEST, t):
                    t += len(STATUS_REQUEST)
                if t >= n:
                    if not ended:
                        self.faults.append(f"offset {i}: label {lid} cut after {got} of "
                                           f"{len(data)} bytes, and nothing after it")
                elif not _abort_at(s, t, kind, cmds):
                    # The same label again from its first byte (behind only
                    # what a port writes when it closes and opens again): a
                    # copy started again on a printer that kept its first
                    # part.
                    z = t
                    while z < n and s[z] == 0:
                        z += 1
                    while kind in ("usb", "com") and s.startswith(STATUS_REQUEST, z):
                        z += len(STATUS_REQUEST)
                    if s.startswith(b"{%d|" % lid, z):
                        self.faults.append(
                            f"offset {i}: label {lid} cut after {got} of {len(data)} bytes, "
                            f"then started again from its first byte with no label abort")
                        continue
                    self.faults.append(
                        f"offset {i}: label {lid} cut after {got} of {len(data)} bytes, then "
                        f"{bytes(s[t:t + 12])!r}... instead of the label abort")
                continue
            if c in _PRINTABLE:
                end = _skip_printable(s, i)
                self.faults.append(f"offset {i}: {end - i} bytes outside any label "
                                   f"({bytes(s[i:i + 24])!r})")
                i = end
                continue
            i = self._protocol(s, i, kind, cmds)

    def _protocol(self, s, i, kind, cmds):
        """One token of the port's own bytes at s[i]; returns where the next
        one starts (a fault noted for a byte no port sends)."""
        n = len(s)
        if kind in ("usb", "com") and s.startswith(STATUS_REQUEST, i):
            self.requests += 1
            return i + len(STATUS_REQUEST)
        if s[i] != 0:
            self.faults.append(f"offset {i}: byte 0x{s[i]:02x} that no port sends")
            return i + 1
        z = i
        while z < n and s[z] == 0:
            z += 1
        zeros, nxt = z - i, (s[z] if z < n else None)
        if kind == "lpt":
            # Aborts only (all zeros), each written whole.
            if zeros % (ABORT_ZEROS + 1):
                self.faults.append(f"offset {i}: {zeros} zeros, not a number of label aborts")
            self.aborts += zeros // (ABORT_ZEROS + 1)
            return z
        if nxt in cmds and nxt != 0 and zeros >= ABORT_ZEROS:
            rest = zeros - ABORT_ZEROS
            if kind == "usb" and rest % CLOSING_BLOCK:
                self.faults.append(f"offset {i}: {rest} zeros before a label abort")
            self.aborts += 1
            self.closing_blocks += rest // CLOSING_BLOCK if kind == "usb" else 0
            return z + 1
        if kind == "com":
            if nxt == 0x03 and z + 1 < n and s[z + 1] in RATE_CODES and zeros >= 2:
                return z + 2                                 # the baud-rate command
            if nxt in (0xA5, 0x02) and zeros >= 2 and s[z + 1:z + 3] == b"\0\0":
                return z + 3                                 # a probe
            if zeros <= 2:
                return z                                     # a probe's zeros run on
        if kind == "usb" and zeros % CLOSING_BLOCK == 0:
            self.closing_blocks += zeros // CLOSING_BLOCK
            return z
        self.faults.append(f"offset {i}: {zeros} zeros"
                           + (f" then 0x{nxt:02x}" if nxt is not None else "")
                           + ", no token of the port")
        return z if nxt is None or nxt in _PRINTABLE else z + 1

    def whole(self, lid, within=None):
        """Whole copies of one label (those ending within `within` bytes)."""
        return sum(1 for c in self.copies
                   if c.lid == lid and c.whole and (within is None or c.end <= within))


# ---- the jobs' side --------------------------------------------------------

class Job:
    """What the test did with one label and what it was told.

    copies    the count the client asked for
    device    the printer it went to (its stream key)
    refused   the client was told the job was refused (nothing may print)
    uncertain a client that gave up before its answer: taken or not
    answers   [(time, text)] every status answer seen
    ended     (why, {device instance: bytes written by then}) once a user's
              action ended it: Delete, Cancel Printing, Clear, Yes at close
    """

    def __init__(self, lid, data, copies, device, port):
        self.lid, self.data, self.copies, self.device, self.port = lid, data, copies, device, port
        self.label = None            # the label type it asks for
        self.refused = self.uncertain = False
        self.number = None           # (print manager run, job number)
        self.answers = []
        self.ended = None
        self.orphaned = False        # its print manager ended, nobody asked

    @property
    def last(self):
        return self.answers[-1][1] if self.answers else ""

    def printed(self):
        """m when the answers say every copy printed ("printed m of m")."""
        for _, text in reversed(self.answers):
            w = text.split()
            if len(w) == 4 and w[0] == "printed" and w[1] == w[3]:
                return int(w[1])
        return None

    def __repr__(self):
        return (f"label {self.lid} ({len(self.data)} B x {self.copies} to {self.port}, "
                f"job {self.number}, last answer {self.last!r}"
                + (f", ended by {self.ended[0]}" if self.ended else "") + ")")


def prompt_faults(jobs, streams, kinds, prompts):
    """A label-change prompt comes once the jobs before it are written: the
    first copy still to be written when the prompt was seen must be of the
    label type asked for.  `prompts`: [(device, {instance: bytes written
    then}, label type[, jobs sent by then])].  A label sent after the
    prompt (once the prompted job was cleared, or by a print manager started
    again) is no label before it."""
    labels = {j.lid: j.data for j in jobs}
    types = {j.lid: j.label for j in jobs}
    faults = []
    for prompt in prompts:
        dev, written, wanted = prompt[:3]
        before = {j.lid for j in jobs[:prompt[3]]} if len(prompt) > 3 else set(labels)
        n = max(written)
        if written[n] is None:
            continue
        data, vanished = streams[dev][n]
        later = [c for c in Parse(data, kinds[dev], labels, ended=True).copies
                 if c.end > written[n] and c.lid in before]
        if later and types.get(later[0].lid) != wanted:
            c = later[0]
            faults.append(f"{dev}: asked to load {wanted} labels when {written[n]} bytes were "
                          f"written, with label {c.lid} ({types.get(c.lid)}) still to print "
                          f"from byte {c.start}")
    return faults


def lost_at_unplug(j, instances, parses, n):
    """The fewest bytes that account for n copies of job j counted printed
    and missing: the emulated device takes writes into its buffer after it
    went (a real one fails them), so a copy may end where an unplugged
    printer's stream ends, its tail in that buffer, or be there whole."""
    tails = sorted(len(j.data) - (p.copies[-1].end - p.copies[-1].start)
                   for (data, vanished), p in zip(instances, parses)
                   if vanished and p.copies and p.copies[-1].lid == j.lid
                   and not p.copies[-1].whole and p.copies[-1].end == len(data))
    return sum((tails + [len(j.data)] * n)[:n])


def judge(jobs, streams, kinds, unread=None, owed=()):
    """Every fault of the run, one line each.  `streams`: device ->
    [(bytes, vanished)] for each printer that stood behind it in turn;
    `kinds`: device -> "lpt", "usb", "com" or "net"; `unread`: device ->
    bytes written to its unplugged printers that they never took (a job
    told printed may lack that many); `owed`: the devices whose printer the
    print manager still owes a label abort at the end (it keeps that debt
    from one run to the next and pays it before anything else it sends
    there), so a copy cut last on its printer with nothing after it yet is
    not a fault."""
    unread = unread or {}
    labels = {j.lid: j.data for j in jobs}
    faults, parses = [], {}
    for dev, instances in streams.items():
        parses[dev] = []
        for n, (data, vanished) in enumerate(instances):
            last_owed = dev in owed and n == len(instances) - 1
            p = Parse(data, kinds[dev], labels, ended=vanished or last_owed)
            parses[dev].append(p)
            faults += [f"{dev}#{n}: {f}" for f in p.faults]
    for j in jobs:
        ps = parses.get(j.device, [])
        whole = sum(p.whole(j.lid) for p in ps)
        any_bytes = sum(1 for p in ps for c in p.copies if c.lid == j.lid)
        if j.refused or j.last.startswith("refused"):
            if any_bytes:
                faults.append(f"{j}: refused, yet {any_bytes} copies came out")
            continue
        if not 1 <= j.copies <= 65535:
            if any_bytes:
                faults.append(f"{j}: a count of {j.copies} printed {whole} whole copies")
            if j.ended is None and not j.last.startswith("refused"):
                faults.append(f"{j}: a count of {j.copies} was never refused")
            continue
        m = j.printed()
        if m is not None and whole < m and \
                lost_at_unplug(j, streams.get(j.device, []), ps, m - whole) <= \
                unread.get(j.device, 0):
            continue                 # in the buffer of a printer unplugged
        if m is not None and (m != j.copies or whole != m):
            faults.append(f"{j}: told printed {m} of {m}, {whole} whole copies came out")
            continue
        if j.ended is not None:
            why, written = j.ended
            allowed = 1 + sum(p.whole(j.lid, within=written.get(n))
                              for n, p in enumerate(ps) if n in written)
            if whole > min(allowed, j.copies):
                faults.append(f"{j}: ended by {why} with {allowed - 1} whole copies written, "
                              f"{whole} came out")
            continue
        if j.uncertain and whole in (0, j.copies):
            continue
        if whole > j.copies:
            faults.append(f"{j}: {whole} whole copies of {j.copies}")
        elif whole < j.copies and j.last.startswith(("cancelled", "unknown")):
            faults.append(f"{j}: {j.last} with nobody's action to end it; {whole} of "
                          f"{j.copies} whole copies came out")
        elif whole < j.copies and j.orphaned:
            faults.append(f"{j}: lost: the print manager ended without a word while it "
                          f"waited; {whole} of {j.copies} whole copies came out")
        elif whole < j.copies:
            faults.append(f"{j}: never ended; {whole} of {j.copies} whole copies came out")
    return faults


# What kind of broken promise a fault line is, for the long form's summary.
KINDS = [
    ("two queues for one printer", "one printer, two queues"),
    ("lost at close", "ended without a word"),
    ("copy started again", "started again from its first byte"),
    ("cut without the abort", "instead of the label abort"),
    ("cut, nothing after", "and nothing after it"),
    ("ended job printed on", "whole copies written,"),
    ("count no client means", "a count of"),
    ("told printed, not printed", "told printed"),
    ("refused, yet printed", "refused, yet"),
    ("printed more than asked", "whole copies of"),
    ("bytes nobody sent", ("outside any label", "no label sent", "no port sends",
                           "no token of the port", "not a number of label aborts")),
    ("never ended", "never ended"),
    ("cancelled by nobody", "with nobody's action"),
    ("prompt while printing", "asked to load"),
    ("window against answers", "the window shows"),
    ("window frozen", "did not answer for 60 s"),
    ("sequence stopped", "the sequence stopped"),
]


def kinds_of(faults):
    """The kinds of the fault lines, each once."""
    out = []
    for f in faults:
        for name, marks in KINDS:
            marks = (marks,) if isinstance(marks, str) else marks
            if any(m in f for m in marks):
                if name not in out:
                    out.append(name)
                break
        else:
            if "other" not in out:
                out.append("other")
    return out
