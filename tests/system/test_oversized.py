"""Labels and pokes too large to take: one larger than the print manager
takes is refused by orvsend before anything is sent, and a message too
large for Wine to deliver, posted to the print manager or the viewer, ends
neither of them: the jobs already queued still print."""
from pmfix import BIN, count, distinct_label, orvsend, send, wait_count, wait_until

MB = 1024 * 1024
FATAL, ERROR, INFO = 1, 2, 8

DDEPOKE = BIN / "ddepoke.exe"
# orvsend's limit, as its --help states it.
MAX_LABEL = 32 * MB
# Far beyond the print manager's stack reserve (64 MB), which bounds the
# poke Wine can hand it: such a message never arrives.
UNDELIVERABLE = 80 * MB


def test_label_over_the_limit_is_refused_before_it_is_sent(wine, lpt_printer, print_manager,
                                                           workdir):
    lpt = lpt_printer("LPT1")
    pm = print_manager()
    queued = distinct_label(200 * 1024)
    send(wine, workdir, "LPT1", queued, copies=5, name="queued.prn")
    # The probe that found the print manager serving, and the queued job.
    assert wait_count(pm.sink, "Received XTYP_POKE data", 2, 30)
    pokes = count(pm.sink.lines(), "Received XTYP_POKE data")

    big = workdir / "too-big.prn"
    with open(big, "wb") as f:
        f.truncate(MAX_LABEL + 1)
    proc = orvsend(wine, "--port", "LPT1", wine.winpath(big), timeout=120)
    assert proc.returncode == 1, proc
    assert "at most 32 MB" in proc.stderr and "nothing was sent" in proc.stderr, proc.stderr
    # --help states the same limit.
    assert f"at most {MAX_LABEL // MB} MB" in orvsend(wine, "--help").stdout

    assert lpt.wait_for(5 * len(queued), timeout=120)
    lpt.wait_idle(quiet_seconds=1.0, timeout=30)
    assert lpt.received == 5 * queued
    assert pm.proc.poll() is None
    assert count(pm.sink.lines(), "Received XTYP_POKE data") == pokes, \
        "the refused label reached the print manager"


def post_poke(wine, window_class, size):
    return wine.run_quiet(DDEPOKE, "--post", window_class, size, timeout=300)


def test_undeliverable_poke_ends_no_print_manager(wine, lpt_printer, print_manager, workdir):
    lpt = lpt_printer("LPT1")
    # No debug messages: a line for every piece of the job printing meanwhile
    # could keep the diagnostic sink busy past the library's wait on a loaded
    # machine, and the library then drops messages, the error line awaited
    # below among them.
    pm = print_manager(diag_types=FATAL | ERROR | INFO)
    queued = distinct_label(100 * 1024)
    send(wine, workdir, "LPT1", queued, copies=8, name="queued.prn")

    proc = post_poke(wine, "ORV Print Manager", UNDELIVERABLE)
    assert proc.returncode == 0, proc
    assert "answers" in proc.stdout, proc
    assert wait_count(pm.sink, "A message could not be received", 1, 30)
    assert pm.proc.poll() is None, f"the print manager ended (code {pm.proc.returncode})"

    after = distinct_label(3000)
    send(wine, workdir, "LPT1", after, name="after.prn")
    assert lpt.wait_for(8 * len(queued) + len(after), timeout=120)
    lpt.wait_idle(quiet_seconds=1.0, timeout=30)
    assert lpt.received == 8 * queued + after


def test_undeliverable_poke_ends_no_viewer(wine, bin_copy):
    viewer = wine.start(bin_copy("orvdiag.exe", "orvdiag.exe"))
    try:
        assert wait_until(lambda: post_poke(wine, "OrvDiag", 0).returncode == 0, 60), \
            "the viewer's window did not come"
        # More than the viewer's stack (the default 2 MB) holds.
        proc = post_poke(wine, "OrvDiag", 4 * MB)
        assert proc.returncode == 0, proc
        assert "answers" in proc.stdout, proc
        assert viewer.poll() is None, f"the viewer ended (code {viewer.returncode})"
    finally:
        wine.stop(viewer)
