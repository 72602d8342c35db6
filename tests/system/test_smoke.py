"""The print manager as a new user meets it: started with the family's
default settings, it serves a label sent with orvsend.exe to the emulated
printer on LPT1, and, left minimised, ends by itself once it has printed."""
import subprocess
import time

from conftest import BIN

ORVPM = BIN / "orvpm.exe"
ORVSEND = BIN / "orvsend.exe"
ORV32_KEY = r"HKCU\Software\Orvel Label Printer\ORV32"


def test_print_manager_prints_a_label_and_closes_when_idle(wine, lpt_printer, workdir):
    lpt = lpt_printer("LPT1")
    wine.forget_printers()
    wine.reg_delete(ORV32_KEY, "ORVPM Idle Timeout")       # the default: close when idle
    temp = wine.temp_dir()
    for i in range(4):
        (temp / f"QUEUE{i}.ORV").unlink(missing_ok=True)
    label = workdir / "label.prn"
    data = b"^XA^FO50,50^FDSmoke test^FS^XZ\n"
    label.write_bytes(data)

    proc = wine.start(ORVPM)
    try:
        # Sent until the service answers (the print manager is starting).
        deadline = time.time() + 60
        while True:
            sent = wine.run(ORVSEND, "--no-start", "--port", "LPT1", wine.winpath(label),
                            timeout=60)
            if sent.returncode == 0:
                break
            assert time.time() < deadline, sent.stdout + sent.stderr
            time.sleep(0.5)
        assert lpt.wait_for(len(data), timeout=60)
        lpt.wait_idle(quiet_seconds=1.0)
        assert lpt.received == data
        # Minimised and idle after its job, it closes itself.
        assert proc.wait(timeout=90) == 0
    except subprocess.TimeoutExpired:
        raise AssertionError("the idle print manager did not close itself")
    finally:
        wine.stop(proc)
