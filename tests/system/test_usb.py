"""USB printers through the real programs: the support library's pipes
reach an emulated USB printer (two ptys behind DOS device names, named by
the library's settings); a board with exchanged pipes is recognised; with
no printer configured or found the job is cancelled and nothing is written
anywhere."""
import pytest

from printers import emuprinter  # noqa: F401  (puts the emulator on sys.path)
from pmfix import count, send, wait_count
from chardevs import STATUS_REQUEST, USB_KEY, ZERO_BLOCK, read_copies

# Label data free of the status request and of long zero runs.
LABEL = b"\x02USB LABEL\r\n" + bytes(i for i in range(2, 250) if i not in (0x01,))


@pytest.mark.parametrize("exchanged, copies, requests, other_pipe, on_other_pipe, lines_held", [
    # Open, check and the job's own request each ask for the status; the
    # copies follow; the port's closing pushes 256 zeros after them.  The
    # destructor's second zero block finds no pipe and writes nothing.
    pytest.param(False, 3, 3, "inp", b"", {
        "Halcyon board detected": 0,
        "Out buffer is empty": 3,
        "256 bytes written from kludge_buffer": 1,
        "0 bytes written from kludge_buffer": 1,
        "USB001 port opened.": 1,
    }, id="plain-board-three-copies"),
    # Only the request at open goes out on the device opened as output; after
    # the swap the check, the job's request, the copies and the zero block
    # all go to the device opened as input.
    pytest.param(True, 2, 2, "out", STATUS_REQUEST, {
        "Halcyon board detected -- USB I/O handles swapped...": 1,
        "Out buffer is empty": 2,
    }, id="exchanged-board-two-copies"),
])
def test_copies_arrive_byte_exact_then_the_zero_block(wine, print_manager, usb_printer, workdir,
                                                      exchanged, copies, requests,
                                                      other_pipe, on_other_pipe, lines_held):
    usb = usb_printer(exchanged=exchanged)
    pm = print_manager()
    send(wine, workdir, "USB001", LABEL, copies=copies)
    want = STATUS_REQUEST * requests + LABEL * copies + ZERO_BLOCK
    assert usb.wait_for(len(want), timeout=60), "\n".join(pm.sink.lines())
    assert wait_count(pm.sink, "USB port closed.", 2, 30), "\n".join(pm.sink.lines())
    usb.wait_idle(quiet_seconds=1.0)
    assert usb.received == want
    assert getattr(usb, other_pipe).received == on_other_pipe
    lines = pm.sink.lines()
    for text, n in lines_held.items():
        assert count(lines, text) == n, text


@pytest.mark.parametrize("answer_length,swapped", [(8, False), (9, True)])
def test_answer_length_at_open_decides_the_swap(wine, print_manager, usb_printer, workdir,
                                                answer_length, swapped):
    """A plain board that answers with 8 bytes keeps its pipes; with 9 the
    port takes it for an exchanged board and writes the job to its input."""
    usb = usb_printer(answer_length=answer_length)
    pm = print_manager()
    send(wine, workdir, "USB001", LABEL)
    target = usb.inp if swapped else usb.out
    want = STATUS_REQUEST * (2 if swapped else 3) + LABEL + ZERO_BLOCK
    assert target.wait_for(len(want), timeout=60), "\n".join(pm.sink.lines())
    assert wait_count(pm.sink, "USB port closed.", 2, 30), "\n".join(pm.sink.lines())
    usb.wait_idle(quiet_seconds=1.0)
    assert target.received == want
    assert count(pm.sink.lines(), "Halcyon board detected") == (1 if swapped else 0)


def no_device_job(wine, print_manager, boxes, workdir):
    """A two-copy job with no USB device configured or found: the "could
    not be opened" box, answered."""
    wine.reg_delete(USB_KEY)
    pm = print_manager()
    before = {p.name: p.stat().st_mtime_ns for p in (wine.prefix / "dosdevices").iterdir()
              if p.exists()}
    send(wine, workdir, "USB001", LABEL, copies=2)
    box = boxes.wait("could not be opened", timeout=60)
    assert box is not None, "\n".join(pm.sink.lines())
    assert "USB001" in box.text
    boxes.press("could not be opened", "OK")
    return pm, before


def test_no_device_configured_or_found_writes_nothing(wine, print_manager, boxes, workdir):
    pm, before = no_device_job(wine, print_manager, boxes, workdir)
    assert pm.sink.wait_for("OpenORV error 0: port='USB001'"), "\n".join(pm.sink.lines())
    lines = pm.sink.lines()
    assert count(lines, "No USB printer found by device enumeration") >= 1
    assert count(lines, "USB output open failed") >= 1
    assert count(lines, "USB input open failed") == 0
    assert count(lines, "USB port opened.") == 0
    # Nothing was opened, so nothing was written: every write found no pipe.
    assert count(lines, "Writing USB") == count(lines, "0 bytes written from kludge_buffer")
    assert count(lines, "bytes written from kludge_buffer") == \
        count(lines, "0 bytes written from kludge_buffer")
    after = {p.name: p.stat().st_mtime_ns for p in (wine.prefix / "dosdevices").iterdir()
             if p.exists()}
    assert after == before


def test_no_device_shows_one_box_and_cancels_printing(wine, print_manager, boxes, workdir):
    pm, _ = no_device_job(wine, print_manager, boxes, workdir)
    assert boxes.gone("could not be opened")
    # Printing is cancelled: the spooler is replaced (a new one starts) and
    # the second copy is never tried.
    assert wait_count(pm.sink, "Starting Spooler...2", 2, 30), "\n".join(pm.sink.lines())
    assert boxes.count("could not be opened", settle=3.0) == 0
    lines = pm.sink.lines()
    assert count(lines, "USB output open failed") == 1
    assert count(lines, "Checking printer...") == 1


def test_label_error_shows_the_error_box_until_it_clears(wine, print_manager, usb_printer,
                                                         boxes, workdir):
    usb = usb_printer()
    pm = print_manager()
    # The error comes mid-copy at a byte count, not at a moment: a copy is
    # written in a few milliseconds, sooner than a test thread on a loaded
    # machine might set the status after seeing bytes arrive.  And early
    # in a copy larger than the pty's buffers hold: the printer may read
    # its first bytes only once the print manager has written all it
    # could, and a shorter copy would be written whole, and the port
    # closed, before the error came.
    label = LABEL * 600
    usb.data_pipe.when_heard(LABEL[:10], lambda _: usb.set_status(0x41), after=300)
    send(wine, workdir, "USB001", label, label="Shipping 4x6")
    assert usb.wait_for(len(STATUS_REQUEST) * 3 + 200, timeout=60), "\n".join(pm.sink.lines())
    box = boxes.wait("Shipping 4x6 labels", timeout=60)
    assert box is not None, "\n".join(pm.sink.lines())
    assert boxes.count("Shipping 4x6 labels") == 1
    usb.set_status(0x40)
    assert boxes.gone("Shipping 4x6 labels", timeout=60)
    # The copy is finished after the error: every byte arrives once, in order
    # (status requests may come between the pieces, never inside one).
    assert wait_count(pm.sink, "USB port closed.", 2, 90), "\n".join(pm.sink.lines())
    tail, _ = read_copies(usb.received, label, 1)
    assert tail == ZERO_BLOCK
    assert count(pm.sink.lines(), "Out buffer is empty") == 1


def test_board_gone_mid_copy_then_cancel_and_the_next_board_prints(
        wine, print_manager, usb_printer, boxes, workdir):
    first = usb_printer()
    pm = print_manager()
    # Large enough that the board goes mid-copy however fast the first
    # bytes come: the whole copy is far more than a pty's buffer holds.
    send(wine, workdir, "USB001", LABEL * 200, name="big.lbl")
    assert first.wait_for(len(STATUS_REQUEST) * 3 + 300, timeout=60), "\n".join(pm.sink.lines())
    assert first.vanish()
    box = boxes.press("The printer does not answer", "Cancel Printing", timeout=60)
    assert box is not None, "\n".join(pm.sink.lines())
    assert boxes.gone("The printer does not answer")
    assert pm.sink.wait_for("Closing IOThread...", timeout=30)

    # Another board behind the same devices: the next job prints once, the
    # cancelled one not again.
    second = usb_printer()
    nxt = b"\x02AFTER THE CANCEL\r\n" * 10
    send(wine, workdir, "USB001", nxt, name="next.lbl")
    want = STATUS_REQUEST * 3 + nxt + ZERO_BLOCK
    assert second.wait_for(len(want), timeout=60), "\n".join(pm.sink.lines())
    second.wait_idle(quiet_seconds=1.0)
    assert second.received == want
