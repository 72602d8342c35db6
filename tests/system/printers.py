"""Emulated printers for the system tests.

    def test_something(wine, lpt_printer, com_printer):
        lpt = lpt_printer("LPT1")          # EmuPrinter behind a FIFO
        com = com_printer("COM1")          # EmuPrinter behind a pty
        ... start the print manager (after mapping: Wine takes the port
            mappings when a process starts) ...
        assert lpt.wait_for(len(label))
        assert lpt.received == label

Each factory makes the device in the test's own tmp dir (FIFO) or a new pty,
starts the printer, maps the Wine port to it and, at teardown, stops the
printer and removes the mapping.  Extra keyword arguments go to EmuPrinter
(status=, listen_baud=, baud_check=, ...)."""
import os
import pathlib
import select
import sys
import time

import pytest

_TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools" / "emuprinter"
if str(_TOOLS) not in sys.path:
    sys.path.insert(0, str(_TOOLS))

import emuprinter  # noqa: E402
from emuprinter import EmuPrinter  # noqa: E402
from usbprinter import UsbPrinter  # noqa: E402

__all__ = ["EmuPrinter", "UsbPrinter", "emuprinter", "lpt_printer", "com_printer", "usb_printer"]

USB_KEY = r"HKCU\Software\Orvel Label Printer\USB"


def _factory(wine, make_device):
    made = []

    def make(port, **kw):
        printer = make_device(port, len(made), **kw).start()
        made.append((port, printer))
        try:
            # A pty printer is reached through its own link, which it
            # removes when it vanishes (see EmuPrinter.vanish).
            wine.map_port(port, printer.link or printer.device)
        except BaseException:
            printer.stop()
            raise
        return printer

    return make, made


def _teardown(wine, made):
    for port, printer in reversed(made):
        try:
            wine.unmap_port(port)
        finally:
            printer.stop()


@pytest.fixture
def lpt_printer(wine, tmp_path):
    """Factory: ``lpt_printer(port="LPT1", **options)`` -> EmuPrinter on a FIFO."""
    def device(port, n, **kw):
        return EmuPrinter.fifo(tmp_path / f"{port.lower()}.fifo", **kw)

    make, made = _factory(wine, device)
    yield lambda port="LPT1", **kw: make(port, **kw)
    _teardown(wine, made)


@pytest.fixture
def com_printer(wine, tmp_path):
    """Factory: ``com_printer(port="COM1", **options)`` -> EmuPrinter on a pty,
    the port mapped to a link of the printer's own."""
    def device(port, n, **kw):
        kw.setdefault("link", tmp_path / f"{port.lower()}-{n}.pty")
        return EmuPrinter.pty(**kw)

    make, made = _factory(wine, device)
    yield lambda port="COM1", **kw: make(port, **kw)
    _teardown(wine, made)


def read_some(fd, n, timeout=2.0):
    """Up to n bytes from a tty or pty end, waiting at most timeout for them."""
    got = b""
    end = time.monotonic() + timeout
    while len(got) < n:
        left = end - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            break
        got += os.read(fd, n - len(got))
    return got


@pytest.fixture
def usb_printer(wine):
    """Factory: ``usb_printer(**options)`` -> a started UsbPrinter whose
    devices are \\\\.\\USBPRN0 (output) and \\\\.\\USBPRN1 (input) of the
    prefix, named by the library's settings.  Call it before starting the
    print manager."""
    made = []
    dosdevices = wine.prefix / "dosdevices"

    def make(**kw):
        p = UsbPrinter(out_link=dosdevices / "usbprn0",
                       in_link=None if kw.get("single") else dosdevices / "usbprn1",
                       **kw).start()
        made.append(p)
        wine.reg_add(USB_KEY, "Output Device", r"\\.\USBPRN0")
        if not p.single:
            wine.reg_add(USB_KEY, "Input Device", r"\\.\USBPRN1")
        return p

    yield make
    for p in made:
        p.stop()
    wine.reg_delete(USB_KEY)
