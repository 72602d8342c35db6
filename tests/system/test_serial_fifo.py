"""The FIFO switch of printer type 8 in the real program: off while the
port is open, back after close, on the NT and (through orvpm.exe's Windows
version) the 9x layout."""
import pytest

from serialkit import *  # noqa: F401,F403


def _nt_layout(wine):
    wine.reg_add(NT_KEY, "ForceFifoEnable", 1)
    return "COM1", [(NT_KEY, "ForceFifoEnable", "0x0", "0x1")]


def _9x_layout(wine):
    wine.reg_add(WIN98_KEY, "Version", "win98")
    wine.reg_add(BIOS_KEY, "PortName", "COM2")
    reg_binary(wine, BIOS_KEY, "Settings", "01020304")
    # a Root node of the same port without any "Settings": it must have
    # none again afterwards
    wine.reg_add(ROOT_KEY, "PortName", "com2")
    return "COM2", [(BIOS_KEY, "Settings", "00100080", "01020304"),
                    (ROOT_KEY, "Settings", "00100080", None)]


@pytest.mark.parametrize("layout", [_nt_layout, _9x_layout], ids=["nt", "9x"])
def test_fifo_is_off_while_the_port_is_open_and_back_after_close(
        wine, fifo_registry, print_manager, com_printer, workdir, boxes, layout):
    port, values = layout(wine)
    p = com_printer(port, listen_baud=38400)
    sink = print_manager().sink
    # A label error holds the port open while the registry is read.
    label_error_at(p, 200)
    data = label(1000)
    com_job(wine, workdir, data, port=port)
    assert boxes.wait(LABEL_ERROR, timeout=60) is not None, "\n".join(sink.lines()[-40:])
    for key, name, during, _ in values:
        assert wine.reg_query(key, name) == during, (key, name)
    p.set_status(0x40)
    wait_copies(p, data, 1, sink)
    assert sink.wait_for("COM port closed.", timeout=30)
    for key, name, _, after in values:
        assert wine.reg_query(key, name) == after, (key, name)
    assert label_bytes(p, data) == data
