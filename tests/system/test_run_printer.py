"""The run command with the user's own printer (--printer PORT=DEVICE):
the sample label arrives at that device, and a device that is missing, no
device at all, or not the user's to open stops the command with a clear
message before anything starts.  The "printers" are the test's own: a pty
standing in for a USB printer's usblp device (one device for both directions)
and a FIFO standing in for a parallel printer's lp device."""
import grp
import os
import pathlib
import shutil
import subprocess
import tempfile

import pytest

# Each case makes a prefix of its own and runs the whole command:
# test command: a group per test

from conftest import ROOT
from printers import EmuPrinter  # noqa: F401  (puts the emulator on sys.path)
from chardev import CharDevPrinter
from usbprinter import UsbPrinter
from chardevs import STATUS_REQUEST, ZERO_BLOCK
from test_run_command import processes_with, wait_until

RUN_SH = ROOT / "scripts" / "run.sh"
SAMPLE = (ROOT / "tools" / "samples" / "sample-label.prn").read_bytes()


def run_env(tmp_path):
    env = dict(os.environ, ORV_WINEPREFIX=str(tmp_path / "prefix"),
               ORV_RUN_DIR=str(tmp_path / "run"), ORV_SKIP_SETUP="1")
    for name in ("DISPLAY", "WINEPREFIX"):
        env.pop(name, None)
    return env


def prefix_from_template(tmp_path):
    """The command's prefix as a copy of the test command's template, when
    there is one: the command makes a missing prefix itself (as the
    Ctrl-C test of test_run_command.py sees), which takes half a minute
    that shows nothing of the printer."""
    template = pathlib.Path(os.environ.get("ORV_TEMPLATE_PREFIX",
                                           ROOT / "build" / "wineprefix-test"))
    if os.environ.get("ORV_WINEARCH", "win32") != "win32" or \
            not (template / "system.reg").exists():
        return
    subprocess.run(["bash", "-c", '. "$1"; orv_prefix_copy "$2" "$3"', "copy",
                    str(ROOT / "scripts" / "wineenv.sh"), str(template),
                    str(tmp_path / "prefix")], check=True, timeout=300)


def start_run(tmp_path, mapping, sample_wait=None):
    """The command with --printer mapping, in a session of its own; where
    it writes, the marker its processes carry, and its process.
    sample_wait: seconds the command waits for the sample (its default
    otherwise)."""
    prefix_from_template(tmp_path)
    out = tmp_path / "out.txt"
    marker = f"ORV_RUN_DIR={tmp_path / 'run'}"
    env = run_env(tmp_path)
    if sample_wait is not None:
        env["ORV_RUN_SAMPLE_WAIT"] = str(sample_wait)
    with open(out, "wb") as f:
        proc = subprocess.Popen([str(RUN_SH), "--printer", mapping], env=env,
                                stdin=subprocess.DEVNULL, stdout=f, stderr=subprocess.STDOUT,
                                start_new_session=True)
    return out, marker, proc


def end_run(proc, printer, marker):
    """Ends the command (its own cleanup ends what it started) and the
    printer; the ids of the command's processes still there after a while
    (each then ended by force: what a failed run left is this test's own)."""
    if proc.poll() is None:
        proc.terminate()
    proc.wait(timeout=180)
    printer.stop()
    left = []

    def gone():
        left[:] = processes_with(marker)
        return not left

    if not wait_until(gone, 120):
        for pid in left:
            try:
                os.kill(pid, 9)
            except OSError:
                pass
    return left


def refused(tmp_path, *args, prefix=()):
    """Runs the command with arguments it must refuse; its exit code and
    what it said."""
    proc = subprocess.run([*prefix, str(RUN_SH), *args], env=run_env(tmp_path),
                          capture_output=True, text=True, timeout=60)
    # Refused before anything started: no prefix, no run directory.
    assert not (tmp_path / "prefix").exists(), proc.stderr
    assert not (tmp_path / "run").exists(), proc.stderr
    return proc.returncode, " ".join((proc.stdout + proc.stderr).split())


@pytest.mark.parametrize("kind", ["USB", "LPT1"])
def test_sample_label_goes_to_the_named_device(tmp_path, kind):
    if kind == "USB":
        printer = UsbPrinter(single=True).start()
        device = printer.out.device
        queue = "USB001"
    else:
        printer = CharDevPrinter(tmp_path / "lp0").start()
        device = printer.device
        queue = "LPT1"
    out, marker, proc = start_run(tmp_path, f"{kind}={device}")
    try:
        def said(text):
            return text in out.read_text(errors="replace")

        assert wait_until(lambda: said("Close the print manager") or proc.poll() is not None,
                          600), out.read_text(errors="replace")
        text = " ".join(out.read_text(errors="replace").split())
        assert proc.poll() is None, text
        assert device in text and queue in text, text
        assert "emulated" not in text, text
        # The printer is asked how it stands before the sample: the parallel
        # printer cannot answer; the USB printer gets one status request.
        assert ("Ready" if kind == "USB" else "Connected, state unknown") in \
            text.split("printing the sample label")[0], text
        if kind == "USB":
            # The question's one request; then open, check and job each ask
            # for the status; the closing block follows the label once the
            # idle port closes.
            want = STATUS_REQUEST + STATUS_REQUEST * 3 + SAMPLE + ZERO_BLOCK
        else:
            want = SAMPLE
        assert printer.wait_for(len(want), timeout=60), printer.received
        printer.wait_idle(quiet_seconds=1.0)
        assert printer.received == want
        assert not (tmp_path / "run" / "printer-lpt1.bin").exists(), \
            "the emulated printer was started as well"
    finally:
        left = end_run(proc, printer, marker)
    assert not left, f"left behind: {left}"


def fill_and_stall(printer):
    """The printer stops taking data with its buffer full (an off-line
    printer): the FIFO's pipe is filled to the brim, so not even a short
    label fits any more."""
    printer.stall()
    fd = os.open(printer.device, os.O_WRONLY | os.O_NONBLOCK)
    try:
        while True:
            os.write(fd, b"\0" * 512)
    except BlockingIOError:
        pass
    finally:
        os.close(fd)


def silent_board(printer):
    """A USB board that never answers the status request."""
    printer.silent = True


@pytest.mark.parametrize("kind,make,mute,said,state,wait", [
    # The print manager tries again for as long as it runs; its error box
    # says the printer does not answer.  Asked before the sample, the port
    # opens but cannot tell more.  (The command's own wait for the sample.)
    ("LPT1", lambda tmp: CharDevPrinter(tmp / "lp0"), fill_and_stall, "does not answer",
     "Connected, state unknown", None),
    # The open's status request is never answered: printing ends.  Asked
    # before the sample, the board is silent.  The sample's job stays
    # "waiting" to the client while the print manager's box says why it
    # ends, so the command waits out its wait: a shorter one here.
    ("USB", lambda tmp: UsbPrinter(single=True), silent_board, "", "Does not answer", 45),
])
def test_a_printer_that_does_not_print_the_sample_fails_the_command(tmp_path, kind, make, mute,
                                                                    said, state, wait):
    printer = make(tmp_path).start()
    mute(printer)
    device = printer.device if kind == "LPT1" else printer.out.device
    out, marker, proc = start_run(tmp_path, f"{kind}={device}", sample_wait=wait)
    try:
        rc = proc.wait(timeout=900)
        text = " ".join(out.read_text(errors="replace").split())
        assert rc == 5, text
        assert "sample label was NOT printed" in text and said in text, text
        # The printer's state came first, before the sample was sent.
        assert state in text.split("printing the sample label")[0], text
        assert "was printed there" not in text and "Close the print manager" not in text, text
    finally:
        left = end_run(proc, printer, marker)
    assert not left, f"left behind: {left}"


@pytest.mark.parametrize("arg,code,said", [
    # {tmp}: a folder of the test's own, so no device of the machine is named.
    ("USB={tmp}/no-such-lp9", 3, "no printer at {tmp}/no-such-lp9"),
    ("LPT7=relative/lp0", 2, "absolute path"),
    ("PRN={tmp}/lp0", 2, "unknown port 'PRN'"),
    ("COM0={tmp}/tty0", 2, "unknown port 'COM0'"),
    ("USB", 2, "PORT=DEVICE"),
])
def test_bad_printer_option_is_refused_before_anything_starts(tmp_path, arg, code, said):
    rc, text = refused(tmp_path, "--printer", arg.format(tmp=tmp_path))
    assert rc == code, text
    assert said.format(tmp=tmp_path) in text, text
    assert "Nothing was started" in text or code == 2, text


def test_a_file_is_never_taken_for_a_printer(tmp_path):
    f = tmp_path / "labels.prn"
    f.write_bytes(b"keep me")
    rc, text = refused(tmp_path, "--printer", f"LPT1={f}")
    assert rc == 2 and "no printer device" in text, text
    assert f.read_bytes() == b"keep me"


@pytest.mark.parametrize("group,mode,advice", [
    # The group may read and write it: joining it helps.
    ("lp", 0o660, "sudo usermod -aG lp nobody"),
    # Joining root would give far more than the printer, and a group
    # without read and write gets nothing from new members: a udev rule.
    ("root", 0o660, "udev rule"),
    ("root", 0o644, "udev rule"),
    ("lp", 0o644, "udev rule"),
])
def test_a_device_the_user_may_not_open_gets_advice_that_helps(tmp_path, group, mode, advice):
    if os.geteuid() != 0 or not shutil.which("setpriv"):
        pytest.skip("needs root to run the command as another user")
    try:
        gid = grp.getgrnam(group).gr_gid
    except KeyError:
        pytest.skip(f"no group {group} here")
    # Owned by root, not for "nobody".  The directory must be one nobody may
    # look into (pytest's own is root's alone).
    d = pathlib.Path(tempfile.mkdtemp(prefix="orv-lp-"))
    try:
        d.chmod(0o755)
        dev = d / "lp0"
        os.mkfifo(dev)
        os.chown(dev, 0, gid)
        os.chmod(dev, mode)
        home = d / "home"
        home.mkdir(mode=0o777)
        rc, text = refused(home, "--printer", f"USB={dev}",
                           prefix=("setpriv", "--reuid=nobody", "--regid=nogroup",
                                   "--clear-groups"))
        assert rc == 4, text
        assert f"may not open {dev}" in text and f"group '{group}'" in text, text
        assert advice in text, text
        assert "-aG root" not in text, text
    finally:
        shutil.rmtree(d, ignore_errors=True)
