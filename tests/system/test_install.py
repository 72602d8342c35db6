"""The release as a Windows user gets it: the real installer run silently
in the group's own prefix (install, upgrade, uninstall), the installed
programs at work, and the portable zip unpacked somewhere else.

Programs that may start the print manager run with their output in files:
under Wine a started program keeps its starter's output descriptors, and
a captured pipe would stay open for as long as the print manager runs."""
import contextlib
import os
import pathlib
import re
import select
import shutil
import signal
import subprocess
import sys
import time
import zipfile
import xml.etree.ElementTree as ET

import pefile
import pytest

# Each test installs afresh (the clean fixture) and needs no other:
# test command: a group per test

import releases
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
BINARIES = ("orvpm.exe", "orvdiag.exe", "orvsend.exe", "orvlib.dll", "ORV32.DLL")
PROGRAMS = ("orvpm.exe", "orvdiag.exe", "orvsend.exe")
# Label senders take turns through it to start the print manager; the
# installer takes the turn while it replaces the programs.
CLIENTS_MUTEX = "OrvSendStartsManager"
# Installer exit codes besides 0.
EXIT_NOT_CHANGED, EXIT_DOWNGRADE, EXIT_OTHER_FOLDER = 2, 3, 4


@pytest.fixture(scope="module")
def release():
    return releases.current()


@pytest.fixture(scope="module")
def older_release(wine):
    """Built once for every group that runs this file (releases.py); the
    group installs from a copy in its own prefix."""
    return releases.older(wine.prefix / "older-release")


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


def run_installer(wine, installer, *args, timeout=180):
    """A run of the installer, however it ends."""
    return wine.run_quiet(installer, *args, timeout=timeout, env=setup_env(wine))


def entry_of(version):
    return [(ENTRY.replace("HKCU", "HKEY_CURRENT_USER"), version)]


def folder_state(folder):
    """Every file of the folder with its bytes."""
    return {p.name: p.read_bytes() for p in folder.iterdir() if p.is_file()}


class InstallLog:
    """What the installer and uninstaller write to %TEMP%\\ORV-install.log
    from now on."""

    def __init__(self, wine):
        self.path = wine.temp_dir() / "ORV-install.log"
        self.start = self.path.stat().st_size if self.path.exists() else 0

    def since(self):
        if not self.path.exists():
            return ""
        with open(self.path, "rb") as f:
            f.seek(self.start)
            return f.read().decode("latin-1")


class HeldMutex:
    """A named mutex held by a program of the prefix (holdmutex.exe) until
    released, as a label sender holds its turn while it starts the print
    manager."""

    def __init__(self, wine, name):
        self.proc = subprocess.Popen(["wine", str(BIN / "holdmutex.exe"), name], env=wine.env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        ready, _, _ = select.select([self.proc.stdout], [], [], 60)
        line = self.proc.stdout.readline() if ready else b""
        if line.strip() != b"held":
            self.release()
            raise AssertionError(f"{name} was not taken")

    def release(self):
        if self.proc.stdin and not self.proc.stdin.closed:
            self.proc.stdin.close()
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(timeout=10)
        self.proc.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.release()


@contextlib.contextmanager
def hung(pid):
    """The process stops answering (SIGSTOP) until the block ends."""
    os.kill(pid, signal.SIGSTOP)
    try:
        yield
    finally:
        os.kill(pid, signal.SIGCONT)


def end_process(proc):
    """A run of ours that did not end by itself (a test failed half-way)."""
    if proc.poll() is None:
        proc.kill()
        proc.wait(timeout=30)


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
        # What the uninstaller keeps (the viewer's files), or an entry it
        # could not remove, would be found by the next test's install.
        shutil.rmtree(default_folder(wine), ignore_errors=True)
        wine.reg_delete(ENTRY)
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


# -- upgrades that change everything or nothing --------------------------------

def test_upgrade_while_a_client_waits_to_start_the_print_manager(
        wine, release, older_release, clean, lpt_printer, workdir):
    """A label sender runs as the upgrade comes, waiting for its turn to
    start the print manager: a silent upgrade that may not wait long
    changes nothing and says so; one that waits replaces every file once
    the client has sent its label, which prints once, whole."""
    installer, _, version = release
    lpt = lpt_printer("LPT1")
    install(wine, older_release[0])
    folder = default_folder(wine)
    before = folder_state(folder)
    data = b"^XA^FDsent during the upgrade^FS^XZ\r\n" * 20
    f = label_file(workdir, "during.prn", data)
    with HeldMutex(wine, CLIENTS_MUTEX) as turn, open(workdir / "client.out", "wb") as out:
        client = start_quiet(wine, folder / "orvsend.exe", "--port", "LPT1", wine.winpath(f),
                             out=out)
        try:
            assert wait_until(lambda: processes(wine, "orvsend.exe"), 60), "no client"
            log = InstallLog(wine)
            result = run_installer(wine, installer, "/S", "/WAIT=3")
            assert result.returncode == EXIT_NOT_CHANGED, result
            assert folder_state(folder) == before
            assert entries(wine) == entry_of(older_release[2])
            said = log.since()
            assert "A label sender (orvsend) is starting the ORV Print Manager" in said, said
            assert "Nothing was changed" in said, said

            log = InstallLog(wine)
            with open(workdir / "upgrade.out", "wb") as upgrade_out:
                upgrade = start_quiet(wine, installer, "/S", out=upgrade_out, env=setup_env(wine))
                try:
                    assert wait_until(lambda: "Waiting: A label sender" in log.since(), 60), \
                        log.since()
                    assert upgrade.poll() is None
                    assert folder_state(folder) == before
                    turn.release()
                    assert client.wait(timeout=120) == 0, (workdir / "client.out").read_text()
                    assert upgrade.wait(timeout=180) == 0, log.since()
                finally:
                    end_process(upgrade)
        finally:
            end_process(client)
    assert lpt.wait_for(len(data), timeout=60)
    lpt.wait_idle(quiet_seconds=1.0)
    assert lpt.received == data
    for name in BINARIES:
        assert file_version(folder / name) == version, name
    assert entries(wine) == entry_of(version)
    assert sorted(folder_state(folder)) == sorted(PROGRAM_FILES + ("uninstall.exe",))
    assert f"Installed ORV Label Printing {version}" in log.since()


def start_installed_print_manager(wine, folder):
    wine.start(folder / "orvpm.exe")
    # It serves once a status request gets an answer (exit 2: not running).
    assert wait_until(lambda: wine.run_quiet(folder / "orvsend.exe", "--no-start",
                                             "--status", "1").returncode != 2, 60), \
        "the print manager did not start"
    [pid] = processes(wine, "orvpm.exe")
    return pid


def start_installed_viewer(wine, folder):
    wine.start(folder / "orvdiag.exe")
    assert wine.run(BIN / "diagview_send.exe", "wait", 30).returncode == 0, "no viewer window"
    [pid] = processes(wine, "orvdiag.exe")
    return pid


@pytest.mark.parametrize("start, said", [
    pytest.param(start_installed_print_manager, "The ORV Print Manager does not answer",
                 id="print-manager"),
    pytest.param(start_installed_viewer, "still run from", id="viewer"),
])
def test_silent_upgrade_gives_up_by_the_clock_when_a_program_hangs(
        wine, release, older_release, clean, workdir, start, said):
    """A program of the family that answers nothing (each question may take
    the installer 15 s) keeps the silent upgrade no longer than its wait,
    and the upgrade then changes nothing."""
    installer = release[0]
    install(wine, older_release[0])
    folder = default_folder(wine)
    pid = start(wine, folder)
    before = folder_state(folder)           # with what a starting viewer writes
    log = InstallLog(wine)
    with hung(pid):
        result = run_installer(wine, installer, "/S", "/WAIT=8", timeout=120)
    assert result.returncode == EXIT_NOT_CHANGED, result
    assert folder_state(folder) == before
    assert entries(wine) == entry_of(older_release[2])
    text = log.since()
    assert said in text and "Waited 8 s" in text and "Nothing was changed" in text, text


def test_uninstall_while_a_program_hangs_removes_nothing(wine, release, clean, workdir):
    """The uninstaller waits for the programs as the installer does: with
    the viewer hung, a silent uninstall gives up after its wait and leaves
    the programs, the shortcuts and the entry as they were.  (Run in place,
    _?=, to learn its exit code.)"""
    install(wine, release[0])
    folder = default_folder(wine)
    pid = start_installed_viewer(wine, folder)
    before = folder_state(folder)
    log = InstallLog(wine)
    with hung(pid):
        result = wine.run_quiet(folder / "uninstall.exe", "/S", "/WAIT=5",
                                f"_?={wine.reg_query(ENTRY, 'InstallLocation')}", timeout=120,
                                env=setup_env(wine))
    assert result.returncode == EXIT_NOT_CHANGED, result
    assert folder_state(folder) == before
    assert all((menu_folder(wine) / name).exists() for name in SHORTCUTS)
    assert entries(wine) == entry_of(release[2])
    text = log.since()
    assert "orvdiag.exe" in text and "Nothing was changed" in text, text


def test_upgrade_that_cannot_write_a_file_puts_every_file_back(wine, release, older_release,
                                                              clean, workdir):
    """A file that cannot be written once the others are (here the
    uninstaller, the last one, is a link into a folder that does not exist,
    refused as a full disk would refuse it): the files written before it
    go, the old ones come back, and the run says nothing was changed."""
    install(wine, older_release[0])
    folder = default_folder(wine)
    (folder / "uninstall.exe").unlink()
    (folder / "uninstall.exe").symlink_to(workdir / "no-such-folder" / "uninstall.exe")
    before = folder_state(folder)
    log = InstallLog(wine)
    result = run_installer(wine, release[0], "/S")
    assert result.returncode == EXIT_NOT_CHANGED, result
    assert folder_state(folder) == before
    assert not list(folder.glob("*.orv-old"))
    assert entries(wine) == entry_of(older_release[2])
    text = log.since()
    assert "A file could not be written" in text and "Nothing was changed" in text, text


@pytest.mark.parametrize("where", ["another-folder", "same-folder-other-spelling"])
def test_upgrade_goes_into_the_installed_folder_only(wine, release, older_release, clean,
                                                     workdir, where):
    """Installed elsewhere, the old programs, their entry and the user's
    files beside the viewer would be left behind: /D naming another folder
    is refused; the installed folder written in other letters, with a
    closing backslash, is that folder."""
    installer, _, version = release
    install(wine, older_release[0])
    folder = default_folder(wine)
    before = folder_state(folder)
    elsewhere = workdir / "elsewhere"
    location = wine.reg_query(ENTRY, "InstallLocation")
    target = wine.winpath(elsewhere) if where == "another-folder" else location.upper() + "\\"
    log = InstallLog(wine)
    result = run_installer(wine, installer, "/S", f"/D={target}")
    if where == "another-folder":
        assert result.returncode == EXIT_OTHER_FOLDER, result
        assert not elsewhere.exists()
        assert folder_state(folder) == before
        assert entries(wine) == entry_of(older_release[2])
        text = log.since()
        assert "an upgrade goes into that folder" in text and "Nothing was changed" in text, text
    else:
        assert result.returncode == 0, result
        assert file_version(folder / "orvpm.exe") == version
        assert entries(wine) == entry_of(version)
        assert wine.reg_query(ENTRY, "InstallLocation") == location


def test_downgrade_only_when_asked(wine, release, older_release, clean, workdir):
    _, _, version = release
    old_installer, _, old_version = older_release
    install(wine, release[0])
    folder = default_folder(wine)
    before = folder_state(folder)

    log = InstallLog(wine)
    result = run_installer(wine, old_installer, "/S")
    assert result.returncode == EXIT_DOWNGRADE, result
    assert folder_state(folder) == before
    assert entries(wine) == entry_of(version)
    text = log.since()
    assert f"The newer version {version} is installed" in text and \
        "Nothing was changed" in text, text

    result = run_installer(wine, old_installer, "/S", "/ALLOWDOWNGRADE")
    assert result.returncode == 0, result
    assert entries(wine) == entry_of(old_version)
    for name in BINARIES:
        assert file_version(folder / name) == old_version, name


# -- what the release holds ------------------------------------------------------

def pe_sections(path):
    """The image and its sections by name; a name longer than eight
    letters ("/4") stands at that offset of the string table, which
    follows the symbol table."""
    pe = pefile.PE(str(path), fast_load=True)
    raw = pathlib.Path(path).read_bytes()
    strings = pe.FILE_HEADER.PointerToSymbolTable + 18 * pe.FILE_HEADER.NumberOfSymbols
    sections = {}
    for section in pe.sections:
        name = section.Name.rstrip(b"\0")
        if name.startswith(b"/"):
            start = strings + int(name[1:])
            name = raw[start:raw.index(b"\0", start)]
        sections[name.decode(errors="replace")] = section
    return pe, sections


def manifest_of(path):
    pe = pefile.PE(str(path), fast_load=True)
    pe.parse_data_directories(
        directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id == pefile.RESOURCE_TYPE["RT_MANIFEST"]:
            for entry in kind.directory.entries:
                if entry.id == 1:
                    data = entry.directory.entries[0].data.struct
                    return pe.get_data(data.OffsetToData, data.Size)
    return None


def icon_images(ico):
    count = int.from_bytes(ico[4:6], "little")
    images = []
    for i in range(count):
        size = int.from_bytes(ico[6 + 16 * i + 8:6 + 16 * i + 12], "little")
        offset = int.from_bytes(ico[6 + 16 * i + 12:6 + 16 * i + 16], "little")
        images.append(ico[offset:offset + size])
    return images


def pe_icons(path):
    pe = pefile.PE(str(path), fast_load=True)
    pe.parse_data_directories(
        directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    found = []
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id == pefile.RESOURCE_TYPE["RT_ICON"]:
            for entry in kind.directory.entries:
                data = entry.directory.entries[0].data.struct
                found.append(pe.get_data(data.OffsetToData, data.Size))
    return found


def test_release_ships_stripped_programs_with_manifest_and_symbols_beside(release, tmp_path):
    installer, archive, version = release
    with zipfile.ZipFile(archive) as z:
        z.extractall(tmp_path / "zip")
    [folder] = (tmp_path / "zip").iterdir()
    symbols = installer.parent / f"ORV-{version}-symbols.zip"
    with zipfile.ZipFile(symbols) as z:
        z.extractall(tmp_path / "symbols")
    [debug_dir] = (tmp_path / "symbols").iterdir()

    for name in BINARIES:
        pe, sections = pe_sections(folder / name)
        assert not [s for s in sections if s.startswith(".debug")], (name, sorted(sections))
        assert pe.FILE_HEADER.NumberOfSymbols == 0, name
        link = sections[".gnu_debuglink"].get_data().split(b"\0")[0].decode()
        assert link == f"{name}.debug"
        _, kept = pe_sections(debug_dir / link)
        # ORV32.DLL holds only texts: no code whose lines could be told.
        if name != "ORV32.DLL":
            assert ".debug_info" in kept and ".debug_line" in kept, (name, sorted(kept))
        assert (folder / name).stat().st_size < (BIN / name).stat().st_size, name

    ns = {"v1": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3",
          "c": "urn:schemas-microsoft-com:compatibility.v1",
          "ws": "http://schemas.microsoft.com/SMI/2005/WindowsSettings"}
    for name in PROGRAMS:
        text = manifest_of(folder / name)
        assert text is not None, f"{name} has no manifest"
        root = ET.fromstring(text)
        deps = [(a.get("name"), a.get("version"))
                for a in root.iterfind("v1:dependency/v1:dependentAssembly/v1:assemblyIdentity", ns)]
        assert ("Microsoft.Windows.Common-Controls", "6.0.0.0") in deps, name
        level = root.find("v3:trustInfo/v3:security/v3:requestedPrivileges/"
                          "v3:requestedExecutionLevel", ns)
        assert level.get("level") == "asInvoker", name
        assert root.find("v3:application/v3:windowsSettings/ws:dpiAware", ns).text == "true"
        systems = {e.get("Id") for e in root.iterfind("c:compatibility/c:application/c:supportedOS", ns)}
        assert "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}" in systems      # Windows 10 and 11
        assert "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}" in systems      # Windows 7
    for name in ("orvlib.dll", "ORV32.DLL"):
        assert manifest_of(folder / name) is None, name

    # The installer wears the family's icon.
    family = icon_images((ROOT / "printmgr" / "res" / "icon1.ico").read_bytes())
    assert sorted(pe_icons(installer)) == sorted(family)


def test_installed_entry_tells_its_size_and_the_log_what_was_done(wine, release, clean):
    installer, _, version = release
    log = InstallLog(wine)
    install(wine, installer)
    folder = default_folder(wine)
    files = sum((folder / name).stat().st_size for name in PROGRAM_FILES)
    size = reg_number(wine, ENTRY, "EstimatedSize")
    # In KB, each file rounded up.
    assert size is not None and files / 1024 <= size <= files / 1024 + len(PROGRAM_FILES), \
        (size, files)
    text = log.since()
    win_folder = wine.reg_query(ENTRY, "InstallLocation")
    assert f"Installed ORV Label Printing {version} in {win_folder}" in text, text
    uninstall(wine)
    assert f"Uninstalled ORV Label Printing from {win_folder}" in log.since()


def boxclick(wine, *args):
    return wine.run(BIN / "boxclick.exe", *args, timeout=120)


def test_wizard_welcomes_and_can_start_the_print_manager_at_the_end(wine, release, clean,
                                                                    workdir):
    installer, _, version = release
    wine.reg_add(ORV32_KEY, "ORVPM Idle Timeout", 0)       # stays, to be found
    with open(workdir / "wizard.out", "wb") as out:
        wizard = start_quiet(wine, installer, out=out, env=setup_env(wine))
        try:
            for page, button in (("This installs ORV Label Printing", "Next >"),
                                 ("License Agreement", "I Agree"),
                                 ("Choose Install Location", "Install")):
                pressed = boxclick(wine, "press", page, button, 60000)
                assert pressed.returncode == 0, pressed.stdout + pressed.stderr
                assert boxclick(wine, "gone", page, 60000).returncode == 0, page
            finish = boxclick(wine, "wait", "Completing", 120000)
            assert finish.returncode == 0, finish.stderr
            pages = boxclick(wine, "list").stdout
            assert "Start ORV Print Manager" in pages, pages
            assert boxclick(wine, "press", "Completing", "Finish", 60000).returncode == 0
            assert wizard.wait(timeout=60) == 0
        finally:
            end_process(wizard)
    assert entries(wine) == entry_of(version)
    # Left ticked, the last page starts the installed print manager.
    assert wait_until(lambda: processes(wine, "orvpm.exe"), 60), "no print manager"
    [pid] = processes(wine, "orvpm.exe")
    cmdline = pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")[0]
    installed = wine.reg_query(ENTRY, "InstallLocation") + "\\orvpm.exe"
    assert cmdline.decode().lower() == installed.lower()
