"""Is my printer ready?  The printer's state on request, through the real
programs: `orvsend --printer` (the print manager's "Printer <port>" DDE
item), the main window's status bar and its Check Printer command, with the
emulated serial, USB and parallel printers in the states they can take.

A closed port's printer is asked once (one status request) and the port
closed again; a port a queue prints to is answered from what its I/O
thread knows, with nothing extra sent to the printer."""
import threading

import pytest

# Each case asks a printer of its own, and none needs another:
# test command: a group per test

from chardevs import STATUS_REQUEST, ZERO_BLOCK, chardev_printer, read_copies  # noqa: F401
from conftest import BIN
from pmfix import ORVSEND, count, send, wait_count

# Label data free of the status request.
LABEL = b"\x02STATE LABEL\r\n" + bytes(i for i in range(2, 250) if i != 0x01)
IDM_CHECK_PRINTER = 6406

READY, PRINTING, ERROR, NO_ANSWER, NOT_CONNECTED, NO_BACKCHANNEL = 0, 11, 12, 13, 14, 15


def ask(wine, port):
    """orvsend --printer PORT: (exit code, its line)."""
    proc = wine.run_quiet(ORVSEND, "--no-start", "--printer", port, timeout=90)
    return proc.returncode, (proc.stdout + proc.stderr).strip()


def make_printer(kind, state, com_printer, usb_printer):
    """The port to ask and its printer (None when there is none): a printer
    that is well, reports a label problem or an open head, or says nothing."""
    if state == "gone":
        # No printer behind the port: the COM port points at nothing, USB
        # has no device named.
        return ("COM3" if kind == "serial" else "USB001"), None
    status = {"ready": 0x40, "label": 0x41, "head": 0x42, "silent": 0x40}[state]
    if kind == "serial":
        printer = com_printer("COM1", status=status)
        port = "COM1"
    else:
        printer = usb_printer(status=status)
        port = "USB001"
    printer.silent = state == "silent"
    return port, printer


@pytest.mark.parametrize("kind", ["serial", "usb"])
@pytest.mark.parametrize("state, code, words", [
    ("ready", READY, "Ready"),
    ("label", ERROR, "labels"),
    ("head", ERROR, "print head is open"),
    ("silent", NO_ANSWER, "Does not answer"),
    ("gone", NOT_CONNECTED, "Not connected"),
])
def test_idle_printer_is_asked_once(wine, print_manager, com_printer, usb_printer,
                                    kind, state, code, words):
    port, printer = make_printer(kind, state, com_printer, usb_printer)
    pm = print_manager()
    rc, line = ask(wine, port)
    assert rc == code and words in line and port in line, (rc, line, pm.sink.lines()[-40:])
    if printer is not None:
        printer.wait_idle(quiet_seconds=0.5)
        got = printer.received
        # One question, one request; a silent serial printer is then looked
        # for at every rate, whose probes are no status requests.
        assert got.startswith(STATUS_REQUEST), got[:32]
        if state != "silent" or kind == "usb":
            assert got.count(STATUS_REQUEST) == 1, got[:64]
        # Nothing was printed: no label, and the USB port's closing zero
        # block only goes after labels.
        assert ZERO_BLOCK not in got
    # The port was given back: a job afterwards still prints.
    assert wait_count(pm.sink, "Printer state of", 1, 30)


def test_parallel_printer_connected_then_unplugged(wine, print_manager, chardev_printer):
    lpt = chardev_printer("LPT1")
    pm = print_manager()
    rc, line = ask(wine, "LPT1")
    assert rc == NO_BACKCHANNEL and "state unknown" in line, (rc, line)
    assert lpt.received == b""
    lpt.vanish()
    rc, line = ask(wine, "lpt1:")
    assert rc == NOT_CONNECTED and "Not connected" in line, (rc, line, pm.sink.lines()[-30:])


@pytest.mark.parametrize("kind", ["serial", "usb"])
def test_while_printing_the_answer_sends_nothing(wine, print_manager, com_printer, usb_printer,
                                                 workdir, boxes, kind):
    """Asked while a label problem holds a copy: the answer is the error
    box's text, from what the I/O thread decoded, and nothing reaches the
    printer for the question."""
    # The label problem comes at a byte count of the copy (a moment could
    # come after the copy is written), early in a copy larger than the
    # pty's buffers hold: on a loaded machine the printer may read the
    # first bytes only once the print manager has written all it could,
    # and a shorter copy would be written whole, and the port closed,
    # before the problem came.
    copies_of_label = 600
    big = LABEL * copies_of_label
    if kind == "serial":
        printer = com_printer("COM1")
        heard, port, extra = printer, "COM1", ("--type", "8")
    else:
        printer = usb_printer()
        heard, port, extra = printer.data_pipe, "USB001", ()
    heard.when_heard(LABEL[:10], lambda _: printer.set_status(0x41), after=300)
    pm = print_manager()
    send(wine, workdir, port, big, label="Shipping 4x6", extra=extra)
    assert boxes.wait("Shipping 4x6 labels", timeout=60), pm.sink.lines()[-40:]
    printer.wait_idle(quiet_seconds=0.5)
    before = len(printer.received)
    rc, line = ask(wine, port)
    assert rc == ERROR and "Check the Shipping 4x6 labels" in line, (rc, line)
    parts = boxes.wait_statusbar(lambda p: p and "Shipping 4x6" in p[0])
    assert parts and parts[0].startswith(port + ": "), parts
    printer.wait_idle(quiet_seconds=0.5)
    assert len(printer.received) == before, printer.received[before:][:32]
    printer.set_status(0x40)
    closed = "COM port closed." if kind == "serial" else "USB port closed."
    assert wait_count(pm.sink, closed, 1, 90), pm.sink.lines()[-40:]
    printer.wait_idle(quiet_seconds=1.0)
    if kind == "usb":
        # The job's own requests (open, check, the job's) and its copy,
        # whole: the question added nothing.
        tail, requests = read_copies(printer.received, big, 1)
        assert tail == ZERO_BLOCK and requests == 3, (tail[:16], requests)
    else:
        assert printer.received.endswith(big[-100:]) and \
            printer.received.count(LABEL) == copies_of_label
    # With the port closed again the bar tells the last state known.
    assert boxes.wait_statusbar(lambda p: p and p[0] == port + ": Ready"), boxes.statusbar()


def test_check_printer_command_shows_the_state(wine, print_manager, usb_printer, workdir,
                                               boxes):
    usb = usb_printer()
    pm = print_manager()
    send(wine, workdir, "USB001", LABEL)
    assert wait_count(pm.sink, "USB port closed.", 1, 60), pm.sink.lines()[-40:]
    usb.wait_idle(quiet_seconds=1.0)
    usb.clear()
    usb.set_status(0x42)
    assert boxes.command(IDM_CHECK_PRINTER)
    parts = boxes.wait_statusbar(lambda p: p and "print head is open" in p[0], timeout=30)
    assert parts and parts[0].startswith("USB001: "), (boxes.statusbar(), pm.sink.lines()[-30:])
    usb.wait_idle(quiet_seconds=0.5)
    assert usb.received.count(STATUS_REQUEST) == 1


def test_dde_answer_checking_then_the_result_once(wine, print_manager, usb_printer):
    """The DDE item itself: a closed port is answered "checking" as its check
    starts, the result comes to the next question once the check has
    ended, and the question after that starts a check of its own."""
    usb = usb_printer()
    pm = print_manager()

    def request():
        proc = wine.run_quiet(BIN / "ddepoke.exe", "--request", "Printer USB001", timeout=90)
        assert proc.returncode == 0, proc.stdout + proc.stderr
        return proc.stdout.strip()

    assert request() == "6 Checking the printer..."
    assert wait_count(pm.sink, "Printer state of USB001", 1, 30), pm.sink.lines()[-30:]
    assert request() == "0 Ready"
    assert request() == "6 Checking the printer..."
    assert wait_count(pm.sink, "Printer state of USB001", 2, 30)
    usb.wait_idle(quiet_seconds=0.5)
    assert usb.received == STATUS_REQUEST * 2


def test_printers_lists_every_known_port(wine, print_manager, com_printer, chardev_printer,
                                        workdir):
    com_printer("COM1")
    lpt = chardev_printer("LPT1")
    pm = print_manager()
    send(wine, workdir, "LPT1", LABEL)
    assert lpt.wait_for(len(LABEL), timeout=60)
    send(wine, workdir, "COM1", LABEL, extra=("--type", "8"))
    assert wait_count(pm.sink, "COM port closed.", 1, 60), pm.sink.lines()[-40:]
    proc = wine.run_quiet(ORVSEND, "--no-start", "--printer", timeout=90)
    lines = proc.stdout.splitlines()
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert any(l.startswith("orvsend: LPT1: Connected, state unknown") for l in lines), lines
    assert any(l.startswith("orvsend: COM1: Ready") for l in lines), lines


def test_job_sent_during_a_check_prints_whole_and_once(wine, print_manager, com_printer,
                                                       workdir):
    """The printer listens at another rate than the check first asks at, so
    the check holds the port for a while; a job sent meanwhile waits for it
    and then prints whole, once.  The job's rate is the printer's: its own
    check finds it there and has nothing to move."""
    com = com_printer("COM1", listen_baud=38400)
    pm = print_manager()
    answer = []
    asker = threading.Thread(target=lambda: answer.append(ask(wine, "COM1")))
    asker.start()
    try:
        assert wait_count(pm.sink, "Printer state: checking COM1", 1, 60)
        send(wine, workdir, "COM1", LABEL, extra=("--type", "8", "--baud", "38400"))
    finally:
        asker.join(timeout=120)
    assert answer and answer[0][0] in (READY, PRINTING), answer
    assert wait_count(pm.sink, "COM port closed.", 2, 60), pm.sink.lines()[-40:]
    com.wait_idle(quiet_seconds=1.0)
    got = com.received
    assert got.count(LABEL) == 1 and got.endswith(LABEL), got[-64:]
    assert count(pm.sink.lines(), "waiting for the printer check to end") == 1
