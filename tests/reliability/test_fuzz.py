"""Intake fuzzing through the real DDE server: malformed print request
records (random bytes of 0 to 2000, truncated heads, label lengths beyond
the data and near 2^32, unterminated texts, port names that are paths,
odd printer types, negative and huge copies) mixed with good jobs, poked
by ddepoke.exe on one conversation.  Afterwards the print manager still
serves, every good job reached its printer byte for byte and in order, the
queue files hold exactly the entries the intake had to accept, and no file
appeared outside the temporary directory.

Short form: one round of a few hundred pokes.  Long form
(ORV_RELIABILITY_LONG=1): rounds of 500 pokes, one print manager each,
10,000 pokes in all."""
import os
import pathlib
import random
import time

import olefile
import pytest

import figures
import pmres
import records as R
from conftest import BIN, LONG
from pmfix import HEADER, send

DDEPOKE = BIN / "ddepoke.exe"
GOOD = [(b"LPT1", 1), (b"LPT2", 3), (b"LPT3", -5)]
SEED = int(os.environ.get("ORV_FUZZ_SEED", "4711"))


def files_outside_temp(wine):
    """Every file of the prefix's C: drive except the temporary directory
    (where the queue files belong) and the PPD files that Wine's print
    spooler writes for each CUPS queue on the machine when a program first
    loads it (other tests make and remove CUPS queues at any time)."""
    drive = wine.prefix / "drive_c"
    temp = wine.temp_dir().resolve()
    drivers = (drive / "windows" / "system32" / "spool" / "drivers").resolve()
    found = set()
    for dirpath, dirnames, filenames in os.walk(drive):
        d = pathlib.Path(dirpath)
        if d.resolve() == temp:
            dirnames[:] = []
            continue
        wine_ppd = drivers in d.resolve().parents
        found.update(str(d / f) for f in filenames
                     if not (wine_ppd and f.lower().endswith(".ppd")))
    return found


def queue_streams(path):
    with olefile.OleFileIO(str(path)) as ole:
        names = sorted("/".join(s) for s in ole.listdir())
        return [(n, ole.openstream(n).read()) for n in names]


def check_queue_file(path, entries):
    streams = queue_streams(path)
    assert [n for n, _ in streams] == ["%04d" % (i + 1) for i in range(len(entries))], path.name
    for (name, raw), e in zip(streams, entries):
        head = HEADER.unpack(raw[:152])
        got = (R.cut(head[0], 52), R.cut(head[1], 20), R.cut(head[2], 64)) + head[3:]
        assert got == e.header(), f"{path.name} stream {name}"
        assert raw[152:] == e.data, f"{path.name} stream {name}: data differ"


def poke(wine, workdir, recs, name="records.bin"):
    f = workdir / name
    f.write_bytes(R.frames(recs))
    proc = wine.run(DDEPOKE, wine.winpath(f), timeout=120 + len(recs))
    lines = proc.stdout.splitlines()
    return proc.returncode, lines


def test_fuzzed_intake_harms_nothing(wine, print_manager, lpt_printer, workdir, monkeypatch):
    printers = {port: lpt_printer(port.decode()) for port, _ in GOOD}
    # The print manager's working directory and a second directory are
    # named in hostile port names: a port opened as a path would write
    # there (relative names land in the working directory).
    cwd, bait = workdir / "cwd", workdir / "bait"
    cwd.mkdir()
    bait.mkdir()
    monkeypatch.chdir(cwd)
    hostile = R.hostile_ports(wine.winpath(bait), wine.winpath(cwd))
    rng = random.Random(SEED)
    rounds, per_round = (20, 500) if LONG else (1, 300)

    before = files_outside_temp(wine)
    started = time.monotonic()
    total = {"pokes": 0, "accepted": 0, "copies": 0, "bytes": 0, "refused_1103": 0,
             "refused_1106": 0, "refused_1102": 0}
    # Handles and memory of each round's print manager (each round starts a
    # new one) once its good queues exist, and at the end of the round.
    res = []
    for rnd in range(rounds):
        pm = print_manager()
        for p in printers.values():
            p.clear()
        model = R.Model()
        first = [R.build(port=p, ptype=t, data=rng.randbytes(200), job=b"first")
                 for p, t in GOOD]
        recs = R.generate(rng, per_round, GOOD, hostile, first=first)
        outcomes = [model.poke(r) for r in recs]
        assert model.slots[:3] == [(p, t) for p, t in GOOD]
        assert all(len(es) < 100 for es in model.entries.values()), \
            "the generator made more entries than a queue numbers afresh"

        # The good queues first: handles and memory are counted from when
        # they exist and have printed.
        rc, lines = poke(wine, workdir, recs[:len(first)], name="first.bin")
        assert rc == 0, lines
        for (port, _), rec in zip(GOOD, first):
            assert printers[port].wait_for(len(rec) - R.HEAD, timeout=60)
        res_start = pmres.snapshot(wine)
        rc, rest = poke(wine, workdir, recs[len(first):])
        lines += [f"{int(i) + len(first)} {a}" for i, a in (l.split(" ", 1) for l in rest)]
        assert pm.proc.poll() is None, \
            f"round {rnd}: the print manager ended (code {pm.proc.returncode})"
        assert lines == [f"{i} ack" for i in range(len(recs))], \
            f"round {rnd}: not every poke was acknowledged: " + \
            ", ".join(l for l in lines if not l.endswith(" ack"))[:2000]
        assert rc == 0

        # It still serves: one more good job, through the family's client.
        tail = b"\x02AFTER THE FUZZ %d\r\n" % rnd
        send(wine, workdir, "LPT1", tail, label=R.DESC.decode())
        last = R.build(data=tail, port=b"LPT1", job=b"job.lbl", desc=R.DESC)
        model.poke(last)

        for slot, (port, _) in enumerate(GOOD):
            entries = model.entries[slot]
            want = b"".join(e.data * e.printed_copies for e in entries)
            p = printers[port]
            assert p.wait_for(len(want), timeout=120 + len(want) / 2000), \
                f"round {rnd}: {port.decode()} got {len(p.received)} of {len(want)} bytes\n" + \
                "\n".join(pm.sink.lines()[-40:])
            p.wait_idle(quiet_seconds=1.0, timeout=30)
            assert p.received == want, f"round {rnd}: {port.decode()} bytes differ"
            total["copies"] += sum(e.printed_copies for e in entries)
            total["bytes"] += len(want)

        temp = wine.temp_dir()
        for slot in range(R.MAX_QUEUES):
            path = temp / f"QUEUE{slot}.ORV"
            if slot in model.entries:
                check_queue_file(path, model.entries[slot])
            else:
                assert not path.exists(), f"{path.name} without a queue"

        total["pokes"] += len(recs) + 1
        total["accepted"] += sum(len(es) for es in model.entries.values())
        for code, _ in outcomes:
            if code:
                total[f"refused_{code}"] += 1
        res.append((res_start, pmres.snapshot(wine)))
        wine.stop(pm.proc)
        wine.stop(pm.sink.proc)

    figures.record("intake fuzzing", rounds=rounds, **total,
                   handles_round_start=res[0][0]["handles"],
                   handles_round_end=res[0][1]["handles"],
                   handles_most_growth_in_a_round=max(e["handles"] - s["handles"] for s, e in res),
                   private_kb_round_start=res[0][0]["private"] // 1024,
                   private_kb_round_end=res[0][1]["private"] // 1024,
                   private_kb_most_growth_in_a_round=max(e["private"] - s["private"]
                                                         for s, e in res) // 1024,
                   seconds=round(time.monotonic() - started, 1))
    assert sorted(os.listdir(cwd)) == [] and sorted(os.listdir(bait)) == []
    made = files_outside_temp(wine) - before
    assert not made, f"files appeared outside the temporary directory: {sorted(made)}"


@pytest.mark.parametrize("blob", [
    b"",                                   # nothing at all
    b"\x36\x02\x00\x00",                   # nSize 566 and no more
    R.build()[:67],                        # too short to hold nResult
    R.build()[:68],                        # nResult, and nothing after it
    R.build()[:589],                       # one byte short of the head
    R.build(data=b"", cb=0xFFFFFFFF),      # 590 + cb wraps around
    R.build(data=b"x", cb=0xFFFFFDB2),     # 590 + cb is exactly 2^32
])
def test_single_malformed_poke_is_refused(wine, print_manager, lpt_printer, workdir, blob):
    """Each edge alone, as one raw poke, before any queue exists: it is
    acknowledged, makes no queue file, and the service goes on."""
    lpt = lpt_printer("LPT1")
    pm = print_manager()
    f = workdir / "blob.bin"
    f.write_bytes(blob)
    proc = wine.run(DDEPOKE, "--raw", wine.winpath(f), timeout=120)
    assert proc.stdout.split() == ["0", "ack"], proc.stdout + proc.stderr
    assert pm.proc.poll() is None
    temp = wine.temp_dir()
    assert not any((temp / f"QUEUE{i}.ORV").exists() for i in range(4))
    data = b"\x02still serving\r\n"
    send(wine, workdir, "LPT1", data)
    assert lpt.wait_for(len(data), timeout=60)
    assert lpt.received == data
