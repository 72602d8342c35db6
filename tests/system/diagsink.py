"""diagsink.exe standing in for the viewer: every diagnostic message it
receives becomes one line of a file."""
import time

from conftest import BIN


class Sink:
    def __init__(self, wine, path, hang_ms=0):
        self.path = path
        args = [wine.winpath(path)] + (["--hang", hang_ms] if hang_ms else [])
        self.proc = wine.start(BIN / "diagsink.exe", *args)
        deadline = time.monotonic() + 30
        while not path.exists():
            assert self.proc.poll() is None, "diagsink ended early"
            assert time.monotonic() < deadline, "diagsink did not start"
            time.sleep(0.1)

    def lines(self):
        return self.path.read_text(errors="replace").splitlines()

    def wait_for(self, text, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(text in line for line in self.lines()):
                return True
            time.sleep(0.2)
        return False
