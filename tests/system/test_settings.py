"""Settings edited by hand, as an admin does with "reg add": a number
written as text (what "reg add" writes without /t) is read as that number,
and a value of a type that cannot be read is said in the diagnostics."""
import time

from pmfix import DIAG_KEY, count, send, wait_until

LABEL = b"^XA^FDidle^FS^XZ\r\n"


def test_idle_timeout_written_as_text_is_read(wine, print_manager, lpt_printer, workdir):
    """"0" as text keeps an idle, minimised print manager open (taken as
    missing, it would close itself at the next idle beat, two seconds
    on); "1" as text lets it close."""
    lpt = lpt_printer("LPT1")
    pm = print_manager(idle_timeout="0")
    send(wine, workdir, "LPT1", LABEL)
    assert lpt.wait_for(len(LABEL), timeout=60)
    # Several idle beats of the queue go by.
    time.sleep(12)
    assert pm.proc.poll() is None, "the print manager closed itself"

    wine.reg_add(DIAG_KEY, "ORVPM Idle Timeout", "1")
    assert wait_until(lambda: pm.proc.poll() is not None, 60), "it did not close when idle"


def test_value_of_a_type_that_cannot_be_read_is_reported(wine, print_manager, lpt_printer,
                                                         workdir):
    """A binary "ORVPM Idle Timeout" is said to be unreadable, and its
    default applies: the idle print manager closes itself."""
    lpt = lpt_printer("LPT1")
    pm = print_manager()
    wine.run("reg", "add", DIAG_KEY, "/v", "ORVPM Idle Timeout", "/t", "REG_BINARY",
             "/d", "00000000", "/f", check=True)
    send(wine, workdir, "LPT1", LABEL)
    assert lpt.wait_for(len(LABEL), timeout=60)
    text = ('[ERROR] Setting "ORVPM Idle Timeout" of HKEY_CURRENT_USER\\Software\\'
            'Orvel Label Printer\\ORV32 is a REG_BINARY value of 4 bytes, which cannot be '
            'read as a number: it is taken as not set')
    assert pm.sink.wait_for(text), pm.sink.lines()
    assert wait_until(lambda: pm.proc.poll() is not None, 60), "it did not close when idle"
    assert count(pm.sink.lines(), text) == 1, pm.sink.lines()
