"""Serial printers seen from outside: jobs for a COM port reach the
emulated printer on a pty through the real print manager, which finds the
printer's baud rate, commands it to the job's rate, follows its flow control
and its status bytes, and asks the user when it does not answer."""
import time

import pytest

from pmfix import send

LABEL = "Shipping 4x6"
START = b"\x02LABEL-START\r\n"
NOT_RESPOND = "Printer does not respond"
LABEL_ERROR = f"Check the {LABEL} labels"
CANNOT_OPEN = "could not be opened"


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


@pytest.mark.parametrize("listen, type_, wanted, found", [
    (9600, 8, 38400, 9600),      # found at the slowest rate, commanded up
    (19200, 16, 57600, 19200),   # a fast model: 57600 is tried first
    (38400, 8, 38400, 38400),    # already there: no reset
])
def test_detection_finds_the_printer_and_the_job_prints_at_the_wanted_rate(
        wine, serial_manager, workdir, listen, type_, wanted, found):
    p, sink = serial_manager(listen_baud=listen)
    data = label()
    com_job(wine, workdir, data, copies=2, type_=type_, baud=wanted)
    wait_copies(p, data, 2, sink)
    assert label_bytes(p, data) == data * 2
    assert p.listen_baud == wanted
    assert sink.wait_for("COM port closed.", timeout=20)
    # the port got back the settings it had before the open: the pty's rate
    # and no flow control
    assert (p.port_baud, p.port_xonxoff) == (listen, False)
    lines = sink.lines()
    assert sum(f"Printer check passed at {found} baud" in l for l in lines) == 1
    resets = sum(f"Printer reset to {wanted} baud" in l for l in lines)
    assert resets == (0 if found == wanted else 1)
    assert sum("Out buffer is empty" in l for l in lines) == 2
    # the printer was never probed faster than the model allows
    if type_ == 8:
        assert not any("57600" in l for l in lines)


def test_xoff_mid_copy_holds_the_copy_and_xon_lets_it_finish(wine, serial_manager, workdir):
    p, sink = serial_manager(listen_baud=38400)
    data = label(6000)
    paused = []
    p.when_heard(START, lambda q: (paused.append(len(q.received)), q.pause(2.0)), after=1500)
    com_job(wine, workdir, data)
    assert p.wait_until(lambda q: bool(paused), timeout=60), "\n".join(sink.lines()[-40:])
    # XON/XOFF output flow control is set while printing (handshake 0)
    assert p.port_xonxoff is True
    wait_copies(p, data, 1, sink)
    assert label_bytes(p, data) == data
    assert sum("Out buffer is empty" in l for l in sink.lines()) == 1
    # the held part came after the XON, not before it
    xon_at = p.sent[-1][0]
    assert p.reads[-1][0] >= xon_at


def _silent(p, on):
    p.silent = on


def _trailing_byte(p, on):
    # follows the baud-rate commands, but its answer ends in another byte
    p.answer_suffix = b"\x00" if on else b""


@pytest.mark.parametrize("fault", [_silent, _trailing_byte], ids=["silent", "trailing-byte"])
def test_printer_that_does_not_answer_right_asks_for_retry(
        wine, serial_manager, workdir, boxes, fault):
    p, sink = serial_manager(listen_baud=9600)
    fault(p, True)
    data = label()
    com_job(wine, workdir, data)
    box = boxes.wait(NOT_RESPOND, timeout=60)
    assert box is not None, "\n".join(sink.lines()[-40:])
    assert box.caption == "ORV Print Manager"
    assert sorted(box.buttons) == ["Cancel", "Retry"]
    # a retry while it still does not answer asks again
    assert boxes.press(NOT_RESPOND, "Retry")
    assert boxes.wait(NOT_RESPOND, timeout=60) is not None
    # it is back: Retry prints
    fault(p, False)
    assert boxes.press(NOT_RESPOND, "Retry")
    wait_copies(p, data, 1, sink)
    assert label_bytes(p, data) == data
    assert boxes.gone(NOT_RESPOND)
    # The first round left the port at 9600, where the printer listens: the
    # retry's first baud-rate command reaches it and it answers at 38400.
    assert any("Printer check passed at 38400 baud" in l for l in sink.lines())

    # not answering again, a new job: Cancel ends printing on the queue
    assert sink.wait_for("COM port closed.", timeout=20)
    fault(p, True)
    before = len(p.received)
    com_job(wine, workdir, label(tag=b"SECOND"), name="second.lbl")
    assert boxes.press(NOT_RESPOND, "Cancel", timeout=60)
    assert sink.wait_for("Printer check failed at all baud rates", timeout=30)
    assert boxes.gone(NOT_RESPOND)
    p.wait_idle(quiet_seconds=2.0)
    assert START not in p.received[before:]
    assert boxes.count(NOT_RESPOND, settle=1.0) == 0


def test_two_copies_to_a_missing_port_show_one_open_failure(wine, serial_manager, workdir, boxes):
    p, sink = serial_manager()
    com_job(wine, workdir, label(), copies=2, port="COM7")
    box = boxes.wait(CANNOT_OPEN, timeout=60)
    assert box is not None, "\n".join(sink.lines()[-40:])
    assert "COM7" in box.text
    assert boxes.press(CANNOT_OPEN, "OK")
    assert boxes.gone(CANNOT_OPEN)
    # the second copy is not tried again on the port that failed
    assert boxes.count(CANNOT_OPEN, settle=5.0) == 0
    assert sum("OpenORV error" in l for l in sink.lines()) == 1


NO_ANSWER = "The printer does not answer"


def test_printer_that_vanishes_mid_copy_gets_the_copy_again_when_it_is_back(
        wine, serial_manager, com_printer, workdir, boxes):
    p, sink = serial_manager(listen_baud=38400)
    data = label(4000)
    p.when_heard(START, lambda q: q.later(0, lambda r: r.vanish()), after=1000)
    com_job(wine, workdir, data)
    box = boxes.wait(NO_ANSWER, timeout=60)
    assert box is not None, "\n".join(sink.lines()[-40:])
    assert 0 < len(label_bytes(p, data)) < len(data)
    # plugged in again: a new device behind the same port name
    back = com_printer("COM1", listen_baud=38400)
    wait_copies(back, data, 1, sink)
    assert label_bytes(back, data) == data
    assert boxes.gone(NO_ANSWER)
    assert sum("Out buffer is empty" in l for l in sink.lines()) == 1


def label_error_at(p, after):
    p.when_heard(START, lambda q: q.set_status(0x41), after=after)


def test_label_error_mid_copy_holds_the_copy_until_the_printer_clears_it(
        wine, serial_manager, workdir, boxes):
    p, sink = serial_manager(listen_baud=38400)
    data = label(4000)
    label_error_at(p, 1000)
    com_job(wine, workdir, data)
    box = boxes.wait(LABEL_ERROR, timeout=60)
    assert box is not None, "\n".join(sink.lines()[-40:])
    assert sink.wait_for("Queue entry 1 status changed to Label problem", timeout=30)
    assert boxes.wait_row(lambda row: "Label problem" in row), boxes.rows()
    # held: nothing more arrives while the error lasts
    p.wait_idle(quiet_seconds=1.0)
    held = len(label_bytes(p, data))
    assert 1000 <= held < len(data)
    time.sleep(1.0)
    assert len(label_bytes(p, data)) == held
    p.set_status(0x40)
    assert boxes.gone(LABEL_ERROR)
    wait_copies(p, data, 1, sink)
    assert label_bytes(p, data) == data
    assert sum("Out buffer is empty" in l for l in sink.lines()) == 1


def test_cancel_printing_from_the_error_box_stops_at_once(wine, serial_manager, workdir, boxes):
    p, sink = serial_manager(listen_baud=38400)
    data = label(4000)
    label_error_at(p, 1000)
    com_job(wine, workdir, data)
    assert boxes.wait(LABEL_ERROR, timeout=60) is not None, "\n".join(sink.lines()[-40:])
    assert boxes.press(LABEL_ERROR, "Cancel Printing")
    assert boxes.gone(LABEL_ERROR)
    assert sink.wait_for("COM port closed.", timeout=30)
    lines = sink.lines()
    assert not any("Timeout waiting" in l for l in lines)
    assert boxes.wait_row(lambda row: "Cancelled" in row), boxes.rows()
    # the label in progress was abandoned with the label error's command
    got = label_bytes(p, data)
    assert got.endswith(bytes(103) + b"\x0f"), got[-120:]
    assert data.startswith(got[:-104])
    # the printer is well again and the next job prints
    p.set_status(0x40)
    p.clear()
    second = label(500, tag=b"NEXT")
    com_job(wine, workdir, second, name="next.lbl")
    wait_copies(p, second, 1, sink)
    assert label_bytes(p, second) == second


# ---- the FIFO switch of printer type 8, in the real program ---------------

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


def _nt_layout(wine):
    wine.reg_add(NT_KEY, "ForceFifoEnable", 1)
    return "COM1", [(NT_KEY, "ForceFifoEnable", "0x0", "0x1")]


def _9x_layout(wine):
    wine.reg_add(WIN98_KEY, "Version", "win98")
    wine.reg_add(BIOS_KEY, "PortName", "COM2")
    reg_binary(wine, BIOS_KEY, "Settings", "01020304")
    # a Root node of the same port without any "Settings": it must have
    # none again afterwards
    wine.reg_add(ROOT_KEY, "PortName", "com2")
    return "COM2", [(BIOS_KEY, "Settings", "00100080", "01020304"),
                    (ROOT_KEY, "Settings", "00100080", None)]


@pytest.mark.parametrize("layout", [_nt_layout, _9x_layout], ids=["nt", "9x"])
def test_fifo_is_off_while_the_port_is_open_and_back_after_close(
        wine, fifo_registry, print_manager, com_printer, workdir, boxes, layout):
    port, values = layout(wine)
    p = com_printer(port, listen_baud=38400)
    sink = print_manager().sink
    # A label error holds the port open while the registry is read.
    label_error_at(p, 200)
    data = label(1000)
    com_job(wine, workdir, data, port=port)
    assert boxes.wait(LABEL_ERROR, timeout=60) is not None, "\n".join(sink.lines()[-40:])
    for key, name, during, _ in values:
        assert wine.reg_query(key, name) == during, (key, name)
    p.set_status(0x40)
    wait_copies(p, data, 1, sink)
    assert sink.wait_for("COM port closed.", timeout=30)
    for key, name, _, after in values:
        assert wine.reg_query(key, name) == after, (key, name)
    assert label_bytes(p, data) == data
