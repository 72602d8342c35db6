"""The print manager's message boxes and dialogs, seen and answered from
the test (through build/bin/boxclick.exe, which enumerates the visible
dialogs of the prefix's desktop).

    def test_something(wine, boxes):
        box = boxes.wait("could not be opened")     # Box(caption, text, buttons)
        boxes.press("Printer does not respond", "Retry")
        assert boxes.gone("could not be opened")
        assert [b for b in boxes.list() if "opened" in b.text] == []
        assert boxes.wait_row(lambda row: "Cancelled" in row)
        boxes.select_row(1); boxes.command(boxes.DELETE)
        boxes.close_manager()
"""
import collections
import time

import pytest

Box = collections.namedtuple("Box", "caption text buttons")

__all__ = ["Box", "Boxes", "boxes"]


def _parse(line):
    parts = line.rstrip("\r\n").split("\t")
    parts += [""] * (3 - len(parts))
    return Box(parts[0], parts[1], [b for b in parts[2].split(",") if b])


class Boxes:
    DELETE, CLEAR, EXIT = 6402, 6403, 6405      # the print manager's menu commands

    def __init__(self, wine, exe):
        self.wine = wine
        self.exe = exe

    def _run(self, *args, timeout):
        return self.wine.run(self.exe, *args, timeout=timeout)

    def list(self):
        """Every visible dialog now (message boxes, the error box, ...)."""
        proc = self._run("list", timeout=60)
        return [_parse(l) for l in proc.stdout.splitlines() if l.strip()]

    def wait(self, text, timeout=30):
        """The first visible dialog whose caption or text contains `text`
        (case-insensitive), or None when none showed within `timeout` s."""
        proc = self._run("wait", text, int(timeout * 1000), timeout=timeout + 60)
        return _parse(proc.stdout.splitlines()[0]) if proc.returncode == 0 else None

    def press(self, text, button, timeout=30):
        """Wait for the dialog showing `text` and press its `button` (its
        text without "&"); the Box pressed, or None."""
        proc = self._run("press", text, button, int(timeout * 1000), timeout=timeout + 60)
        return _parse(proc.stdout.splitlines()[0]) if proc.returncode == 0 else None

    def gone(self, text, timeout=30):
        """True once no visible dialog shows `text`."""
        return self._run("gone", text, int(timeout * 1000), timeout=timeout + 60).returncode == 0

    def rows(self):
        """The rows of the print manager's visible queue list, each a list
        of its column texts."""
        proc = self._run("rows", timeout=60)
        return [l.rstrip("\r\n").split("\t") for l in proc.stdout.splitlines() if l.strip()]

    def wait_row(self, predicate, timeout=30):
        """The first row for which predicate(row) holds, or None."""
        end = time.monotonic() + timeout
        while True:
            for row in self.rows():
                if predicate(row):
                    return row
            if time.monotonic() >= end:
                return None
            time.sleep(0.3)

    def select_row(self, row):
        """Selects that row (from 0) of the visible queue list."""
        return self._run("select", row, timeout=60).returncode == 0

    def command(self, command_id):
        """Posts a menu command to the print manager's window (Delete 6402,
        Clear Queue 6403, Exit 6405)."""
        return self._run("command", command_id, timeout=60).returncode == 0

    def close_manager(self):
        """Posts WM_CLOSE to the print manager's window, as its close box."""
        return self._run("close", timeout=60).returncode == 0

    def count(self, text, settle=0.0):
        """How many visible dialogs show `text` (after `settle` seconds)."""
        if settle:
            time.sleep(settle)
        return sum(1 for b in self.list() if text.lower() in (b.caption + " " + b.text).lower())


@pytest.fixture
def boxes(wine):
    from conftest import BIN
    return Boxes(wine, BIN / "boxclick.exe")
