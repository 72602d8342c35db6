"""The release as a Windows user gets it: the real installer run silently
in the group's own prefix (install, upgrade, uninstall), the installed
programs at work, and the portable zip unpacked somewhere else.

Programs that may start the print manager run with their output in files:
under Wine a started program keeps its starter's output descriptors, and
a captured pipe would stay open for as long as the print manager runs."""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import time
import zipfile

import pefile
import pytest

from conftest import BIN, ROOT
from pmfix import wait_until

sys.path.insert(0, str(ROOT / "tools" / "screenshot"))
from heldfifo import HeldFifo  # noqa: E402

UNINSTALL = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall"
ENTRY = UNINSTALL + r"\ORV"
ORV32_KEY = r"HKCU\Software\Orvel Label Printer\ORV32"
PROGRAM_FILES = ("orvpm.exe", "orvdiag.exe", "orvsend.exe", "orvlib.dll", "ORV32.DLL",
                 "README.txt", "LICENSE.txt", "sample-label.prn")
SHORTCUTS = ("ORV Print Manager.lnk", "ORV Diagnostic Messages.lnk")
# The release one version before this one: the upgrade test builds it.
OLDER_VERSION = "4.55.243.0"


def version_of_build(build):
    text = (build / "include" / "orvversion.h").read_text()
    return re.search(r'ORV_VERSION_TEXT\s+"([^"]+)"', text).group(1)


def packages(build, version_arg=None):
    """(installer, zip) of a build, made by the package script if missing."""
    dist = build / "dist"
    if version_arg is not None or not (build / "include" / "orvversion.h").exists():
        need = True
    else:
        v = version_of_build(build)
        need = not (dist / f"ORV-{v}-installer.exe").exists()
    if need:
        args = [str(ROOT / "scripts" / "package.sh")]
        if version_arg is not None:
            args += ["--version", version_arg, "--build", str(build)]
        subprocess.run(args, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       timeout=1200)
    v = version_of_build(build)
    return dist / f"ORV-{v}-installer.exe", dist / f"ORV-{v}-portable.zip", v


@pytest.fixture(scope="module")
def release():
    return packages(ROOT / "build")


@pytest.fixture(scope="module")
def older_release():
    installer, archive, version = packages(ROOT / "build" / f"pkg-{OLDER_VERSION}",
                                           OLDER_VERSION)
    return installer, archive, version


# -- running programs -------------------------------------------------------

def setup_env(wine):
    """The installer's and uninstaller's environment: Wine would mirror the
    Start-menu shortcuts they make as menu entries in the host user's home
    (winemenubuilder), outside the test's prefix.  (Only for them: Wine's
    desktop process waits for a disabled winemenubuilder in a new prefix.)"""
    env = dict(wine.env)
    overrides = env.get("WINEDLLOVERRIDES", "")
    env["WINEDLLOVERRIDES"] = (overrides + ";" if overrides else "") + "winemenubuilder.exe=d"
    return env


def start_quiet(wine, exe, *args, out, env=None):
    return subprocess.Popen(["wine", str(exe), *map(str, args)], env=env or wine.env,
                            stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)


def processes(wine, name):
    """Ids of the prefix's running processes of that program (by its file
    name), read from /proc: other prefixes on the machine run their own."""
    pids = []
    want = f"WINEPREFIX={wine.prefix}".encode()
    for d in pathlib.Path("/proc").iterdir():
        if not d.name.isdigit():
            continue
        try:
            argv0 = (d / "cmdline").read_bytes().split(b"\0")[0]
            if not argv0.replace(b"/", b"\\").lower().endswith(b"\\" + name.lower().encode()):
                continue
            if want in (d / "environ").read_bytes().split(b"\0"):
                pids.append(int(d.name))
        except OSError:
            continue
    return pids


# -- where things go ---------------------------------------------------------

def user_dir(wine):
    return wine.temp_dir().parent


def default_folder(wine):
    return user_dir(wine) / "AppData" / "Local" / "Programs" / "ORV"


def menu_folder(wine):
    return (user_dir(wine) / "AppData" / "Roaming" / "Microsoft" / "Windows" /
            "Start Menu" / "Programs" / "ORV")


def entries(wine):
    """Installed-programs entries of ours: (key, DisplayVersion)."""
    proc = wine.run("reg", "query", UNINSTALL, "/s")
    found, key = [], None
    for line in proc.stdout.splitlines():
        if line.startswith("HKEY_"):
            key = line.strip()
        parts = line.split(None, 2)
        if len(parts) == 3 and parts[0] == "DisplayName" and parts[2] == "ORV Label Printing":
            found.append(key)
    return [(k, wine.reg_query(k.replace("HKEY_CURRENT_USER", "HKCU"), "DisplayVersion"))
            for k in found]


def reg_number(wine, key, name):
    """A number value (names with blanks too), None when missing."""
    proc = wine.run("reg", "query", key, "/v", name)
    for line in proc.stdout.splitlines():
        m = re.match(r"\s+(.+?)\s+REG_DWORD\s+(\S+)\s*$", line)
        if m and m.group(1).lower() == name.lower():
            return int(m.group(2), 0)
    return None


def file_version(path):
    pe = pefile.PE(str(path), fast_load=True)
    pe.parse_data_directories(
        directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    for info in pe.FileInfo[0]:
        for table in getattr(info, "StringTable", []):
            return table.entries[b"FileVersion"].decode()
    return None


class Installed:
    def __init__(self, wine, folder):
        self.wine = wine
        self.folder = folder

    def exe(self, name):
        return self.folder / name


def install(wine, installer, folder=None):
    """Silent install; into the default folder unless one is given (with
    no blank in it: wine quotes such an argument, and the installer takes
    /D= unquoted only, as Windows passes it from a command line)."""
    args = ["/S"] + ([f"/D={wine.winpath(folder)}"] if folder is not None else [])
    result = wine.run_quiet(installer, *args, env=setup_env(wine))
    assert result.returncode == 0, result
    return Installed(wine, folder if folder is not None else default_folder(wine))


def uninstall(wine, timeout=120):
    """Runs the entry's quiet uninstall command and waits until it is done
    (the uninstaller goes on in a copy of itself)."""
    command = wine.reg_query(ENTRY, "QuietUninstallString")
    assert command and command.endswith(" /S"), command
    exe = command[:-3].strip().strip('"')
    result = wine.run_quiet(exe, "/S", timeout=timeout, env=setup_env(wine))
    assert result.returncode == 0, result
    assert wait_until(lambda: wine.reg_query(ENTRY, "DisplayName") is None, timeout), \
        "the uninstall entry stayed"
    assert wait_until(lambda: not processes(wine, "Un.exe"), timeout), "the uninstaller went on"


@pytest.fixture
def clean(wine):
    """Nothing of ours installed or running before and after the test;
    the family's settings as the test left them are removed afterwards."""
    def tidy():
        if wine.reg_query(ENTRY, "QuietUninstallString"):
            try:
                uninstall(wine)
            except AssertionError:
                pass
        # A print manager the uninstaller could not close (a test failed
        # half-way with a job in it) is ours: end it by its id.
        for name in ("orvpm.exe", "orvdiag.exe"):
            for pid in processes(wine, name):
                try:
                    os.kill(pid, 15)
                except ProcessLookupError:
                    pass
        assert wait_until(lambda: not processes(wine, "orvpm.exe"), 60), "a print manager stayed"
        # What the uninstaller keeps (the viewer's files) would be found by
        # the next test's install.
        shutil.rmtree(default_folder(wine), ignore_errors=True)
    tidy()
    wine.forget_printers()
    for i in range(4):
        (wine.temp_dir() / f"QUEUE{i}.ORV").unlink(missing_ok=True)
    yield
    tidy()
    wine.reg_delete(ORV32_KEY, "ORVPM Idle Timeout")


def label_file(workdir, name, data):
    f = workdir / name
    f.write_bytes(data)
    return f


# -- the tests ---------------------------------------------------------------

def test_silent_install_and_uninstall(wine, release, clean, workdir):
    installer, _, version = release
    assert "setup" not in installer.name.lower()
    inst = install(wine, installer)

    folder = default_folder(wine)
    for name in PROGRAM_FILES + ("uninstall.exe",):
        assert (folder / name).is_file(), name
    for name in ("orvpm.exe", "orvdiag.exe", "orvsend.exe", "orvlib.dll", "ORV32.DLL"):
        assert file_version(folder / name) == version, name
    # Nothing of the tests or the benchmark.
    assert sorted(p.name for p in folder.iterdir()) == sorted(PROGRAM_FILES + ("uninstall.exe",))
    for name, target in zip(SHORTCUTS, ("orvpm.exe", "orvdiag.exe")):
        lnk = (menu_folder(wine) / name).read_bytes()
        assert target.encode() in lnk, name

    assert entries(wine) == [(ENTRY.replace("HKCU", "HKEY_CURRENT_USER"), version)]
    win_folder = wine.reg_query(ENTRY, "InstallLocation")
    assert win_folder.lower().endswith(r"\appdata\local\programs\orv")
    assert wine.reg_query(ENTRY, "Publisher") == "Orvel"
    assert wine.reg_query(ENTRY, "UninstallString") == f'"{win_folder}\\uninstall.exe"'
    assert wine.reg_query(ENTRY, "QuietUninstallString") == f'"{win_folder}\\uninstall.exe" /S'
    proc = wine.run_quiet(inst.exe("orvsend.exe"), "--version")
    assert proc.stdout.splitlines() == [f"orvsend {version}"]

    # The user's settings: the family's registry values and the viewer's
    # files beside it.
    wine.reg_add(ORV32_KEY, "ORVPM Idle Timeout", 7)
    (folder / "ORVDIAG.INI").write_bytes(b"[Setup]\r\nnWinState=1\r\n")
    (folder / "ORVDIAG1.LOG").write_bytes(b"2026-01-02 03:04 ORVPM [ERROR] x\r\r\n\r\n")

    uninstall(wine)
    assert sorted(p.name for p in folder.iterdir()) == ["ORVDIAG.INI", "ORVDIAG1.LOG"]
    assert not menu_folder(wine).exists()
    assert entries(wine) == []
    assert reg_number(wine, ORV32_KEY, "ORVPM Idle Timeout") == 7


def test_installed_orvsend_starts_the_print_manager(wine, release, clean, lpt_printer,
                                                    workdir):
    lpt = lpt_printer("LPT1")
    inst = install(wine, release[0], workdir / "LabelPrinting")
    wine.reg_add(ORV32_KEY, "ORVPM Idle Timeout", 0)       # stays, to be counted
    assert processes(wine, "orvpm.exe") == []

    data = b"^XA^FO20,20^FDInstalled^FS^XZ\r\n" * 40
    f = label_file(workdir, "one.prn", data)
    result = wine.run_quiet(inst.exe("orvsend.exe"), "--wait", "--port", "LPT1",
                       "--copies", "3", wine.winpath(f))
    assert result.returncode == 0, result
    assert "printed 3 of 3" in result.stdout
    assert lpt.wait_for(3 * len(data), timeout=60)
    lpt.wait_idle(quiet_seconds=1.0)
    assert lpt.received == data * 3
    pids = processes(wine, "orvpm.exe")
    assert len(pids) == 1
    cmdline = pathlib.Path(f"/proc/{pids[0]}/cmdline").read_bytes().split(b"\0")[0]
    assert cmdline.decode().lower() == str(wine.winpath(inst.exe("orvpm.exe"))).lower()

    # Closed (as the installer closes it), then two clients at once.
    uninstall(wine)
    inst = install(wine, release[0], workdir / "LabelPrinting")
    assert wait_until(lambda: not processes(wine, "orvpm.exe"), 60), "the print manager stayed"
    lpt.clear()
    a = label_file(workdir, "a.prn", b"LABEL A " * 30 + b"\r\n")
    b = label_file(workdir, "b.prn", b"LABEL B " * 30 + b"\r\n")
    with open(workdir / "a.out", "wb") as out_a, open(workdir / "b.out", "wb") as out_b:
        clients = [start_quiet(wine, inst.exe("orvsend.exe"), "--wait", "--port", "LPT1",
                               wine.winpath(f), out=out)
                   for f, out in ((a, out_a), (b, out_b))]
        codes = [c.wait(timeout=180) for c in clients]
    assert codes == [0, 0], (workdir / "a.out").read_text() + (workdir / "b.out").read_text()
    total = len(a.read_bytes()) + len(b.read_bytes())
    assert lpt.wait_for(total, timeout=60)
    lpt.wait_idle(quiet_seconds=1.0)
    got = lpt.received
    assert got in (a.read_bytes() + b.read_bytes(), b.read_bytes() + a.read_bytes())
    assert len(processes(wine, "orvpm.exe")) == 1


def test_upgrade_replaces_files_and_keeps_settings(wine, release, older_release, clean,
                                                   workdir):
    old_installer, _, old_version = older_release
    installer, _, version = release
    assert old_version != version
    install(wine, old_installer)
    folder = default_folder(wine)
    assert file_version(folder / "orvpm.exe") == old_version
    assert entries(wine) == [(ENTRY.replace("HKCU", "HKEY_CURRENT_USER"), old_version)]
    wine.reg_add(ORV32_KEY, "ORVPM Idle Timeout", 5)
    (folder / "ORVDIAG.INI").write_bytes(b"[Setup]\r\nnWinState=2\r\nLogAllMessages=1\r\n")
    # The viewer runs (minimised, as its settings say): it is closed for
    # the upgrade, saving its settings, and comes back from the new files.
    helper = BIN / "diagview_send.exe"
    viewer = wine.start(folder / "orvdiag.exe")
    try:
        assert wine.run(helper, "wait", 30).returncode == 0, "no viewer window"
        [old_viewer] = processes(wine, "orvdiag.exe")

        # Over it, with no folder given: the installed one is used.
        install(wine, installer)
        assert viewer.wait(timeout=30) == 0
        assert wine.run(helper, "wait", 30).returncode == 0, "the viewer did not come back"
        [new_viewer] = processes(wine, "orvdiag.exe")
        assert new_viewer != old_viewer
    finally:
        wine.stop(viewer)
    for name in ("orvpm.exe", "orvdiag.exe", "orvsend.exe", "orvlib.dll", "ORV32.DLL"):
        assert file_version(folder / name) == version, name
    ini = (folder / "ORVDIAG.INI").read_text(errors="replace")
    assert re.search(r"^nWinState=2\s*$", ini, re.M) and \
        re.search(r"^LogAllMessages=1\s*$", ini, re.M), ini
    assert reg_number(wine, ORV32_KEY, "ORVPM Idle Timeout") == 5
    assert entries(wine) == [(ENTRY.replace("HKCU", "HKEY_CURRENT_USER"), version)]
    assert f"orvsend {version}" in wine.run_quiet(folder / "orvsend.exe", "--version").stdout


def test_upgrade_waits_for_a_print_manager_with_labels_to_print(wine, release, clean,
                                                                workdir):
    """The printer takes nothing until the installer has been at it for a
    while: had it killed or closed the print manager meanwhile, the label
    would not arrive whole."""
    installer = release[0]
    fifo = HeldFifo(str(workdir / "lpt2.fifo"))
    try:
        wine.map_port("LPT2", fifo.path)
        inst = install(wine, installer, workdir / "busy")
        data = bytes(range(256)) * 1200             # beyond what the pipe holds
        f = label_file(workdir, "big.prn", data)
        sent = wine.run_quiet(inst.exe("orvsend.exe"), "--port", "LPT2", wine.winpath(f))
        assert sent.returncode == 0, sent
        [manager] = processes(wine, "orvpm.exe")

        with open(workdir / "upgrade.out", "wb") as out:
            upgrade = start_quiet(wine, installer, "/S", out=out, env=setup_env(wine))
            with pytest.raises(subprocess.TimeoutExpired):
                upgrade.wait(timeout=15)
            assert processes(wine, "orvpm.exe") == [manager]
            fifo.allow(None)
            assert upgrade.wait(timeout=180) == 0
        with fifo.cond:
            assert bytes(fifo.data) == data
        # Closed once it had printed, not left running on the old files.
        assert wait_until(lambda: not processes(wine, "orvpm.exe"), 60), "the print manager stayed"
    finally:
        wine.unmap_port("LPT2")
        fifo.stop()


def test_portable_zip_works_where_unpacked(wine, release, clean, lpt_printer, workdir):
    lpt = lpt_printer("LPT1")
    wine.reg_add(ORV32_KEY, "ORVPM Idle Timeout", 0)       # stays, to be looked at
    where = workdir / "USB stick" / "ORV"
    with zipfile.ZipFile(release[1]) as z:
        names = z.namelist()
        top = {n.split("/")[0] for n in names}
        assert len(top) == 1
        assert sorted(n.split("/", 1)[1] for n in names) == sorted(PROGRAM_FILES)
        z.extractall(where)
    folder = where / top.pop()
    data = b"^XA^FDfrom the zip^FS^XZ\r\n"
    result = wine.run_quiet(folder / "orvsend.exe", "--wait", "--port", "LPT1",
                       "--copies", "2", wine.winpath(label_file(workdir, "z.prn", data)))
    assert result.returncode == 0, result
    assert lpt.wait_for(2 * len(data), timeout=60)
    lpt.wait_idle(quiet_seconds=1.0)
    assert lpt.received == data * 2
    [pid] = processes(wine, "orvpm.exe")
    cmdline = pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")[0]
    assert cmdline.decode().lower() == wine.winpath(folder / "orvpm.exe").lower()


def test_installed_viewer_keeps_its_settings_and_log_beside_itself(wine, release, clean,
                                                                   workdir):
    helper = BIN / "diagview_send.exe"
    if not helper.exists():
        pytest.skip("diagview_send.exe is not built")
    inst = install(wine, release[0])
    folder = default_folder(wine)
    wine.set_diag(3, 30)
    viewer = wine.start(inst.exe("orvdiag.exe"))
    try:
        assert wine.run(helper, "wait", 30).returncode == 0, "no viewer window"
        # The installed print manager, started by the installed client,
        # reports the refused port; the viewer logs the error.
        f = label_file(workdir, "x.prn", b"x")
        result = wine.run_quiet(inst.exe("orvsend.exe"), "--wait", "--port", "COM1.TXT",
                           wine.winpath(f))
        assert result.returncode == 4, result
        log = folder / "ORVDIAG1.LOG"
        assert wait_until(lambda: log.exists() and b"Invalid port: COM1.TXT" in log.read_bytes(),
                          60), "nothing logged beside the viewer"
        assert re.search(rb"\d{4}-\d\d-\d\d \d\d:\d\d ORVPM \[ERROR\] Invalid port: COM1\.TXT",
                         log.read_bytes())
        wine.run(helper, "close", check=True)
        assert viewer.wait(timeout=30) == 0
    finally:
        wine.stop(viewer)
        for name in ("Diagnostic", "DiagnosticApps"):
            wine.reg_delete(ORV32_KEY, name)
    ini = (folder / "ORVDIAG.INI").read_text(errors="replace")
    assert "[Setup]" in ini and re.search(r"^nWinState=1\s*$", ini, re.M), ini
    uninstall(wine)
    assert (folder / "ORVDIAG.INI").read_text(errors="replace") == ini
    assert log.exists()


def test_installed_print_manager_reports_its_version_at_start(wine, release, clean, workdir):
    from diagsink import Sink
    inst = install(wine, release[0], workdir / "ver")
    wine.set_diag(1 | 2 | 8, 8)                         # info too, from ORVPM only
    sink = Sink(wine, workdir / "diag.txt")
    try:
        f = label_file(workdir, "probe.prn", b"probe")
        result = wine.run_quiet(inst.exe("orvsend.exe"), "--port", "XYZ1", wine.winpath(f))
        assert result.returncode == 0, result
        assert sink.wait_for("[INFO] Started "), sink.lines()
        started = [line for line in sink.lines() if "[INFO] Started " in line]
        assert len(started) == 1, sink.lines()
        assert started[0].lower().endswith(f"orvpm.exe, version {release[2]}".lower())
    finally:
        wine.stop(sink.proc)
        for name in ("Diagnostic", "DiagnosticApps"):
            wine.reg_delete(ORV32_KEY, name)


def test_orvsend_starts_the_print_manager_it_is_told(wine, release, clean, lpt_printer,
                                                     workdir):
    lpt = lpt_printer("LPT1")
    wine.reg_add(ORV32_KEY, "ORVPM Idle Timeout", 0)       # stays, to be counted
    with zipfile.ZipFile(release[1]) as z:
        z.extractall(workdir / "unpacked")
    [folder] = (workdir / "unpacked").iterdir()
    alone = workdir / "alone"
    alone.mkdir()
    shutil.copy(folder / "orvsend.exe", alone / "orvsend.exe")
    f = label_file(workdir, "m.prn", b"^XA^FDmanager^FS^XZ\r\n")

    # Nothing beside it to start: said so, nothing sent.
    result = wine.run_quiet(alone / "orvsend.exe", "--port", "LPT1", wine.winpath(f))
    assert result.returncode == 2, result
    assert "no print manager at" in result.stderr
    assert processes(wine, "orvpm.exe") == []
    # --no-start keeps to saying it does not run.
    result = wine.run_quiet(alone / "orvsend.exe", "--no-start", "--manager",
                       wine.winpath(folder / "orvpm.exe"), "--port", "LPT1", wine.winpath(f))
    assert result.returncode == 2 and "not running" in result.stderr, result
    assert processes(wine, "orvpm.exe") == []

    result = wine.run_quiet(alone / "orvsend.exe", "--wait", "--manager",
                       wine.winpath(folder / "orvpm.exe"), "--port", "LPT1", wine.winpath(f))
    assert result.returncode == 0, result
    assert lpt.wait_for(len(f.read_bytes()), timeout=60)
    lpt.wait_idle(quiet_seconds=1.0)
    assert lpt.received == f.read_bytes()
    assert len(processes(wine, "orvpm.exe")) == 1
