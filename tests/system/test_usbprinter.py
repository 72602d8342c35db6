"""The emulated USB printer on its own, driven from Python through its pty
slaves as the support library's pipes would drive it (no Wine)."""
import errno
import os
import select
import time

import pytest

from printers import emuprinter  # noqa: F401  (puts the emulator on sys.path)
from usbprinter import UsbPrinter

STATUS = emuprinter.STATUS_REQUEST


@pytest.fixture
def board(tmp_path):
    """Factory: a started UsbPrinter and the two slaves opened (out, in)."""
    made, fds = [], []

    def make(**kw):
        p = UsbPrinter(**kw).start()
        made.append(p)
        out = os.open(p.out.device, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        inp = out if p.single else os.open(p.inp.device,
                                           os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        for fd in {out, inp}:
            emuprinter.set_raw(fd, 9600)
            fds.append(fd)
        return p, out, inp

    yield make
    for fd in fds:
        try:
            os.close(fd)
        except OSError:
            pass
    for p in made:
        p.stop()


def read_some(fd, n, timeout=2.0):
    got = b""
    end = time.monotonic() + timeout
    while len(got) < n:
        left = end - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            break
        got += os.read(fd, n - len(got))
    return got


def nothing_waiting(fd):
    return not select.select([fd], [], [], 0.3)[0]


@pytest.mark.parametrize("kw,n", [({}, 1), ({"answer_length": 8}, 8),
                                  ({"answer_length": 10}, 10), ({"exchanged": True}, 9)])
def test_a_request_on_one_device_is_answered_on_the_other(board, kw, n):
    p, out, inp = board(**kw)
    os.write(out, STATUS)
    assert read_some(inp, n + 1, timeout=1.0) == b"\x40" * n
    assert nothing_waiting(out)
    # After the swap an exchanged board's requests come on its input side.
    os.write(inp, STATUS)
    assert read_some(out, n + 1, timeout=1.0) == b"\x40" * n
    assert nothing_waiting(inp)


def test_data_is_recorded_on_the_board_data_device(board):
    for exchanged in (False, True):
        p, out, inp = board(exchanged=exchanged)
        data_fd, other_fd = (inp, out) if exchanged else (out, inp)
        other = p.out if exchanged else p.inp
        os.write(data_fd, b"LABEL")
        os.write(other_fd, b"X")
        assert p.wait_for(5) and other.wait_for(1)
        assert p.received == b"LABEL"
        assert other.received == b"X"


def test_single_device_board_answers_on_its_one_device(board):
    p, fd, _ = board(single=True)
    os.write(fd, STATUS)
    assert read_some(fd, 2, timeout=1.0) == b"\x40"
    assert p.wait_for(3) and p.received == STATUS


def test_status_change_is_sent_on_the_answer_device_and_answers_later_requests(board):
    p, out, inp = board()
    p.set_status(0x41)
    assert read_some(inp, 2, timeout=1.0) == b"\x41"
    assert nothing_waiting(out)
    os.write(out, STATUS)
    assert read_some(inp, 2, timeout=1.0) == b"\x41"


def test_vanish_takes_both_devices_and_their_links_away(board, tmp_path):
    p, out, inp = board(out_link=tmp_path / "out", in_link=tmp_path / "in")
    assert os.path.islink(tmp_path / "out") and os.path.islink(tmp_path / "in")
    assert p.vanish()
    assert not os.path.lexists(tmp_path / "out") and not os.path.lexists(tmp_path / "in")
    for fd in (out, inp):
        os.set_blocking(fd, True)
        with pytest.raises(OSError) as e:
            os.write(fd, STATUS)
        assert e.value.errno == errno.EIO


def test_exchanged_board_needs_two_devices():
    with pytest.raises(ValueError):
        UsbPrinter(exchanged=True, single=True)
