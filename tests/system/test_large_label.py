"""A label of megabytes (a full-page bitmap sent as hex is one): one of 16 MB
prints byte for byte."""
from pmfix import ALL_TYPES, distinct_label, send

MB = 1024 * 1024
# Every diagnostic but the trace: it writes lines for each 100-byte piece,
# 170,000 pieces here, each a message to the test's stand-in viewer.
NO_TRACE = ALL_TYPES & ~0x10


def test_label_of_16_mb_prints_byte_for_byte(wine, lpt_printer, print_manager, workdir):
    lpt = lpt_printer("LPT1")
    pm = print_manager(diag_types=NO_TRACE)
    data = distinct_label(16 * MB)
    send(wine, workdir, "LPT1", data, name="big.prn")
    assert lpt.wait_for(len(data), timeout=600), \
        f"{len(lpt.received)} of {len(data)} bytes printed"
    lpt.wait_idle(quiet_seconds=1.0, timeout=30)
    assert lpt.received == data
    assert pm.proc.poll() is None
