"""A printer unplugged in the middle of a copy, on the character devices
users have behind LPT and USB: the device's node goes, so the port cannot
be opened again until a printer is plugged in.  The user must see it on
screen each time (the printer does not answer; the port cannot be opened),
nothing may hang, and once a printer is back the next job prints whole.

(Under Wine the handle already open on the unplugged device holds a
reading end of its own, so writes under way wait where usblp's fail at
once: the print manager sees a printer that takes nothing.)"""
import pytest

# Each case waits minutes for a printer that is gone, and none needs another:
# test command: a group per test

from chardevs import (chardev_printer, pattern, read_copies, NO_ANSWER, TAIL,  # noqa: F401
                      FORCED_END, count, cancel_from_box)
from pmfix import send

STALL_WAIT = 120        # the print manager's bound for a port that takes nothing, and room
CANNOT_OPEN = "could not be opened"


@pytest.mark.parametrize("kind", ["LPT1", "USB"])
def test_printer_unplugged_mid_copy_then_a_job_to_it_then_plugged_in_again(
        wine, print_manager, chardev_printer, boxes, workdir, kind):
    p = chardev_printer(kind)
    pm = print_manager()

    # 1. Unplugged 5000 bytes into the first copy: the box says so, naming
    #    the port; Cancel Printing ends printing orderly.
    p.stall_after(5000)
    send(wine, workdir, p.port, pattern(12000, 1), copies=2, name="first.lbl")
    assert p.wait_until(lambda q: q.stalled, timeout=60), "\n".join(pm.sink.lines()[-30:])
    assert p.vanish()
    box = boxes.wait(NO_ANSWER, timeout=STALL_WAIT)
    assert box is not None, "\n".join(pm.sink.lines()[-30:])
    assert p.port.lower() in (box.caption + box.text).lower(), box
    cancel_from_box(pm, boxes)
    assert boxes.wait_row(lambda row: "first.lbl" in row[0] and "Cancelled" in " ".join(row),
                          timeout=30) is not None, boxes.rows()

    # 2. A job while the printer is unplugged: the port cannot be opened, the
    #    user is told so, naming the port, and the job shows as cancelled.
    send(wine, workdir, p.port, pattern(900, 2), name="second.lbl")
    box = boxes.wait(CANNOT_OPEN, timeout=60)
    assert box is not None, "\n".join(pm.sink.lines()[-30:])
    assert p.port in box.text, box
    assert boxes.press(CANNOT_OPEN, "OK") is not None
    assert boxes.gone(CANNOT_OPEN)
    assert boxes.wait_row(lambda row: "second.lbl" in row[0] and "Cancelled" in " ".join(row),
                          timeout=30) is not None, boxes.rows()

    # 3. A printer plugged in behind the same names: the next job prints
    #    whole and once, and nothing of the cancelled ones follows.
    again = chardev_printer(kind)
    nxt = pattern(900, 3)
    send(wine, workdir, again.port, nxt, name="next.lbl")
    assert again.wait_until(lambda q: q.received.endswith(nxt + TAIL[kind]), timeout=60), \
        "\n".join(pm.sink.lines()[-30:])
    again.wait_idle(quiet_seconds=1.0)
    rest, requests = read_copies(again.received, nxt, 1)
    assert rest == TAIL[kind]
    assert kind == "USB" or requests == 0, "a parallel port sent status requests"
    assert count(pm.sink.lines(), FORCED_END) == 0, "\n".join(pm.sink.lines()[-30:])


@pytest.mark.parametrize("kind", ["LPT1", "USB"])
def test_printer_unplugged_mid_copy_prints_again_by_itself_once_plugged_in(
        wine, print_manager, chardev_printer, boxes, workdir, kind):
    """Unplugged 5000 bytes into the first of two copies, a job sent while it
    is away, then a printer plugged in behind the same names, with nobody
    at the screen: the box goes by itself, the interrupted copy prints
    whole from its start on the new printer, then the second copy and the
    waiting job, each once."""
    p = chardev_printer(kind)
    pm = print_manager()
    first = pattern(12000, 4)
    p.stall_after(5000)
    send(wine, workdir, p.port, first, copies=2, name="first.lbl")
    assert p.wait_until(lambda q: q.stalled, timeout=60), "\n".join(pm.sink.lines()[-30:])
    assert p.vanish()
    assert boxes.wait(NO_ANSWER, timeout=STALL_WAIT) is not None, \
        "\n".join(pm.sink.lines()[-30:])
    after = pattern(900, 5)
    send(wine, workdir, p.port, after, name="after.lbl")

    again = chardev_printer(kind)
    assert again.wait_until(lambda q: q.received.endswith(after + TAIL[kind]), timeout=120), \
        f"{len(again.received)} bytes on the new printer\n" + "\n".join(pm.sink.lines()[-30:])
    again.wait_idle(quiet_seconds=1.0)
    assert boxes.gone(NO_ANSWER, timeout=30)
    rest, _ = read_copies(again.received, first, 2)
    rest, _ = read_copies(rest, after, 1)
    assert rest == TAIL[kind]
    lines = pm.sink.lines()
    assert count(lines, "printed again from its start") == 1, "\n".join(lines[-30:])
    assert count(lines, FORCED_END) == 0
    assert boxes.wait_row(lambda row: "after.lbl" in row[0] and "Printed" in " ".join(row),
                          timeout=30) is not None, boxes.rows()
