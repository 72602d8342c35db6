"""A printer whose device goes away in the middle of a copy: the print
manager tells the user that the printer does not answer, names the port in
its diagnostics, and once a device is behind the port again prints the
interrupted copy whole and the jobs after it, each exactly once."""
from pmfix import send

NO_ANSWER = "The printer does not answer"


def _pattern(n, seed):
    return bytes(((i * 7 + seed * 31 + (i >> 8)) & 0xFF) for i in range(n))


def _vanish_after(n_bytes):
    """An on_data hook that closes the printer's pty master, from its own
    reader thread, as soon as it has taken `n_bytes`: the copy is cut in
    the middle, wherever the writer is."""
    state = {"got": 0, "printer": None}

    def on_data(data):
        state["got"] += len(data)
        if state["got"] >= n_bytes and state["printer"] is not None:
            printer, state["printer"] = state["printer"], None
            printer.vanish(timeout=0)

    return state, on_data


def _gone_mid_copy(wine, print_manager, com_printer, workdir, seed):
    """A large job to a printer on LPT2 whose device goes away once it has
    taken 20000 bytes; (the print manager, the job) once it has gone."""
    state, on_data = _vanish_after(20000)
    first = com_printer("LPT2", on_data=on_data)
    state["printer"] = first
    pm = print_manager()

    job = _pattern(200000, seed)
    send(wine, workdir, "LPT2", job, name="big.lbl")
    assert first.wait_for(20000, timeout=60), "the printer never took 20000 bytes\n" + "\n".join(pm.sink.lines())
    # The hook has closed it by now (this call only waits for that).
    assert first.vanish(timeout=30)
    got_before = len(first.received)
    assert 20000 <= got_before < len(job)
    return pm, job


def test_device_gone_mid_copy_shows_box_and_prints_again_once_back(
        wine, print_manager, com_printer, boxes, workdir):
    pm, job = _gone_mid_copy(wine, print_manager, com_printer, workdir, 1)
    after = b"\x02THE NEXT JOB\r\n" * 20

    box = boxes.wait(NO_ANSWER, timeout=60)
    assert box is not None, "no box for the printer that went away\n" + "\n".join(pm.sink.lines())
    assert "Cancel Printing" in box.buttons
    assert pm.sink.wait_for("The printer on LPT2 does not answer", timeout=30)
    # A job that arrives meanwhile waits behind the interrupted one.
    send(wine, workdir, "LPT2", after, name="after.lbl")

    # The device is back (another one behind the same port name).
    second = com_printer("LPT2")
    assert second.wait_for(len(job) + len(after), timeout=120), (
        f"{len(second.received)} bytes on the new device\n" + "\n".join(pm.sink.lines()))
    second.wait_idle(quiet_seconds=1.0)
    assert second.received == job + after, "not the interrupted copy whole, then the next job"
    assert boxes.gone(NO_ANSWER, timeout=30)
    lines = pm.sink.lines()
    assert any("LPT2 port opened again" in line for line in lines)
    assert not any("Timeout waiting" in line for line in lines)


def test_cancel_from_the_box_of_a_gone_device_ends_orderly(
        wine, print_manager, com_printer, boxes, workdir):
    pm, _ = _gone_mid_copy(wine, print_manager, com_printer, workdir, 2)
    assert boxes.press(NO_ANSWER, "Cancel Printing", timeout=60) is not None, "\n".join(pm.sink.lines())
    assert boxes.gone(NO_ANSWER, timeout=30)
    assert pm.sink.wait_for("Closing IOThread...", timeout=30)

    # The cancelled job is not printed again; the next one is, once.
    second = com_printer("LPT2")
    nxt = b"\x02AFTER THE CANCEL\r\n" * 10
    send(wine, workdir, "LPT2", nxt, name="next.lbl")
    assert second.wait_for(len(nxt), timeout=60), "\n".join(pm.sink.lines())
    second.wait_idle(quiet_seconds=1.0)
    assert second.received == nxt
    assert not any("Timeout waiting" in line for line in pm.sink.lines())
