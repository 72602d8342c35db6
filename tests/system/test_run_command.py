"""The run command as a user starts it from a terminal with no display:
it says that nobody sees the display and where the pictures are, and
Ctrl-C in that terminal leaves no process of its own behind."""
import os
import pathlib
import signal
import subprocess

from conftest import ROOT
from pmfix import wait_until


def processes_with(marker):
    """Ids of the processes whose environment holds `marker` (NAME=value)."""
    found = []
    for d in pathlib.Path("/proc").iterdir():
        if not d.name.isdigit():
            continue
        try:
            env = (d / "environ").read_bytes().split(b"\0")
        except OSError:
            continue
        if marker.encode() in env:
            found.append(int(d.name))
    return found


def _as_from_a_login_shell():
    """A terminal's programs get Ctrl-C's signal with its default action.
    A test started in the background of a script (as the test command runs
    its groups) inherits SIGINT ignored, and a shell cannot trap a signal
    that was ignored when it started: put the default back for the child."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def test_ctrl_c_in_a_terminal_stops_everything(tmp_path):
    run = tmp_path / "run"
    prefix = tmp_path / "prefix"
    typescript = tmp_path / "typescript"
    env = dict(os.environ, ORV_WINEPREFIX=str(prefix), ORV_RUN_DIR=str(run), ORV_SKIP_SETUP="1")
    for name in ("DISPLAY", "WINEPREFIX"):
        env.pop(name, None)
    marker = f"ORV_RUN_DIR={run}"
    # A real terminal: script(1) runs the command on a pty of its own and
    # passes what it reads to it, so a ^C byte becomes SIGINT for the
    # terminal's foreground process group, as a key press would.
    proc = subprocess.Popen(["script", "-qfec", str(ROOT / "scripts" / "run.sh"), str(typescript)],
                            env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, preexec_fn=_as_from_a_login_shell)
    try:
        def said(text):
            return typescript.exists() and text in typescript.read_text(errors="replace")

        assert wait_until(lambda: said("press Ctrl-C here") or proc.poll() is not None, 600,
                          poll=0.5), \
            typescript.read_text(errors="replace")
        text = typescript.read_text(errors="replace")
        assert proc.poll() is None, text
        assert "nobody can see" in text and "screenshots.sh --live" in text, text
        assert (run / "screenshots" / "print-manager.png").is_file(), text
        assert processes_with(marker), "the run command's processes do not carry its marker"

        proc.stdin.write(b"\x03")
        proc.stdin.flush()
        assert proc.wait(timeout=180) == 130
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        proc.stdin.close()
        left = []

        def gone():
            left[:] = processes_with(marker)
            return not left

        stopped = wait_until(gone, 120, poll=0.5)
        # Whatever a failed run left is this test's own: ended by its id.
        for pid in left:
            try:
                os.kill(pid, 9)
            except OSError:
                pass
    assert stopped, "left behind: " + ", ".join(
        f"{pid} {pathlib.Path(f'/proc/{pid}/cmdline').read_bytes()!r}" for pid in left)
    assert not (run / "display").exists()
