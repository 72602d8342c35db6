"""What the serial printer tests share: label data that holds none of the
printer's command sequences, a COM job, what the printer got from the first
label on, the emulated printer on COM1 with the print manager, and the
prefix's FIFO settings put back afterwards."""
import pytest

from pmfix import send

__all__ = ["LABEL", "START", "NOT_RESPOND", "LABEL_ERROR", "CANNOT_OPEN", "NO_ANSWER",
           "NT_KEY", "BIOS_KEY", "ROOT_KEY", "WIN98_KEY", "label", "com_job", "label_bytes",
           "wait_copies", "label_error_at", "reg_binary", "serial_manager", "fifo_registry"]

LABEL = "Shipping 4x6"
START = b"\x02LABEL-START\r\n"
NOT_RESPOND = "Printer does not respond"
LABEL_ERROR = f"Check the {LABEL} labels"
CANNOT_OPEN = "could not be opened"
NO_ANSWER = "The printer does not answer"


def label(n=1200, tag=b""):
    """Label data that holds none of the printer's command sequences (no
    zero bytes, no 0x01, no 0x03)."""
    body = bytes(0x20 + (i * 7) % 0x5F for i in range(n))
    return START + tag + body + b"\r\nEND\r\n"


def com_job(wine, workdir, data, copies=1, type_=8, baud=38400, port="COM1", name="job.lbl"):
    send(wine, workdir, port, data, copies=copies, label=LABEL, name=name,
         extra=("--type", str(type_), "--baud", str(baud), "--handshake", "0"))


def label_bytes(p, data):
    """What the printer got from the first label on (the check's probes and
    the status request come before it)."""
    got = p.received
    i = got.find(START)
    return got[i:] if i >= 0 else b""


def wait_copies(p, data, copies, sink, timeout=60):
    ok = p.wait_until(lambda q: label_bytes(q, data).count(data) >= copies, timeout=timeout)
    assert ok, "\n".join(sink.lines()[-60:])
    p.wait_idle(quiet_seconds=1.0)


@pytest.fixture
def serial_manager(print_manager, com_printer, fifo_registry):
    """A factory: the emulated printer on COM1 (options go to EmuPrinter),
    then the print manager.  Printer type 8 switches COM1's FIFO setting:
    fifo_registry puts the prefix's back."""
    def make(**kw):
        p = com_printer("COM1", **kw)
        pm = print_manager()
        return p, pm.sink
    return make


def label_error_at(p, after):
    p.when_heard(START, lambda q: q.set_status(0x41), after=after)


NT_KEY = r"HKLM\SYSTEM\ControlSet001\Services\Serial\Parameters\Serial-1"
BIOS_KEY = r"HKLM\Enum\BIOS\*PNP0501\0E"
ROOT_KEY = r"HKLM\Enum\Root\*PNP0500\0002"
WIN98_KEY = r"HKCU\Software\Wine\AppDefaults\orvpm.exe"


def reg_binary(wine, key, name, hexdata):
    wine.run("reg", "add", key, "/v", name, "/t", "REG_BINARY", "/d", hexdata, "/f", check=True)


def key_exists(wine, key):
    return wine.run("reg", "query", key).returncode == 0


def delete_if_empty(wine, key):
    """Remove a key that holds nothing (the in-process FIFO tests may have
    nodes of their own below the same parents)."""
    proc = wine.run("reg", "query", key)
    if proc.returncode == 0 and len([l for l in proc.stdout.splitlines() if l.strip()]) == 1:
        wine.reg_delete(key)


ENUM_PARENTS = (r"HKLM\Enum\BIOS\*PNP0501", r"HKLM\Enum\BIOS", r"HKLM\Enum\Root\*PNP0500",
                r"HKLM\Enum\Root", r"HKLM\Enum")


@pytest.fixture
def fifo_registry(wine):
    """Puts back afterwards what the FIFO tests change in the prefix's
    registry: the NT key of COM1, the 9x nodes of COM2, the Windows
    version of orvpm.exe."""
    keys = (NT_KEY, BIOS_KEY, ROOT_KEY, WIN98_KEY)
    had = {k: key_exists(wine, k) for k in keys + ENUM_PARENTS}
    fifo = wine.reg_query(NT_KEY, "ForceFifoEnable")
    yield
    for k in keys:
        if not had[k]:
            wine.reg_delete(k)
    for k in ENUM_PARENTS:
        if not had[k]:
            delete_if_empty(wine, k)
    if had[NT_KEY]:
        if fifo is None:
            wine.reg_delete(NT_KEY, "ForceFifoEnable")
        else:
            wine.reg_add(NT_KEY, "ForceFifoEnable", int(fifo, 0))
