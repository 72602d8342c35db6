"""A USB printer that does not answer the port's status request when the
port opens (still stalled from before, or answering with a length that makes
the port take it for a board with exchanged pipes): printing is cancelled,
and the user is told why, in a box and in the error report."""

import pytest

from chardevs import chardev_printer, pattern, FORCED_END, count  # noqa: F401
from pmfix import send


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
