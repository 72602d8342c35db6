"""The benchmark: the print manager and its baselines side by side in one run.

Started by bench/run.sh (which builds, makes the prefix and maps the ports).
Every figure is measured here, in this run, against a baseline of its own:
a bare DDE server that only acknowledges (orvbench serve) and a raw writer
(orvbench raw).  What was timed is checked: every poke acknowledged, the
entries in the queue file, the bytes at the FIFO exact.  Nothing here
asserts a time; the table says which goals are met.
"""
import os
import pathlib
import statistics
import subprocess
import sys
import threading
import time

import olefile

BIN = pathlib.Path(os.environ["ORV_BIN"])
WORK = pathlib.Path(os.environ["ORV_BENCH_WORK"])
PREFIX = pathlib.Path(os.environ["WINEPREFIX"])
ENTRIES = int(os.environ.get("ORV_BENCH_ENTRIES", "10000"))
LABEL = 1024
LPT_SIZE, LPT_COPIES = 100 * 1024, 20
LAT_JOBS = 60
ORV32 = r"HKCU\Software\Orvel Label Printer\ORV32"

checks = []


def note(ok, text):
    checks.append((ok, text))
    print(("  ok   " if ok else "  FAIL ") + text, flush=True)


def wine(*args, check=True, timeout=3600):
    proc = subprocess.run(["wine", *map(str, args)], capture_output=True, text=True,
                          errors="replace", timeout=timeout)
    if check and proc.returncode != 0:
        sys.stderr.write(proc.stdout + proc.stderr)
    return proc


def kv(proc):
    return kv_text(proc.stdout)


def kv_text(text):
    out = {}
    for line in text.splitlines():
        if "=" in line:
            k, v = line.strip().split("=", 1)
            out[k] = v
    return out


def winpath(p):
    return "Z:" + str(pathlib.Path(p).resolve()).replace("/", "\\")


def start(exe, *args):
    return subprocess.Popen(["wine", str(exe), *map(str, args)],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)


def stop(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(timeout=20)


def rss_anon_kb(pid):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("RssAnon:"):
            return int(line.split()[1])
    raise RuntimeError("no RssAnon")


def read_times(path):
    return [float(x) for x in pathlib.Path(path).read_text().split()]


def spread(xs):
    sd = statistics.stdev(xs) if len(xs) > 1 else 0.0
    return f"sd {sd:.2f}, median {statistics.median(xs):.2f}, n={len(xs)}"


def poke(service, port, count, copies, out):
    proc = wine(BIN / "orvbench.exe", "poke", service, port, count, LABEL, copies, out)
    note(proc.returncode == 0 and kv(proc).get("acked") == str(count),
         f"{count} pokes to {service} acknowledged ({kv(proc).get('acked')})")
    return read_times(out)


def bare_server(*args):
    proc = start(BIN / "orvbench.exe", "serve", "OrvBench", *args)
    return proc


def end_bare_server(proc):
    wine(BIN / "orvbench.exe", "stop", "OrvBench", check=False)
    try:
        out, _ = proc.communicate(timeout=20)
    except subprocess.TimeoutExpired:
        stop(proc)
        out = ""
    return out


def start_pm():
    for f in temp_dir().glob("QUEUE*.ORV"):
        f.unlink()
    proc = subprocess.Popen(["wine", str(BIN / "orvpm.exe")], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    return proc


def pm_unix_pid(proc):
    """The unix process of orvpm.exe: the one started (wine execs its loader)."""
    deadline = time.time() + 30
    while time.time() < deadline:
        try:
            cmd = pathlib.Path(f"/proc/{proc.pid}/cmdline").read_bytes()
            if b"orvpm.exe" in cmd.lower():
                return proc.pid
        except OSError:
            pass
        time.sleep(0.1)
    raise RuntimeError("orvpm.exe process not found")


def temp_dir():
    users = PREFIX / "drive_c" / "users"
    for user in (os.environ.get("USER", ""), "root"):
        p = users / user / "Temp"
        if user and p.is_dir():
            return p
    return sorted(users.glob("*/Temp"))[0]


def stored_entries():
    """Entries in the queue files whose stream holds a header and the label.
    olefile walks the directory tree recursively, and a tree that has grown
    into a chain is as deep as it has entries: the walk runs in a thread
    with a stack to match."""
    result = []
    sys.setrecursionlimit(max(sys.getrecursionlimit(), 20 * ENTRIES + 1000))
    threading.stack_size(512 * 1024 * 1024)
    th = threading.Thread(target=lambda: result.append(count_entries()))
    th.start()
    th.join()
    threading.stack_size(0)
    return result[0] if result else -1


def count_entries():
    n = 0
    for f in temp_dir().glob("QUEUE*.ORV"):
        with olefile.OleFileIO(str(f)) as ole:
            for name in ole.listdir(streams=True, storages=False):
                if len(name) == 1 and name[0].isdigit() and \
                        ole.get_size(name) == 152 + LABEL:
                    n += 1
    return n


def main():
    fifo1, fifo2 = WORK / "lpt1.fifo", WORK / "lpt2.fifo"
    wine("reg", "add", ORV32, "/v", "ORVPM Idle Timeout", "/t", "REG_DWORD", "/d", "0", "/f")
    for v in ("Diagnostic", "DiagnosticApps"):
        wine("reg", "delete", ORV32, "/v", v, "/f", check=False)
    t = {}

    print("baseline: bare DDE server, 300 pokes of a 1 KB label", flush=True)
    srv = bare_server()
    base = poke("OrvBench", "LPT3", 300, 0, WORK / "base1.txt")[1:]
    end_bare_server(srv)

    print("floor: bare DDE server + the calls the design requires per job, 300 pokes",
          flush=True)
    design_file = WORK / "design.orv"
    srv = start(BIN / "orvbench.exe", "design", "OrvBench", winpath(design_file))
    design = poke("OrvBench", "LPT3", 300, 0, WORK / "design1.txt")[1:]
    out = end_bare_server(srv)
    stored = kv_text(out).get("stored")
    note(stored == "300", f"design floor: {stored} entries stored (s/b 300)")

    print(f"print manager: {ENTRIES} pokes of a 1 KB label to one queue "
          "(0 copies: stored, never printed)", flush=True)
    pm = start_pm()
    pid = pm_unix_pid(pm)
    first = poke("OrvPrint", "LPT3", 300, 0, WORK / "pm1.txt")
    rss_a = rss_anon_kb(pid)
    poke("OrvPrint", "LPT3", ENTRIES - 400, 0, WORK / "pm2.txt")
    last = poke("OrvPrint", "LPT3", 100, 0, WORK / "pm3.txt")
    rss_c = rss_anon_kb(pid)
    n = stored_entries()
    note(n == ENTRIES, f"{n} entries of {152 + LABEL} bytes in the queue file (s/b {ENTRIES})")
    stop(pm)
    t["intake"] = (base, first[1:])
    t["scale"] = (first[1:100], last)
    t["memory"] = (rss_c - rss_a) * 1024.0 / (ENTRIES - 300)

    print(f"print manager: poke -> first byte, idle open port, {LAT_JOBS} jobs; "
          f"then {LPT_SIZE // 1024} KB x {LPT_COPIES} copies to LPT1", flush=True)
    pm = start_pm()
    pm_unix_pid(pm)
    proc = wine(BIN / "orvbench.exe", "latency", "OrvPrint", "LPT1", winpath(fifo1),
                LAT_JOBS, LABEL, WORK / "lat_pm.txt")
    note(proc.returncode == 0, f"print manager: {kv(proc).get('jobs_exact')} jobs arrived "
         f"byte for byte, {kv(proc).get('stray')} stray bytes")
    lat_pm = read_times(WORK / "lat_pm.txt")
    lpt_pm = []
    for _ in range(3):
        proc = wine(BIN / "orvbench.exe", "lpt", "OrvPrint", "LPT1", winpath(fifo1),
                    LPT_SIZE, LPT_COPIES)
        r = kv(proc)
        note(proc.returncode == 0 and r.get("bytes_exact") == str(LPT_SIZE * LPT_COPIES),
             f"print manager: {r.get('bytes_exact')} bytes exact at the FIFO")
        if "mbps" in r:
            lpt_pm.append(float(r["mbps"]))
        # The port closes after 2 s without a copy; the next run opens it anew.
    stop(pm)

    print("baselines: raw writer to LPT2; bare server writing to its open LPT2", flush=True)
    lpt_raw = []
    for _ in range(3):
        proc = wine(BIN / "orvbench.exe", "raw", "LPT2", winpath(fifo2), LPT_SIZE, LPT_COPIES)
        r = kv(proc)
        note(proc.returncode == 0 and r.get("bytes_exact") == str(LPT_SIZE * LPT_COPIES),
             f"raw writer: {r.get('bytes_exact')} bytes exact at the FIFO")
        if "mbps" in r:
            lpt_raw.append(float(r["mbps"]))
    srv = bare_server("LPT2")
    proc = wine(BIN / "orvbench.exe", "latency", "OrvBench", "LPT2", winpath(fifo2),
                LAT_JOBS, LABEL, WORK / "lat_base.txt")
    end_bare_server(srv)
    note(proc.returncode == 0, f"bare server: {kv(proc).get('jobs_exact')} jobs arrived "
         f"byte for byte")
    lat_base = read_times(WORK / "lat_base.txt")

    print("floor: the print manager's thread hand-over per copy alone, to LPT2", flush=True)
    handoff = []
    for _ in range(3):
        proc = wine(BIN / "orvbench.exe", "handoff", "LPT2", winpath(fifo2), LPT_SIZE,
                    LPT_COPIES, 30)
        r = kv(proc)
        note(proc.returncode == 0 and "mbps" in r, "hand-over floor: bytes exact at the FIFO")
        if "mbps" in r:
            handoff.append((float(r["mbps"]), float(r["first_byte_median_ms"])))

    print("baseline again: bare DDE server, 300 pokes", flush=True)
    srv = bare_server()
    base += poke("OrvBench", "LPT3", 300, 0, WORK / "base2.txt")[1:]
    end_bare_server(srv)
    t["intake"] = (base, t["intake"][1])

    print("floor: the platform's compound file alone, the same streams and names, "
          "opened by its name and as the queue store opens it", flush=True)
    proc = wine(BIN / "orvbench.exe", "store", winpath(WORK / "floor0.orv"), ENTRIES, 4096)
    plain = {k: float(v) for k, v in kv(proc).items()}
    proc = wine(BIN / "orvbench.exe", "store", winpath(WORK / "floor.orv"), ENTRIES, 4096,
                "mapped")
    floor = {k: float(v) for k, v in kv(proc).items()}
    proc = wine(BIN / "orvbench.exe", "floor")
    calls = kv(proc)

    rows = []
    b, p = t["intake"]
    r = statistics.mean(p) / statistics.mean(b)
    rows.append(("Intake, 1 KB-label poke, mean",
                 f"bare DDE server: {statistics.mean(b):.2f} ms ({spread(b)})",
                 f"{statistics.mean(p):.2f} ms ({spread(p)})", f"{r:.2f}x", "<= 1.3x", r <= 1.3))
    b, p = t["scale"]
    r = statistics.mean(p) / statistics.mean(b)
    rows.append((f"Scale, per poke at entries {ENTRIES - 99}-{ENTRIES} vs 2-100",
                 f"{statistics.mean(b):.2f} ms ({spread(b)})",
                 f"{statistics.mean(p):.2f} ms ({spread(p)})", f"{r:.2f}x", "<= 1.5x", r <= 1.5))
    m = t["memory"]
    rows.append(("Memory per queued entry (anonymous RSS growth)", "-", f"{m:.0f} B", "-",
                 "<= 100 B", m <= 100))
    if lpt_pm and lpt_raw:
        r = statistics.mean(lpt_pm) / statistics.mean(lpt_raw)
        rows.append((f"LPT, {LPT_SIZE // 1024} KB x {LPT_COPIES} copies to a FIFO",
                     f"raw 100-byte WriteFile: {min(lpt_raw):.2f}-{max(lpt_raw):.2f} MB/s",
                     f"{min(lpt_pm):.2f}-{max(lpt_pm):.2f} MB/s", f"{r:.3f}x", ">= 0.8x",
                     r >= 0.8))
    if lat_pm and lat_base:
        r = statistics.median(lat_pm) / statistics.median(lat_base)
        rows.append(("Poke -> first byte, idle open port, median",
                     f"bare server writing to its open port: "
                     f"{statistics.median(lat_base):.2f} ms ({spread(lat_base)})",
                     f"{statistics.median(lat_pm):.2f} ms ({spread(lat_pm)})", f"{r:.2f}x",
                     "<= 2x", r <= 2.0))

    print()
    print("| Measure | Baseline | Print manager | Ratio | Goal | Met |")
    print("|---|---|---|---|---|---|")
    for row in rows:
        print("| " + " | ".join(row[:5]) + " | " + ("yes" if row[5] else "NO") + " |")
    print()
    if plain and floor:
        b = statistics.mean(t["intake"][0])
        for name, f in (("opened by its name", plain),
                        ("opened over a mapped view, as the queue store opens it", floor)):
            print(f"Floor (Wine's compound file alone, 4096-byte sectors, one 1 KB stream per "
                  f"entry in name order, {name}): {f['ms_first']:.3f} ms per stream at entries "
                  f"2-100, {f['ms_last']:.3f} ms at {ENTRIES - 99}-{ENTRIES} "
                  f"({f['ms_last'] / f['ms_first']:.2f}x).")
        print(f"  intake floor: bare poke + store alone = {b + floor['ms_first']:.2f} ms "
              f"({(b + floor['ms_first']) / b:.2f}x the bare poke); scale floor: "
              f"{(b + floor['ms_last']) / (b + floor['ms_first']):.2f}x "
              f"(bare poke + store at the end vs at the start)")
    if design:
        b, p = t["intake"]
        d = statistics.mean(design)
        print(f"Floor (the intake's design around the same compound-file writes: wait cursor "
              f"set and put back, a semaphore released to a worker thread whose idle beat "
              f"comes back to the window, which reads one registry value): {d:.2f} ms "
              f"({spread(design)}) = {d / statistics.mean(b):.2f}x the bare poke; the print "
              f"manager's intake is {statistics.mean(p) / d:.2f}x that floor")
    if handoff and lpt_raw and lat_base:
        hm = statistics.mean(x[0] for x in handoff)
        hl = statistics.median(x[1] for x in handoff)
        b = statistics.median(lat_base)
        print(f"Floor (the thread hand-over per copy alone, same writes): {hm:.2f} MB/s = "
              f"{hm / statistics.mean(lpt_raw):.3f}x the raw writer; first byte "
              f"{hl:.2f} ms after the hand-over starts, so bare poke + hand-over = "
              f"{(b + hl) / b:.2f}x the bare server's first byte")
    if calls:
        print("Single calls here (us): " + ", ".join(f"{k[3:]} {v}" for k, v in calls.items()))
    bad = [c for c in checks if not c[0]]
    print(f"checks: {len(checks) - len(bad)} of {len(checks)} passed"
          + ("" if not bad else " -- FAILED: " + "; ".join(c[1] for c in bad)))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
