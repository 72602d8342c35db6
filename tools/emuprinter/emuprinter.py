#!/usr/bin/env python3
"""Emulated label printer.

Stands in for a label printer on the Linux side of the print manager:

* behind a FIFO (a parallel port: data in, nothing back), or
* behind a pty (a serial port, or a USB pipe pair that the support library
  maps to a device path): data in, status bytes and probe answers back.

It records every byte it receives and, on a pty, answers like a printer:

* status request ``01 00 00``          -> the current status byte (0x40 = well)
* baud-rate command ``00 00.. 03 CODE`` -> the printer listens at that rate
* probe ``00 00 A5 00 00``              -> 0xC9
* probe ``00 00 02 00 00`` (small)      -> 0x21

Scriptable from tests: a status byte (or any action) a chosen number of
bytes after a pattern was heard (``when_heard``), XOFF and XON around a
pause (``pause``), probe answers late (``answer_delay``) or followed by more
bytes (``answer_suffix``), no answers at all (``silent``), the device gone
(``vanish``).

A real serial printer only understands what arrives at the rate it listens
at; anything sent at another rate is garbage to it.  The emulator reads the
line speed that the other side set on the slave (tcgetattr on the master
returns the slave's termios on Linux) whenever data arrives, and only acts on
data whose speed equals ``listen_baud``.  Everything is recorded either way.

Python 3.11 standard library only.  Usable as a module (``EmuPrinter``) and
as a command line program (see ``main``)."""
import argparse
import errno
import fcntl
import os
import pty
import select
import signal
import stat
import sys
import termios
import threading
import time

__all__ = ["EmuPrinter", "RATE_CODES", "STATUS_REQUEST", "PROBE", "PROBE_SMALL",
           "XON", "XOFF", "baud_command", "serve_until_signalled", "main"]

# Rate codes of the baud-rate command.  Codes outside the table are ignored
# (the printer stays at the rate it has).
RATE_CODES = {0x00: 9600, 0x01: 19200, 0x02: 38400, 0x03: 57600}
CODE_OF_RATE = {v: k for k, v in RATE_CODES.items()}

STATUS_REQUEST = b"\x01\x00\x00"
PROBE = b"\x00\x00\xA5\x00\x00"
PROBE_SMALL = b"\x00\x00\x02\x00\x00"
PROBE_ANSWER = 0xC9
PROBE_SMALL_ANSWER = 0x21
STATUS_WELL = 0x40
XON = 0x11
XOFF = 0x13
OVERSIZE_LENGTH = 9

# termios speed constant -> bits per second
_SPEEDS = {}
for _name in dir(termios):
    if _name.startswith("B") and _name[1:].isdigit():
        _SPEEDS[getattr(termios, _name)] = int(_name[1:])
_SPEED_CONST = {v: k for k, v in _SPEEDS.items()}


def baud_command(rate, long_form=False):
    """The bytes that tell a printer to change to ``rate`` (for tests)."""
    zeros = 102 if long_form else 2
    return bytes(zeros) + bytes([0x03, CODE_OF_RATE.get(rate, 0x00)])


def speed_of(fd):
    """The output speed (bits per second) of a tty, 0 when unknown."""
    try:
        return _SPEEDS.get(termios.tcgetattr(fd)[5], 0)
    except termios.error:
        return 0


def set_raw(fd, baud=None):
    """Raw 8-bit mode (no echo, no signals, no newline mapping, no flow
    control) and optionally a line speed, as a serial port driver sets it."""
    a = termios.tcgetattr(fd)
    a[0] &= ~(termios.IGNBRK | termios.BRKINT | termios.PARMRK | termios.ISTRIP
              | termios.INLCR | termios.IGNCR | termios.ICRNL | termios.IXON
              | termios.IXOFF | termios.IXANY)
    a[1] &= ~termios.OPOST
    a[2] &= ~(termios.CSIZE | termios.PARENB | termios.CSTOPB)
    a[2] |= termios.CS8 | termios.CREAD | termios.CLOCAL
    a[3] &= ~(termios.ECHO | termios.ECHONL | termios.ICANON | termios.ISIG
              | termios.IEXTEN)
    a[6][termios.VMIN] = 1
    a[6][termios.VTIME] = 0
    if baud is not None:
        a[4] = a[5] = _SPEED_CONST[baud]
    termios.tcsetattr(fd, termios.TCSANOW, a)


class EmuPrinter:
    """One emulated printer.  Make it with ``EmuPrinter.fifo(path)`` or
    ``EmuPrinter.pty()``, then ``start()``; ``stop()`` (or the ``with``
    statement) ends it and removes what it made.

    Recorded (read them any time; all guarded by one lock):
      received   every byte, in order
      reads      [(time.monotonic(), bytes)] one entry per read
      sent       [(time.monotonic(), bytes)] every byte written back
      opens, closes
                 how often the other side opened / closed the device
    """

    def __init__(self, kind, path, *, status=STATUS_WELL, listen_baud=9600,
                 baud_check=True, link=None, on_data=None, record=True):
        self.kind = kind
        self.device = str(path) if path is not None else None
        self.link = str(link) if link is not None else None
        # behaviour, may be changed at any time
        self.silent = False
        self.oversize_answers = False
        self.oversize_length = OVERSIZE_LENGTH
        self.answer_delay = 0.0     # seconds before a probe answer goes out
        self.answer_suffix = b""    # sent right after every probe answer
        self.baud_check = baud_check
        # Whether the printer understands what it receives and answers: a
        # pty has a back channel; a FIFO printer gets one from a subclass.
        self.answers = kind == "pty"
        # Understands the status request only (no serial line: no probes,
        # no baud-rate command), as a USB printer.
        self.status_only = False
        self.on_data = on_data
        self.record = record
        # state
        self._status = status & 0xFF
        self._listen_baud = listen_baud
        self._lock = threading.RLock()
        self._cond = threading.Condition(self._lock)
        self._write_lock = threading.Lock()
        self._hooks = []  # [pattern, action, once, after]
        self._armed = []  # [bytes still to hear, action]
        self._timers = []
        self._window = b""  # tail of the bytes understood, for the commands
        self._heard = b""  # longer tail, for the answer_after patterns
        self._rate_pending = False
        self._last_read = time.monotonic()
        self._thread = None
        self._stop = threading.Event()
        self._wake_r, self._wake_w = os.pipe()
        self._fd = -1
        self._vanish_req = False
        self._vanished = threading.Event()
        self._made_fifo = False
        self.clear()

    # ----------------------------------------------------------- makers
    @classmethod
    def fifo(cls, path, **kw):
        """A printer behind a FIFO at ``path`` (made here, removed by stop)."""
        return cls("fifo", path, **kw)

    @classmethod
    def pty(cls, **kw):
        """A printer behind a new pty; ``.device`` is the slave's path.
        ``baud_check=False`` answers at any line speed (a USB pipe has
        none); ``link=PATH`` makes a symlink to the slave."""
        return cls("pty", None, **kw)

    # ------------------------------------------------------ recording
    def clear(self):
        """Forget everything recorded so far (bytes, reads, answers, counts)."""
        with self._lock:
            self._received = bytearray()
            self.reads = []
            self.sent = []
            self.opens = 0
            self.closes = 0
            self._last_read = time.monotonic()
            self._cond.notify_all()

    @property
    def received(self):
        """Every byte received since the start (or the last clear())."""
        with self._lock:
            return bytes(self._received)

    def pending(self):
        """Bytes the other side has written that the printer has not read
        yet (in the FIFO's pipe buffer or the pty's line buffer)."""
        fd = self._fd
        if fd < 0:
            return 0
        buf = bytearray(4)
        try:
            fcntl.ioctl(fd, termios.FIONREAD, buf)
        except OSError:
            return 0
        return int.from_bytes(buf, sys.byteorder)

    def wait_for(self, n_bytes, timeout=5.0):
        """True once at least ``n_bytes`` have been received (and acted on)."""
        end = time.monotonic() + timeout
        with self._cond:
            while len(self._received) < n_bytes:
                left = end - time.monotonic()
                if left <= 0:
                    return False
                self._cond.wait(left)
            return True

    def wait_until(self, predicate, timeout=5.0):
        """True once ``predicate(self)`` holds (checked on every change)."""
        end = time.monotonic() + timeout
        with self._cond:
            while not predicate(self):
                left = end - time.monotonic()
                if left <= 0:
                    return False
                self._cond.wait(min(left, 0.05))
            return True

    def wait_idle(self, quiet_seconds=0.5, timeout=10.0):
        """True once nothing has arrived for ``quiet_seconds``."""
        end = time.monotonic() + timeout
        with self._cond:
            while True:
                now = time.monotonic()
                quiet_until = self._last_read + quiet_seconds
                if now >= quiet_until:
                    return True
                if now >= end:
                    return False
                self._cond.wait(min(quiet_until, end) - now)

    # ------------------------------------------------------ behaviour
    @property
    def status(self):
        return self._status

    @property
    def listen_baud(self):
        return self._listen_baud

    @listen_baud.setter
    def listen_baud(self, rate):
        with self._lock:
            self._listen_baud = rate

    @property
    def port_baud(self):
        """The line speed the other side has set on the pty (0 if none)."""
        fd = self._fd
        return speed_of(fd) if self.kind == "pty" and fd >= 0 else 0

    @property
    def port_xonxoff(self):
        """True while the other side has XON/XOFF output flow control set on
        the pty (IXON of the slave's termios), None when unknown."""
        fd = self._fd
        if self.kind != "pty" or fd < 0:
            return None
        try:
            return bool(termios.tcgetattr(fd)[0] & termios.IXON)
        except termios.error:
            return None

    def set_status(self, byte):
        """Make ``byte`` the printer's status: sent at once (pty), and the
        answer to every later status request."""
        with self._lock:
            self._status = byte & 0xFF
        self.send(bytes([byte & 0xFF]))

    def send(self, data):
        """Write raw bytes to the other side (XOFF 0x13, XON 0x11, ...), on
        a printer with a back channel.  Returns the number of bytes written."""
        if not self.answers:
            return 0
        return self._write(bytes(data))

    def answer_after(self, pattern, reply, once=True):
        """Send ``reply`` whenever the printer understands ``pattern`` in the
        bytes it receives (``once``: only the first time)."""
        with self._lock:
            self._hooks.append([bytes(pattern), bytes(reply), once, 0])

    def when_heard(self, pattern, action, after=0, once=True):
        """Run ``action`` once the printer has understood ``pattern`` and
        then ``after`` more bytes.  ``action`` is bytes to send back, or a
        callable that gets the printer (run outside the printer's lock, in
        its reader thread: it may call set_status, pause, send, ...).

            p.when_heard(b"LABEL-START", lambda p: p.set_status(0x41), after=300)
        """
        with self._lock:
            self._hooks.append([bytes(pattern), action, once, int(after)])

    def later(self, seconds, action):
        """Run ``action(self)`` after ``seconds`` in a timer thread (cancelled
        by stop())."""
        t = threading.Timer(seconds, lambda: None if self._stop.is_set() else action(self))
        t.daemon = True
        with self._lock:
            self._timers = [x for x in self._timers if x.is_alive()] + [t]
        t.start()
        return t

    def pause(self, seconds):
        """Hold the other side's output: XOFF now, XON after ``seconds``."""
        self.send(bytes([XOFF]))
        self.later(seconds, lambda p: p.send(bytes([XON])))

    def vanish(self, timeout=5.0):
        """Close the pty master: the port's device goes away under the
        program that has it open.  Recording ends.

        The link goes first: the pty's number is free once the master is
        closed, and the next pty made anywhere on the machine (another
        test's printer) may get it; a program that opens the port again
        through the link must find nothing rather than that printer."""
        if self.kind != "pty":
            raise ValueError("only a pty printer can vanish")
        if self.link and os.path.islink(self.link):
            try:
                os.unlink(self.link)
            except FileNotFoundError:
                pass    # a second vanish() (from another thread) was first
        if self._thread is None or not self._thread.is_alive():
            self._close_fd()
            self._vanished.set()
            return True
        self._vanish_req = True
        os.write(self._wake_w, b"v")
        return self._vanished.wait(timeout)

    # ------------------------------------------------------ lifecycle
    def start(self):
        if self._thread is not None:
            return self
        if self.kind == "fifo":
            self._open_fifo()
            target = self._run_fifo
        else:
            self._open_pty()
            target = self._run_pty
        self._thread = threading.Thread(target=self._serve, args=(target,),
                                        name=f"emuprinter-{self.kind}", daemon=True)
        self._thread.start()
        return self

    @staticmethod
    def _serve(target):
        # A printer answers in its own time, not in the time of a machine
        # busy with other tests: the print manager waits only 50 ms for the
        # answer to a serial probe.  Where the system allows it (root), the
        # reader thread runs ahead of ordinary processes.
        try:
            os.setpriority(os.PRIO_PROCESS, threading.get_native_id(), -10)
        except OSError:
            pass
        target()

    def stop(self):
        """End the reader, close the device and remove the FIFO / link."""
        self._stop.set()
        with self._lock:
            timers, self._timers = self._timers, []
        for t in timers:
            t.cancel()
        try:
            os.write(self._wake_w, b"s")
        except OSError:
            pass
        if self._thread is not None:
            self._thread.join(5)
        self._close_fd()
        if self._made_fifo and self.device:
            try:
                os.unlink(self.device)
            except FileNotFoundError:
                pass
            self._made_fifo = False
        if self.link:
            try:
                if os.path.islink(self.link):
                    os.unlink(self.link)
            except OSError:
                pass
        for fd in (self._wake_r, self._wake_w):
            try:
                os.close(fd)
            except OSError:
                pass
        self._wake_r = self._wake_w = -1

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def __repr__(self):
        return f"<EmuPrinter {self.kind} {self.device} {len(self._received)} bytes>"

    # ------------------------------------------------------ internals
    def _close_fd(self):
        with self._write_lock:
            fd, self._fd = self._fd, -1
            if fd >= 0:
                os.close(fd)

    def _write(self, data):
        """Write to the pty master; gives up on bytes the other side does
        not take within a second (nobody reading, buffer full)."""
        done = 0
        end = time.monotonic() + 1.0
        with self._write_lock:
            fd = self._fd
            while fd >= 0 and done < len(data):
                try:
                    done += os.write(fd, data[done:])
                except BlockingIOError:
                    if time.monotonic() > end:
                        break
                    select.select([], [fd], [], 0.05)
                except OSError:
                    break
        if done:
            with self._lock:
                self.sent.append((time.monotonic(), data[:done]))
                self._cond.notify_all()
        return done

    def _open_fifo(self):
        path = self.device
        try:
            st = os.stat(path)
            if not stat.S_ISFIFO(st.st_mode):
                raise FileExistsError(errno.EEXIST, "exists and is not a FIFO", path)
        except FileNotFoundError:
            os.mkfifo(path, 0o600)
            self._made_fifo = True
        self._fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        self._fifo_opened(self._fd)

    def _open_pty(self):
        master, slave = pty.openpty()
        self.device = os.ttyname(slave)
        # What a freshly plugged serial line looks like: raw, at the rate the
        # printer listens at.  The master shares the slave's settings.
        set_raw(slave, self._listen_baud if self._listen_baud in _SPEED_CONST else 9600)
        # The emulator does not keep the slave open, so that the other
        # side's opens and closes show on the master (POLLHUP).
        os.close(slave)
        os.set_blocking(master, False)
        self._fd = master
        if self.link:
            if os.path.islink(self.link):
                os.unlink(self.link)
            os.symlink(self.device, self.link)

    def _got(self, data, heard):
        """Act on one read when the printer understands it, then record it.
        Replies go out before the bytes count as received, so a caller of
        wait_for() finds them already sent."""
        replies = []
        with self._lock:
            if heard and not self.silent and self.answers:
                replies = self._parse(data)
            else:
                # garbage to the printer: whatever it was in the middle of
                # understanding is lost
                self._window = self._heard = b""
                self._rate_pending = False
        for r in replies:
            if callable(r):
                r(self)
            elif isinstance(r, tuple):      # (delay, bytes)
                self.later(r[0], lambda p, data=r[1]: p._write(data))
            else:
                self._write(r)
        with self._lock:
            now = time.monotonic()
            if self.record:
                self._received += data
                self.reads.append((now, data))
            self._last_read = now
            self._cond.notify_all()
        cb = self.on_data
        if cb is not None:
            cb(data)

    def _answer(self, byte):
        n = self.oversize_length if self.oversize_answers else 1
        return bytes([byte]) * max(1, n)

    def _probe_answer(self, byte):
        data = self._answer(byte) + bytes(self.answer_suffix)
        return (self.answer_delay, data) if self.answer_delay > 0 else data

    def _parse(self, data):
        """Act on bytes the printer understands; returns the replies."""
        if not (self._hooks or self._armed or self._rate_pending):
            # Every command and probe holds two zeros in a row: a read with
            # none (most label data) only moves the window.  Looking at each
            # byte in Python would make the printer slower than the port.
            w = self._window + bytes(data)
            if b"\x00\x00" not in w:
                self._window = w[-5:]
                return []
        replies = []
        for b in data:
            one = bytes([b])
            if self._armed:
                for armed in list(self._armed):
                    armed[0] -= 1
                    if armed[0] <= 0:
                        replies.append(armed[1])
                        self._armed.remove(armed)
            if self._hooks:
                self._heard = (self._heard + one)[-256:]
                for hook in list(self._hooks):
                    if self._heard.endswith(hook[0]):
                        if hook[3] > 0:
                            self._armed.append([hook[3], hook[1]])
                        else:
                            replies.append(hook[1])
                        if hook[2]:
                            self._hooks.remove(hook)
            if self._rate_pending:
                self._rate_pending = False
                self._window = b""
                if b in RATE_CODES:
                    self._listen_baud = RATE_CODES[b]
                continue
            w = (self._window + one)[-5:]
            self._window = w
            if self.status_only:
                if w.endswith(STATUS_REQUEST):
                    replies.append(self._answer(self._status))
                    self._window = b""
                continue
            if w.endswith(PROBE):
                replies.append(self._probe_answer(PROBE_ANSWER))
                self._window = b""
            elif w.endswith(PROBE_SMALL):
                replies.append(self._probe_answer(PROBE_SMALL_ANSWER))
                self._window = b""
            elif w.endswith(STATUS_REQUEST):
                replies.append(self._answer(self._status))
                self._window = b""
            elif w.endswith(b"\x00\x00\x03"):
                # zeros, 0x03: the next byte is the rate code
                self._rate_pending = True
                self._window = b""
        return replies

    def _read_room(self):
        """How many bytes the printer takes now; 0 while it takes none (a
        subclass that stops reading says so here)."""
        return 65536

    def _run_fifo(self):
        # The reader is reopened after every end-of-file: the new descriptor
        # is opened before the old one is closed, so that a writer always
        # finds a reader (no ENXIO, no blocking open) and no byte is lost.
        # While the printer takes nothing the FIFO is not watched at all
        # (its end-of-file would be reported without end) and the thread
        # looks again every 0.1 s, or when woken.
        poller = select.poll()
        poller.register(self._wake_r, select.POLLIN)
        fd = self._fd
        poller.register(fd, select.POLLIN)
        watched = True
        session_data = False
        while not self._stop.is_set():
            room = self._read_room()
            if (room > 0) != watched:
                watched = room > 0
                if watched:
                    poller.register(fd, select.POLLIN)
                else:
                    poller.unregister(fd)
            events = poller.poll(1000 if watched else 100)
            for efd, ev in events:
                if efd == self._wake_r:
                    os.read(self._wake_r, 64)
                    continue
                eof = False
                room = self._read_room()    # a stall may have begun meanwhile
                while room > 0:
                    try:
                        data = os.read(fd, room)
                    except BlockingIOError:
                        break
                    except InterruptedError:
                        continue
                    if not data:
                        eof = True
                        break
                    if not session_data:
                        session_data = True
                        with self._lock:
                            self.opens += 1
                    self._got(data, heard=self.answers)
                    room = self._read_room()
                if eof:
                    with self._lock:
                        if not session_data:
                            self.opens += 1
                        self.closes += 1
                        self._cond.notify_all()
                    session_data = False
                    new = os.open(self.device, os.O_RDONLY | os.O_NONBLOCK)
                    poller.unregister(fd)
                    with self._write_lock:
                        os.close(fd)
                        self._fd = fd = new
                    self._fifo_opened(fd)
                    poller.register(fd, select.POLLIN)
                    watched = True

    def _fifo_opened(self, fd):
        """Called with each new reading end of the FIFO."""

    def _run_pty(self):
        # While nobody has the slave open the master reports POLLHUP (and
        # reads fail with EIO) without end, so the thread then only looks
        # every few milliseconds whether the slave was opened.
        poller = select.poll()
        poller.register(self._wake_r, select.POLLIN)
        fd = self._fd
        poller.register(fd, select.POLLIN)
        peer_open = False
        while not self._stop.is_set():
            if self._vanish_req:
                self._close_fd()
                self._vanished.set()
                return
            events = dict(poller.poll(1000 if peer_open else 2))
            if self._wake_r in events:
                os.read(self._wake_r, 64)
                continue
            ev = events.get(fd, 0)
            hup = bool(ev & select.POLLHUP)
            if not hup and not peer_open:
                peer_open = True
                with self._lock:
                    self.opens += 1
                    self._cond.notify_all()
            if ev & select.POLLIN:
                baud = speed_of(fd)
                while True:
                    try:
                        data = os.read(fd, 65536)
                    except (BlockingIOError, InterruptedError):
                        break
                    except OSError as e:
                        if e.errno == errno.EIO:
                            break
                        raise
                    if not data:
                        break
                    if not peer_open:
                        # opened, written and closed between two looks
                        peer_open = True
                        with self._lock:
                            self.opens += 1
                    heard = (not self.baud_check) or baud == self._listen_baud
                    self._got(data, heard)
            if hup:
                if peer_open:
                    peer_open = False
                    with self._lock:
                        self.closes += 1
                        self._cond.notify_all()
                time.sleep(0.002)


# ------------------------------------------------------------ command line
def serve_until_signalled(printer, device_line, log=None):
    """Runs a printer from the command line: starts it, prints where it is
    reached (the caller's ``device_line``), serves until SIGTERM or SIGINT,
    then stops it and closes the log.  Returns the exit code."""
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *a: done.set())
    signal.signal(signal.SIGINT, lambda *a: done.set())
    printer.start()
    try:
        print(device_line(), flush=True)
        while not done.wait(0.2):
            pass
    finally:
        printer.stop()
        if log is not None:
            log.close()
    return 0


def main(argv=None):
    ap = argparse.ArgumentParser(
        description="Emulated label printer behind a FIFO (LPT) or a pty (COM/USB).")
    where = ap.add_mutually_exclusive_group(required=True)
    where.add_argument("--fifo", metavar="PATH", help="make a FIFO at PATH and read it")
    where.add_argument("--pty", action="store_true", help="open a pty; prints the slave's path")
    ap.add_argument("--link", metavar="PATH", help="with --pty: symlink PATH to the slave")
    ap.add_argument("--log", metavar="FILE", help="append every received byte to FILE")
    ap.add_argument("--baud", type=int, default=9600, choices=sorted(RATE_CODES.values()),
                    help="rate the printer listens at first (default 9600)")
    ap.add_argument("--any-baud", action="store_true",
                    help="answer whatever the line speed (a USB pipe)")
    ap.add_argument("--status", type=lambda s: int(s, 0), default=STATUS_WELL,
                    help="status byte (default 0x40)")
    ap.add_argument("--quiet-gap", type=float, default=0.3,
                    help="seconds of silence that end a burst (default 0.3)")
    args = ap.parse_args(argv)
    if args.link and not args.pty:
        ap.error("--link needs --pty")

    log = open(args.log, "ab", buffering=0) if args.log else None
    burst = [0, 0.0]  # bytes in the current burst, time of the last read
    lock = threading.Lock()

    def on_data(data):
        if log is not None:
            log.write(data)
        with lock:
            burst[0] += len(data)
            burst[1] = time.monotonic()

    kw = dict(status=args.status, listen_baud=args.baud, on_data=on_data, record=False)
    if args.pty:
        p = EmuPrinter.pty(link=args.link, baud_check=not args.any_baud, **kw)
    else:
        p = EmuPrinter.fifo(args.fifo, **kw)

    done = threading.Event()

    def on_signal(signum, frame):
        done.set()

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    p.start()
    try:
        print(p.device, flush=True)
        while not done.wait(0.05):
            with lock:
                if burst[0] and time.monotonic() - burst[1] >= args.quiet_gap:
                    n, burst[0] = burst[0], 0
                else:
                    n = 0
            if n:
                print(f"received {n} bytes", file=sys.stderr, flush=True)
    finally:
        p.stop()
        with lock:
            if burst[0]:
                print(f"received {burst[0]} bytes", file=sys.stderr, flush=True)
        if log is not None:
            log.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
