"""The print manager's handle count and memory, read with pmstat.exe."""
from conftest import BIN


def snapshot(wine):
    """{'pid', 'handles', 'gdi', 'user', 'workingset', 'private', ...} of the
    running print manager (memory in bytes)."""
    proc = wine.run(BIN / "pmstat.exe", timeout=60)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    return {k: int(v) for k, v in (f.split("=") for f in proc.stdout.split())}
