"""Serial printers that report errors or go away mid-copy, seen from
outside: the error box holds the copy until the printer clears the error,
Cancel Printing stops at once, and a printer that is back gets the copy
again."""
from pmfix import count, wait_count
from serialkit import *  # noqa: F401,F403

# One round of the I/O thread while the printer reports an error.
ERROR_ROUND = "In DisplayPrinterError() loop..."


def test_printer_that_vanishes_mid_copy_gets_the_copy_again_when_it_is_back(
        wine, serial_manager, com_printer, workdir, boxes):
    p, sink = serial_manager(listen_baud=38400)
    data = label(4000)
    p.when_heard(START, lambda q: q.later(0, lambda r: r.vanish()), after=1000)
    com_job(wine, workdir, data)
    box = boxes.wait(NO_ANSWER, timeout=60)
    assert box is not None, "\n".join(sink.lines()[-40:])
    assert 0 < len(label_bytes(p, data)) < len(data)
    # plugged in again: a new device behind the same port name
    back = com_printer("COM1", listen_baud=38400)
    wait_copies(back, data, 1, sink)
    assert label_bytes(back, data) == data
    assert boxes.gone(NO_ANSWER)
    assert sum("Out buffer is empty" in l for l in sink.lines()) == 1


def test_label_error_mid_copy_holds_the_copy_until_the_printer_clears_it(
        wine, serial_manager, workdir, boxes):
    p, sink = serial_manager(listen_baud=38400)
    data = label(4000)
    label_error_at(p, 1000)
    com_job(wine, workdir, data)
    box = boxes.wait(LABEL_ERROR, timeout=60)
    assert box is not None, "\n".join(sink.lines()[-40:])
    assert sink.wait_for("Queue entry 1 status changed to Label problem", timeout=30)
    assert boxes.wait_row(lambda row: "Label problem" in row), boxes.rows()
    # held: nothing more arrives while the error lasts
    p.wait_idle(quiet_seconds=1.0)
    held = len(label_bytes(p, data))
    assert 1000 <= held < len(data)
    # The I/O thread goes round its error loop every half second, writing
    # nothing: two more rounds and still no byte more.
    rounds = count(sink.lines(), ERROR_ROUND)
    assert wait_count(sink, ERROR_ROUND, rounds + 2, 30), "\n".join(sink.lines()[-40:])
    assert len(label_bytes(p, data)) == held
    p.set_status(0x40)
    assert boxes.gone(LABEL_ERROR)
    wait_copies(p, data, 1, sink)
    assert label_bytes(p, data) == data
    assert sum("Out buffer is empty" in l for l in sink.lines()) == 1


def test_cancel_printing_from_the_error_box_stops_at_once(wine, serial_manager, workdir, boxes):
    p, sink = serial_manager(listen_baud=38400)
    data = label(4000)
    label_error_at(p, 1000)
    com_job(wine, workdir, data)
    assert boxes.wait(LABEL_ERROR, timeout=60) is not None, "\n".join(sink.lines()[-40:])
    assert boxes.press(LABEL_ERROR, "Cancel Printing")
    assert boxes.gone(LABEL_ERROR)
    assert sink.wait_for("COM port closed.", timeout=30)
    lines = sink.lines()
    assert not any("Timeout waiting" in l for l in lines)
    assert boxes.wait_row(lambda row: "Cancelled" in row), boxes.rows()
    # the label in progress was abandoned with the label error's command
    got = label_bytes(p, data)
    assert got.endswith(bytes(103) + b"\x0f"), got[-120:]
    assert data.startswith(got[:-104])
    # the printer is well again and the next job prints
    p.set_status(0x40)
    p.clear()
    second = label(500, tag=b"NEXT")
    com_job(wine, workdir, second, name="next.lbl")
    wait_copies(p, second, 1, sink)
    assert label_bytes(p, second) == second
