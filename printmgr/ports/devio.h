/*
 * devio.h - bounded transfers on a device handle opened with
 * FILE_FLAG_OVERLAPPED, for the ports whose devices need not honour comm
 * time-outs (a USB printer, a parallel one): a printer that takes nothing
 * or says nothing must never hold the I/O thread beyond a bound it chose.
 *
 * One DEVIO serves one direction of one handle: a write runs from start to
 * finish inside DevIoWrite; a read may stay pending across calls of
 * DevIoRead, into the block's own buffer, until it completes or the block
 * is freed.  The block also holds its own duplicates of the spooler's stop
 * events, so that a cancel or a stop ends any wait at once.
 */
#ifndef DEVIO_H
#define DEVIO_H

#include "orvpm.h"
#include "ports/devwatch.h"
#include <winternl.h>

/* Most bytes one read asks for, and the least it asks a device for: a
 * USB printer answers in bulk packets of up to 64 bytes, and a read
 * smaller than the packet overruns on Windows (the packet is lost).  What
 * a read brings beyond what its caller takes is kept for the next call. */
#define DEVIO_READ_MAX      64
/* Writes of up to this many bytes go from the block's own copy (all the
 * ports' pieces, requests, aborts and closing blocks); longer ones from a
 * copy on the heap.  A write the system does not give back when cancelled
 * keeps its copy for ever: the caller's buffer is never the system's. */
#define DEVIO_WRITE_COPY    512

/* The system calls the block makes, so that a test can put a device of its
 * own behind them (one whose cancel is ignored, one that overruns). */
typedef struct tagDEVIOCALLS {
    NTSTATUS (NTAPI *pfnNtWriteFile)(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK, PVOID,
                                     ULONG, PLARGE_INTEGER, PULONG);
    BOOL (WINAPI *pfnCancelIo)(HANDLE);
    BOOL (WINAPI *pfnReadFile)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
} DEVIOCALLS;
extern DEVIOCALLS g_devioCalls;     /* filled on the first DevIoCreate */

typedef struct tagDEVIO {
    OVERLAPPED  ov;                 /* reads; ov.hEvent: the read's event */
    IO_STATUS_BLOCK iosb;           /* the write in flight (the system's) */
    HANDLE      ahStop[2];          /* stop events (null when not given) */
    DWORD       cStop;
    ULONGLONG   qwOffset;           /* where the next write goes (files only) */
    BOOL        fPending;           /* a read is in flight: ab is the system's */
    HANDLE      hPending;           /* the handle it was started on */
    DWORD       dwPendingThread;    /* the thread that started it */
    DWORD       cbHeld;             /* bytes of a completed read not yet taken */
    DWORD       iHeld;
    DWORD       dwLastAsked;        /* tick of the last zero wait on it */
    /* A cancelled write did not end: the system still owns iosb and the
     * write's copy, so the block is parked (never freed) and takes no
     * further transfer. */
    BOOL        fParked;
    DEVWATCH   *pWatch;             /* writes watched (see devwatch.h); or null */
    BYTE        ab[DEVIO_READ_MAX];
    BYTE        abWrite[DEVIO_WRITE_COPY];
} DEVIO;

/* A new block with duplicates of the stop events (either may be null);
 * NULL when the event cannot be made. */
DEVIO *DevIoCreate(HANDLE hevAbort, HANDLE hevTerminate);

/* Watches the block's writes to the device behind h (kept open until the
 * block is freed): a write the system keeps retrying on a device that says
 * it can be written and refuses is ended by the watch, and is then tried
 * again every DEVIO_PROBE_PAUSE ms within its bound; a write that waits is
 * cancelled and tried again after DEVIO_QUIET_TRY ms (a device the system
 * cannot poll never wakes it).  FALSE when the watch cannot be made. */
#define DEVIO_PROBE_PAUSE   3000
#define DEVIO_QUIET_TRY     250
BOOL DevIoWatchWrites(DEVIO *pdio, HANDLE h);

/* How long a cancelled write is waited for before it is left to the
 * system.  A variable so that a test can shorten it. */
#define DEVIO_CANCEL_BOUND  6000
extern DWORD g_dwDevIoCancelBound;

/* Ends a pending read (cancelled, waited for) and frees the block; a read
 * the system does not give back is left with its block, which is then
 * never freed.  Call before the handle is closed.  NULL is ignored. */
void DevIoFree(DEVIO *pdio);

/* One write of cb bytes, waiting at most dwBound ms; a stop event ends
 * the wait early (after a short grace, so that an abort sequence still
 * reaches a printer that takes data).  A write still running then is
 * cancelled: TRUE with the count it moved (possibly 0), as for a complete
 * one.  FALSE when the device refused it (GetLastError tells why), and
 * with ERROR_IO_INCOMPLETE when a cancelled write did not end within
 * DEVIO_CANCEL_BOUND: it is left to the system, reported, and the block
 * is parked (every later transfer on it fails the same way). */
BOOL DevIoWrite(DEVIO *pdio, HANDLE h, const void *pv, DWORD cb, DWORD *pcbDone,
                DWORD dwBound);

/* What the device has sent, waiting at most dwWait ms (0: not at all).
 * Starts a read of cbAsk bytes (at most DEVIO_READ_MAX) when none is in
 * flight; a read still running on return stays pending for the next call.
 * Bytes of a completed read that do not fit are kept for the next call.
 * FALSE when the device refused the read, or a read ended with nothing;
 * TRUE with the bytes delivered, or with none while a read is still
 * pending.  *pcbRead tells what came in every case. */
BOOL DevIoRead(DEVIO *pdio, HANDLE h, BYTE *pb, DWORD cb, DWORD cbAsk,
               DWORD *pcbRead, DWORD dwWait);

/* True once one of the block's stop events is set. */
BOOL DevIoStopped(const DEVIO *pdio);

#endif /* DEVIO_H */
