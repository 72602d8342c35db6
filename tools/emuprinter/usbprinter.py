#!/usr/bin/env python3
"""Emulated USB label printer.

The support library reaches a USB printer through two pipes: an output
device the print manager writes to and an input device it reads the
printer's answers from.  Here each pipe is a pty (or both are one pty, for
a plain board reached through a single device):

* a plain board takes label data and status requests on the output device
  and answers on the input device;
* an exchanged-pipe board answers the status request with 9 bytes (its
  signature) and, once the other side has swapped its handles, takes its
  label data on the device opened as input and answers on the one opened as
  output;
* ``answer_length`` makes any board answer with that many bytes (9 or 10
  make a plain board look exchanged; 8 does not);
* ``vanish()`` closes both devices under the program that has them open.

Whatever a device receives is recorded per device (``out.received``,
``inp.received``); ``received`` is what arrived on the board's data device.
A status request is understood on either device and answered on the other
one (on the only one, for a single-device board)."""
import argparse
import os
import sys

from emuprinter import EmuPrinter, STATUS_WELL, serve_until_signalled

__all__ = ["UsbPrinter", "EXCHANGED_ANSWER_LENGTH"]

EXCHANGED_ANSWER_LENGTH = 9


class _Pipe(EmuPrinter):
    """One pipe of the board: a pty printer whose answers leave through
    another pipe (``answer_via``) when one is set."""
    answer_via = None

    def _write(self, data):
        via = self.answer_via
        return EmuPrinter._write(via if via is not None else self, data)

    def send_here(self, data):
        """Raw bytes out through this pipe itself (answers go the other way)."""
        return EmuPrinter._write(self, bytes(data)) if self._fd >= 0 else 0


class UsbPrinter:
    def __init__(self, *, exchanged=False, single=False, answer_length=None,
                 status=STATUS_WELL, out_link=None, in_link=None):
        if exchanged and single:
            raise ValueError("an exchanged board needs two devices")
        self.exchanged = exchanged
        self.single = single
        n = answer_length if answer_length is not None else (
            EXCHANGED_ANSWER_LENGTH if exchanged else 1)
        self.out = _Pipe.pty(status=status, baud_check=False, link=out_link)
        self.inp = self.out if single else _Pipe.pty(status=status, baud_check=False,
                                                     link=in_link)
        for p in self.pipes:
            p.oversize_answers = n != 1
            p.oversize_length = n
        if not single:
            self.out.answer_via = self.inp
            self.inp.answer_via = self.out

    # ------------------------------------------------------------ devices
    @property
    def pipes(self):
        return [self.out] if self.single else [self.out, self.inp]

    @property
    def data_pipe(self):
        """The device the board takes its label data on."""
        return self.inp if self.exchanged else self.out

    @property
    def answer_pipe(self):
        """The device the board sends its answers on (after the swap, for an
        exchanged board)."""
        return self.out if self.exchanged or self.single else self.inp

    @property
    def received(self):
        return self.data_pipe.received

    def wait_for(self, n_bytes, timeout=5.0):
        return self.data_pipe.wait_for(n_bytes, timeout)

    def wait_idle(self, quiet_seconds=0.5, timeout=10.0):
        return all(p.wait_idle(quiet_seconds, timeout) for p in self.pipes)

    def clear(self):
        for p in self.pipes:
            p.clear()

    # ----------------------------------------------------------- behaviour
    @property
    def status(self):
        return self.out.status

    def set_status(self, byte):
        """The board's status byte: sent at once on the answer device and the
        answer to every later request."""
        for p in self.pipes:
            with p._lock:
                p._status = byte & 0xFF
        self.answer_pipe.send_here(bytes([byte & 0xFF]))

    @property
    def silent(self):
        return self.out.silent

    @silent.setter
    def silent(self, value):
        for p in self.pipes:
            p.silent = value

    def vanish(self, timeout=5.0):
        """Close both devices under the program that has them open.  The
        links go too: once the program lets go of a closed pty its number is
        free for the next pty anyone makes, and a program opening the device
        again through a link to that path would write into someone else's
        pty."""
        gone = all(p.vanish(timeout) for p in self.pipes)
        for p in self.pipes:
            if p.link and os.path.islink(p.link):
                os.unlink(p.link)
        return gone

    # ----------------------------------------------------------- lifecycle
    def start(self):
        for p in self.pipes:
            p.start()
        return self

    def stop(self):
        for p in self.pipes:
            p.stop()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def __repr__(self):
        kind = "exchanged" if self.exchanged else "single" if self.single else "plain"
        return f"<UsbPrinter {kind} out={self.out.device} in={self.inp.device}>"


def main(argv=None):
    ap = argparse.ArgumentParser(description="Emulated USB label printer on ptys.")
    ap.add_argument("--out-link", metavar="PATH", required=True,
                    help="symlink PATH to the output device (e.g. a dosdevices entry)")
    ap.add_argument("--in-link", metavar="PATH",
                    help="symlink PATH to the input device (none: one device for both)")
    ap.add_argument("--exchanged", action="store_true", help="a board with exchanged pipes")
    ap.add_argument("--answer-length", type=int, help="bytes in every answer")
    ap.add_argument("--log", metavar="FILE", help="append the label data received to FILE")
    args = ap.parse_args(argv)
    p = UsbPrinter(exchanged=args.exchanged, single=args.in_link is None,
                   answer_length=args.answer_length, out_link=args.out_link,
                   in_link=args.in_link)
    log = open(args.log, "ab", buffering=0) if args.log else None
    if log is not None:
        p.data_pipe.on_data = log.write
    return serve_until_signalled(p, lambda: f"{p.out.device} {p.inp.device}", log)


if __name__ == "__main__":
    sys.exit(main())
