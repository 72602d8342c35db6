"""Two or more builds of the print manager on the LPT line, in rounds that
alternate (ORV_BENCH_ONLY=ab, ORV_BENCH_AB=DIR,DIR[,...]: folders holding an
orvpm.exe with its ORV32.DLL, such as copies of build/bin made before and
after a change).

A machine's speed drifts by up to a fifth from one minute to the next, so
two builds are never compared run against run: each round starts a print
manager of every build in turn, prints one job of 100 KB x 20 copies on it
(after a one-copy job that opens the port and reads the queue file in), and
times the raw writer beside it; each build's figure is the median of its
rounds' ratios to the raw writer of the same round.  ORV_BENCH_AB_ROUNDS
sets the rounds (default 10)."""
import os
import pathlib
import statistics
import time


def job(b, fifo, copies):
    return b.kv(b.wine(b.BIN / "orvbench.exe", "lpt", "OrvPrint", "LPT1", b.winpath(fifo),
                       b.LPT_SIZE, copies))


def run(b, note):
    folders = [pathlib.Path(p) for p in os.environ.get("ORV_BENCH_AB", "").split(",") if p]
    rounds = int(os.environ.get("ORV_BENCH_AB_ROUNDS", "10"))
    if len(folders) < 2 or not all((f / "orvpm.exe").is_file() for f in folders):
        note(False, "ORV_BENCH_AB names fewer than two folders with an orvpm.exe")
        return
    fifo1, fifo2 = b.WORK / "lpt1.fifo", b.WORK / "lpt2.fifo"
    exact = str(b.LPT_SIZE * b.LPT_COPIES)
    got = {f: [] for f in folders}
    print(f"A/B: {len(folders)} builds on LPT1 in {rounds} alternating rounds of "
          f"{b.LPT_SIZE // 1024} KB x {b.LPT_COPIES} copies, each beside the raw writer",
          flush=True)
    for r in range(rounds):
        for f in folders:
            pm = b.start_pm(exe=f / "orvpm.exe")
            b.pm_unix_pid(pm)
            try:
                job(b, fifo1, 1)
                time.sleep(2.3)     # the port closes: the job opens it anew
                pmr = job(b, fifo1, b.LPT_COPIES)
            finally:
                b.stop(pm)
            raw = b.kv(b.wine(b.BIN / "orvbench.exe", "raw", "LPT2", b.winpath(fifo2),
                              b.LPT_SIZE, b.LPT_COPIES))
            if pmr.get("bytes_exact") == exact and raw.get("bytes_exact") == exact:
                got[f].append((float(pmr["mbps"]) / float(raw["mbps"]),
                               float(pmr["stream_mbps"]) / float(raw["stream_mbps"]),
                               float(pmr["first_ms"])))
    for f in folders:
        note(len(got[f]) == rounds, f"{f}: {len(got[f])} of {rounds} rounds with every byte exact")
    print("\n| Build | Ratio to the raw writer, median | From the first byte on | "
          "First byte (ms) | Rounds |\n|---|---|---|---|---|")
    for f in folders:
        xs = got[f]
        if xs:
            print(f"| {f} | {statistics.median(x[0] for x in xs):.3f}x | "
                  f"{statistics.median(x[1] for x in xs):.3f}x | "
                  f"{statistics.median(x[2] for x in xs):.2f} | {len(xs)} |")
