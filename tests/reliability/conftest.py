"""The reliability tests run on the system tests' fixtures (a private Wine
prefix, emulated printers, the print manager, its message boxes).  They are
loaded from tests/system by path, once: when both directories run in one
pytest session the fixtures already loaded there are the ones used here.

Long form: ORV_RELIABILITY_LONG=1 (see run-long.sh) makes the fuzzing and
the soak run at full length; without it they run a short form that fits
the test command."""
import importlib.util
import os
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
SYSTEM = HERE.parent / "system"
for p in (str(SYSTEM), str(HERE)):
    if p not in sys.path:
        sys.path.insert(0, p)


# As the system tests have them; the helpers they share import these from
# whichever conftest module is loaded.
ROOT = HERE.parents[1]
BIN = pathlib.Path(os.environ.get("ORV_BIN", ROOT / "build" / "bin"))


def _system_conftest():
    path = str(SYSTEM / "conftest.py")
    for mod in list(sys.modules.values()):
        if getattr(mod, "__file__", None) == path:
            return mod
    spec = importlib.util.spec_from_file_location("orv_system_conftest", path)
    mod = importlib.util.module_from_spec(spec)
    sys.modules["orv_system_conftest"] = mod
    spec.loader.exec_module(mod)
    return mod


_sys = _system_conftest()
Wine = _sys.Wine
wine, workdir, bin_copy = _sys.wine, _sys.workdir, _sys.bin_copy
# A failed test's report with the print manager's diagnostics, as there.
pytest_runtest_makereport = _sys.pytest_runtest_makereport

from printers import *  # noqa: E402,F401,F403  (lpt_printer, com_printer, usb_printer)
from boxes import boxes  # noqa: E402,F401
from pmfix import print_manager  # noqa: E402,F401

LONG = os.environ.get("ORV_RELIABILITY_LONG", "") not in ("", "0")


def pytest_configure(config):
    config.addinivalue_line("markers", "long_only: runs only in the long form")
