"""The programs in a user profile whose name the ANSI code page cannot spell
(a profile named with an L with stroke, on a machine whose code page has
none: 1252, Wine's for an English or C locale): unpacked there as the
portable zip would be, with the temporary folder in that profile too,
orvsend finds and starts the print manager beside itself and the label
prints; the print manager keeps its queue in that temporary folder.

Programs that may start the print manager run with their output in files
(conftest's run_quiet): a started program keeps its starter's output."""
import shutil

import pytest

from conftest import BIN
from pmfix import DIAG_KEY, let_close, remove_queue_files

PROFILE = "\u0141ukasz"
PROGRAMS = ("orvpm.exe", "orvdiag.exe", "orvsend.exe", "orvlib.dll", "ORV32.DLL")
# The ANSI code page of these runs: one that has no L with stroke.
LOCALE = {"LC_ALL": "C.UTF-8"}


@pytest.fixture
def profile(wine, workdir):
    """(programs folder, temporary folder) in a profile named PROFILE."""
    home = workdir / PROFILE
    programs = home / "AppData" / "Local" / "Programs" / "ORV"
    temp = home / "AppData" / "Local" / "Temp"
    programs.mkdir(parents=True)
    temp.mkdir(parents=True)
    for name in PROGRAMS:
        shutil.copy(BIN / name, programs / name)
    wine.forget_printers()
    remove_queue_files(wine)
    yield programs, temp
    let_close(wine)


def in_profile(wine, temp, exe, *args):
    """Runs a program with %TEMP% and %TMP% in the profile.  Wine takes them
    from the prefix's registry, not from the host's environment; cmd's
    "set" passes them to what it starts, and the print manager that orvsend
    starts inherits them from orvsend."""
    t = wine.winpath(temp)
    env = dict(wine.env, **LOCALE)
    return wine.run_quiet("cmd", "/c", "set", f"TEMP={t}&&", "set", f"TMP={t}&&",
                          wine.winpath(exe), *args, env=env)


@pytest.mark.parametrize("label_in_profile", [False, True], ids=["label-elsewhere",
                                                                 "label-in-profile"])
def test_orvsend_in_the_profile_starts_the_print_manager_beside_it_and_prints(
        wine, workdir, profile, lpt_printer, label_in_profile):
    """The label file may be in the profile too: it is opened by its own
    name."""
    programs, temp = profile
    lpt = lpt_printer("LPT1")
    wine.reg_add(DIAG_KEY, "ORVPM Idle Timeout", 0)
    data = b"^XA^FD\xa3ukasz's label^FS^XZ\r\n"
    if label_in_profile:
        label = programs.parent / f"{PROFILE}'s label.prn"
    else:
        label = workdir / "label.prn"
    label.write_bytes(data)

    result = in_profile(wine, temp, programs / "orvsend.exe", "--wait", "--port", "LPT1",
                        "--copies", "2", wine.winpath(label))
    assert result.returncode == 0, result
    assert lpt.wait_for(2 * len(data), timeout=60)
    lpt.wait_idle(quiet_seconds=1.0)
    assert lpt.received == 2 * data
    # The queue lives in the profile's temporary folder, under its own name.
    assert [p.name for p in temp.glob("QUEUE*.ORV")] != [], list(temp.iterdir())
    assert not list(wine.temp_dir().glob("QUEUE*.ORV"))
