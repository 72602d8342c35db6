"""The emulated printer on its own, driven from Python through the pty slave
or the FIFO as the print manager would drive it (no Wine)."""
import errno
import os
import signal
import subprocess
import sys
import time

import pytest

from printers import EmuPrinter, emuprinter, read_some

STATUS = emuprinter.STATUS_REQUEST
PROBE = emuprinter.PROBE
PROBE_SMALL = emuprinter.PROBE_SMALL
SCRIPT = emuprinter.__file__


@pytest.fixture
def pty_printer():
    made = []

    def make(**kw):
        p = EmuPrinter.pty(**kw).start()
        made.append(p)
        return p

    yield make
    for p in made:
        p.stop()


@pytest.fixture
def slave():
    """Opens a pty slave as a serial port driver would: raw, at a speed."""
    fds = []

    def open_(path, baud=9600):
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        fds.append(fd)
        emuprinter.set_raw(fd, baud)
        return fd

    yield open_
    for fd in fds:
        try:
            os.close(fd)
        except OSError:
            pass


def set_baud(fd, baud):
    emuprinter.set_raw(fd, baud)


def sent_count(printer):
    return sum(len(b) for _, b in printer.sent)


def exchange(printer, fd, request):
    """Write a request and return the printer's whole reply (b"" for none).
    The printer has sent its reply by the time it counts the request as
    received, so what it sent is what must arrive; nothing else may."""
    rx, tx = len(printer.received), sent_count(printer)
    os.write(fd, request)
    assert printer.wait_for(rx + len(request))
    n = sent_count(printer) - tx
    reply = read_some(fd, n) if n else b""
    assert len(reply) == n
    assert read_some(fd, 1, timeout=0.1) == b"", "bytes the printer did not report"
    return reply


# ---------------------------------------------------------------- FIFO
def test_fifo_keeps_every_byte_over_many_open_close_cycles(tmp_path):
    path = tmp_path / "lpt1"
    bursts = [bytes(range(256)) * 4, b"\x00" * 104, os.urandom(300_000), b"x", b"\x1b@label\r\n"]
    with EmuPrinter.fifo(path) as p:
        assert p.device == str(path) and path.is_fifo()
        for i, burst in enumerate(bursts):
            # a non-blocking open fails with ENXIO when nobody reads the FIFO
            fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
            os.set_blocking(fd, True)
            for k in range(0, len(burst), 100):
                os.write(fd, burst[k:k + 100])
            os.close(fd)
            assert p.wait_until(lambda p: p.closes == i + 1)
        assert p.wait_for(sum(map(len, bursts)))
        assert p.received == b"".join(bursts)
        assert b"".join(b for _, b in p.reads) == p.received
        assert (p.opens, p.closes) == (len(bursts), len(bursts))
        assert p.send(b"\x40") == 0  # no back channel
    assert not path.exists()


# ----------------------------------------------------------------- pty
def test_status_request_and_scripted_status(pty_printer, slave):
    p = pty_printer()
    fd = slave(p.device)
    assert exchange(p, fd, STATUS) == b"\x40"
    p.set_status(0x41)  # sent at once, unasked
    assert read_some(fd, 1) == b"\x41"
    assert exchange(p, fd, STATUS) == b"\x41"
    p.set_status(0x40)
    assert read_some(fd, 1) == b"\x40"
    assert exchange(p, fd, b"label data" + STATUS) == b"\x40"
    assert p.send(b"\x13\x11") == 2
    assert read_some(fd, 2) == b"\x13\x11"
    assert p.received == STATUS * 2 + b"label data" + STATUS


@pytest.mark.parametrize("port_baud, listen_baud, sent, reply", [
    (9600, 9600, PROBE, b"\xC9"),
    (38400, 38400, PROBE, b"\xC9"),
    (9600, 9600, PROBE_SMALL, b"\x21"),
    (38400, 9600, PROBE, b""),
    (9600, 38400, PROBE, b""),
    (19200, 9600, STATUS, b""),
    (57600, 19200, PROBE_SMALL, b""),
])
def test_printer_answers_only_at_the_rate_it_listens_at(pty_printer, slave, port_baud,
                                                        listen_baud, sent, reply):
    p = pty_printer(listen_baud=listen_baud)
    fd = slave(p.device, baud=9600)
    set_baud(fd, port_baud)
    assert p.port_baud == port_baud
    assert exchange(p, fd, sent) == reply
    assert p.received == sent  # recorded even when not understood


@pytest.mark.parametrize("command_baud, rate, long_form, new_listen", [
    (9600, 38400, True, 38400),
    (9600, 57600, False, 57600),
    (9600, 19200, True, 19200),
    (38400, 57600, False, 9600),  # sent at the wrong rate: garbage
])
def test_baud_rate_command_moves_the_listening_rate(pty_printer, slave, command_baud, rate,
                                                    long_form, new_listen):
    p = pty_printer(listen_baud=9600)
    fd = slave(p.device, baud=command_baud)
    command = emuprinter.baud_command(rate, long_form)
    assert command[-2:] == bytes([0x03, {9600: 0, 19200: 1, 38400: 2, 57600: 3}[rate]])
    assert exchange(p, fd, command) == b""
    assert p.listen_baud == new_listen
    for baud in sorted({9600, rate, new_listen}):
        set_baud(fd, baud)
        assert exchange(p, fd, PROBE) == (b"\xC9" if baud == new_listen else b"")


def test_unknown_rate_code_keeps_the_rate(pty_printer, slave):
    p = pty_printer(listen_baud=19200)
    fd = slave(p.device, baud=19200)
    assert exchange(p, fd, b"\x00\x00\x03\x07") == b""
    assert p.listen_baud == 19200
    assert exchange(p, fd, PROBE) == b"\xC9"


@pytest.mark.parametrize("setup, sent, reply", [
    (lambda p: setattr(p, "oversize_answers", True), STATUS, b"\x40" * 9),
    (lambda p: setattr(p, "oversize_answers", True), PROBE, b"\xC9" * 9),
    (lambda p: setattr(p, "silent", True), STATUS, b""),
    (lambda p: setattr(p, "silent", True), PROBE, b""),
    (lambda p: p.answer_after(b"\x1bZ", b"OK"), b"ab\x1bZcd", b"OK"),
], ids=["oversize-status", "oversize-probe", "silent-status", "silent-probe", "hook"])
def test_scripted_answers(pty_printer, slave, setup, sent, reply):
    p = pty_printer()
    fd = slave(p.device)
    setup(p)
    assert exchange(p, fd, sent) == reply
    assert p.received == sent


@pytest.mark.parametrize("setup, sent, reply", [
    (lambda p: setattr(p, "answer_suffix", b"\x00"), PROBE, b"\xC9\x00"),
    (lambda p: setattr(p, "answer_suffix", b"\x55"), PROBE_SMALL, b"\x21\x55"),
    # the status answer is not a probe answer: no suffix
    (lambda p: setattr(p, "answer_suffix", b"\x00"), STATUS, b"\x40"),
    (lambda p: p.when_heard(b"MARK", b"\x41"), b"xxMARKyy", b"\x41"),
    (lambda p: p.when_heard(b"MARK", b"\x41", after=3), b"MARKab", b""),
    (lambda p: p.when_heard(b"MARK", b"\x41", after=3), b"MARKabc", b"\x41"),
    (lambda p: p.when_heard(b"MARK", lambda q: q.set_status(0x42), after=1), b"MARK!",
     b"\x42"),
], ids=["probe-suffix", "small-probe-suffix", "status-no-suffix", "heard", "heard-not-yet",
        "heard-after", "heard-action"])
def test_scripted_answers_after_patterns(pty_printer, slave, setup, sent, reply):
    p = pty_printer()
    fd = slave(p.device)
    setup(p)
    assert exchange(p, fd, sent) == reply
    if sent.startswith(b"MARK") and reply:
        # fired once only; a status set by the action answers from then on
        assert exchange(p, fd, sent) == b""
        assert exchange(p, fd, STATUS) == bytes([p.status])


def test_late_answer_comes_after_the_delay(pty_printer, slave):
    p = pty_printer()
    fd = slave(p.device)
    p.answer_delay = 0.3
    n_sent = len(p.sent)
    t0 = time.monotonic()
    os.write(fd, PROBE)
    assert p.wait_for(len(PROBE))
    # nothing yet right after the probe was taken in ...
    assert read_some(fd, 1, timeout=0.05) == b""
    # ... the answer follows, once, not before the delay
    assert read_some(fd, 1, timeout=10) == b"\xC9"
    # The printer notes what it sent just after the write: the byte can be
    # read before the note is there.
    assert p.wait_until(lambda q: len(q.sent) > n_sent, timeout=10)
    assert p.sent[-1][0] - t0 >= 0.3
    assert read_some(fd, 1, timeout=0.2) == b""


def test_pause_sends_xoff_then_xon(pty_printer, slave):
    p = pty_printer()
    fd = slave(p.device)
    p.pause(0.2)
    assert read_some(fd, 1) == bytes([emuprinter.XOFF])
    assert read_some(fd, 1, timeout=10) == bytes([emuprinter.XON])
    assert p.wait_until(lambda q: len(q.sent) >= 2, timeout=10)
    assert p.sent[1][0] - p.sent[0][0] >= 0.2


def test_silent_printer_does_not_follow_baud_commands(pty_printer, slave):
    p = pty_printer()
    fd = slave(p.device)
    p.silent = True
    exchange(p, fd, emuprinter.baud_command(38400))
    p.silent = False
    assert p.listen_baud == 9600
    assert exchange(p, fd, PROBE) == b"\xC9"


def test_pty_counts_opens_and_closes(pty_printer, slave):
    p = pty_printer()
    for i in range(1, 3):
        fd = os.open(p.device, os.O_RDWR | os.O_NOCTTY)
        assert p.wait_until(lambda p: p.opens == i)
        os.write(fd, b"burst")
        assert p.wait_for(5 * i)
        os.close(fd)
        assert p.wait_until(lambda p: p.closes == i)
    assert p.received == b"burst" * 2
    assert (p.opens, p.closes) == (2, 2)


def test_vanish_takes_the_device_away(pty_printer, slave):
    p = pty_printer()
    fd = slave(p.device)
    assert exchange(p, fd, STATUS) == b"\x40"
    assert p.vanish()
    os.set_blocking(fd, True)
    try:
        assert os.read(fd, 1) == b""
    except OSError as e:
        assert e.errno == errno.EIO
    with pytest.raises(OSError) as e:
        os.write(fd, STATUS)
    assert e.value.errno == errno.EIO


# --------------------------------------------------------- command line
def run_cli(*args):
    return subprocess.Popen([sys.executable, SCRIPT, *map(str, args)], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


def end_cli(proc):
    proc.send_signal(signal.SIGTERM)
    out, err = proc.communicate(timeout=10)
    assert proc.returncode == 0, err
    return err


def test_cli_pty_with_link_and_log(tmp_path, slave):
    link, log = tmp_path / "com1", tmp_path / "log"
    proc = run_cli("--pty", "--link", link, "--log", log)
    try:
        device = proc.stdout.readline().strip()
        assert os.path.realpath(link) == device
        fd = slave(str(link))
        os.write(fd, STATUS)
        assert read_some(fd, 1) == b"\x40"
        os.write(fd, b"L" * 250)
        deadline = time.monotonic() + 5
        while (not log.exists() or log.stat().st_size < 253) and time.monotonic() < deadline:
            time.sleep(0.02)
    finally:
        err = end_cli(proc)
    assert log.read_bytes() == STATUS + b"L" * 250
    assert "received" in err and "bytes" in err
    assert not os.path.lexists(link)


def test_cli_fifo_logs_and_cleans_up(tmp_path):
    fifo, log = tmp_path / "lpt1", tmp_path / "log"
    log.write_bytes(b"old:")
    proc = run_cli("--fifo", fifo, "--log", log)
    try:
        assert proc.stdout.readline().strip() == str(fifo)
        for chunk in (b"first", b"second"):
            with open(fifo, "wb") as f:
                f.write(chunk)
        deadline = time.monotonic() + 5
        while log.stat().st_size < 15 and time.monotonic() < deadline:
            time.sleep(0.02)
    finally:
        err = end_cli(proc)
    assert log.read_bytes() == b"old:firstsecond"
    assert "received 11 bytes" in err or "received 5 bytes" in err
    assert not fifo.exists()
