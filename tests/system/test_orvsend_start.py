"""What orvsend starts, and what it says: only the family's print manager
is started (its version resource shows it), anything else is refused at
once with the reason; "/?" is the help, as in every Windows program; a
system error is shown in words beside its number.

Programs that may start the print manager run with their output in files
(conftest's run_quiet): a started program keeps its starter's output."""
import shutil
import time

import pefile
import pytest

from conftest import BIN
from pmfix import DIAG_KEY, let_close, serving


@pytest.fixture
def label(workdir):
    f = workdir / "label.prn"
    f.write_bytes(b"^XA^FDstart^FS^XZ\r\n")
    return f


def other_version(workdir, major, minor):
    """A copy of the print manager whose version resource says another
    version of the family."""
    folder = workdir / f"orvpm-{major}.{minor}"
    folder.mkdir()
    for name in ("orvlib.dll", "ORV32.DLL"):
        shutil.copy(BIN / name, folder / name)
    pe = pefile.PE(str(BIN / "orvpm.exe"))
    pe.VS_FIXEDFILEINFO[0].FileVersionMS = (major << 16) | minor
    pe.write(str(folder / "orvpm.exe"))
    pe.close()
    return folder / "orvpm.exe"


@pytest.mark.parametrize("help_arg", ["/?", "-?", "--help"])
def test_help_is_asked_the_windows_way_too(wine, help_arg):
    result = wine.run_quiet(BIN / "orvsend.exe", help_arg)
    assert result.returncode == 0, result
    assert result.stdout.startswith("Usage: orvsend [options] FILE\r\n"), result
    assert "--help, /?" in result.stdout
    assert result.stderr == ""


@pytest.mark.parametrize("what", ["notepad", "viewer", "older-family"])
def test_manager_that_is_not_the_print_manager_is_refused(wine, workdir, label, what):
    """Nothing is started and nobody waits: the client says at once what the
    program is not."""
    if what == "notepad":
        manager = r"C:\windows\notepad.exe"
    elif what == "viewer":
        manager = wine.winpath(BIN / "orvdiag.exe")
    else:
        manager = wine.winpath(other_version(workdir, 4, 54))
    assert not serving(wine)
    begin = time.monotonic()
    result = wine.run_quiet(BIN / "orvsend.exe", "--manager", manager, "--port", "LPT1",
                            wine.winpath(label), timeout=60)
    took = time.monotonic() - begin
    assert result.returncode == 2, result
    assert f"orvsend: {manager} is not the ORV Print Manager" in result.stderr, result
    assert "--manager PATH names the print manager to start" in result.stderr
    assert took < 30, f"{took:.1f} s: it waited for the program"
    assert not serving(wine)


def test_manager_of_the_family_is_started(wine, workdir, label, lpt_printer):
    """The print manager named by --manager passes the check: the label
    prints (a later build of the same version passes too)."""
    lpt = lpt_printer("LPT1")
    wine.forget_printers()
    wine.reg_add(DIAG_KEY, "ORVPM Idle Timeout", 0)
    try:
        result = wine.run_quiet(BIN / "orvsend.exe", "--wait", "--manager",
                                wine.winpath(BIN / "orvpm.exe"), "--port", "LPT1",
                                wine.winpath(label))
        assert result.returncode == 0, result
        assert lpt.wait_for(len(label.read_bytes()), timeout=60)
    finally:
        let_close(wine)


@pytest.mark.parametrize("name, text", [
    ("missing.prn", "cannot open {path}: "),
    ("a-folder", "cannot open {path}: "),
])
def test_system_errors_are_shown_in_words(wine, workdir, name, text):
    path = workdir / name
    if name == "a-folder":
        path.mkdir()
    result = wine.run_quiet(BIN / "orvsend.exe", "--no-start", wine.winpath(path))
    assert result.returncode == 1, result
    line = result.stderr.strip()
    prefix = "orvsend: " + text.format(path=wine.winpath(path))
    assert line.startswith(prefix), line
    # Words first, then the number: "File not found. (error 2)".
    reason = line[len(prefix):]
    assert " (error " in reason and not reason.startswith("error "), line
