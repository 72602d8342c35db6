"""A USB label printer as Linux shows it (the usblp driver's character
device): no serial line, so comm time-outs do not hold and a read waits
until the printer sends something.  The printer here answers only the
status request; the print manager must neither hang on its silence nor
miss the error byte it sends in the middle of a copy."""
from chardevs import (chardev_printer, pattern, read_copies, ZERO_BLOCK,  # noqa: F401
                      count, wait_count)
from pmfix import send

LABEL_TEXT = "Shipping 4x6"


def test_silent_printer_gets_two_copies_byte_exact_within_seconds(
        wine, print_manager, chardev_printer, workdir):
    usb = chardev_printer("USB")
    pm = print_manager()
    label = pattern(4000, 1)
    send(wine, workdir, usb.port, label, copies=2, label=LABEL_TEXT)
    # Generous for a loaded machine; the point is that nothing waits for an
    # answer the printer never sends (it hung after some 300 bytes).
    assert usb.wait_for(2 * len(label), timeout=30), (
        f"{len(usb.received)} bytes arrived\n" + "\n".join(pm.sink.lines()[-30:]))
    assert wait_count(pm.sink, "USB port closed.", 1, timeout=30), "\n".join(pm.sink.lines())
    usb.wait_idle(quiet_seconds=1.0)
    tail, requests = read_copies(usb.received, label, 2)
    assert tail == ZERO_BLOCK
    # The open, the printer check and the job each ask once, and every one
    # of them was answered.
    assert requests >= 3
    assert len(usb.sent) >= 3
    lines = pm.sink.lines()
    assert count(lines, "Out buffer is empty") == 2
    assert count(lines, "does not answer") == 0


def test_label_error_mid_copy_halts_within_a_piece_and_resumes_once(
        wine, print_manager, chardev_printer, boxes, workdir):
    usb = chardev_printer("USB")
    pm = print_manager()
    label = pattern(4000, 2)
    at = {}

    def label_error(p):
        p.set_status(0x41)
        # Everything the port had written once the error byte was on its
        # way: what the printer took and what still waits in its buffer.
        at["written"] = p.taken + p.pending()

    usb.when_heard(label[:16], label_error, after=1500)
    send(wine, workdir, usb.port, label, copies=2, label=LABEL_TEXT)
    box = boxes.wait(f"{LABEL_TEXT} labels", timeout=60)
    assert box is not None, "\n".join(pm.sink.lines()[-30:])
    assert "Cancel Printing" in box.buttons
    # Halted: nothing more comes while the error lasts.  After the error
    # byte the port may still finish the piece it was writing and write the
    # one during which it reads the byte (it is decoded a turn later).
    assert usb.wait_idle(quiet_seconds=2.0, timeout=30)
    held = usb.taken
    assert held - at["written"] <= 2 * 100, f"{held - at['written']} bytes after the error"
    assert held < 2 * len(label), "the job ended before the error; nothing was tested"
    assert boxes.count(f"{LABEL_TEXT} labels") == 1

    usb.set_status(0x40)
    assert boxes.gone(f"{LABEL_TEXT} labels", timeout=60)
    assert wait_count(pm.sink, "USB port closed.", 1, timeout=60), "\n".join(pm.sink.lines())
    usb.wait_idle(quiet_seconds=1.0)
    # Every byte once, in order, the copy going on where it stopped.
    tail, _ = read_copies(usb.received, label, 2)
    assert tail == ZERO_BLOCK
    assert count(pm.sink.lines(), "Out buffer is empty") == 2
