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

import abline
import printerline
import stallline
import usbline

BIN = pathlib.Path(os.environ["ORV_BIN"])
WORK = pathlib.Path(os.environ["ORV_BENCH_WORK"])
PREFIX = pathlib.Path(os.environ["WINEPREFIX"])
ENTRIES = int(os.environ.get("ORV_BENCH_ENTRIES", "10000"))
LABEL = 1024
LPT_SIZE, LPT_COPIES = 100 * 1024, 20
LAT_JOBS = 60
ROUNDS, ROUND = 10, 30          # intake: rounds of pokes, taken in turn
LAT_ROUNDS = 3
LPT_ROUNDS = 5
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


def poke(service, port, count, copies, out, quiet=False):
    """Times count pokes; quiet: note only a failure (the rounds are many)."""
    proc = wine(BIN / "orvbench.exe", "poke", service, port, count, LABEL, copies, out)
    ok = proc.returncode == 0 and kv(proc).get("acked") == str(count)
    if not ok or not quiet:
        note(ok, f"{count} pokes to {service} acknowledged ({kv(proc).get('acked')})")
    return read_times(out)


def bare_server(*args):
    proc = start(BIN / "orvbench.exe", "serve", "OrvBench", *args)
    return proc


def end_bare_server(proc, service="OrvBench"):
    wine(BIN / "orvbench.exe", "stop", service, check=False)
    try:
        out, _ = proc.communicate(timeout=20)
    except subprocess.TimeoutExpired:
        stop(proc)
        out = ""
    return out


PRINTERS_KEY = r"HKCU\Software\Orvel Label Printer\Installed Printers"


def start_pm(loaded=None, exe=None):
    """A print manager with no queue files and no printers remembered: the
    label type a printer was last loaded with stays in the prefix from one
    line, or one run, to the next, and a job of another type would wait
    behind a label-change prompt nobody answers.  loaded: {port: label
    type} to remember instead; exe: another build's orvpm.exe."""
    for f in temp_dir().glob("QUEUE*.ORV"):
        f.unlink()
    wine("reg", "delete", PRINTERS_KEY, "/f", check=False)
    for port, label in (loaded or {}).items():
        wine("reg", "add", PRINTERS_KEY + f"\\ORV 110, {port}", "/v", "Label Type",
             "/t", "REG_SZ", "/d", label, "/f")
    proc = subprocess.Popen(["wine", str(exe or BIN / "orvpm.exe")], stdout=subprocess.DEVNULL,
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


COLD_ROUNDS = 5


def cold_start(fifo1, fifo2):
    """orvsend to a print manager that does not run, until the label's last
    byte, against a bare DDE server started, waited for and poked, in turn;
    and the print manager's own start until it serves.  None runs before."""
    print(f"cold start: orvsend starting the print manager (LPT1) and a bare server "
          f"started and poked (LPT2), {COLD_ROUNDS} rounds in turn", flush=True)
    client, bare, serving, startup = [], [], [], []
    for r in range(COLD_ROUNDS):
        proc = wine(BIN / "orvbench.exe", "coldbare", "OrvBenchCold", "LPT2", winpath(fifo2),
                    LABEL, check=False)
        rr = kv(proc)
        if proc.returncode == 0:
            bare.append(float(rr["ms"]))
            serving.append(float(rr["serving_ms"]))
        proc = wine(BIN / "orvbench.exe", "coldstart", winpath(BIN / "orvsend.exe"),
                    winpath(fifo1), LABEL, check=False)
        if proc.returncode == 0:
            client.append(float(kv(proc)["ms"]))
        else:
            sys.stderr.write(proc.stdout + proc.stderr)
        proc = wine(BIN / "orvbench.exe", "startup", winpath(BIN / "orvpm.exe"), "OrvPrint",
                    check=False)
        if proc.returncode == 0:
            startup.append(float(kv(proc)["ms"]))
    for name, got in (("orvsend starting the print manager, label byte for byte", client),
                      ("bare server started and poked, label byte for byte", bare),
                      ("print manager started until it serves", startup)):
        note(len(got) == COLD_ROUNDS, f"cold start, {name}: {len(got)} of {COLD_ROUNDS} runs")
    rows = []
    if client and bare:
        r = statistics.median(client) / statistics.median(bare)
        rows.append(("Cold start: orvsend to a print manager that does not run, to the "
                     "label's last byte, median",
                     f"bare DDE server started, serving, poked: {statistics.median(bare):.1f} ms "
                     f"({spread(bare)}; serving after {statistics.median(serving):.1f} ms)",
                     f"{statistics.median(client):.1f} ms ({spread(client)})", f"{r:.2f}x",
                     "<= 1.3x", r <= 1.3))
    if startup and serving:
        r = statistics.median(startup) / statistics.median(serving)
        rows.append(("Print manager's start until it serves, median",
                     f"bare DDE server's start until it serves: "
                     f"{statistics.median(serving):.1f} ms",
                     f"{statistics.median(startup):.1f} ms ({spread(startup)})", f"{r:.2f}x",
                     "-", True))
    return rows


def lpt_line(fifo1, fifo2):
    """LPT_ROUNDS runs each of the raw writer, the hand-over floor (LPT2)
    and the print manager (LPT1, which must be running), in turn."""
    print(f"LPT: print manager (LPT1), raw writer and hand-over floor (LPT2), "
          f"{LPT_ROUNDS} rounds of {LPT_SIZE // 1024} KB x {LPT_COPIES} copies", flush=True)
    lpt_pm, lpt_raw, handoff, apart, port = [], [], [], [], []
    stream_pm, stream_raw = [], []
    exact = str(LPT_SIZE * LPT_COPIES)
    for r in range(LPT_ROUNDS):
        proc = wine(BIN / "orvbench.exe", "raw", "LPT2", winpath(fifo2), LPT_SIZE, LPT_COPIES)
        rr = kv(proc)
        if proc.returncode == 0 and rr.get("bytes_exact") == exact:
            lpt_raw.append(float(rr["mbps"]))
            stream_raw.append((float(rr["stream_mbps"]), float(rr["first_ms"])))
        proc = wine(BIN / "orvbench.exe", "rawapart", "LPT2", winpath(fifo2), LPT_SIZE,
                    LPT_COPIES)
        rr = kv(proc)
        if proc.returncode == 0 and rr.get("bytes_exact") == exact:
            apart.append(float(rr["mbps"]))
        proc = wine(BIN / "orvbench.exe", "raw", "LPT2", winpath(fifo2), LPT_SIZE, LPT_COPIES,
                    "port")
        rr = kv(proc)
        if proc.returncode == 0 and rr.get("bytes_exact") == exact:
            port.append(float(rr["mbps"]))
        proc = wine(BIN / "orvbench.exe", "handoff", "LPT2", winpath(fifo2), LPT_SIZE,
                    LPT_COPIES, 30)
        rr = kv(proc)
        if proc.returncode == 0 and "mbps" in rr:
            handoff.append((float(rr["mbps"]), float(rr["first_byte_median_ms"])))
        # The print manager's port closes after 2 s without a copy; each run
        # opens it anew, as the first copy of a job does.
        proc = wine(BIN / "orvbench.exe", "lpt", "OrvPrint", "LPT1", winpath(fifo1),
                    LPT_SIZE, LPT_COPIES)
        rr = kv(proc)
        if proc.returncode == 0 and rr.get("bytes_exact") == exact:
            lpt_pm.append(float(rr["mbps"]))
            stream_pm.append((float(rr["stream_mbps"]), float(rr["first_ms"])))
    for name, got in (("print manager", lpt_pm), ("raw writer", lpt_raw),
                      ("hand-over floor", handoff)):
        note(len(got) == LPT_ROUNDS, f"{name}: {len(got)} of {LPT_ROUNDS} runs with every "
             f"byte exact at the FIFO")
    return {"pm": lpt_pm, "raw": lpt_raw, "handoff": handoff, "stream_pm": stream_pm,
            "stream_raw": stream_raw, "apart": apart, "port": port}


LARGE_TARGET = 16 << 20
LARGE_ROUNDS = 2


def mb(n):
    return f"{n / (1 << 20):g} MB"


def large_line(fifo1, fifo2):
    """One copy of a large label through the print manager's LPT1 (and,
    with usbline.run_large, its USB port), against the raw writer, in turn:
    16 MB, or the largest power-of-two label from 1 MB up that a poke still
    carries (a poke it does not carry may take the print manager down: each
    size is tried on a print manager of its own).  Starts and ends its own
    print managers."""
    size, lpt_pm, lpt_raw, lpt_stream, raw_stream = None, [], [], [], []
    pm_first, bare, bare_first = [], [], []
    want = 1 << 20
    while want <= LARGE_TARGET:
        pm = start_pm()
        pm_unix_pid(pm)
        proc = wine(BIN / "orvbench.exe", "lpt", "OrvPrint", "LPT1", winpath(fifo1), want, 1,
                    check=False)
        stop(pm)
        rr = kv(proc)
        if proc.returncode != 0 or rr.get("bytes_exact") != str(want):
            break
        size, lpt_pm, lpt_stream = want, [float(rr["mbps"])], [float(rr["stream_mbps"])]
        pm_first = [float(rr["first_ms"])]
        want *= 2
    if size is None:
        note(False, f"large label: no poke of {mb(1 << 20)} was printed")
        return None
    print(f"large label: {mb(size)} x 1 copy (the largest label up to {mb(LARGE_TARGET)} a "
          f"poke carries), LPT and USB, against the raw writer", flush=True)
    pm = start_pm()
    pm_unix_pid(pm)
    for r in range(LARGE_ROUNDS):
        proc = wine(BIN / "orvbench.exe", "raw", "LPT2", winpath(fifo2), size, 1)
        rr = kv(proc)
        if proc.returncode == 0 and rr.get("bytes_exact") == str(size):
            lpt_raw.append(float(rr["mbps"]))
            raw_stream.append(float(rr["stream_mbps"]))
        # The floor: a bare server poked the same label, writing it to its
        # open port (LPT2, so started and ended around its own round).
        server = bare_server("LPT2")
        proc = wine(BIN / "orvbench.exe", "lpt", "OrvBench", "LPT2", winpath(fifo2), size, 1,
                    check=False)
        end_bare_server(server)
        rr = kv(proc)
        if proc.returncode == 0 and rr.get("bytes_exact") == str(size):
            bare.append(float(rr["mbps"]))
            bare_first.append(float(rr["first_ms"]))
        if r + 1 < LARGE_ROUNDS:
            proc = wine(BIN / "orvbench.exe", "lpt", "OrvPrint", "LPT1", winpath(fifo1), size, 1)
            rr = kv(proc)
            if proc.returncode == 0 and rr.get("bytes_exact") == str(size):
                lpt_pm.append(float(rr["mbps"]))
                lpt_stream.append(float(rr["stream_mbps"]))
                pm_first.append(float(rr["first_ms"]))
    stop(pm)
    note(len(bare) == LARGE_ROUNDS, f"large label, bare server floor: {len(bare)} of "
         f"{LARGE_ROUNDS} runs byte for byte")
    note(len(lpt_pm) == LARGE_ROUNDS and len(lpt_raw) == LARGE_ROUNDS,
         f"large label, LPT: {len(lpt_pm)} + {len(lpt_raw)} of {LARGE_ROUNDS} runs each byte "
         f"for byte")
    return {"size": size, "lpt_pm": lpt_pm, "lpt_raw": lpt_raw, "lpt_stream": lpt_stream,
            "raw_stream": raw_stream, "pm_first": pm_first, "bare": bare,
            "bare_first": bare_first}


def large_rows(large, usb):
    """The large-label rows and the floor lines under the table."""
    rows, lines = [], []
    if large is None:
        return rows, lines
    size = large["size"]
    what = f"{mb(size)} x 1 copy" + ("" if size == LARGE_TARGET else
                                      f" (a poke of {mb(2 * size)} is not carried)")
    pm, raw = large["lpt_pm"], large["lpt_raw"]
    if pm and raw:
        r = statistics.mean(pm) / statistics.mean(raw)
        # The poke, its storing and reading back come before the first
        # byte: with one copy they weigh as much as the copy itself.  (No
        # rate from the first byte on: the FIFO holds 64 KB, which the
        # print manager may fill before the reader's first read.)
        rows.append((f"LPT, large label, {what}, to a FIFO, from the poke to the last byte",
                     f"raw 100-byte WriteFile: {min(raw):.2f}-{max(raw):.2f} MB/s",
                     f"{min(pm):.2f}-{max(pm):.2f} MB/s", f"{r:.3f}x", ">= 0.8x", r >= 0.8))
        if large["bare"]:
            bm = statistics.mean(large["bare"])
            lines.append(f"Floor (LPT, large label: a bare DDE server poked the same label, "
                         f"writing it to its open port in 100-byte pieces, nothing else): "
                         f"{bm:.2f} MB/s = {bm / statistics.mean(raw):.3f}x the raw writer, "
                         f"first byte after {statistics.mean(large['bare_first']):.1f} ms (the "
                         f"poke's way through DDE); the print manager is "
                         f"{statistics.mean(pm) / bm:.3f}x that, first byte after "
                         f"{statistics.mean(large['pm_first']):.1f} ms (the poke, its entry "
                         f"stored and read back, the port's open)")
    if usb:
        pm_runs, raw_runs, port_runs = usb
        pm = [x[0] for x in pm_runs if x[1]]
        raw = [x[0] for x in raw_runs if x[1]]
        done = len(pm) == len(pm_runs) and pm and raw
        r = statistics.mean(pm) / statistics.mean(raw) if done else 0.0
        rows.append((f"USB, large label, {what}, to a silent printer on a character device, "
                     f"first label byte to last",
                     f"raw 100-byte WriteFile: " +
                     (f"{min(raw):.2f}-{max(raw):.2f} MB/s" if raw else "none"),
                     f"{min(pm):.2f}-{max(pm):.2f} MB/s" if done else
                     f"{len(pm)} of {len(pm_runs)} runs complete",
                     f"{r:.3f}x" if done else "-", ">= 0.8x", bool(done) and r >= 0.8))
        port = [x[0] for x in port_runs if x[1]]
        if port and raw:
            lines.append(usbline.port_floor(
                "a character device (FIFOs), large label",
                f"{min(port):.2f}-{max(port):.2f} MB/s", statistics.mean(port) /
                statistics.mean(raw), statistics.mean(pm) / statistics.mean(port) if done
                else None))
    return rows, lines


def lpt_rows(lpt, lat_base):
    """The LPT table row and the floor lines under the table; lat_base: the
    bare server's median first byte (None when not measured)."""
    lpt_pm, lpt_raw, handoff = lpt["pm"], lpt["raw"], lpt["handoff"]
    stream_pm, stream_raw = lpt["stream_pm"], lpt["stream_raw"]
    rows, lines = [], []
    if lpt_pm and lpt_raw:
        r = statistics.mean(lpt_pm) / statistics.mean(lpt_raw)
        rows.append((f"LPT, {LPT_SIZE // 1024} KB x {LPT_COPIES} copies to a FIFO",
                     f"raw 100-byte WriteFile: {min(lpt_raw):.2f}-{max(lpt_raw):.2f} MB/s",
                     f"{min(lpt_pm):.2f}-{max(lpt_pm):.2f} MB/s", f"{r:.3f}x", ">= 0.8x",
                     r >= 0.8))
    if handoff and lpt_raw:
        hm = statistics.mean(x[0] for x in handoff)
        hl = statistics.median(x[1] for x in handoff)
        line = (f"Floor (the thread hand-over per copy alone, same writes): {hm:.2f} MB/s = "
                f"{hm / statistics.mean(lpt_raw):.3f}x the raw writer; first byte "
                f"{hl:.2f} ms after the hand-over starts")
        if lat_base:
            line += (f", so bare poke + hand-over = {(lat_base + hl) / lat_base:.2f}x the bare "
                     f"server's first byte")
        lines.append(line)
    if lpt["apart"] and lpt_raw and lpt_pm:
        ap = statistics.mean(lpt["apart"])
        lines.append(f"Raw writer with its reader in a process of its own, as the print "
                     f"manager's is: {ap:.2f} MB/s = {ap / statistics.mean(lpt_raw):.3f}x the "
                     f"raw writer; the print manager is {statistics.mean(lpt_pm) / ap:.3f}x "
                     f"that")
    if lpt["port"] and lpt_raw and lpt_pm:
        pp = statistics.mean(lpt["port"])
        lines.append(f"Floor (the port's own bounded write alone: the port opened overlapped, "
                     f"each 100-byte piece through devio.cpp's DevIoWrite, nothing else; a "
                     f"write the FIFO refuses once its 64 KB are full waits through the "
                     f"wineserver): {pp:.2f} MB/s = {pp / statistics.mean(lpt_raw):.3f}x the raw "
                     f"writer; the print manager is {statistics.mean(lpt_pm) / pp:.3f}x that")
    if stream_pm and stream_raw:
        sp = statistics.mean(x[0] for x in stream_pm)
        sr = statistics.mean(x[0] for x in stream_raw)
        lines.append(f"LPT from the first byte to the last: raw writer {sr:.2f} MB/s, print "
                     f"manager {sp:.2f} MB/s ({sp / sr:.3f}x); before the first byte: raw "
                     f"writer (the port's open) {statistics.mean(x[1] for x in stream_raw):.2f} "
                     f"ms, print manager (the poke, its entry stored and read back, the "
                     f"port's open) {statistics.mean(x[1] for x in stream_pm):.2f} ms")
    return rows, lines


def print_table(rows):
    print()
    print("| Measure | Baseline | Print manager | Ratio | Goal | Met |")
    print("|---|---|---|---|---|---|")
    for row in rows:
        print("| " + " | ".join(row[:5]) + " | " + ("yes" if row[5] else "NO") + " |")
    print()


def print_checks():
    bad = [c for c in checks if not c[0]]
    print(f"checks: {len(checks) - len(bad)} of {len(checks)} passed"
          + ("" if not bad else " -- FAILED: " + "; ".join(c[1] for c in bad)))
    return 1 if bad else 0


def main():
    fifo1, fifo2 = WORK / "lpt1.fifo", WORK / "lpt2.fifo"
    wine("reg", "add", ORV32, "/v", "ORVPM Idle Timeout", "/t", "REG_DWORD", "/d", "0", "/f")
    for v in ("Diagnostic", "DiagnosticApps"):
        wine("reg", "delete", ORV32, "/v", v, "/f", check=False)
    if os.environ.get("ORV_BENCH_ONLY") == "usb":
        usb_rows, usb_floors = usbline.run(sys.modules[__name__], note)
        print_table(usb_rows)
        print("\n".join(usb_floors))
        return print_checks()
    if os.environ.get("ORV_BENCH_ONLY") == "printer":
        printer_rows, printer_floors = printerline.run(sys.modules[__name__], note)
        print_table(printer_rows)
        print("\n".join(printer_floors))
        return print_checks()
    if os.environ.get("ORV_BENCH_ONLY") == "stall":
        return report(stallline.run(sys.modules[__name__], note))
    if os.environ.get("ORV_BENCH_ONLY") == "large":
        large = large_line(fifo1, fifo2)
        usb = usbline.run_large(sys.modules[__name__], note, large["size"]) if large else None
        large_table, large_floors = large_rows(large, usb)
        print_table(large_table)
        print("\n".join(large_floors))
        return print_checks()
    if os.environ.get("ORV_BENCH_ONLY") == "lpt":
        # The LPT line alone, with the print manager of its own.
        pm = start_pm()
        pm_unix_pid(pm)
        try:
            lpt = lpt_line(fifo1, fifo2)
        finally:
            stop(pm)
        lpt_table, lpt_floors = lpt_rows(lpt, None)
        print_table(lpt_table)
        print("\n".join(lpt_floors))
        return print_checks()
    if os.environ.get("ORV_BENCH_ONLY") == "ab":
        abline.run(sys.modules[__name__], note)
        return print_checks()
    if os.environ.get("ORV_BENCH_ONLY") == "cold":
        # The cold-start line alone (its own rounds and baseline, as below).
        return report(cold_start(fifo1, fifo2))
    t = {}

    # The machine's speed drifts over minutes (a call into the wineserver
    # costs 50-250 us here depending on the load), so every figure is taken
    # in rounds that alternate with its baseline: the servers all run at
    # once, each under a service name of its own, and get their pokes in
    # turn, ROUND at a time.
    print(f"intake: bare DDE server, intake shape alone and print manager side by side, "
          f"{ROUNDS} rounds of {ROUND} pokes of a 1 KB label each", flush=True)
    bare = bare_server()
    shape_file = WORK / "shape.orv"
    dsrv = start(BIN / "orvbench.exe", "shape", "OrvShape", winpath(shape_file))
    # The intake's jobs are stored and never printed: the printer on LPT3 is
    # loaded with other labels than theirs (orvbench poke names HELD), so
    # the queue holds them all behind the label-change prompt of the first,
    # which nobody answers.  (A job of no copies, which the intake once
    # stored, is refused now.)
    pm = start_pm(loaded={"LPT3": "LOADED"})
    pid = pm_unix_pid(pm)
    base, shape, first, base_first = [], [], [], []
    first_entry = []        # the entry number of each timed print manager poke
    for r in range(ROUNDS):
        for service in ("OrvBench", "OrvShape", "OrvPrint")[r % 3:] + \
                ("OrvBench", "OrvShape", "OrvPrint")[:r % 3]:
            times = poke(service, "LPT3", ROUND, 1, WORK / f"{service}{r}.txt", quiet=True)
            # The first poke of a client includes its conversation's start.
            times = times[1:]
            {"OrvBench": base, "OrvShape": shape, "OrvPrint": first}[service].extend(times)
            if service == "OrvPrint":
                first_entry.extend(range(r * ROUND + 2, r * ROUND + 2 + len(times)))
            # The bare server's pokes of the minutes of entries 2-100.
            if service == "OrvBench" and r * ROUND < 100:
                base_first.extend(times)
    out = end_bare_server(dsrv, "OrvShape")
    stored = kv_text(out).get("stored")
    note(stored == str(ROUNDS * ROUND), f"intake shape: {stored} entries stored "
         f"(s/b {ROUNDS * ROUND})")

    print(f"print manager: on to {ENTRIES} entries in one queue "
          "(held behind a label-change prompt: stored, never printed), the last 100 "
          "beside the bare server",
          flush=True)
    rss_a = rss_anon_kb(pid)
    poke("OrvPrint", "LPT3", ENTRIES - ROUNDS * ROUND - 100, 1, WORK / "pm2.txt")
    last, base_last = [], []
    for r in range(4):
        last += poke("OrvPrint", "LPT3", 25, 1, WORK / f"pm3{r}.txt", quiet=True)[1:]
        base_last += poke("OrvBench", "LPT3", 26, 1, WORK / f"base3{r}.txt", quiet=True)[1:]
    rss_c = rss_anon_kb(pid)
    end_bare_server(bare)
    n = stored_entries()
    note(n == ENTRIES, f"{n} entries of {152 + LABEL} bytes in the queue file (s/b {ENTRIES})")
    timed = len(base) + len(shape) + len(first)
    note(timed == 3 * ROUNDS * (ROUND - 1), f"{timed} pokes of the rounds timed "
         f"(s/b {3 * ROUNDS * (ROUND - 1)})")
    stop(pm)
    t["intake"] = (base, first)
    # The queue's entries 2-100 (the first two rounds) against its last 100,
    # each against the bare server's pokes of the same minutes.
    t["scale"] = ([x for x, n in zip(first, first_entry) if n <= 100], last, base_first,
                  base_last)
    t["memory"] = (rss_c - rss_a) * 1024.0 / (ENTRIES - ROUNDS * ROUND)

    print(f"first byte: print manager (LPT1) and bare server (LPT2), each port open and "
          f"idle, {LAT_ROUNDS} rounds of {LAT_JOBS // LAT_ROUNDS} jobs", flush=True)
    pm = start_pm()
    pm_unix_pid(pm)
    bare = bare_server("LPT2")
    lat_pm, lat_base = [], []
    for r in range(LAT_ROUNDS):
        for service, port, fifo, into in (("OrvPrint", "LPT1", fifo1, lat_pm),
                                          ("OrvBench", "LPT2", fifo2, lat_base)):
            out = WORK / f"lat_{service}{r}.txt"
            proc = wine(BIN / "orvbench.exe", "latency", service, port, winpath(fifo),
                        LAT_JOBS // LAT_ROUNDS, LABEL, out)
            ok = proc.returncode == 0 and kv(proc).get("jobs_exact") == \
                str(LAT_JOBS // LAT_ROUNDS) and kv(proc).get("stray") == "0"
            if not ok:
                note(False, f"{service}: {kv(proc).get('jobs_exact')} jobs arrived byte for "
                     f"byte, {kv(proc).get('stray')} stray bytes")
            into.extend(read_times(out))
    end_bare_server(bare)
    note(len(lat_pm) == LAT_JOBS and len(lat_base) == LAT_JOBS,
         f"first byte: {len(lat_pm)} + {len(lat_base)} jobs arrived byte for byte "
         f"(s/b {LAT_JOBS} each)")

    lpt = lpt_line(fifo1, fifo2)
    stop(pm)
    large = large_line(fifo1, fifo2)
    cold_rows = cold_start(fifo1, fifo2)
    usb_rows, usb_floors = usbline.run(sys.modules[__name__], note)
    usb_large = usbline.run_large(sys.modules[__name__], note, large["size"]) if large else None
    large_table, large_floors = large_rows(large, usb_large)
    usb_rows += large_table
    usb_floors += large_floors
    usb_rows += stallline.run(sys.modules[__name__], note)
    printer_rows, printer_floors = printerline.run(sys.modules[__name__], note)
    usb_rows += printer_rows
    usb_floors += printer_floors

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
    rm = statistics.median(p) / statistics.median(b)
    rows.append(("Intake, 1 KB-label poke, mean",
                 f"bare DDE server: {statistics.mean(b):.2f} ms ({spread(b)})",
                 f"{statistics.mean(p):.2f} ms ({spread(p)})",
                 f"{r:.2f}x (medians {rm:.2f}x)", "<= 1.3x", r <= 1.3))
    p0, p1, b0, b1 = t["scale"]
    r0 = statistics.mean(p0) / statistics.mean(b0)
    r1 = statistics.mean(p1) / statistics.mean(b1)
    r = r1 / r0
    rm = (statistics.median(p1) / statistics.median(b1)) / \
        (statistics.median(p0) / statistics.median(b0))
    rows.append((f"Scale, per poke at entries {ENTRIES - 99}-{ENTRIES} vs 2-100 (each "
                 f"against the bare server's pokes of the same minutes)",
                 f"{statistics.mean(p0):.2f} ms ({spread(p0)}) = {r0:.2f}x the bare poke then",
                 f"{statistics.mean(p1):.2f} ms ({spread(p1)}) = {r1:.2f}x the bare poke then",
                 f"{r:.2f}x (medians {rm:.2f}x)", "<= 1.5x", r <= 1.5))
    m = t["memory"]
    rows.append(("Memory per queued entry (anonymous RSS growth)", "-", f"{m:.0f} B", "-",
                 "<= 100 B", m <= 100))
    lpt_table, lpt_floors = lpt_rows(lpt, statistics.median(lat_base) if lat_base else None)
    rows += lpt_table
    if lat_pm and lat_base:
        r = statistics.median(lat_pm) / statistics.median(lat_base)
        rows.append(("Poke -> first byte, idle open port, median",
                     f"bare server writing to its open port: "
                     f"{statistics.median(lat_base):.2f} ms ({spread(lat_base)})",
                     f"{statistics.median(lat_pm):.2f} ms ({spread(lat_pm)})", f"{r:.2f}x",
                     "<= 2x", r <= 2.0))
    rows += cold_rows

    print_table(rows + usb_rows)
    for line in usb_floors:
        print(line)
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
    if shape:
        b, p = t["intake"]
        d = statistics.mean(shape)
        print(f"Intake shape (the least work an intake of this shape does around the same "
              f"compound-file writes: wait cursor set and put back, a semaphore released to a "
              f"worker thread whose idle beat comes back to the window): {d:.2f} ms "
              f"({spread(shape)}) = {d / statistics.mean(b):.2f}x the bare poke; the print "
              f"manager's intake is {statistics.mean(p) / d:.2f}x that (medians: "
              f"{statistics.median(shape) / statistics.median(b):.2f}x and "
              f"{statistics.median(p) / statistics.median(shape):.2f}x)")
    for line in lpt_floors:
        print(line)
    if calls:
        print("Single calls here (us): " + ", ".join(f"{k[3:]} {v}" for k, v in calls.items()))
    return print_checks()


def report(rows):
    print_table(rows)
    return print_checks()


if __name__ == "__main__":
    sys.exit(main())
