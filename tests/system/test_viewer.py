"""The diagnostic viewer as a program: started from a directory of the
test's own, fed by real senders through the support library, checked by its
INI file, its log and its single instance."""
import re

import pytest

from conftest import BIN

KEY = r"HKCU\Software\Orvel Label Printer\ORV32"
STAMP = rb"\d{4}-\d\d-\d\d \d\d:\d\d "


class Viewer:
    def __init__(self, wine, exe, helper, sender):
        self.wine = wine
        self.exe = exe
        self.dir = exe.parent
        self.helper = helper
        self.sender = sender
        self.proc = None

    def start(self):
        self.proc = self.wine.start(self.exe)
        assert self.wine.run(self.helper, "wait", 30).returncode == 0, "no viewer window"
        return self.proc

    def send(self, *type_text):
        """Sends through the support library as ORVPM.EXE; returns when
        the viewer has handled every message."""
        self.wine.run(self.sender, *type_text, check=True)

    def send_raw(self, text):
        self.wine.run(self.helper, "raw", text, check=True)

    def close(self):
        """Ends the viewer as its user does, so that it saves its settings."""
        self.wine.run(self.helper, "close", check=True)
        assert self.proc.wait(timeout=30) == 0

    def file(self, name):
        path = self.dir / name
        return path.read_bytes() if path.exists() else None

    def ini(self):
        text = (self.file("ORVDIAG.INI") or b"").decode("latin-1")
        return dict(re.findall(r"^(\w+)=(-?\d+)\s*$", text, re.M))


@pytest.fixture
def viewer(wine, bin_copy):
    for tool in ("diagsend.exe", "diagview_send.exe"):
        if not (BIN / tool).exists():
            pytest.skip(f"{tool} is not built")
    v = Viewer(wine, bin_copy("orvdiag.exe", "orvdiag.exe"),
               bin_copy("diagview_send.exe", "diagview_send.exe"),
               bin_copy("diagsend.exe", "ORVPM.EXE"))
    yield v
    if v.proc is not None:
        wine.stop(v.proc)


def test_first_start_writes_defaults_and_logs_errors(wine, viewer):
    wine.reg_delete(KEY, "Diagnostic")
    wine.reg_delete(KEY, "DiagnosticApps")
    viewer.start()
    assert int(wine.reg_query(KEY, "Diagnostic"), 0) == 3
    assert int(wine.reg_query(KEY, "DiagnosticApps"), 0) == 30
    wine.set_diag(1 | 2 | 8, 30)

    viewer.send("error", "Open failed", "info", "started", "fatal", "no port")
    viewer.send_raw(r"ORVPM [ERROR] sent without its zero\nsecond line")
    viewer.close()

    log = viewer.file("ORVDIAG1.LOG")
    records = re.findall(STAMP + rb"ORVPM \[(\w+)\] ", log)
    assert records == [b"ERROR", b"FATAL", b"ERROR"]
    assert re.search(STAMP + rb"ORVPM \[ERROR\] Open failed\r\r\n\r\n", log)
    assert re.search(STAMP + rb"ORVPM \[FATAL\] no port\r\r\n\r\n", log)
    assert log.endswith(b"ORVPM [ERROR] sent without its zero\r\r\nsecond line\r\n")
    assert viewer.file("ORVDIAG2.LOG") is None

    ini = viewer.ini()
    assert ini["nWinState"] == "1" and ini["Debug"] == "1"
    assert ini["LogAllMessages"] == "0"
    assert (ini["xWinPos"], ini["yWinPos"], ini["xWinSize"], ini["yWinSize"]) == \
        ("0", "0", "450", "350")


def test_log_all_from_the_ini_logs_every_message(wine, viewer):
    (viewer.dir / "ORVDIAG.INI").write_bytes(
        b"[Setup]\r\nnWinState=1\r\nDebug=0\r\nLogAllMessages=1\r\n")
    wine.set_diag(1 | 2 | 8, 30)
    viewer.start()
    viewer.send("info", "started", "error", "Open failed")
    viewer.close()

    records = re.findall(STAMP + rb"ORVPM \[(\w+)\] ", viewer.file("ORVDIAG1.LOG"))
    assert records == [b"INFO", b"ERROR"]
    assert viewer.ini()["LogAllMessages"] == "1"


def test_second_start_ends_at_once_and_leaves_the_first(wine, viewer):
    wine.set_diag(3, 30)
    first = viewer.start()
    second = wine.start(viewer.exe)
    try:
        assert second.wait(timeout=30) == 0
    finally:
        wine.stop(second)
    assert first.poll() is None

    # The first one still takes the messages.
    viewer.send("error", "still here")
    assert b"ORVPM [ERROR] still here\r\r\n" in viewer.file("ORVDIAG1.LOG")
    viewer.close()
