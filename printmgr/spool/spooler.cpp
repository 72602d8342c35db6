/*
 * spooler.cpp - the spooler object: its start, its orderly (or forced) stop,
 * the abort request and the disposal of the port object.
 */
#include <string.h>
#include "spool/spooler.h"
#include "spool/printerstate.h"
#include "ports/printer.h"
#include "ports/portbase.h"
#include "queue/queue.h"

/* The workers' stack reserve, as they always had it.  Named here because
 * the program's default reserve, which a thread would get otherwise, is
 * far larger: the main thread's, sized for pokes (CMakeLists.txt). */
#define WORKER_STACK_RESERVE    (2 * 1024 * 1024)
#define MAX_SEM_COUNT           10000

/* A port whose writes have failed, with not a byte moved, for this long is
 * taken for gone: a dead handle fails at once and for good.  A port that
 * only takes nothing is given far longer, since a serial printer may hold
 * XOFF for seconds and a serial write then returns after its own time-out
 * with nothing sent. */
#define FAILED_WRITE_BOUND      3000
/* The time without progress after which the box says the printer does not
 * answer: five of the USB and parallel ports' write bounds
 * (DEVICE_WRITE_BOUND, portbase.h), between 50 and 60 s after the last
 * byte moved.  A slow printer with a buffer of one page wakes its writer
 * only once the page is empty, so a write waits that long while bytes do
 * move: 4 KB at 100 bytes a second take 41 s. */
#define SILENT_BOUND            50000
/* How often a port taken for gone is opened again. */
#define REOPEN_INTERVAL         1000

Spooler::Spooler(Queue *pq)
{
    DebugMessage("Starting Spooler...\n");

    pQueue = pq;
    fTerminate = FALSE;
    dwErrorStatus = 0;
    dwLastStatusByte = 0;
    fPortOpen = FALSE;
    fAbort = FALSE;
    cbReceived = 0;
    iReceived = 0;
    pif = NULL;
    apBuffer[0] = apBuffer[1] = NULL;
    acbBuffer[0] = acbBuffer[1] = 0;
    /* Read by HoldsEntry from the main thread before the workers first
     * write them. */
    hQueueThread = hIOThread = NULL;
    idQueueThread = idIOThread = 0;
    nOfferedEntry = nCurrentEntry = 0;
    nPickedEntry = 0;
    fOfferOutstanding = FALSE;
    fCopyInHand = FALSE;
    pOffered = pOut = NULL;
    cbOffered = dwOutBytesLeft = 0;
    szErrorText[0] = '\0';
    szLabelDesc[0] = '\0';
    szPrintLabelDesc[0] = '\0';
    pCopyStart = NULL;
    cbCopy = 0;
    dwLastProgress = 0;
    dwWriteError = 0;
    fNoAnswer = FALSE;
    fPortClaimed = FALSE;
    dwFailedWriteBound = FAILED_WRITE_BOUND;
    dwSilentBound = SILENT_BOUND;
    dwReopenInterval = REOPEN_INTERVAL;

    DebugMessage("Starting Spooler...1\n");

    hsemQueueEntries = CreateSemaphoreA(NULL, 0, MAX_SEM_COUNT, NULL);
    hsemBufferReady = CreateSemaphoreA(NULL, 0, MAX_SEM_COUNT, NULL);
    hsemBufferAccepted = CreateSemaphoreA(NULL, 0, MAX_SEM_COUNT, NULL);
    hevTerminate = CreateEventA(NULL, TRUE, FALSE, NULL);
    /* The abort flag's event, for the ports' bounded waits: without it a
     * cancel still works, only later, once the port's bound has run out. */
    hevAbort = CreateEventA(NULL, TRUE, FALSE, NULL);

    DebugMessage("Starting Spooler...2\n");

    hQueueThread = CreateThread(NULL, WORKER_STACK_RESERVE, QueueThread, this,
                                STACK_SIZE_PARAM_IS_A_RESERVATION, &idQueueThread);

    ORV_ASSERT(hsemQueueEntries != NULL, "spool");
    ORV_ASSERT(hsemBufferReady != NULL, "spool");
    ORV_ASSERT(hsemBufferAccepted != NULL, "spool");
    ORV_ASSERT(hQueueThread != NULL, "spool");
    fInitialized = hsemQueueEntries != NULL && hsemBufferReady != NULL &&
                   hsemBufferAccepted != NULL && hQueueThread != NULL;

    StartIOThread();

    DebugMessage("Spooler initialized%s\n", fInitialized ? "!" : " - NOT!");
}

void Spooler::StartIOThread()
{
    DebugMessage("Starting IOThread\n");
    hIOThread = CreateThread(NULL, WORKER_STACK_RESERVE, IOThread, this,
                             STACK_SIZE_PARAM_IS_A_RESERVATION, &idIOThread);
    ORV_ASSERT(hIOThread != NULL, "spool");
}

/* Waits up to dwWait ms for a worker to see the stop request, ends it by
 * force when it does not (it is blocked in a message box, a sent message or a port call), and
 * closes its handle.  A worker ended inside a store call leaves the store
 * lock owned by its id: that is given up here, while the handle still keeps
 * the id from going to a new thread. */
void StopWorker(Queue *pq, HANDLE *phThread, DWORD *pidThread, const char *pszTimeoutMessage,
                DWORD dwWait)
{
    if (*phThread == NULL)
        return;
    if (WaitForSingleObject(*phThread, dwWait) == WAIT_TIMEOUT) {
        DebugMessage("%s", pszTimeoutMessage);
        TerminateThread(*phThread, 0);
        /* TerminateThread only starts the end of the thread: its stack and
         * the spooler members it used are not free before it has gone. */
        WaitForSingleObject(*phThread, THREAD_STOP_TIMEOUT);
        if (pq != NULL)
            pq->ReleaseStoreOf(*pidThread);
    }
    CloseHandle(*phThread);
    *phThread = NULL;
    *pidThread = 0;
}

static void CloseHandleAndNull(HANDLE *ph)
{
    if (*ph != NULL) {
        CloseHandle(*ph);
        *ph = NULL;
    }
}

Spooler::~Spooler()
{
    fTerminate = TRUE;
    if (hevTerminate != NULL)
        SetEvent(hevTerminate);

    /* Both workers are given one stop time together, not one each in
     * turn: the main thread waits here, and a print request that comes
     * meanwhile waits for it, while its client gives up after ten seconds
     * and may send the job again. */
    HANDLE ahWorkers[2];
    DWORD cWorkers = 0;
    if (hQueueThread != NULL)
        ahWorkers[cWorkers++] = hQueueThread;
    if (hIOThread != NULL)
        ahWorkers[cWorkers++] = hIOThread;
    if (cWorkers != 0)
        WaitForMultipleObjects(cWorkers, ahWorkers, TRUE, THREAD_STOP_TIMEOUT);

    StopWorker(pQueue, &hQueueThread, &idQueueThread,
               "Timeout waiting for queue thread to terminate\n", 0);
    /* A queue thread ended by force may have left its entry's read stream
     * open (the label-change box is shown while the entry is open); the
     * next spooler must start with none open.  Harmless when none is. */
    pQueue->CloseQueueEntry();

    StopWorker(pQueue, &hIOThread, &idIOThread, "Timeout waiting for I/O thread to terminate\n", 0);

    CloseHandleAndNull(&hsemQueueEntries);
    CloseHandleAndNull(&hsemBufferReady);
    CloseHandleAndNull(&hsemBufferAccepted);
    CloseHandleAndNull(&hevTerminate);
    CloseHandleAndNull(&hevAbort);

    /* Closes the port here when the I/O thread did not. */
    if (pif != NULL && fPortOpen)
        OweAbortForCutCopy();
    DestroyPort();

    /* A printer error shown when printing was cleared or the queue went:
     * the I/O thread left the box alone (the main thread, which owns it,
     * was busy here), so it is hidden now, from this thread. */
    if (dwErrorStatus != 0 || fNoAnswer)
        pQueue->SetErrorBoxText("", FALSE);

    for (int i = 0; i < 2; i++) {
        if (apBuffer[i] != NULL) {
            LocalFree(apBuffer[i]);
            apBuffer[i] = NULL;
            acbBuffer[i] = 0;
        }
    }
}

/* A copy cut in the middle leaves the printer holding part of a label,
 * which the next label would finish unless the abort comes between.  The
 * parallel and USB ports keep an abort that did not get through for their
 * next opening; a serial line and the OS spooler are left as they were. */
BOOL Spooler::CopyCutOnAbortingPort()
{
    return fCopyInHand && dwOutBytesLeft != 0 && pOut != pCopyStart &&
           (pQueue->nPortType == PORT_PARALLEL || pQueue->nPortType == PORT_USB);
}

/* The port is closed under a cut copy with no abort sent: its next opening
 * sends it first. */
void Spooler::OweAbortForCutCopy()
{
    if (CopyCutOnAbortingPort())
        OweAbortLabel(pQueue->szPort, pQueue->nPortType == PORT_PARALLEL
                                          ? ABORT_CMD_NONE : AbortCommandFor(dwErrorStatus));
}

void Spooler::RequestAbort()
{
    fAbort = TRUE;
    if (hevAbort != NULL)
        SetEvent(hevAbort);
}

void Spooler::DestroyPort()
{
    if (pif == NULL)
        return;
    /* Taken out of the spooler before it is closed: a thread ended by force
     * in Close or in the object's destructor leaves nothing for the
     * spooler's destructor to close or delete a second time. */
    PrinterInterface *p = pif;
    /* What the printer was last known to be, noted for the port once it is
     * closed.  Only the I/O thread reads it: the destructor may come after
     * that thread was ended by force inside the queue's lock. */
    PRINTERSTATE st;
    BOOL fState = fPortClaimed && GetCurrentThreadId() == idIOThread;
    if (fState)
        SpoolerPrinterState(this, &st);
    pif = NULL;
    fPortOpen = FALSE;
    p->Close();
    delete p;
    ReleasePrinterPort(this, fState ? &st : NULL);
}

BOOL Spooler::HoldsEntry(int nEntry)
{
    if (nEntry == 0)
        return FALSE;
    if (nEntry == nPickedEntry)
        return TRUE;
    if (fOfferOutstanding && nEntry == nOfferedEntry)
        return TRUE;
    if ((fCopyInHand || fPortOpen) && nEntry == nCurrentEntry)
        return TRUE;
    return FALSE;
}
