"""What the fault tests share: label data that a serial printer's protocol
never holds, and the print manager's dialogs that name a port."""
import time

LABEL = "Shipping 4x6"


def printable(n, tag):
    """Label data of n bytes with a visible tag, free of the bytes the
    emulated printer or the serial protocol act on."""
    head = b"<%s>" % tag.encode()
    body = bytes(0x41 + (i * 7) % 26 for i in range(max(0, n - len(head) - 2)))
    return head + body + b"\r\n"


def label_bytes(received):
    """What a serial printer received, without the protocol: the baud-rate
    command, the probes, status requests and abort labels are all made of
    bytes below 0x20 or 0xA5, which printable label data never holds."""
    return bytes(b for b in received if 0x20 <= b < 0x7F or b in b"\r\n")


def pm_boxes(boxes, port):
    """The print manager's dialogs that name the port (their captions are
    the queue's display name, "<printer>, <port>")."""
    return [b for b in boxes.list() if port.lower() in (b.caption + " " + b.text).lower()]


def wait_box(boxes, port, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = pm_boxes(boxes, port)
        if found:
            return found[0]
        time.sleep(0.5)
    return None
