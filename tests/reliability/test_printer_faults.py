"""A serial printer's own faults through the real programs: an error in the
middle of a copy that the printer clears again, a cancel from the error
box, and a printer that stops answering while another queue prints."""

from faultkit import LABEL, label_bytes, printable, wait_box
from pmfix import send


def _error_mid_copy(wine, print_manager, com_printer, boxes, workdir,
                    size, tag, copies, after, status):
    """A job to a serial printer on COM1 that reports `status` once it has
    taken more than `after` bytes of label; (printer, data, the box shown)."""
    com = com_printer("COM1")
    pm = print_manager()
    data = printable(size, tag)
    send(wine, workdir, "COM1", data, copies=copies, label=LABEL)
    assert com.wait_until(lambda p: len(label_bytes(p.received)) > after, timeout=60)
    com.set_status(status)
    box = wait_box(boxes, "COM1", timeout=60)
    assert box is not None, "the printer error is not shown\n" + "\n".join(pm.sink.lines()[-30:])
    return com, data, box


def test_printer_error_mid_copy_then_cleared(wine, print_manager, com_printer, boxes, workdir):
    com, data, box = _error_mid_copy(wine, print_manager, com_printer, boxes, workdir,
                                     6000, "error mid copy", copies=2, after=1500, status=0x42)
    # While the error lasts nothing more is written.
    assert com.wait_idle(quiet_seconds=2.0, timeout=30)
    held = len(label_bytes(com.received))
    assert held < 2 * len(data), "the job ended before the error; nothing was tested"
    com.set_status(0x40)
    assert boxes.gone(box.text or box.caption, timeout=60), "the error box stayed"
    # The copy goes on where it stopped: every byte once, both copies.
    assert com.wait_until(lambda p: len(label_bytes(p.received)) >= 2 * len(data), timeout=120)
    com.wait_idle(quiet_seconds=3.0, timeout=60)
    assert label_bytes(com.received) == data * 2


def test_cancel_from_the_error_box(wine, print_manager, com_printer, boxes, workdir):
    com, _, box = _error_mid_copy(wine, print_manager, com_printer, boxes, workdir,
                                  8000, "cancelled", copies=3, after=1000, status=0x44)
    assert "Cancel Printing" in box.buttons, box
    assert boxes.press(box.text or box.caption, "Cancel Printing", timeout=30) is not None
    assert boxes.gone(box.text or box.caption, timeout=60)
    com.set_status(0x40)
    cut_at = len(label_bytes(com.received))
    # Cancelled: the rest of the job never comes; the next job prints whole.
    nxt = printable(900, "after the cancel")
    send(wine, workdir, "COM1", nxt, label=LABEL, name="next.lbl")
    assert com.wait_until(lambda p: label_bytes(p.received).endswith(nxt), timeout=90)
    got = label_bytes(com.received)
    assert len(got) - len(nxt) <= cut_at + 200
    assert got.count(nxt) == 1


NOT_RESPOND = "does not respond"


def test_silent_printer_is_shown_holds_no_other_queue_and_prints_once_it_answers(
        wine, print_manager, com_printer, lpt_printer, boxes, workdir):
    com = com_printer("COM1")
    com.silent = True
    lpt = lpt_printer("LPT1")
    pm = print_manager()
    data = printable(1500, "silent")
    send(wine, workdir, "COM1", data, label=LABEL)
    box = boxes.wait(NOT_RESPOND, timeout=90)
    assert box is not None, "nothing on screen says the printer does not answer\n" + \
        "\n".join(pm.sink.lines()[-30:])
    # Another queue prints meanwhile.
    other = printable(3000, "other queue")
    send(wine, workdir, "LPT1", other, copies=2, label=LABEL, name="other.lbl")
    assert lpt.wait_for(2 * len(other), timeout=60), "the LPT queue is held by the silent COM printer"
    lpt.wait_idle(quiet_seconds=1.0)
    assert lpt.received == other * 2
    assert pm.proc.poll() is None
    # The printer answers again; the user retries; the label prints once.
    com.silent = False
    assert boxes.press(NOT_RESPOND, "Retry", timeout=30) is not None
    assert com.wait_until(lambda p: data in label_bytes(p.received), timeout=120), \
        "\n".join(pm.sink.lines()[-30:])
    assert boxes.gone(NOT_RESPOND, timeout=60)
    com.wait_idle(quiet_seconds=3.0, timeout=60)
    assert label_bytes(com.received) == data
