"""A printer that is there but refuses data with an error, for the
character-device printers (chardev.py): the refuse.c shim, built here and
loaded into the print manager's Wine process, fails its writes to the
printer's device node while the printer says so (``CharDevPrinter.refuse``).

    env = refuse.environment(build_dir, devices_dir)   # None: no shim here
    ... start the print manager with env ...
    p.refuse(errno.EIO)      # off line: every write fails with EIO
    p.accept()               # on line again

Python 3.11 standard library only."""
import os
import pathlib
import subprocess

__all__ = ["build", "environment"]

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE / "refuse.c"
# ld.so puts the loader's own library directory for $LIB: one entry serves
# the i386 Wine processes and the 64-bit programs the Wine scripts run.
LOADERS = {"lib/i386-linux-gnu": ["-m32"], "lib/x86_64-linux-gnu": []}


def build(where):
    """The shim for both loaders under `where`; the LD_PRELOAD entry, or
    None when it cannot be built (no compiler for one of them)."""
    where = pathlib.Path(where)
    for lib, flags in LOADERS.items():
        so = where / lib / "refuse.so"
        if so.exists() and so.stat().st_mtime >= SOURCE.stat().st_mtime:
            continue
        so.parent.mkdir(parents=True, exist_ok=True)
        libc = pathlib.Path("/") / lib / "libc.so.6"
        # Built beside and renamed: test groups side by side may build at once.
        part = so.with_name(f"refuse.{os.getpid()}.so")
        proc = subprocess.run(["gcc", *flags, "-O2", "-shared", "-fPIC", "-nostdlib", "-o",
                               str(part), str(SOURCE), str(libc)], capture_output=True, text=True)
        if proc.returncode != 0:
            return None
        os.replace(part, so)
    return str(where / "$LIB" / "refuse.so")


def environment(where, devices):
    """What a Wine process needs in its environment for the printers whose
    device nodes lie under `devices` to be able to refuse data; None when
    the shim cannot be built."""
    preload = build(where)
    if preload is None:
        return None
    return {"LD_PRELOAD": preload, "ORV_REFUSE_DIR": os.path.realpath(devices)}
