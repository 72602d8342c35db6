"""A printer that stops taking data for longer than the print manager gives
a printer that takes data, and then goes on by itself: the box comes and
goes without anyone at the screen, and the label arrives once, with no part
of it twice (the printer was there all along, so nothing is started again)."""

import pytest

# Each case waits out a long stall, and none needs another:
# test command: a group per test

from chardevs import (chardev_printer, pattern, NO_ANSWER, TAIL,  # noqa: F401
                      STALL_WAIT, CLOSED, count, wait_count, copies_and_rest)
from pmfix import send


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
