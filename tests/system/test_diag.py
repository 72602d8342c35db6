"""Diagnostic messages between processes: programs of the family, told
apart by their file names, send through the support library to a stand-in
viewer (diagsink), filtered by the registry values "Diagnostic" and
"DiagnosticApps"; a viewer that does not answer must not hold the sender."""
import re

import pytest

from diagsink import Sink

FATAL, ERROR, WARNING, INFO, DEBUG = 1, 2, 4, 8, 16
ALL_TYPES = 31
DISABLE_ALL, OTHER, ORVWIN, ORVPM, ORVTAK = 1, 2, 4, 8, 16

# File names as the copies are made: the library compares them without
# regard to case and names the program in capitals.
PROGRAMS = {"ORVWIN.EXE": ORVWIN, "orvpm.exe": ORVPM, "OrvTak.exe": ORVTAK, "OTHER.EXE": OTHER}


DIAG_KEY = r"HKCU\Software\Orvel Label Printer\ORV32"


@pytest.fixture(scope="module", autouse=True)
def keep_filter_values(wine):
    """Puts "Diagnostic" and "DiagnosticApps" back as they were, so that
    later tests of the run see the prefix's own settings."""
    saved = {name: wine.reg_query(DIAG_KEY, name) for name in ("Diagnostic", "DiagnosticApps")}
    yield
    for name, value in saved.items():
        if value is None:
            wine.reg_delete(DIAG_KEY, name)
        else:
            wine.reg_add(DIAG_KEY, name, int(value, 0))


@pytest.fixture
def sink_factory(wine, tmp_path):
    started = []

    def make(hang_ms=0):
        sink = Sink(wine, tmp_path / f"sink{len(started)}.txt", hang_ms)
        started.append(sink)
        return sink

    yield make
    for sink in started:
        wine.stop(sink.proc)


@pytest.fixture
def senders(bin_copy):
    """diagsend under each program name, in one directory with orvlib."""
    return {name: bin_copy("diagsend.exe", name) for name in PROGRAMS}


def send(wine, exe, *pairs):
    """Runs one sender; returns the milliseconds its sends took."""
    proc = wine.run_done(exe, *pairs, done="elapsed_ms=")
    m = re.search(r"elapsed_ms=(\d+)", proc.stdout)
    return int(m.group(1))


def test_each_program_bit_lets_only_its_program_through(wine, sink_factory, senders):
    sink = sink_factory()
    for enabled, bit in PROGRAMS.items():
        wine.set_diag(ALL_TYPES, bit)
        before = len(sink.lines())
        for name, exe in senders.items():
            send(wine, exe, "error", f"{name} with {enabled} enabled")
        stem = enabled[:-4].upper()
        assert sink.lines()[before:] == [f"{stem} [ERROR] {enabled} with {enabled} enabled"]


def test_each_type_bit_lets_only_its_types_through(wine, sink_factory, senders):
    sink = sink_factory()
    pairs = ["fatal", "f", "error", "e", "info", "i", "debug", "d", "trace", "t"]
    cases = {
        FATAL: ["OTHER [FATAL] f"],
        ERROR: ["OTHER [ERROR] e"],
        WARNING: [],
        INFO: ["OTHER [INFO] i"],
        DEBUG: ["OTHER [DEBUG] d", "OTHER [DEBUG] t"],
        ALL_TYPES: ["OTHER [FATAL] f", "OTHER [ERROR] e", "OTHER [INFO] i",
                    "OTHER [DEBUG] d", "OTHER [DEBUG] t"],
    }
    for types, expected in cases.items():
        wine.set_diag(types, OTHER)
        before = len(sink.lines())
        send(wine, senders["OTHER.EXE"], *pairs)
        assert sink.lines()[before:] == expected, f"Diagnostic={types}"


def test_disable_all_stops_every_program(wine, sink_factory, senders):
    sink = sink_factory()
    wine.set_diag(ALL_TYPES, DISABLE_ALL | OTHER | ORVWIN | ORVPM | ORVTAK)
    for name, exe in senders.items():
        send(wine, exe, "fatal", f"{name} fatal", "error", f"{name} error")
    assert sink.lines() == []
    # The same receiver takes messages again once the bit is cleared.
    wine.set_diag(ALL_TYPES, OTHER | ORVWIN | ORVPM | ORVTAK)
    send(wine, senders["orvpm.exe"], "fatal", "back")
    assert sink.lines() == ["ORVPM [FATAL] back"]


def test_hung_viewer_does_not_hold_the_sender(wine, sink_factory, senders):
    # Each message would hold the sender 5 s if it waited for the answer,
    # and at least the 500 ms time-out if it waited each time (15 s for
    # thirty); with the back-off they take about half a second, and a
    # loaded machine that ends a back-off or two meanwhile stays far below
    # the bound.
    sink = sink_factory(hang_ms=5000)
    wine.set_diag(ALL_TYPES, OTHER | ORVPM)
    pairs = []
    for i in range(30):
        pairs += ["error", f"message {i}"]
    elapsed = send(wine, senders["orvpm.exe"], *pairs)
    assert elapsed < 6000, f"30 messages to a hung viewer took {elapsed} ms"
    # The first message did reach the viewer before it stopped answering.
    assert sink.lines()[:1] == ["ORVPM [ERROR] message 0"]
