"""A printer behind a FIFO that reads only as far as it is allowed to: the
print manager's writes stall once the pipe is full, so a copy stays
"printing" for as long as the caller wants (the pictures of a busy queue,
the tests that follow a job copy by copy).

    fifo = HeldFifo(path)          # reads nothing yet
    ... map LPT1 to fifo.path, print ...
    fifo.allow(n)                  # read up to n bytes in all
    fifo.allow(None)               # read everything from now on
    fifo.data                      # what was read (under fifo.cond)
    fifo.stop()
"""
import os
import select
import threading

__all__ = ["HeldFifo"]


class HeldFifo:
    def __init__(self, path):
        self.path = path
        os.mkfifo(path)
        self.fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        # A writer of its own: the reader never sees an end of file when
        # the print manager closes the port.
        self.keep = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
        self.data = bytearray()
        self.budget = 0
        self.cond = threading.Condition()
        self.stopped = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while True:
            with self.cond:
                while not self.stopped and self.budget is not None and \
                        len(self.data) >= self.budget:
                    self.cond.wait(1)
                if self.stopped:
                    return
                want = 65536 if self.budget is None else self.budget - len(self.data)
            ready, _, _ = select.select([self.fd], [], [], 0.5)
            if ready:
                try:
                    chunk = os.read(self.fd, min(want, 65536))
                except BlockingIOError:
                    continue
                with self.cond:
                    self.data += chunk
                    self.cond.notify_all()

    def allow(self, n):
        with self.cond:
            self.budget = n
            self.cond.notify_all()

    def wait_for(self, n, timeout):
        """True once n bytes in all have been read."""
        with self.cond:
            return self.cond.wait_for(lambda: len(self.data) >= n, timeout)

    def stop(self):
        with self.cond:
            self.stopped = True
            self.cond.notify_all()
        self.thread.join(timeout=10)
        os.close(self.keep)
        os.close(self.fd)
        os.unlink(self.path)
