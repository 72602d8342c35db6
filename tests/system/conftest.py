"""Fixtures for the system tests: a private Wine prefix, a display, registry
values, ports mapped to ptys and FIFOs of the test's own, and the programs
under test started and ended by their process id."""
import os
import pathlib
import shutil
import signal
import subprocess
import tempfile

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BIN = pathlib.Path(os.environ.get("ORV_BIN", ROOT / "build" / "bin"))


class Result:
    """How a program run with its output in files ended."""

    def __init__(self, returncode, stdout, stderr):
        self.returncode, self.stdout, self.stderr = returncode, stdout, stderr

    def __repr__(self):
        return f"exit {self.returncode}\n{self.stdout}\n{self.stderr}"


class Wine:
    """One private prefix and display for the whole run."""

    def __init__(self, prefix, env):
        self.prefix = pathlib.Path(prefix)
        self.env = env

    # -- paths ---------------------------------------------------------
    def winpath(self, path):
        """The Windows path of a host path (Z: is the host's root)."""
        return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")

    def temp_dir(self):
        """The host directory behind the prefix's %TEMP% (where the print
        manager keeps its queue files)."""
        users = self.prefix / "drive_c" / "users"
        for user in (os.environ.get("USER", ""), "root"):
            p = users / user / "Temp"
            if user and p.is_dir():
                return p
        cands = sorted(users.glob("*/Temp"))
        assert cands, "no Temp directory in the prefix"
        return cands[0]

    # -- processes -----------------------------------------------------
    def run(self, exe, *args, timeout=60, check=False):
        proc = subprocess.run(["wine", str(exe), *map(str, args)], env=self.env,
                              capture_output=True, text=True, timeout=timeout,
                              errors="replace")
        if check:
            assert proc.returncode == 0, proc.stdout + proc.stderr
        return proc

    def run_done(self, exe, *args, done, timeout=120):
        """Runs a test tool that must succeed and whose last output line,
        printed once its work is done, holds ``done``.  Wine 8 now and then
        ends a process that still has a second thread (the support
        library's filter watch is one) with SIGSEGV as it exits: a bare
        program with one waiting thread did so 1 to 7 times in 1,800 runs on
        a loaded machine, one without a thread never.  A tool that printed
        its last line and then died so has done its work; any other end is
        a failure."""
        proc = self.run(exe, *args, timeout=timeout)
        finished = done in proc.stdout
        assert proc.returncode == 0 or (proc.returncode == -signal.SIGSEGV and finished), \
            f"exit {proc.returncode}\n{proc.stdout}{proc.stderr}"
        assert finished, proc.stdout + proc.stderr
        return proc

    def run_quiet(self, exe, *args, timeout=180, env=None):
        """Like run, with the output in files rather than pipes: under Wine
        a program started meanwhile (a print manager, a service process)
        keeps its starter's output descriptors, and a captured pipe would
        stay open for as long as that one runs."""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            proc = subprocess.run(["wine", str(exe), *map(str, args)], env=env or self.env,
                                  stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                  timeout=timeout)
            out.seek(0)
            err.seek(0)
            return Result(proc.returncode, out.read().decode("latin-1"),
                          err.read().decode("latin-1"))

    def start(self, exe, *args, **kw):
        """Start a program; the returned process is ended by its id only.
        env: variables added to the run's for this program alone."""
        env = dict(self.env, **kw["env"]) if kw.get("env") else self.env
        return subprocess.Popen(["wine", str(exe), *map(str, args)], env=env,
                                stdout=kw.get("stdout", subprocess.DEVNULL),
                                stderr=kw.get("stderr", subprocess.DEVNULL))

    @staticmethod
    def stop(proc, timeout=10):
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait(timeout=timeout)

    def computer_name(self):
        """Wine's computer name, spelled exactly as GetComputerName gives it
        (the SERVER of a \\\\SERVER\\NAME printer on this machine)."""
        proc = self.run("cmd", "/c", "echo", "%COMPUTERNAME%", timeout=60)
        return proc.stdout.strip().splitlines()[-1].strip()

    # -- registry ------------------------------------------------------
    def reg_add(self, key, name, value):
        if isinstance(value, int):
            args = ["/t", "REG_DWORD", "/d", str(value)]
        else:
            args = ["/t", "REG_SZ", "/d", value]
        self.run("reg", "add", key, "/v", name, *args, "/f", check=True)

    def reg_delete(self, key, name=None):
        args = ["/v", name] if name is not None else []
        self.run("reg", "delete", key, *args, "/f")

    def reg_query(self, key, name):
        proc = self.run("reg", "query", key, "/v", name)
        if proc.returncode != 0:
            return None
        for line in proc.stdout.splitlines():
            parts = line.split(None, 2)
            if len(parts) >= 2 and parts[0].lower() == name.lower():
                return parts[2] if len(parts) == 3 else ""
        return None

    def forget_printers(self):
        """Drop every printer's remembered label type (other tests leave
        theirs behind; a different one makes the print manager stop and ask
        for a label change) and the label aborts printers are owed (a test
        that cancelled on a stalled printer leaves one, which the next print
        manager would send before its first job)."""
        self.reg_delete(r"HKCU\Software\Orvel Label Printer\Installed Printers")
        self.reg_delete(r"HKCU\Software\Orvel Label Printer\Owed Label Aborts")

    def set_diag(self, types, apps):
        key = r"HKCU\Software\Orvel Label Printer\ORV32"
        self.reg_add(key, "Diagnostic", types)
        self.reg_add(key, "DiagnosticApps", apps)

    # -- ports ---------------------------------------------------------
    # Wine's mount manager reads HKLM\Software\Wine\Ports only when Wine's
    # services start, and by default links COMn and LPTn to the machine's
    # real serial and parallel devices.  Every port therefore points at a path
    # that does not exist until a test maps it to a pty or FIFO of its own,
    # both in the registry (for a later start of the services) and in the
    # dosdevices link that programs actually open.
    PORTS = [f"COM{n}" for n in range(1, 10)] + [f"LPT{n}" for n in range(1, 4)]

    def no_device(self):
        return str(self.prefix / "no-such-port")

    def _link_port(self, port, device):
        link = self.prefix / "dosdevices" / port.lower()
        if link.is_symlink() or link.exists():
            link.unlink()
        link.symlink_to(device)

    def isolate_ports(self):
        dosdevices = self.prefix / "dosdevices"
        ports = set(self.PORTS)
        ports.update(p.name.upper() for p in dosdevices.iterdir()
                     if p.name.lower().startswith(("com", "lpt")))
        # One regedit import instead of a wine process per port.
        reg = self.prefix / "orv-ports.reg"
        lines = ["REGEDIT4", "", r"[HKEY_LOCAL_MACHINE\Software\Wine\Ports]"]
        lines += [f'"{port}"="{self.no_device()}"' for port in sorted(ports)]
        reg.write_text("\r\n".join(lines) + "\r\n")
        self.run("regedit", "/S", str(reg), check=True)
        for port in sorted(ports):
            self._link_port(port, self.no_device())

    def map_port(self, port, device):
        """Point a Windows port name at a pty or FIFO of the test's own."""
        self.reg_add(r"HKLM\Software\Wine\Ports", port, str(device))
        self._link_port(port, str(device))

    def unmap_port(self, port):
        self.reg_add(r"HKLM\Software\Wine\Ports", port, self.no_device())
        self._link_port(port, self.no_device())

    def wait_idle(self):
        """Wait until every process of the prefix has ended (the server
        itself stays)."""
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=60)


def _start_xvfb():
    """Xvfb picks a free display itself and reports its number: runs that
    start side by side never take the same one."""
    rfd, wfd = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(wfd), "-screen", "0", "1024x768x24",
                             "-nolisten", "tcp"], pass_fds=(wfd,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(wfd)
    with os.fdopen(rfd) as f:
        number = f.readline().strip()
    if not number:
        proc.kill()
        proc.wait(timeout=10)
        raise RuntimeError("no display for Xvfb")
    return proc, f":{number}"


@pytest.fixture(scope="session")
def wine():
    env = dict(os.environ)
    env.setdefault("WINEARCH", "win32")
    env.setdefault("WINEDEBUG", "-all")
    env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
    made_prefix = None
    if "WINEPREFIX" not in os.environ:
        made_prefix = tempfile.mkdtemp(prefix="orv-wine-")
        env["WINEPREFIX"] = made_prefix
    xvfb = None
    if not env.get("DISPLAY"):
        xvfb, env["DISPLAY"] = _start_xvfb()
    if not os.path.exists(os.path.join(env["WINEPREFIX"], "system.reg")):
        subprocess.run(["wineboot", "-i"], env=env, capture_output=True, timeout=300)
        subprocess.run(["wineserver", "-w"], env=env, timeout=300)
    server = subprocess.Popen(["wineserver", "-f", "-p"], env=env)
    # Wine's service processes outlive the program that starts them and
    # inherit its pipes: start them here, with none of ours, so that no
    # captured run waits for them.
    subprocess.run(["wine", "cmd", "/c", "exit"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    # So does Wine's desktop process, which the first program that makes a
    # window starts: a print manager started by a test loses that race to
    # a client run with captured output often enough on a loaded machine.
    # orvsend's DDE makes a window; asked about a job with no print manager
    # running, it sends nothing and starts nothing.
    if (BIN / "orvsend.exe").exists():
        subprocess.run(["wine", str(BIN / "orvsend.exe"), "--no-start", "--status", "1"],
                       env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=120)
    w = Wine(env["WINEPREFIX"], env)
    w.isolate_ports()
    w.forget_printers()
    try:
        yield w
    finally:
        if made_prefix:
            subprocess.run(["wineserver", "-k"], env=env)
        server.wait(timeout=30) if made_prefix else None
        if xvfb is not None:
            xvfb.terminate()
            xvfb.wait(timeout=10)
        if made_prefix:
            shutil.rmtree(made_prefix, ignore_errors=True)


# Lines of each diagnostics file shown with a failed test (the whole file
# stays in the test's directory, named in the report).
DIAG_TAIL = 200


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    """A failed test's report carries the print manager's diagnostics of that
    test (every diagnostics sink writes a diag*.txt into the test's own
    directory), the last lines of each, beside the assertion."""
    outcome = yield
    report = outcome.get_result()
    if not report.failed:
        return
    tmp = item.funcargs.get("workdir") or item.funcargs.get("tmp_path")
    if tmp is None:
        return
    for path in sorted(pathlib.Path(tmp).glob("diag*.txt")):
        try:
            lines = path.read_text(errors="replace").splitlines()
        except OSError:
            continue
        shown = lines[-DIAG_TAIL:]
        head = f"{path} ({len(lines)} lines" + \
            (f", the last {len(shown)} shown)" if len(shown) < len(lines) else ")")
        report.sections.append((f"diagnostics {path.name} ({report.when})",
                                "\n".join([head] + shown)))


@pytest.fixture
def workdir(tmp_path):
    """A scratch directory of the test's own."""
    return tmp_path


@pytest.fixture
def bin_copy(tmp_path):
    """Copy a program and the libraries it needs into a directory of the
    test's own, under a name of the test's choice (the support library tells
    programs apart by their file name); `folder` names that directory."""
    def make(exe, name, folder="bin"):
        d = tmp_path / folder
        d.mkdir(parents=True, exist_ok=True)
        for dll in ("orvlib.dll", "ORV32.DLL"):
            if not (d / dll).exists():
                shutil.copy(BIN / dll, d / dll)
        target = d / name
        shutil.copy(BIN / exe, target)
        return target
    return make


from printers import *  # noqa: E402,F401,F403  (lpt_printer, com_printer, usb_printer)
from boxes import boxes  # noqa: E402,F401  (the boxes fixture)
from pmfix import print_manager  # noqa: E402,F401  (the print_manager fixture)
