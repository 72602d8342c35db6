"""A printer that stops taking data in the middle of a copy (out of paper,
cover open), on the character devices users have behind LPT and USB: the
writer's device blocks, as lp and usblp do.  The print manager must say so
on screen and in its error report, print every copy exactly once when the
printer takes data again, and end printing orderly when the user cancels
while the printer still takes nothing."""

import pytest

# Each case waits minutes for a stalled printer, and none needs another:
# test command: a group per test

from chardevs import (chardev_printer, pattern, NO_ANSWER, TAIL, FORCED_END,  # noqa: F401
                      STALL_WAIT, CLOSED, count, wait_count, copies_and_rest, through_abort,
                      send_and_cancel)
from pmfix import send

SIZE = 12000            # each copy: several times the printer's buffer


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
    send_and_cancel(wine, workdir, pm, boxes, p.port, second, "second.lbl")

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
def test_abort_owed_when_the_print_manager_ends_reaches_the_printer_before_the_next_job(
        wine, print_manager, chardev_printer, boxes, workdir, kind):
    """Printing cancelled on a stalled printer, and then the print manager
    ends (closed, shut down, killed): the printer still holds part of a
    label and is owed its abort.  The next print manager sends that abort
    before its first job."""
    p = chardev_printer(kind)
    pm = print_manager()
    cut = pattern(SIZE, 1)
    p.stall_after(3000)
    send_and_cancel(wine, workdir, pm, boxes, p.port, cut, "cut.lbl")
    assert pm.sink.wait_for(f"The printer on {p.port} is owed", timeout=30), \
        "\n".join(pm.sink.lines()[-30:])
    wine.stop(pm.proc)

    p.resume()
    pm = print_manager(again=True)
    nxt = pattern(900, 2)
    send(wine, workdir, p.port, nxt, name="next.lbl")
    assert p.wait_until(lambda q: q.received.endswith(nxt + TAIL[kind]), timeout=60), \
        "\n".join(pm.sink.lines()[-30:])
    p.wait_idle(quiet_seconds=1.0)
    rest = copies_and_rest(kind, p.received, cut, 2, complete=False)
    assert len(p.received) - len(rest) >= 3000, "less of the cancelled copy came than was taken"
    rest = through_abort(kind, rest)
    rest = copies_and_rest(kind, rest, nxt, 1)
    assert rest == TAIL[kind]
    assert pm.sink.wait_for("The label abort owed to the printer", timeout=10)
