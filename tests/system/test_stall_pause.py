"""A printer that stops taking data for longer than the print manager gives
a printer that takes data, or that is off line for a while (its device
fails every write), and then goes on by itself: the box comes and goes
without anyone at the screen, and the label arrives once, with no part of
it twice (the printer was there all along, so nothing is started again)."""

import errno

import pytest

# Each case waits out a long stall, and none needs another:
# test command: a group per test

from chardevs import (chardev_printer, refusing, pattern, NO_ANSWER, TAIL,  # noqa: F401
                      STALL_WAIT, CLOSED, count, wait_count, copies_and_rest, through_abort)
from pmfix import send, wait_until


@pytest.mark.parametrize("kind", ["LPT1", "USB"])
def test_printer_that_pauses_long_then_goes_on_by_itself(wine, print_manager, chardev_printer,
                                                         boxes, workdir, kind):
    """A large label; the printer takes 20,000 bytes, nothing for 70 s (longer
    than a printer that takes data is ever given), then the rest, with
    nobody at the screen: the box comes and goes by itself and the label
    arrives once, byte for byte, with no part of it twice."""
    p = chardev_printer(kind)
    pm = print_manager()
    label = pattern(300000, 4)
    p.stall_after(20000, seconds=70)
    send(wine, workdir, p.port, label, name="big.lbl")
    assert boxes.wait(NO_ANSWER, timeout=STALL_WAIT) is not None, \
        "\n".join(pm.sink.lines()[-30:])
    assert boxes.gone(NO_ANSWER, timeout=120), "\n".join(pm.sink.lines()[-30:])
    assert wait_count(pm.sink, *CLOSED[kind], timeout=180), "\n".join(pm.sink.lines()[-30:])
    p.wait_idle(quiet_seconds=1.0)
    rest = copies_and_rest(kind, p.received, label, 1)
    assert rest == TAIL[kind]
    lines = pm.sink.lines()
    assert count(lines, "printed again from its start") == 0, "\n".join(
        line for line in lines if "does not answer" in line or "again" in line)


# How long the printer is off line.  A parallel port only writes, and goes on
# once writes go through.  A USB port asks the printer for its status when
# it has opened the device again; the printer answers only once it is on
# line, so here it is on line again about when the port asks (the port
# opens again some 4 s after writes began to fail, a question's answer is
# waited for 2 s): early enough for the label to go on, late enough that
# the port was opened again on a printer still there.
OFF_LINE = {"LPT1": 12.0, "USB": 5.0}
CANCELLED_BOX = "so printing was cancelled"


@pytest.mark.parametrize("kind", ["LPT1", "USB"])
def test_printer_off_line_mid_copy_never_gets_part_of_the_label_twice(
        wine, refusing, print_manager, chardev_printer, boxes, workdir, kind):
    """A large label; the printer takes 20,000 bytes, then is off line for a
    while (every write fails with EIO, as lp and usblp fail them while the
    printer is there but not ready), then on line again by itself: the
    label arrives once, with no part of it twice; the diagnostics name the
    error.  (A USB printer whose status question still went unanswered may
    have its printing cancelled instead, saying so; then too nothing comes
    twice.)"""
    p = chardev_printer(kind)
    pm = print_manager()
    label = pattern(300000, 5)
    p.refuse_after(20000, errno.EIO, OFF_LINE[kind])
    send(wine, workdir, p.port, label, name="big.lbl")
    assert wait_count(pm.sink, "writing to the port fails", 1, timeout=STALL_WAIT), \
        "\n".join(pm.sink.lines()[-30:])
    # Every reopening closes the port, so the closing lines say nothing here:
    # the label's length or the cancel's box, then a quiet printer, do.
    told = lambda: any(CANCELLED_BOX in b.text for b in boxes.list())
    assert wait_until(lambda: len(p.received) >= len(label) or told(), timeout=180, poll=1.0), \
        "\n".join(pm.sink.lines()[-30:])
    p.wait_idle(quiet_seconds=3.0)
    lines = pm.sink.lines()
    restarts = "\n".join(line for line in lines if "does not answer" in line or "again" in line)
    # Whether the whole label came or printing was cancelled: the label's
    # pieces in order, then nothing but what the port adds (zeros, status
    # requests; label bytes are 2 to 255).
    rest = copies_and_rest(kind, p.received, label, 1, complete=False, reopened=True)
    assert max(rest, default=0) < 2, "part of the label came twice\n" + restarts
    assert count(lines, "printed again from its start") == 0, restarts
    if kind == "LPT1" or not told():
        assert copies_and_rest(kind, p.received, label, 1, reopened=True) == TAIL[kind]
    # Wine gives EIO as ERROR_NOT_READY.
    assert count(lines, "writing to the port fails (error 21)") >= 1, restarts


def test_usb_printer_off_line_too_long_is_cancelled_and_gets_the_abort_before_the_next_job(
        wine, refusing, print_manager, chardev_printer, boxes, workdir):
    """A USB printer off line in the middle of a label for longer than the
    port's question after opening again is waited for: printing is cancelled
    and the box says so.  The printer is still there and keeps the part of
    the label it took, so the next job must come after the label abort, or
    its bytes would finish the cut label."""
    p = chardev_printer("USB")
    pm = print_manager()
    label = pattern(300000, 6)
    p.refuse_after(20000, errno.EIO)
    send(wine, workdir, p.port, label, name="big.lbl")
    box = boxes.wait(CANCELLED_BOX, timeout=STALL_WAIT)
    assert box is not None, "\n".join(pm.sink.lines()[-30:])
    assert boxes.press(CANCELLED_BOX, "OK", timeout=30) is not None
    p.accept()
    p.wait_idle(quiet_seconds=2.0)
    cut = len(p.received)
    nxt = pattern(3000, 7)
    send(wine, workdir, p.port, nxt, name="next.lbl")
    # The port closes a while after the job, with its closing block last.
    assert p.wait_until(lambda q: nxt in q.received and q.received.endswith(TAIL["USB"]),
                        timeout=120), "\n".join(pm.sink.lines()[-30:])
    # The cut label's pieces, then the abort before anything of the next job.
    rest = copies_and_rest("USB", p.received[:cut], label, 1, complete=False, reopened=True)
    assert max(rest, default=0) < 2, "part of the label came twice"
    after = through_abort("USB", p.received[cut - len(rest):])
    assert copies_and_rest("USB", after, nxt, 1) == TAIL["USB"]
