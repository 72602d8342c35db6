"""Pictures of the real programs, each scripted into the state it shows,
on the display and in the Wine prefix given by WINEPREFIX and DISPLAY
(scripts/screenshots.sh sets up both and calls this).

    python3 tools/screenshot/shoot.py --out docs [--quick] [--bin build/bin]

Every program runs from a copy in a scratch directory (the viewer writes
its settings and logs next to its executable).  The prefix should put its
programs on a Wine virtual desktop (scripts/screenshots.sh does), so that
Wine draws the window frames and captions itself: without a window manager
on the display, windows have no caption otherwise.
"""
import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(ROOT / "tools" / "emuprinter"))

from bmp2png import bmp_to_png  # noqa: E402
from emuprinter import EmuPrinter  # noqa: E402
from heldfifo import HeldFifo  # noqa: E402

ORV_KEY = r"HKCU\Software\Orvel Label Printer\ORV32"
PM = "class:ORV Print Manager"
VIEWER = "class:OrvDiag"
PREFS = "title:ORV Diagnostic Preferences"
DIALOG = "class:#32770"
LABEL_START = b"\x02LABEL-START\r\n"
STATUS_LABEL_ERROR = 0x41
LABEL = "Shipping 4x6"
LABEL_DATA = b"^XA^FO50,50^A0N,40^FDORV label^FS^XZ\r\n"
IDM_PREFERENCES = 201
IDCANCEL = 2
PROGRAMS = ("orvpm.exe", "orvdiag.exe", "orvlib.dll", "ORV32.DLL", "orvsend.exe", "winshot.exe")


def _read(f):
    f.seek(0)
    return f.read().decode(errors="replace")


def wine_processes():
    """The processes of this prefix, for a message about one that hangs."""
    prefix = os.environ.get("WINEPREFIX", "")
    lines = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                env = f.read().split(b"\0")
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmdline = f.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        if ("WINEPREFIX=" + prefix).encode() in env:
            lines.append(f"  {pid} {cmdline}")
    return "processes of the prefix:\n" + "\n".join(lines) + "\n"


class Shooter:
    def __init__(self, bin_dir, work, out):
        self.work = work
        self.out = out
        self.bin = work / "bin"
        self.bin.mkdir()
        for name in PROGRAMS:
            shutil.copy(bin_dir / name, self.bin / name)
        self.started = []

    # -- Wine ------------------------------------------------------------
    def winpath(self, path):
        return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")

    def run(self, exe, *args, timeout=120, check=True):
        # Output goes to files, not pipes: a Wine process a program starts
        # (the desktop, a debugger) inherits its handles, and waiting for a
        # pipe's end would wait for that process too.
        cmd = ["wine", str(exe), *map(str, args)]
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            try:
                code = subprocess.run(cmd, stdout=out, stderr=err, timeout=timeout).returncode
            except subprocess.TimeoutExpired:
                raise RuntimeError(f"{' '.join(cmd)}: still running after {timeout} s\n"
                                   f"{_read(out)}{_read(err)}{wine_processes()}") from None
            proc = subprocess.CompletedProcess(cmd, code, _read(out), _read(err))
        if check and proc.returncode != 0:
            raise RuntimeError(f"{exe} {' '.join(map(str, args))}: exit {proc.returncode}\n"
                               f"{proc.stdout}{proc.stderr}")
        return proc

    def start(self, exe, *args, **kw):
        proc = subprocess.Popen(["wine", str(exe), *map(str, args)],
                                stdout=kw.get("stdout", subprocess.DEVNULL),
                                stderr=subprocess.DEVNULL, text=True)
        self.started.append(proc)
        return proc

    def reg(self, key, name, value):
        kind = "REG_DWORD" if isinstance(value, int) else "REG_SZ"
        self.run("reg", "add", key, "/v", name, "/t", kind, "/d", value, "/f")

    def map_port(self, port, device):
        self.reg(r"HKLM\Software\Wine\Ports", port, str(device))
        link = pathlib.Path(os.environ["WINEPREFIX"]) / "dosdevices" / port.lower()
        if link.is_symlink() or link.exists():
            link.unlink()
        link.symlink_to(device)

    def winshot(self, *args):
        return self.run(self.bin / "winshot.exe", *args)

    def capture(self, name, *windows):
        bmp = self.work / (name + ".bmp")
        self.winshot("capture", self.winpath(bmp), *windows)
        png = self.out / (name + ".png")
        bmp_to_png(bmp, png)
        print(f"screenshots: {png}")
        return png

    def send(self, port, job, data, copies=1, label=None, wait=False):
        # One label type throughout: another one would stop the queue and
        # ask for a label change.
        label = label or LABEL
        f = self.work / (job.replace(" ", "_") + ".lbl")
        f.write_bytes(data)
        args = ["--port", port, "--job", job, "--copies", copies, "--label", label]
        if wait:
            args.append("--wait")
        return self.run(self.bin / "orvsend.exe", *args, self.winpath(f))

    # -- the scene -------------------------------------------------------
    def setup(self):
        self.run("reg", "delete", r"HKCU\Software\Orvel Label Printer\Installed Printers",
                 "/f", check=False)
        self.reg(ORV_KEY, "ORVPM Idle Timeout", 0)
        # Every message type: the viewer's picture shows a working day.
        self.reg(ORV_KEY, "Diagnostic", 1 | 2 | 4 | 8 | 16)
        self.reg(ORV_KEY, "DiagnosticApps", 30)
        self.lpt = HeldFifo(self.work / "lpt1.fifo")
        self.lpt.allow(None)
        self.map_port("LPT1", self.lpt.path)

    def start_programs(self):
        self.start(self.bin / "orvdiag.exe")
        # Where the viewer stands only arranges the pictures: a move that
        # fails is reported and the pictures are taken all the same.
        try:
            self.winshot("move", VIEWER, 20, 20)
        except RuntimeError as e:
            print(f"screenshots: the viewer was not moved: {e}", file=sys.stderr)
        self.start(self.bin / "orvpm.exe")
        deadline = time.monotonic() + 120
        # Exit 2 while the service is not there; an unknown job once it is.
        while self.run(self.bin / "orvsend.exe", "--status", 1, check=False).returncode == 2:
            if time.monotonic() > deadline:
                raise RuntimeError("the print manager did not start serving")
            time.sleep(0.5)

    def show_print_manager(self):
        # It starts minimised.
        self.winshot("restore", PM)

    def first_job(self):
        self.send("LPT1", "Order 4711 - address labels", LABEL_DATA, copies=2, wait=True)

    def queue_scene(self, quick):
        """Jobs printed, printing and waiting: the printer is held while the
        second job is on its way, so the third waits behind it."""
        if not quick:
            with self.lpt.cond:
                self.lpt.allow(len(self.lpt.data))
            big = bytes(range(32, 127)) * 3000
            follow = self.start(self.bin / "orvsend.exe", "--port", "LPT1", "--job",
                                "Order 4712 - pallet labels", "--copies", 3, "--wait",
                                "--label", LABEL,
                                self.winpath(self._file("pallet.lbl", big)),
                                stdout=subprocess.PIPE)
            self._wait_output(follow, "printing 1 of 3")
            self.send("LPT1", "Order 4713 - parcel labels", LABEL_DATA, copies=5)
        self.show_print_manager()
        return self.capture("print-manager-queue", PM)

    def error_scene(self):
        """A label error mid-copy on a serial printer: the error box over
        the print manager, which shows the new COM1 queue."""
        self.com = EmuPrinter.pty(listen_baud=9600).start()
        self.map_port("COM1", self.com.device)
        # Label data holds none of the printer's commands (zeros, 0x01, 0x03).
        data = LABEL_START + bytes(0x20 + (i * 7) % 0x5F for i in range(4000)) + b"\r\n"
        self.com.when_heard(LABEL_START, lambda p: p.set_status(STATUS_LABEL_ERROR), after=1000)
        f = self._file("bottles.lbl", data)
        self.run(self.bin / "orvsend.exe", "--port", "COM1", "--type", 1, "--baud", 9600,
                 "--job", "Order 4714 - bottle labels", "--copies", 2, "--label", LABEL,
                 self.winpath(f))
        self.winshot("restore", PM)
        return self.capture("error-box-label-problem", PM, DIALOG)

    def viewer_scenes(self):
        self.winshot("restore", VIEWER)
        self.capture("diagnostic-viewer", VIEWER)
        self.winshot("command", VIEWER, IDM_PREFERENCES)
        self.capture("viewer-preferences", PREFS)
        self.winshot("command", PREFS, IDCANCEL)

    def _file(self, name, data):
        f = self.work / name
        f.write_bytes(data)
        return f

    @staticmethod
    def _wait_output(proc, text, timeout=120):
        seen = ""
        deadline = time.monotonic() + timeout
        while text not in seen:
            ch = proc.stdout.read(1)
            if not ch or time.monotonic() > deadline:
                raise RuntimeError(f"orvsend never showed {text!r}: {seen!r}")
            seen += ch

    def stop(self):
        for proc in reversed(self.started):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait(timeout=10)
        if getattr(self, "lpt", None) is not None:
            self.lpt.stop()
        if getattr(self, "com", None) is not None:
            self.com.stop()


def live(bin_dir, out):
    """Pictures of the family's windows now shown on the display (the run
    command's system): nothing is started or changed."""
    names = {"print-manager": PM, "diagnostic-viewer": VIEWER, "dialog": DIALOG}
    written = []
    with tempfile.TemporaryDirectory(prefix="orv-shots-") as tmp:
        for name, window in names.items():
            bmp = pathlib.Path(tmp) / (name + ".bmp")
            proc = subprocess.run(["wine", str(bin_dir / "winshot.exe"), "capture", "--wait", "0",
                                   "Z:" + str(bmp).replace("/", "\\"), window],
                                  capture_output=True, text=True, timeout=120)
            if proc.returncode == 0:
                png = out / (name + ".png")
                bmp_to_png(bmp, png)
                written.append(png)
                print(f"screenshots: {png}")
    if not written:
        print("screenshots: no window of the print manager or the viewer is shown",
              file=sys.stderr)
        return 1
    return 0


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", required=True, type=pathlib.Path, help="directory for the PNG files")
    ap.add_argument("--bin", type=pathlib.Path, default=ROOT / "build" / "bin")
    ap.add_argument("--quick", action="store_true",
                    help="only the print manager with one printed job (for the tests)")
    ap.add_argument("--live", action="store_true",
                    help="only read back the windows shown now; start nothing")
    args = ap.parse_args(argv)
    args.out.mkdir(parents=True, exist_ok=True)
    if args.live:
        return live(args.bin, args.out)
    with tempfile.TemporaryDirectory(prefix="orv-shots-") as tmp:
        shooter = Shooter(args.bin, pathlib.Path(tmp), args.out)
        try:
            shooter.setup()
            shooter.start_programs()
            shooter.first_job()
            if not args.quick:
                # While the viewer shows the first job's messages.
                shooter.viewer_scenes()
            shooter.queue_scene(args.quick)
            if not args.quick:
                shooter.error_scene()
        finally:
            shooter.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
