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
        self.wine.run_done(self.sender, *type_text, done="elapsed_ms=")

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


# A user profile's name with a letter the ANSI code page lacks: an L with
# stroke is not in code page 1252, Wine's for an English or C locale.
PROFILE = "\u0141ukasz"


def make_viewer(wine, bin_copy, folder):
    for tool in ("diagsend.exe", "diagview_send.exe"):
        if not (BIN / tool).exists():
            pytest.skip(f"{tool} is not built")
    return Viewer(wine, bin_copy("orvdiag.exe", "orvdiag.exe", folder),
                  bin_copy("diagview_send.exe", "diagview_send.exe", folder),
                  bin_copy("diagsend.exe", "ORVPM.EXE", folder))


@pytest.fixture
def viewer(wine, bin_copy):
    v = make_viewer(wine, bin_copy, "bin")
    yield v
    if v.proc is not None:
        wine.stop(v.proc)


@pytest.fixture
def profile_viewer(wine, bin_copy):
    """The viewer installed per user in a profile named PROFILE."""
    v = make_viewer(wine, bin_copy, f"{PROFILE}/AppData/Local/Programs/ORV")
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


def test_viewer_in_a_profile_named_outside_the_code_page_keeps_its_files_there(
        wine, profile_viewer):
    """Its INI file and its log go beside it, not to the folder the ANSI
    form of the name would mean (there is none)."""
    viewer = profile_viewer
    wine.set_diag(3, 30)
    viewer.start()
    viewer.send("error", "Open failed")
    viewer.close()

    assert viewer.ini()["nWinState"] == "1", viewer.file("ORVDIAG.INI")
    assert re.search(STAMP + rb"ORVPM \[ERROR\] Open failed\r\r\n", viewer.file("ORVDIAG1.LOG"))
    assert sorted(p.name for p in viewer.dir.iterdir() if p.suffix.upper() in (".INI", ".LOG")) \
        == ["ORVDIAG.INI", "ORVDIAG1.LOG"]


@pytest.mark.parametrize("placement", [
    pytest.param({"xWinPos": -30000}, id="left-of-every-screen"),
    pytest.param({"yWinPos": 30000}, id="below-every-screen"),
    pytest.param({"nWinState": 7777}, id="state-that-does-not-exist"),
])
def test_placement_edited_by_hand_is_brought_back_onto_the_screen(wine, viewer, placement):
    """The window comes up where it can be seen, and that is what the next
    exit saves: the bad placement does not stay."""
    ini = {"xWinPos": 20, "yWinPos": 30, "xWinSize": 400, "yWinSize": 300, "nWinState": 1,
           "Debug": 0}
    ini.update(placement)
    (viewer.dir / "ORVDIAG.INI").write_bytes(
        ("[Setup]\r\n" + "".join(f"{k}={v}\r\n" for k, v in ini.items())).encode())
    wine.set_diag(3, 30)
    viewer.start()
    viewer.close()

    saved = {k: int(v) for k, v in viewer.ini().items()}
    assert saved["nWinState"] == 1, saved
    # Xvfb's screen is 1024 x 768 (conftest).
    assert 0 <= saved["xWinPos"] <= 1024 - saved["xWinSize"], saved
    assert 0 <= saved["yWinPos"] <= 768 - saved["yWinSize"], saved
    assert (saved["xWinSize"], saved["yWinSize"]) == (400, 300), saved


@pytest.mark.parametrize("blocker", ["read-only", "folder"])
def test_log_stays_bounded_when_the_older_log_cannot_be_replaced(wine, viewer, blocker):
    """With ORVDIAG2.LOG read-only, or a folder of that name, the log keeps
    its newest records and stays near its limit of 20000 bytes; the older
    log is left as it was."""
    archive = viewer.dir / "ORVDIAG2.LOG"
    if blocker == "read-only":
        archive.write_bytes(b"older archive")
        archive.chmod(0o444)        # Wine shows it as a read-only file
    else:
        archive.mkdir()
    wine.set_diag(3, 30)
    viewer.start()
    try:
        for n in range(4):
            pairs = []
            for i in range(40):
                pairs += ["error", f"Open failed, try {n}.{i} " + "." * 400]
            viewer.send(*pairs)
            assert len(viewer.file("ORVDIAG1.LOG")) <= 20000 + 1000
        viewer.close()
        log = viewer.file("ORVDIAG1.LOG")
        assert re.match(STAMP, log), log[:40]
        # Whole records, the newest kept, in the order they came.  On a
        # loaded machine the library may drop messages the viewer took too
        # long for (its bounded wait), so the very last one sent need not
        # be there.
        assert re.search(rb"try \d\.\d+ \.{400}\r\r\n\r\n$", log), log[-60:]
        tries = [(int(a), int(b)) for a, b in re.findall(rb"try (\d)\.(\d+) ", log)]
        assert tries and tries == sorted(tries), tries[-5:]
        if blocker == "read-only":
            assert archive.read_bytes() == b"older archive"
        else:
            assert archive.is_dir()
    finally:
        if blocker == "read-only":
            archive.chmod(0o644)
