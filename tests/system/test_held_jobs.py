"""Jobs the print manager has taken but not yet printed, while the user
acts on them, seen from outside: closing asks while a job waits, a job
deleted while it waits behind another prints nothing, the prompt to load
other labels comes only once the job before is out, Clear Queue ends a cut
label with the port's abort, and a box names a long port whole."""
from chardevs import chardev_printer, pattern  # noqa: F401
from pmfix import count, last_job_states, send, wait_until
from serialkit import START, com_job, label, label_bytes, serial_manager, fifo_registry  # noqa: F401

PIPE_SIZE = 4096            # the character-device printer's buffer
LOAD_LABELS = "Please load"  # the label-change prompt
CLOSE_QUESTION = "drop its waiting labels"
SERIAL_ABORT = bytes(103) + b"\x0c"   # the serial port's label abort


def first_job(wine, workdir, p, seed, label="Shipping 4x6"):
    """A first job prints whole: the printer's label type is now `label`."""
    data = pattern(500, seed)
    send(wine, workdir, "LPT1", data, label=label, name="first.lbl")
    assert p.wait_for(len(data), timeout=60)
    return data


def spooled(pm, entry):
    """The queue thread has taken the entry in hand (read it ahead)."""
    return pm.sink.wait_for(f"Spooling queue entry {entry}...", timeout=60)


def test_close_while_a_job_waits_behind_the_label_prompt_asks_and_no_keeps_it(
        wine, print_manager, chardev_printer, boxes, workdir):
    p = chardev_printer("LPT1")
    pm = print_manager()
    first = first_job(wine, workdir, p, 1)
    # The port closes after the first job: behind the prompt the next job
    # waits with the printing bit clear.
    assert pm.sink.wait_for("LPT port closed.", timeout=30)
    second = pattern(700, 2)
    send(wine, workdir, "LPT1", second, copies=2, label="Return 2x4", name="second.lbl")
    assert boxes.wait(LOAD_LABELS, timeout=60) is not None, "\n".join(pm.sink.lines()[-30:])
    assert boxes.close_manager()
    question = boxes.wait(CLOSE_QUESTION, timeout=30)
    assert question is not None, "closed without a word while a job waits"
    assert "LPT1" in question.caption, question
    assert boxes.press(CLOSE_QUESTION, "No") is not None
    assert boxes.gone(CLOSE_QUESTION)
    assert pm.proc.poll() is None, "the print manager ended after No"

    assert boxes.press(LOAD_LABELS, "OK") is not None
    assert p.wait_for(len(first) + 2 * len(second), timeout=60), "\n".join(pm.sink.lines()[-30:])
    p.wait_idle(quiet_seconds=1.0)
    assert p.received == first + second * 2
    assert wait_until(lambda: count(pm.sink.lines(), "LPT port closed.") >= 2, 30)
    assert last_job_states(wine, pm.sink, 2) == ["printed 1 of 1", "printed 2 of 2"]


def test_job_deleted_while_it_waits_behind_a_stalled_one_prints_nothing(
        wine, print_manager, chardev_printer, boxes, workdir):
    p = chardev_printer("LPT1")
    pm = print_manager()
    first = pattern(12000, 3)
    p.stall_after(3000)
    send(wine, workdir, "LPT1", first, name="first.lbl")
    assert p.wait_until(lambda q: q.stalled, timeout=60)
    second = pattern(900, 4)
    send(wine, workdir, "LPT1", second, copies=3, name="second.lbl")
    # Read ahead and offered while the first job's copy is held; it still
    # shows as waiting, and Delete is open to it.
    assert spooled(pm, 2), "\n".join(pm.sink.lines()[-30:])
    rows = boxes.rows()
    index = [i for i, row in enumerate(rows) if "second.lbl" in row[0]]
    assert index and "Waiting" in " ".join(rows[index[0]]), rows
    assert boxes.select_row(index[0])
    assert boxes.command(boxes.DELETE)
    assert wait_until(lambda: not any("second.lbl" in row[0] for row in boxes.rows()), 30), \
        boxes.rows()

    p.resume()
    assert p.wait_for(len(first), timeout=60), "\n".join(pm.sink.lines()[-30:])
    assert pm.sink.wait_for("LPT port closed.", timeout=60)
    p.wait_idle(quiet_seconds=1.0)
    assert p.received == first, f"{len(p.received) - len(first)} bytes more than the first job"
    assert last_job_states(wine, pm.sink, 2) == ["printed 1 of 1", "cancelled"]
    assert count(pm.sink.lines(), "Out buffer is empty") == 1


def test_label_prompt_comes_only_after_the_last_byte_of_the_job_before(
        wine, print_manager, chardev_printer, boxes, workdir):
    p = chardev_printer("LPT1")
    pm = print_manager()
    first = first_job(wine, workdir, p, 5)

    job_a = pattern(20000, 6)
    p.stall_after(len(first) + 3000)
    send(wine, workdir, "LPT1", job_a, label="Shipping 4x6", name="a.lbl")
    assert p.wait_until(lambda q: q.stalled, timeout=60)
    job_b = pattern(600, 7)
    send(wine, workdir, "LPT1", job_b, label="Return 2x4", name="b.lbl")
    assert spooled(pm, 3), "\n".join(pm.sink.lines()[-30:])
    # The queue thread holds job B; the prompt would follow it at once.
    assert boxes.count(LOAD_LABELS, settle=2.0) == 0, \
        f"prompted with {p.taken - len(first)} of job A's {len(job_a)} bytes taken"

    p.resume()
    assert boxes.wait(LOAD_LABELS, timeout=60) is not None, "\n".join(pm.sink.lines()[-30:])
    # By the prompt every byte of A was written: what the printer has not
    # taken yet sits in its buffer.
    assert p.taken + PIPE_SIZE >= len(first) + len(job_a)
    assert p.wait_for(len(first) + len(job_a), timeout=30)
    p.wait_idle(quiet_seconds=0.5)
    assert p.received == first + job_a, "job B came before the prompt was answered"
    assert boxes.press(LOAD_LABELS, "OK") is not None
    assert p.wait_for(len(first) + len(job_a) + len(job_b), timeout=60)
    p.wait_idle(quiet_seconds=1.0)
    assert p.received == first + job_a + job_b


def test_clear_queue_mid_copy_ends_the_cut_label_with_the_abort(
        wine, serial_manager, boxes, workdir):
    # A serial printer holds the line with XOFF in the middle of a copy:
    # Clear Queue comes while a piece waits to be written.
    p, sink = serial_manager(listen_baud=38400)
    data = label(6000)
    held = []
    p.when_heard(START, lambda q: (held.append(len(q.received)), q.pause(4.0)), after=1500)
    com_job(wine, workdir, data, copies=3)
    assert p.wait_until(lambda q: bool(held), timeout=60), "\n".join(sink.lines()[-40:])
    assert boxes.command(boxes.CLEAR)
    assert wait_until(lambda: count(sink.lines(), "Spooler initialized!") >= 2, 30), \
        "\n".join(sink.lines()[-40:])
    nxt = label(800, tag=b"NEXT JOB")
    com_job(wine, workdir, nxt, name="next.lbl")
    assert p.wait_until(lambda q: nxt in label_bytes(q, data), timeout=60), \
        "\n".join(sink.lines()[-40:])
    got = label_bytes(p, data)
    cut = 0
    while cut < len(data) and got[cut:cut + 1] == data[cut:cut + 1]:
        cut += 1
    assert 1500 <= cut < len(data)
    # The label data holds no zero: the port's abort follows the cut label
    # at once, before anything of the next opening.
    assert got[cut:cut + len(SERIAL_ABORT)] == SERIAL_ABORT, \
        f"after {cut} bytes of the copy: {got[cut:cut + 16]!r}..."
    assert got.count(data) == 0 and got.endswith(nxt), "more of the cleared job came"
    assert count(sink.lines(), "Spooler::AbortLabel() called") == 1


def test_a_port_that_cannot_be_opened_is_named_whole_in_the_box(
        wine, print_manager, boxes, workdir):
    pm = print_manager()
    # As long as a port name may be (31 characters): a network printer
    # that does not exist.
    port = "\\\\NOSUCHHOST\\ORV-LABEL-PRINTER2"
    assert len(port) == 31
    send(wine, workdir, port, pattern(300, 10), name="net.lbl")
    box = boxes.wait("could not be opened", timeout=60)
    assert box is not None, "\n".join(pm.sink.lines()[-30:])
    want = (f"The printer port {port} could not be opened. Check that the printer is "
            "connected and that no other program uses the port.")
    assert want in box.text, box
    assert boxes.press("could not be opened", "OK") is not None
    assert boxes.wait_row(lambda row: "Cancelled" in " ".join(row), timeout=30), boxes.rows()
