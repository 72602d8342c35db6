/*
 * devwatch.h - a watch on the bounded writes of one device handle, for a
 * device that says it can be written while it refuses every write: the
 * Linux parallel printer driver (lp) has no poll of its own, so a busy
 * printer always looks writable, and each non-blocking write fails with
 * EAGAIN.  Under Wine such a write on an overlapped handle is retried by the
 * wineserver and the writing thread for as long as the printer stays busy,
 * at the cost of a whole processor between them, and the writing thread
 * does not come back from the system meanwhile: no time-out, no stop event
 * and no cancel reaches it (CancelIo does not end that retry).
 *
 * What does end it is closing the handle the write was issued on: each
 * retry looks the handle up again and fails, and the write then ends with
 * the count of what it moved.  So the writes go through a duplicate of the
 * port's handle, and a thread of the watch closes that duplicate when the
 * writing thread spends processor time inside a write that has not ended
 * (a write that waits for a printer that polls, such as a FIFO, spends
 * none, and is left alone).  A write ended that way is seen by the caller
 * as cut short; the next one goes through a fresh duplicate.
 */
#ifndef DEVWATCH_H
#define DEVWATCH_H

#include "orvpm.h"

typedef struct tagDEVWATCH DEVWATCH;

/* A watch on writes to the device behind h (kept open by the caller for
 * the watch's life); NULL when its handles or thread cannot be made. */
DEVWATCH *DevWatchCreate(HANDLE h);

/* Lets the watch's thread go (it waits, parked, for the next watch) and
 * closes what the watch made.  NULL is ignored.  Not while a write is
 * bracketed by DevWatchBegin and DevWatchEnd. */
void DevWatchFree(DEVWATCH *pw);

/* Before a write: the handle to issue it on (NULL when no duplicate could
 * be made: GetLastError tells why).  fProbe: the write follows one that was
 * ended by the watch, so the watch looks closely from the start. */
HANDLE DevWatchBegin(DEVWATCH *pw, BOOL fProbe);

/* Once the write's status is final or it is left to the system: TRUE when
 * the watch ended it by closing its handle (the handle from DevWatchBegin
 * is closed then and must not be used again). */
BOOL DevWatchEnd(DEVWATCH *pw);

/* How many writes the watch has ended so far (for the diagnostics). */
DWORD DevWatchCount(const DEVWATCH *pw);

#endif /* DEVWATCH_H */
