"""Figures of the long form (pokes, jobs, copies, bytes, handles, memory,
time): each test adds its lines to one file, and run-long.sh prints them as
a table.  Nothing here is asserted."""
import json
import os
import pathlib

_FILE = os.environ.get("ORV_RELIABILITY_FIGURES")


def record(test, **values):
    """Add one line of figures for `test` (printed to the terminal too)."""
    line = {"test": test, **values}
    print("figures:", json.dumps(line))
    if _FILE:
        with open(_FILE, "a") as f:
            f.write(json.dumps(line) + "\n")


def table(path):
    rows = [json.loads(l) for l in pathlib.Path(path).read_text().splitlines() if l.strip()]
    out = []
    for row in rows:
        name = row.pop("test")
        out.append(f"{name}:")
        for k, v in row.items():
            out.append(f"    {k:<34} {v}")
    return "\n".join(out)


if __name__ == "__main__":
    import sys
    print(table(sys.argv[1]))
