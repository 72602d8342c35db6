"""The print manager as a new user meets it: started with the family's
default settings, it serves a label sent with orvsend.exe to the emulated
printer on LPT1, and, left minimised, ends by itself once it has printed."""
import subprocess

from pmfix import DIAG_KEY, ORVPM, remove_queue_files, send, wait_serving


def test_print_manager_prints_a_label_and_closes_when_idle(wine, lpt_printer, workdir):
    lpt = lpt_printer("LPT1")
    wine.forget_printers()
    wine.reg_delete(DIAG_KEY, "ORVPM Idle Timeout")        # the default: close when idle
    remove_queue_files(wine)
    data = b"^XA^FO50,50^FDSmoke test^FS^XZ\n"

    proc = wine.start(ORVPM)
    try:
        # The print manager is starting: the label goes once its service
        # answers (the probe for that makes no queue, so no idle beat
        # closes it before the label has come).
        wait_serving(wine, workdir)
        send(wine, workdir, "LPT1", data, name="label.prn")
        assert lpt.wait_for(len(data), timeout=60)
        lpt.wait_idle(quiet_seconds=1.0)
        assert lpt.received == data
        # Minimised and idle after its job, it closes itself.
        assert proc.wait(timeout=90) == 0
    except subprocess.TimeoutExpired:
        raise AssertionError("the idle print manager did not close itself")
    finally:
        wine.stop(proc)
