#!/usr/bin/env python3
"""Emulated label printer on a character device, as users' printers are.

On Linux a USB label printer is a character device of the usblp driver and
a parallel one of the lp driver: no tty, so the comm calls of the other side (time-outs,
line settings) fail, a read waits until the printer sends something, and a
printer that stops taking data makes the writer wait.  A FIFO behaves the
same way, so each direction here is a FIFO:

* the data FIFO: label data and requests to the printer.  Its pipe buffer
  is shrunk (``pipe_size``, 4096 bytes by default, the smallest Linux
  allows: one page) so that a printer that stops reading blocks the writer
  after a few KB, as a printer's own small buffer does, not after 64 KB;
* the answer FIFO (USB only; a parallel port has no back channel): what the
  printer sends back.  A FIFO is one-way where usblp is two-way, so a USB
  printer is two FIFOs behind two DOS device names, named by the support
  library's "Output Device" and "Input Device" settings.

The printer answers only the status request ``01 00 00`` (with its status
byte, 0x40 when well): a silent printer otherwise, as most label printers
are.  An answer goes out only while someone has the answer FIFO open: the
printer opens it for each answer and closes it again, so nothing waits in
it for a later open.

Scriptable (besides what ``EmuPrinter`` offers: ``set_status``,
``when_heard``, ``later``, ``received``, ``wait_for``, ...):

* ``stall()`` / ``resume()``: stop taking data now, take it again;
* ``stall_after(n, seconds=None)``: stop once ``n`` bytes were taken in
  all, and take data again after ``seconds`` (None: never, until
  ``resume()``);
* ``rate``: a slow printer: it takes at most this many bytes a second
  (None: as fast as they come), a few at a time.  With the one-page pipe
  buffer Linux wakes a writer only once the page is empty again, so the
  writer of a slow printer waits up to ``pipe_size / rate`` seconds while
  bytes do move;
* ``pending()``: bytes written but not yet taken (in the pipe buffer: a
  writer waits once the next write no longer fits; Linux fills a one-page
  buffer only up to the page's end, so that is some 3.5 to 4 KB);
* ``refuse(err)`` / ``accept()``: the printer is there but refuses data
  (off line, out of paper, in error): every write to its device fails with
  ``err`` (EIO by default), as the lp driver fails a non-blocking writer's
  and usblp a write the printer ended with an error, until ``accept()``.
  Needs the refuse.c shim in the writer's process (refuse.py); the printer
  itself takes what was written before;
* ``refuse_after(n, err, seconds)``: refuse once ``n`` bytes were taken in
  all (in the middle of whatever copy comes then), for ``seconds`` from
  then; ``refusals`` lists each one (start, end or None, error);
* ``vanish()``: the printer is unplugged: its device nodes go (the FIFOs
  are removed; the DOS device entries stay, pointing at nothing, as a
  user's mapping does), so the port cannot be opened again, and it takes
  nothing more.  One difference from usblp remains: a write already open
  on the device blocks (the writer holds a reading end of its own: Wine
  opens the device for reading and writing) where usblp's fails at once.

Python 3.11 standard library only.  Usable as a module (``CharDevPrinter``)
and as a command line program (see ``main``)."""
import argparse
import errno
import fcntl
import os
import stat
import sys
import time

from emuprinter import EmuPrinter, STATUS_WELL, serve_until_signalled

__all__ = ["CharDevPrinter", "PIPE_SIZE", "main"]

PIPE_SIZE = 4096
_ANSWER_WAIT = 1.0      # seconds an answer may take to fit into the answer FIFO


def _make_fifo(path):
    """Makes a FIFO at path; False when one was there already."""
    try:
        st = os.stat(path)
    except FileNotFoundError:
        os.mkfifo(path, 0o600)
        return True
    if not stat.S_ISFIFO(st.st_mode):
        raise FileExistsError(errno.EEXIST, "exists and is not a FIFO", str(path))
    return False


class CharDevPrinter(EmuPrinter):
    """A printer behind the data FIFO ``path`` (made here, removed by stop)
    and, for USB, answering through the FIFO ``answer_path``.  ``link`` and
    ``answer_link`` are symlinks made to them (DOS device entries)."""

    def __init__(self, path, *, answer_path=None, link=None, answer_link=None,
                 pipe_size=PIPE_SIZE, status=STATUS_WELL, rate=None, **kw):
        super().__init__("fifo", path, status=status, baud_check=False, **kw)
        self.answer_path = str(answer_path) if answer_path is not None else None
        self.answers = self.answer_path is not None
        self.status_only = True
        self.data_link = str(link) if link is not None else None
        self.answer_link = str(answer_link) if answer_link is not None else None
        self.pipe_size = pipe_size
        self.dropped = 0            # answers nobody was there to read
        self._made_answer = False
        self._stalled = False
        self._stall_at = None       # bytes taken in all at which reading stops
        self._stall_for = None
        self.stalls = 0             # how often the printer stopped taking data
        self.taken = 0              # bytes taken in all (recorded or not)
        self.rate = rate            # bytes a second it takes at most (None: no limit)
        self._bucket = 0.0          # bytes it may take now (rate-limited)
        self._bucket_at = time.monotonic()
        self._refuse_at = None      # (bytes taken in all, error, seconds) still to come
        self.refusals = []          # [start, end or None, error] per refusal

    def clear(self):
        with self._lock:
            super().clear()
            self.taken = 0

    # ------------------------------------------------------ taking data
    def stall(self, seconds=None):
        """Stop taking data now; take it again after ``seconds`` (None:
        only on resume())."""
        with self._lock:
            self._stall_at = None
            self._begin_stall(seconds)

    def stall_after(self, n_bytes, seconds=None):
        """Stop taking data once ``n_bytes`` have been taken in all (since
        the start or the last clear()); then as stall(seconds)."""
        with self._lock:
            self._stall_at = int(n_bytes)
            self._stall_for = seconds

    def resume(self):
        """Take data again (and cancel a stall still to come)."""
        with self._lock:
            self._stalled = False
            self._stall_at = None
            self._cond.notify_all()
        self._wake()

    @property
    def stalled(self):
        return self._stalled

    # ------------------------------------------------------ refusing data
    @property
    def refuse_flag(self):
        """The file whose presence makes the shim fail writes to the data
        FIFO; it holds the error number."""
        return self.device + ".refuse"

    def refuse(self, err=errno.EIO):
        """Every write to the device fails with ``err`` from now on (in a
        process that has the refuse.c shim), until accept()."""
        with open(self.refuse_flag, "w") as f:
            f.write(str(int(err)))

    def accept(self):
        """Writes to the device go through again (and a refusal still to
        come is cancelled)."""
        with self._lock:
            self._refuse_at = None
            for r in self.refusals:
                if r[1] is None:
                    r[1] = time.monotonic()
        try:
            os.unlink(self.refuse_flag)
        except FileNotFoundError:
            pass

    def refuse_after(self, n_bytes, err=errno.EIO, seconds=None):
        """Refuse data with ``err`` once ``n_bytes`` have been taken in all,
        for ``seconds`` from then (None: until accept()).  The printer goes
        on taking what was written before."""
        with self._lock:
            self._refuse_at = (int(n_bytes), err, seconds)
        self._wake()

    @property
    def refusing_now(self):
        """A refusal of refuse_after() has begun and not ended."""
        with self._lock:
            return any(r[1] is None for r in self.refusals)

    def _begin_refusal(self):
        # under the lock: the byte count of refuse_after() is reached
        _, err, seconds = self._refuse_at
        self._refuse_at = None
        self.refusals.append([time.monotonic(), None, err])
        self.refuse(err)
        if seconds is not None:
            self.later(seconds, lambda p: p.accept())

    @property
    def refusing(self):
        return os.path.exists(self.refuse_flag)

    def vanish(self, timeout=5.0):
        """Unplugged: takes nothing more, answers nothing, and its device
        nodes are gone.  The reader keeps its end of the data FIFO (it never
        reads again), so the writer's open handle stays valid."""
        with self._lock:
            self._stall_at = None
            self._begin_stall(None)
        self.accept()
        for path in (self.device, self.answer_path):
            if path is not None:
                try:
                    os.unlink(path)
                except FileNotFoundError:
                    pass
        # A printer plugged in later gets nodes of the same names: they are
        # not this one's to remove at its stop().
        self._made_fifo = self._made_answer = False
        return True

    def _begin_stall(self, seconds):
        # under the lock
        self._stalled = True
        self.stalls += 1
        self._cond.notify_all()
        if seconds is not None:
            self.later(seconds, lambda p: p.resume())

    def _rate_room(self):
        # under the lock: what the rate allows now.  The bucket holds at
        # most a tenth of a second's worth (the reader looks again every
        # 0.1 s while it may take nothing), at least one byte.
        if self.rate is None:
            return 65536
        now = time.monotonic()
        cap = max(1.0, self.rate / 10.0)
        self._bucket = min(cap, self._bucket + (now - self._bucket_at) * self.rate)
        self._bucket_at = now
        return int(self._bucket)

    def _read_room(self):
        with self._lock:
            if self._stalled:
                return 0
            limit = min(65536, self._rate_room())
            if self._refuse_at is not None:
                room = self._refuse_at[0] - self.taken
                if room <= 0:
                    self._begin_refusal()
                else:
                    limit = min(limit, room)
            if self._stall_at is None:
                return limit
            room = self._stall_at - self.taken
            if room <= 0:
                self._stall_at = None
                self._begin_stall(self._stall_for)
                return 0
            return min(room, limit)

    def _got(self, data, heard):
        with self._lock:
            self.taken += len(data)
            if self.rate is not None:
                self._bucket -= len(data)
        super()._got(data, heard)

    def _fifo_opened(self, fd):
        # The buffer belongs to the pipe, which lives as long as any end is
        # open; set again on every new reading end all the same.
        if self.pipe_size:
            fcntl.fcntl(fd, fcntl.F_SETPIPE_SZ, self.pipe_size)

    def _wake(self):
        try:
            os.write(self._wake_w, b"r")
        except OSError:
            pass

    # ------------------------------------------------------ answering
    def _write(self, data):
        """One answer through the answer FIFO, opened for it alone: with
        nobody reading it (ENXIO) the answer is dropped, as a printer's
        answer is when no one asks."""
        path = self.answer_path
        if path is None or self._stop.is_set():
            return 0
        try:
            fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
        except OSError as e:
            if e.errno in (errno.ENXIO, errno.ENOENT):
                with self._lock:
                    self.dropped += 1
                return 0
            raise
        done = 0
        end = time.monotonic() + _ANSWER_WAIT
        try:
            while done < len(data):
                try:
                    done += os.write(fd, data[done:])
                except BlockingIOError:
                    if time.monotonic() > end:
                        break
                    time.sleep(0.01)
                except BrokenPipeError:
                    break
        finally:
            os.close(fd)
        if done:
            with self._lock:
                self.sent.append((time.monotonic(), data[:done]))
                self._cond.notify_all()
        return done

    # ------------------------------------------------------ lifecycle
    def start(self):
        if self._thread is not None:
            return self
        if self.answer_path is not None:
            self._made_answer = _make_fifo(self.answer_path)
        super().start()
        for target, link in ((self.device, self.data_link),
                             (self.answer_path, self.answer_link)):
            if link is not None:
                if os.path.islink(link):
                    os.unlink(link)
                os.symlink(target, link)
        return self

    def stop(self):
        with self._lock:
            self._stalled = False
        if self._made_fifo:
            self.accept()
        super().stop()
        for link in (self.data_link, self.answer_link):
            if link is not None and os.path.islink(link):
                os.unlink(link)
        if self._made_answer:
            try:
                os.unlink(self.answer_path)
            except FileNotFoundError:
                pass
            self._made_answer = False

    def __repr__(self):
        kind = "usb" if self.answers else "lpt"
        return f"<CharDevPrinter {kind} {self.device} {len(self._received)} bytes>"


# ------------------------------------------------------------ command line
def main(argv=None):
    ap = argparse.ArgumentParser(
        description="Emulated label printer on a character device (FIFOs, no tty).")
    ap.add_argument("--data", metavar="PATH", required=True,
                    help="FIFO the printer takes its data from (made here)")
    ap.add_argument("--answers", metavar="PATH",
                    help="FIFO the printer answers through (a USB printer; none: LPT)")
    ap.add_argument("--link", metavar="PATH", help="symlink PATH to the data FIFO")
    ap.add_argument("--answer-link", metavar="PATH", help="symlink PATH to the answer FIFO")
    ap.add_argument("--pipe-size", type=int, default=PIPE_SIZE,
                    help=f"the data FIFO's buffer in bytes (default {PIPE_SIZE})")
    ap.add_argument("--status", type=lambda s: int(s, 0), default=STATUS_WELL,
                    help="status byte (default 0x40)")
    ap.add_argument("--rate", type=float, metavar="BYTES",
                    help="a slow printer: take at most BYTES a second")
    ap.add_argument("--stall-after", type=int, metavar="N",
                    help="stop taking data after N bytes")
    ap.add_argument("--stall-for", type=float, metavar="SECONDS",
                    help="with --stall-after: take data again after SECONDS (default never)")
    ap.add_argument("--log", metavar="FILE", help="append every received byte to FILE")
    args = ap.parse_args(argv)
    if args.answer_link and not args.answers:
        ap.error("--answer-link needs --answers")

    log = open(args.log, "ab", buffering=0) if args.log else None
    p = CharDevPrinter(args.data, answer_path=args.answers, link=args.link,
                       answer_link=args.answer_link, pipe_size=args.pipe_size,
                       status=args.status, rate=args.rate, record=False,
                       on_data=log.write if log is not None else None)
    if args.stall_after is not None:
        p.stall_after(args.stall_after, args.stall_for)
    return serve_until_signalled(p, lambda: f"{p.device} {p.answer_path or ''}", log)


if __name__ == "__main__":
    sys.exit(main())
