"""Print request records, good and malformed, and a model of what the
print manager's intake must make of each one.

The model follows the intake exactly: a record shorter than its 590-byte
head, with an nSize other than 566, or with more label data claimed than it
carries, or with copies outside 1 to 65535, is refused (1103) before any
queue is looked up; otherwise the
queue for (normalised port name, printer type) is found or made in the
lowest empty of four slots (a name that is no COM or LPT device, no USB
name and no network name, or longer than 31 characters, makes none: 1106);
a record without label data then gets 1102 and everything else is stored
(0).  Tests compare the queue files and the printers' bytes with what the
model accepted."""
import struct

HEAD = 590
SIZE_FIELD = 566
MAX_QUEUES = 4
MAX_PORT = 31

# (offset, width) of the texts; numbers are 32-bit little-endian.
F_JOB, F_EXTRA, F_DESC, F_PORT = (4, 52), (80, 84), (164, 122), (310, 256)
O_SIZE, O_COPIES, O_RESULT, O_CB, O_TYPE, O_BAUD, O_HS = 0, 56, 64, 68, 286, 290, 306

OK, NO_DATA, BAD_SIZE, NO_QUEUE = 0, 1102, 1103, 1106

# One label description for every job that prints: a description that
# differs from the printer's last one stops printing for a question.
DESC = b"L" * 63


def _text(field, value):
    """A text field: `value` bytes, zero-filled; a value as wide as the
    field has no terminating zero."""
    _, width = field
    assert len(value) <= width
    return value + bytes(width - len(value))


def build(*, data=b"label", cb=None, size=SIZE_FIELD, job=b"job", copies=1, extra=b"",
          desc=DESC, ptype=1, baud=9600, handshake=0, port=b"LPT1", result=0, tail=b""):
    """One record: the head, then `data`, then `tail` (bytes past the label
    data).  `cb` is the label length claimed (default: len(data))."""
    head = bytearray(HEAD)
    struct.pack_into("<i", head, O_SIZE, size)
    for field, value in ((F_JOB, job), (F_EXTRA, extra), (F_DESC, desc), (F_PORT, port)):
        head[field[0]:field[0] + field[1]] = _text(field, value)
    struct.pack_into("<I", head, O_COPIES, copies & 0xFFFFFFFF)
    struct.pack_into("<i", head, O_RESULT, result)
    struct.pack_into("<I", head, O_CB, (len(data) if cb is None else cb) & 0xFFFFFFFF)
    struct.pack_into("<I", head, O_TYPE, ptype & 0xFFFFFFFF)
    struct.pack_into("<I", head, O_BAUD, baud & 0xFFFFFFFF)
    struct.pack_into("<I", head, O_HS, handshake & 0xFFFFFFFF)
    return bytes(head) + data + tail


def frames(records):
    """The poker's input: each record behind its 32-bit length."""
    return b"".join(struct.pack("<I", len(r)) + r for r in records)


def cut(raw, width):
    """What a header field keeps of a text: up to its zero, at most
    width - 1 bytes."""
    return raw.split(b"\0", 1)[0][:width - 1]


def normalise(port):
    """The name a queue is known by: in capitals, ORVCOMn as COMn, and a
    COM or LPT device as its prefix and decimal number ("lpt01:" is LPT1)."""
    name = port.split(b"\0", 1)[0][:255].upper()
    if name.startswith(b"ORVCOM"):
        name = name[3:]
    if port_type(name) in (1, 2):
        name = name[:3] + b"%d" % int(name[3:].rstrip(b":"))
    return name


def port_type(name):
    def device_number(rest):
        digits = len(rest) - len(rest.lstrip(b"0123456789"))
        tail = rest[digits:]
        return 1 <= digits <= 3 and tail in (b"", b":")
    if name[:3] == b"COM" and device_number(name[3:]):
        return 1
    if name[:3] == b"LPT" and device_number(name[3:]):
        return 2
    if name[:3] == b"USB":
        return 4
    if name[:1] == b"\\":
        return 3
    return 0


class Entry:
    """An accepted record as the queue file must hold it."""

    def __init__(self, rec):
        f = lambda field: rec[field[0]:field[0] + field[1]]
        u32 = lambda o: struct.unpack_from("<I", rec, o)[0]
        i32 = lambda o: struct.unpack_from("<i", rec, o)[0]
        self.job = cut(f(F_JOB), 52)
        self.extra = cut(f(F_EXTRA), 20)
        self.desc = cut(f(F_DESC), 64)
        self.baud, self.handshake = u32(O_BAUD), i32(O_HS)
        self.copies = u32(O_COPIES)
        self.data = rec[HEAD:HEAD + u32(O_CB)]

    @property
    def printed_copies(self):
        return self.copies & 0xFFFF

    def header(self):
        return (self.job, self.extra, self.desc, self.baud, self.handshake, self.copies,
                len(self.data))


class Model:
    """The intake's queue table; `poke` returns (result code, slot or None)."""

    def __init__(self):
        self.slots = []          # [(port name, printer type)]
        self.entries = {}        # slot -> [Entry]

    def poke(self, rec):
        if len(rec) < HEAD:
            return BAD_SIZE, None
        size, = struct.unpack_from("<i", rec, O_SIZE)
        cb, = struct.unpack_from("<I", rec, O_CB)
        copies, = struct.unpack_from("<i", rec, O_COPIES)
        if size != SIZE_FIELD or cb > len(rec) - HEAD or not 1 <= copies <= 65535:
            return BAD_SIZE, None
        name = normalise(rec[F_PORT[0]:F_PORT[0] + F_PORT[1]])
        ptype, = struct.unpack_from("<i", rec, O_TYPE)
        if len(name) > MAX_PORT:
            return NO_QUEUE, None
        key = (name, ptype)
        if key in self.slots:
            slot = self.slots.index(key)
        elif len(self.slots) < MAX_QUEUES and port_type(name) != 0:
            slot = len(self.slots)
            self.slots.append(key)
            self.entries[slot] = []
        else:
            return NO_QUEUE, None
        if cb == 0:
            return NO_DATA, slot
        self.entries[slot].append(Entry(rec))
        return OK, slot


# ---- the generator ---------------------------------------------------

def _data(rng, lo=1, hi=1400):
    return rng.randbytes(rng.randint(lo, hi))


# Copies whose low 16 bits are 0 to 3, negative and huge counts among them
# (-1 would be 65535 copies): all but 2 and 3 are refused.
ODD_COPIES = [0, 65536, -65536, 0x7FFF0002, -65535, -0x80000000, 0x10003, 2, 3]


def hostile_ports(bait_dir, cwd_dir):
    """Port names that would reach a file if a port opened them as a path.
    `bait_dir` and `cwd_dir` are Windows paths of directories the test
    watches (the second is the print manager's working directory)."""
    names = [
        b"LPT1\\..\\..\\..\\evil.txt", b"LPT1:..\\evil.txt", b"COM1\\..\\evil",
        b"COM1:evil", b"LPT1.txt", b"LPT1 ", b"LPT12345", b"..\\evil.txt",
        b"..\\..\\..\\..\\evil.txt", b"evil.txt", b"C:\\evil.txt", b"Z:evil.txt",
        b"PRN", b"NUL", b"CON", b"AUX", b"\\\\?\\Z:\\evil.txt", b"\\\\.\\Z:\\evil.txt",
        b"\\..\\..\\evil.txt", b"\\\\?\\GLOBALROOT\\evil", b"USB1\\..\\..\\evil.txt",
        b"ORVCOM1\\..\\evil", b"LPT", b"COM", b"", b"\\", b"\\\\", b"lpt1\\..\\evil",
    ]
    for d in (bait_dir, cwd_dir):
        d = d.encode("latin-1")
        names += [d + b"\\evil.txt", b"\\\\?\\" + d + b"\\evil.txt",
                  b"LPT1\\..\\" + d + b"\\evil.txt", b"\\\\.\\" + d + b"\\evil.txt"]
    return [n for n in names if len(n) <= 255]


def generate(rng, count, good_ports, hostile, first=(), new_pairs_from=0.8):
    """`count` records: malformed ones mixed with good jobs for the ports
    of `good_ports` [(port, printer type)], which must hold the first
    queues (`first` records come first and should create them).

    Records that name a new but acceptable pair (an odd printer type, a
    network name) come only in the last part of the run, from
    `new_pairs_from` of it on: the first of them takes the last free slot,
    and until then every port name that is no port makes (and loses) a
    queue of its own instead of meeting a full table."""
    recs = list(first)
    refused = [n for n in hostile if port_type(normalise(n)) == 0 or len(normalise(n)) > MAX_PORT]
    accepted = [n for n in hostile if n not in refused]

    def good(**kw):
        port, ptype = rng.choice(good_ports)
        args = dict(data=_data(rng), port=port, ptype=ptype, copies=rng.randint(1, 3),
                    job=b"job%d" % len(recs))
        args.update(kw)
        return build(**args)

    def garbage():
        r = bytearray(rng.randbytes(rng.randint(0, 2000)))
        if len(r) >= 4 and struct.unpack_from("<i", r, 0)[0] == SIZE_FIELD:
            r[0] ^= 1
        return bytes(r)

    def truncated_head():
        r = good()
        return r[:rng.randint(0, HEAD - 1)]

    def bad_size():
        return good(size=rng.choice([565, 567, 0, -1, 590, 0x7FFFFFFF, -566, 566 << 8]))

    def long_claim():
        data = _data(rng, 0, 600)
        cb = rng.choice([len(data) + 1, len(data) + rng.randint(2, 5000), 0xFFFFFFFF,
                         0xFFFFFFFF - HEAD + 1, 0xFFFFFFFF - HEAD + 2, 0x80000000,
                         0x7FFFFFFF, 0xFFFFFE00 + rng.randint(0, 0x1FF)])
        return good(data=data, cb=cb)

    def short_claim():
        # Less data claimed than sent: only the claimed bytes are the job.
        data = _data(rng)
        return good(data=data, cb=rng.randint(1, len(data)), tail=rng.randbytes(rng.randint(1, 300)))

    def no_data():
        return good(data=b"", tail=rng.randbytes(rng.randint(0, 50)))

    def unterminated():
        # Texts that fill their fields without a zero: cut, never overrun.
        kw = {}
        if rng.random() < 0.6:
            kw["job"] = bytes(rng.randint(0x21, 0xFF) for _ in range(52))
        if rng.random() < 0.6:
            kw["extra"] = bytes(rng.randint(0x21, 0xFF) for _ in range(84))
        if rng.random() < 0.5:
            kw["desc"] = b"L" * 122
        if rng.random() < 0.3:
            kw["port"] = b"LPT1" + b"X" * 252           # too long: no queue
        return good(**kw)

    def hostile_port():
        return good(port=rng.choice(refused))

    def hostile_new():
        return good(port=rng.choice(accepted))

    def odd_type():
        # Ports that no printer stands behind: a second queue on a good
        # printer's port would print into its bytes.
        return good(port=rng.choice([b"orvcom7", b"COM9", b"USB9", b"LPT9", b"lpt9:"]),
                    ptype=rng.choice([0, -1, 3, 1024, 0x7FFFFFFF, -0x80000000, 2, 65537]))

    def odd_copies():
        return good(copies=rng.choice(ODD_COPIES))

    def stray_result():
        # A client's own value in nResult means nothing to the server.
        return good(result=rng.choice([-1, 1102, 0x7FFFFFFF]),
                    baud=rng.getrandbits(32), handshake=rng.getrandbits(32))

    kinds = [(garbage, 14), (truncated_head, 10), (bad_size, 8), (long_claim, 12),
             (short_claim, 5), (no_data, 4), (unterminated, 8), (hostile_port, 14),
             (odd_type, 6), (odd_copies, 4), (stray_result, 3), (good, 12)]
    late = kinds + [(hostile_new, 6)]
    early = [k for k, w in kinds if k is not odd_type for _ in range(w)]
    late = [k for k, w in late for _ in range(w)]
    switch = len(recs) + int((count - len(recs)) * new_pairs_from)
    while len(recs) < count:
        recs.append(rng.choice(early if len(recs) < switch else late)())
    return recs
