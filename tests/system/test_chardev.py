"""The character-device printer on its own, driven from Python through its
FIFOs as the print manager drives them under Wine (each opened for reading
and writing, so that no open waits for the other side; no Wine here)."""
import os
import select
import subprocess
import sys
import time

import pytest

from printers import emuprinter, read_some
from pmfix import wait_until
from chardev import CharDevPrinter, PIPE_SIZE
import chardev

STATUS = emuprinter.STATUS_REQUEST


@pytest.fixture
def usb(tmp_path):
    """A started USB printer and the program's two handles: (printer, data
    fd the program writes to, answer fd it reads from, non-blocking)."""
    p = CharDevPrinter(tmp_path / "data", answer_path=tmp_path / "answers").start()
    out = os.open(p.device, os.O_RDWR | os.O_NONBLOCK)
    inp = os.open(p.answer_path, os.O_RDWR | os.O_NONBLOCK)
    yield p, out, inp
    for fd in (out, inp):
        os.close(fd)
    p.stop()


def fill(fd, piece=100):
    """Writes pieces until the FIFO takes no more; the bytes written."""
    n = 0
    while True:
        try:
            n += os.write(fd, b"\x02" * piece)
        except BlockingIOError:
            return n


def test_answers_the_status_request_and_nothing_else(usb):
    p, out, inp = usb
    os.write(out, STATUS)
    assert read_some(inp, 1, timeout=5) == b"\x40"
    # A silent printer: the probes, a baud-rate command and label data get
    # no answer.
    os.write(out, emuprinter.PROBE + emuprinter.baud_command(38400) + b"\x02LABEL\r\n")
    assert p.wait_until(lambda q: len(q.received) >= 3 + 5 + 4 + 8)
    assert read_some(inp, 1, timeout=0.5) == b""
    p.set_status(0x41)
    assert read_some(inp, 1, timeout=5) == b"\x41"
    os.write(out, STATUS)
    assert read_some(inp, 1, timeout=5) == b"\x41"


def test_an_answer_nobody_reads_is_not_kept_for_a_later_open(tmp_path):
    with CharDevPrinter(tmp_path / "data", answer_path=tmp_path / "answers") as p:
        p.set_status(0x42)          # nobody has the answer FIFO open
        assert p.dropped == 1
        inp = os.open(p.answer_path, os.O_RDWR | os.O_NONBLOCK)
        try:
            assert read_some(inp, 1, timeout=0.5) == b""
        finally:
            os.close(inp)


def test_a_stall_blocks_the_writer_after_a_few_kb_and_resume_takes_the_rest(usb):
    p, out, _ = usb
    p.stall_after(2000)
    written = fill(out)
    assert p.wait_until(lambda q: q.stalled)
    assert p.taken == 2000
    # What waits in the buffer is at most one page: the writer is held
    # after a few KB, not 64 KB.
    assert written - 2000 == p.pending()
    assert 0 < p.pending() <= PIPE_SIZE
    time.sleep(0.3)
    assert p.taken == 2000, "a stalled printer took data"
    p.resume()
    assert p.wait_for(written, timeout=10)
    more = fill(out)
    assert p.wait_for(written + more, timeout=10)
    assert p.received == b"\x02" * (written + more)


def test_a_stall_for_a_while_ends_by_itself(usb):
    p, out, _ = usb
    began = time.monotonic()
    p.stall(0.5)
    os.write(out, b"\x02" * 300)
    assert p.wait_for(300, timeout=10)
    assert not p.stalled and p.stalls == 1
    assert p.reads[0][0] >= began + 0.5, "taken before the stall ended"


def test_unplugged_printer_takes_nothing_and_cannot_be_opened_until_another_comes(usb):
    p, out, inp = usb
    os.write(out, b"\x02" * 500)
    assert p.wait_for(500, timeout=10)
    assert p.vanish()
    # The nodes are gone: the port cannot be opened again.
    for path in (p.device, p.answer_path):
        with pytest.raises(FileNotFoundError):
            os.open(path, os.O_RDWR | os.O_NONBLOCK)
    # The handle already open stays valid; what it writes is never taken,
    # and a status request gets no answer.
    os.write(out, STATUS)
    written = fill(out)
    assert written > 0
    assert read_some(inp, 1, timeout=0.5) == b""
    assert p.taken == 500
    # A printer plugged in behind the same names works, and the unplugged
    # one's stop leaves its nodes alone.
    with CharDevPrinter(p.device, answer_path=p.answer_path) as q:
        p.stop()
        assert os.path.exists(q.device) and os.path.exists(q.answer_path)
        fd = os.open(q.device, os.O_RDWR | os.O_NONBLOCK)
        try:
            os.write(fd, b"\x02NEW")
            assert q.wait_for(4, timeout=10) and q.received == b"\x02NEW"
        finally:
            os.close(fd)


def test_each_new_writer_after_the_last_one_closed_gets_the_small_buffer(tmp_path):
    import fcntl
    with CharDevPrinter(tmp_path / "lp0") as p:
        for n in range(1, 3):
            fd = os.open(p.device, os.O_RDWR | os.O_NONBLOCK)
            try:
                assert fcntl.fcntl(fd, fcntl.F_GETPIPE_SZ) == PIPE_SIZE
                os.write(fd, bytes([n + 1]) * 100)
                assert p.wait_for(100 * n)
            finally:
                os.close(fd)
            assert p.wait_until(lambda q: q.closes == n)
        assert p.received == b"\x02" * 100 + b"\x03" * 100
        assert p.opens == 2


def test_command_line_logs_what_it_takes_and_removes_its_fifos(tmp_path):
    data, answers, log = tmp_path / "d", tmp_path / "a", tmp_path / "log"
    proc = subprocess.Popen([sys.executable, chardev.__file__, "--data", str(data),
                             "--answers", str(answers), "--log", str(log)],
                            stdout=subprocess.PIPE, text=True)
    try:
        assert proc.stdout.readline().split() == [str(data), str(answers)]
        out = os.open(data, os.O_RDWR | os.O_NONBLOCK)
        inp = os.open(answers, os.O_RDWR | os.O_NONBLOCK)
        os.write(out, STATUS + b"\x02LABEL")
        assert select.select([inp], [], [], 5)[0] and os.read(inp, 4) == b"\x40"
        assert wait_until(lambda: log.exists() and log.read_bytes() == STATUS + b"\x02LABEL",
                          10, poll=0.02)
        os.close(out)
        os.close(inp)
    finally:
        proc.terminate()
        assert proc.wait(timeout=10) == 0
    assert not data.exists() and not answers.exists()
