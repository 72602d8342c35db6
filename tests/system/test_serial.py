"""Serial printers seen from outside: jobs for a COM port reach the
emulated printer on a pty through the real print manager, which finds the
printer's baud rate, commands it to the job's rate, follows its flow control
and asks the user when it does not answer."""
import pytest

# Each case waits on a serial printer of its own (detection, flow control,
# retries), and none needs another:
# test command: a group per test

from serialkit import *  # noqa: F401,F403


@pytest.mark.parametrize("listen, type_, wanted, found", [
    (9600, 8, 38400, 9600),      # found at the slowest rate, commanded up
    (19200, 16, 57600, 19200),   # a fast model: 57600 is tried first
    (38400, 8, 38400, 38400),    # already there: no reset
])
def test_detection_finds_the_printer_and_the_job_prints_at_the_wanted_rate(
        wine, serial_manager, workdir, listen, type_, wanted, found):
    p, sink = serial_manager(listen_baud=listen)
    data = label()
    com_job(wine, workdir, data, copies=2, type_=type_, baud=wanted)
    wait_copies(p, data, 2, sink)
    assert label_bytes(p, data) == data * 2
    assert p.listen_baud == wanted
    assert sink.wait_for("COM port closed.", timeout=20)
    # the port got back the settings it had before the open: the pty's rate
    # and no flow control
    assert (p.port_baud, p.port_xonxoff) == (listen, False)
    lines = sink.lines()
    assert sum(f"Printer check passed at {found} baud" in l for l in lines) == 1
    resets = sum(f"Printer reset to {wanted} baud" in l for l in lines)
    assert resets == (0 if found == wanted else 1)
    assert sum("Out buffer is empty" in l for l in lines) == 2
    # the printer was never probed faster than the model allows
    if type_ == 8:
        assert not any("57600" in l for l in lines)


def test_xoff_mid_copy_holds_the_copy_and_xon_lets_it_finish(wine, serial_manager, workdir):
    p, sink = serial_manager(listen_baud=38400)
    data = label(6000)
    paused = []
    p.when_heard(START, lambda q: (paused.append(len(q.received)), q.pause(2.0)), after=1500)
    com_job(wine, workdir, data)
    assert p.wait_until(lambda q: bool(paused), timeout=60), "\n".join(sink.lines()[-40:])
    # XON/XOFF output flow control is set while printing (handshake 0)
    assert p.port_xonxoff is True
    wait_copies(p, data, 1, sink)
    assert label_bytes(p, data) == data
    assert sum("Out buffer is empty" in l for l in sink.lines()) == 1
    # the held part came after the XON, not before it
    xon_at = p.sent[-1][0]
    assert p.reads[-1][0] >= xon_at


def _silent(p, on):
    p.silent = on


def _trailing_byte(p, on):
    # follows the baud-rate commands, but its answer ends in another byte
    p.answer_suffix = b"\x00" if on else b""


@pytest.mark.parametrize("fault", [_silent, _trailing_byte], ids=["silent", "trailing-byte"])
def test_printer_that_does_not_answer_right_asks_for_retry(
        wine, serial_manager, workdir, boxes, fault):
    p, sink = serial_manager(listen_baud=9600)
    fault(p, True)
    data = label()
    com_job(wine, workdir, data)
    box = boxes.wait(NOT_RESPOND, timeout=60)
    assert box is not None, "\n".join(sink.lines()[-40:])
    assert box.caption == "ORV Print Manager"
    assert sorted(box.buttons) == ["Cancel", "Retry"]
    # a retry while it still does not answer asks again
    assert boxes.press(NOT_RESPOND, "Retry")
    assert boxes.wait(NOT_RESPOND, timeout=60) is not None
    # it is back: Retry prints
    fault(p, False)
    assert boxes.press(NOT_RESPOND, "Retry")
    wait_copies(p, data, 1, sink)
    assert label_bytes(p, data) == data
    assert boxes.gone(NOT_RESPOND)
    # The first round left the port at 9600, where the printer listens: the
    # retry's first baud-rate command reaches it and it answers at 38400.
    assert any("Printer check passed at 38400 baud" in l for l in sink.lines())

    # not answering again, a new job: Cancel ends printing on the queue
    assert sink.wait_for("COM port closed.", timeout=20)
    fault(p, True)
    before = len(p.received)
    com_job(wine, workdir, label(tag=b"SECOND"), name="second.lbl")
    assert boxes.press(NOT_RESPOND, "Cancel", timeout=60)
    assert sink.wait_for("Printer check failed at all baud rates", timeout=30)
    assert boxes.gone(NOT_RESPOND)
    p.wait_idle(quiet_seconds=2.0)
    assert START not in p.received[before:]
    assert boxes.count(NOT_RESPOND, settle=1.0) == 0


def test_two_copies_to_a_missing_port_show_one_open_failure(wine, serial_manager, workdir, boxes):
    p, sink = serial_manager()
    com_job(wine, workdir, label(), copies=2, port="COM7")
    box = boxes.wait(CANNOT_OPEN, timeout=60)
    assert box is not None, "\n".join(sink.lines()[-40:])
    assert "COM7" in box.text
    assert boxes.press(CANNOT_OPEN, "OK")
    assert boxes.gone(CANNOT_OPEN)
    # the second copy is not tried again on the port that failed
    assert boxes.count(CANNOT_OPEN, settle=5.0) == 0
    assert sum("OpenORV error" in l for l in sink.lines()) == 1
