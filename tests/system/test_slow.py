"""Slow printers that work, on the character devices users have behind LPT
and USB: they take every byte, only slowly.  Whatever the rate, a printer
that takes data is never called dead (no box, no error report) and gets the
label whole, and on USB the closing block after it.

With a buffer of one page the writer of a slow printer is woken only once
the page is empty: at 120 bytes a second a write waits some 34 s while the
bytes move; at 250 bytes a second the USB port's 256-byte closing block
waits some 16 s to fit."""
import time

import pytest

# Each case takes a minute or more at its printer's pace, and none needs another:
# test command: a group per test

from chardevs import (chardev_printer, pattern, read_copies, NO_ANSWER, TAIL,  # noqa: F401
                      FORCED_END, CLOSED, count, wait_count)
from pmfix import send

# (port, bytes a second, label size): each label needs several waits of a
# full page, on LPT one of them longer than the time a printer that takes
# nothing at all was once given before the box.  On USB the label (with
# the three status requests before it) fills its second page to the end,
# so that the closing block has to wait for that page to be read whole.
SLOW = [("LPT1", 120, 9000), ("USB", 250, 8000)]


@pytest.mark.parametrize("kind,rate,size", SLOW, ids=[f"{k}-{r}Bps" for k, r, _ in SLOW])
def test_slow_printer_gets_the_label_whole_and_no_box(wine, print_manager, chardev_printer,
                                                      boxes, workdir, kind, rate, size):
    p = chardev_printer(kind, rate=rate)
    pm = print_manager()
    label = pattern(size, 5)
    send(wine, workdir, p.port, label, name="slow.lbl")

    # The whole label and what follows it arrive, at the printer's pace;
    # meanwhile the box never comes.
    want = size + len(TAIL[kind])
    deadline = time.monotonic() + 4 * want / rate + 120
    while len(p.received) < want or not p.wait_idle(quiet_seconds=2.0, timeout=0.1):
        assert time.monotonic() < deadline, (f"{len(p.received)} of {want} bytes\n"
                                             + "\n".join(pm.sink.lines()[-30:]))
        assert boxes.count(NO_ANSWER) == 0, "a box for a printer that takes data"
        time.sleep(1.0)
    assert wait_count(pm.sink, *CLOSED[kind], timeout=120), "\n".join(pm.sink.lines()[-30:])
    rest, requests = read_copies(p.received, label, 1)
    assert rest == TAIL[kind], f"{len(rest)} bytes after the label: {rest[:16]!r}..."
    assert kind == "USB" or requests == 0, "a parallel port sent status requests"
    lines = pm.sink.lines()
    assert count(lines, "does not answer") == 0, [l for l in lines if "does not answer" in l]
    assert count(lines, FORCED_END) == 0
