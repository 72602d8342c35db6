"""A printer that stops taking data in the middle of a copy (out of paper,
cover open), on the character devices users have behind LPT and USB: the
writer's device blocks, as lp and usblp do.  The print manager must say so
on screen and in its error report, print every copy exactly once when the
printer takes data again, and end printing orderly when the user cancels
while the printer still takes nothing."""

import pytest

from chardevs import (chardev_printer, pattern, read_copies, NO_ANSWER, TAIL,  # noqa: F401
                      FORCED_END, STATUS_REQUEST, count, wait_count, cancel_from_box)
from pmfix import send

# The box must come within the print manager's bound for a port that takes
# no data (seconds to tens of seconds); this is that bound and room for a
# loaded machine.
STALL_WAIT = 120
SIZE = 12000            # each copy: several times the printer's buffer


def copies_and_rest(kind, got, label, copies, complete=True):
    """The copies at the start of `got`, checked byte for byte; returns what
    follows them.  A USB port asks for the status between pieces only; a
    parallel port never asks."""
    rest, requests = read_copies(got, label, copies, complete=complete)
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


@pytest.mark.parametrize("kind", ["LPT1", "USB"])
def test_printer_that_stops_taking_data(wine, print_manager, chardev_printer, boxes,
                                        workdir, kind):
    p = chardev_printer(kind)
    pm = print_manager()

    # 1. It stops 5000 bytes into the first copy and takes data again only
    #    once the box is up: the box goes and every copy arrives once.
    first = pattern(SIZE, 1)
    p.stall_after(5000)
    send(wine, workdir, p.port, first, copies=2, name="first.lbl")
    box = boxes.wait(NO_ANSWER, timeout=STALL_WAIT)
    assert box is not None, (f"no box while the printer takes nothing ({p.taken} bytes "
                             f"taken)\n" + "\n".join(pm.sink.lines()[-30:]))
    assert "Cancel Printing" in box.buttons
    assert p.port.lower() in (box.caption + box.text).lower(), box
    assert pm.sink.wait_for(f"The printer on {p.port} does not answer", timeout=30), \
        "\n".join(pm.sink.lines()[-30:])
    assert p.stalled and p.pending() > 0, "the stall did not reach the writer"
    p.resume()
    assert boxes.gone(NO_ANSWER, timeout=60), "the box stayed after the printer took data again"
    assert wait_count(pm.sink, *CLOSED[kind], timeout=120), "\n".join(pm.sink.lines()[-30:])
    p.wait_idle(quiet_seconds=1.0)
    rest = copies_and_rest(kind, p.received, first, 2)
    assert rest == TAIL[kind]
    lines = pm.sink.lines()
    assert count(lines, "Out buffer is empty") == 2
    assert count(lines, FORCED_END) == 0
    done = len(p.received)

    # 2. It stops again; the user gives up on the job from the box: printing
    #    ends within seconds, with no worker thread ended by force.
    second = pattern(SIZE, 2)
    p.stall_after(p.taken + 3000)
    send(wine, workdir, p.port, second, copies=2, name="second.lbl")
    assert boxes.wait(NO_ANSWER, timeout=STALL_WAIT) is not None, \
        "\n".join(pm.sink.lines()[-30:])
    cancel_from_box(pm, boxes)
    assert boxes.wait_row(lambda row: "Cancelled" in " ".join(row), timeout=30) is not None, \
        boxes.rows()
    assert count(pm.sink.lines(), FORCED_END) == 0, "\n".join(pm.sink.lines()[-30:])

    # 3. The printer takes data again: what it still held of the cancelled
    #    copy comes, then the label abort (which could not reach it while it
    #    took nothing), then the next job, whole and once.
    p.resume()
    nxt = pattern(900, 3)
    send(wine, workdir, p.port, nxt, name="next.lbl")
    assert p.wait_until(lambda q: q.received.endswith(nxt + TAIL[kind]), timeout=60), \
        "\n".join(pm.sink.lines()[-30:])
    p.wait_idle(quiet_seconds=1.0)
    got = p.received[done:]
    # Cut after a whole piece: each write either fitted into the printer's
    # buffer whole or was cancelled having moved nothing.
    rest = copies_and_rest(kind, got, second, 2, complete=False)
    assert len(got) - len(rest) >= 3000, "less of the cancelled copy came than was taken"
    rest = through_abort(kind, rest)
    rest = copies_and_rest(kind, rest, nxt, 1)
    assert rest == TAIL[kind]
    assert count(pm.sink.lines(), FORCED_END) == 0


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


CANCELLED_BOX = "so printing was cancelled"


def _stalled(p):
    p.stall()


def _long_answer(p):
    # Nine bytes to the status request: taken for a board whose pipes are
    # exchanged, which this one's are not.
    p.oversize_answers = True


@pytest.mark.parametrize("setup,why", [
    (_stalled, "does not answer its status request"),
    (_long_answer, "since its pipes were exchanged (its answer at opening was longer than a "
                   "plain board's): check the USB device settings"),
], ids=["still-stalled", "long-answer"])
def test_usb_job_the_printer_does_not_answer_is_cancelled_with_a_box(
        wine, print_manager, chardev_printer, boxes, workdir, setup, why):
    """A USB job whose printer does not answer the port's status request when
    the port opens: printing is cancelled, and the user is told so in a box
    naming the port and in the error report, with what the port saw."""
    p = chardev_printer("USB")
    setup(p)
    pm = print_manager()
    send(wine, workdir, p.port, pattern(900, 6), name="unanswered.lbl")
    box = boxes.wait(CANCELLED_BOX, timeout=90)
    assert box is not None, "no box for the cancelled job\n" + "\n".join(pm.sink.lines()[-30:])
    assert p.port in box.text, box
    assert boxes.press(CANCELLED_BOX, "OK") is not None
    assert boxes.gone(CANCELLED_BOX)
    assert boxes.wait_row(lambda row: "unanswered.lbl" in row[0] and "Cancelled" in " ".join(row),
                          timeout=30) is not None, boxes.rows()
    lines = pm.sink.lines()
    assert count(lines, f"[ERROR] Printing on {p.port} is cancelled: the printer does not "
                        "answer") == 1, "\n".join(lines[-30:])
    assert any(line.endswith(why) for line in lines), "\n".join(lines[-30:])
    assert count(lines, FORCED_END) == 0
