/*
 * queuethread.cpp - the producing side of the spooler: picks each ready
 * entry, reads its data into a transfer buffer and offers it to the I/O
 * thread once for every copy.
 */
#include <string.h>
#include "spool/spooler.h"
#include "queue/queue.h"
#include "globals.h"

#define ENTRY_POLL_TIMEOUT  2000
#define LAST_COPY_POLL      50      /* while the previous job's last copy prints */
/* A resource text formatted with its values is at most this long (the
 * support library's own buffer), so a box shows it whole, however long the
 * port name or label description in it. */
#define CCH_BOX_TEXT        1024
#define CCH_BOX_CAPTION     80

DWORD ChooseBaudRate(DWORD dwRequested, int nPrinterType)
{
    switch (dwRequested) {
    case 9600:
        return 9600;
    case 19200:
    case 38400:
        return nPrinterType < 8 ? 9600 : dwRequested;
    case 57600:
        if (nPrinterType < 8)
            return 9600;
        return nPrinterType < 16 ? 38400 : 57600;
    default:
        if (nPrinterType == 8)
            return 38400;
        if (nPrinterType == 16 || nPrinterType == 32)
            return 57600;
        return 9600;
    }
}

void ShowQueueBox(Queue *pq, const char *pszText)
{
    /* The text may live in the support library's ring of buffers, which
     * the display name reuses: copied first. */
    char szText[CCH_BOX_TEXT];
    CopyField(szText, sizeof(szText), pszText, (size_t)-1);
    char szCaption[CCH_BOX_CAPTION];
    pq->GetDisplayName(szCaption);
    ManagerMessageBox(szCaption, szText, MB_OK);
}

/* Makes apBuffer[iBuf] hold at least cb bytes; a buffer only ever grows. */
static BOOL PrepareBuffer(Spooler *ps, int iBuf, DWORD cb)
{
    if (cb == 0 || (ps->apBuffer[iBuf] != NULL && ps->acbBuffer[iBuf] >= cb))
        return TRUE;
    if (ps->apBuffer[iBuf] != NULL) {
        LocalFree(ps->apBuffer[iBuf]);
        ps->apBuffer[iBuf] = NULL;
        ps->acbBuffer[iBuf] = 0;
    }
    ps->apBuffer[iBuf] = (BYTE *)LocalAlloc(LMEM_FIXED, cb);
    if (ps->apBuffer[iBuf] == NULL)
        return FALSE;
    ps->acbBuffer[iBuf] = cb;
    return TRUE;
}

/* Waits until the I/O thread has written and counted the last copy it
 * took over (or dropped it); FALSE when the stop request ended the wait. */
static BOOL WaitForLastCopy(Spooler *ps)
{
    while (ps->fCopyInHand) {
        if (WaitForSingleObject(ps->hevTerminate, LAST_COPY_POLL) == WAIT_OBJECT_0)
            return FALSE;
    }
    return !ps->fTerminate;
}

/* Reads entry nEntry into apBuffer[iBuf]; on success the entry is closed
 * again and *plh holds its header.  On failure the entry is left QE_ERROR
 * and the user has been told, unless the stop request or the job's
 * deletion came before the label-change prompt. */
static BOOL ReadEntry(Spooler *ps, int nEntry, int iBuf, LABELHEADER *plh)
{
    Queue *pq = ps->pQueue;
    DWORD ulBytesRead = 0;
    BOOL fHeader = pq->OpenQueueEntry(nEntry, plh);

    if (fHeader) {
        /* The header's text fields need not end in a zero. */
        char szDesc[sizeof(plh->szLabelDesc) + 1];
        CopyField(szDesc, sizeof(szDesc), plh->szLabelDesc, sizeof(plh->szLabelDesc));
        CopyField(ps->szLabelDesc, sizeof(ps->szLabelDesc), szDesc, sizeof(szDesc));

        if (pq->LabelTypeChanged(szDesc)) {
            /* Not while the printer still takes the last job's labels: a
             * user who obeys swaps the roll in the middle of them. */
            if (!WaitForLastCopy(ps) || pq->GetEntryStatus(nEntry) == QE_CANCELLED) {
                /* Stopped, or the job was deleted meanwhile: no prompt. */
                pq->CloseQueueEntry();
                return FALSE;
            }
            pq->SetEntryStatus(nEntry, QE_LABELCHANGE, TRUE);
            ShowQueueBox(pq, GetFormattedResourceString(IDS_LABEL_CHANGE, szDesc));
        }
        pq->SetLabelType(szDesc);

        /* An empty entry needs no buffer and no read. */
        if (PrepareBuffer(ps, iBuf, plh->cbRecSize) && plh->cbRecSize != 0)
            ulBytesRead = pq->ReadQueue(ps->apBuffer[iBuf], plh->cbRecSize);
        if (ulBytesRead == plh->cbRecSize) {
            pq->CloseQueueEntry();
            return TRUE;
        }
        DiagError("pQueue->ReadQueue() failed: ulBytesRead = %d, lh.cbRecSize = %d\n",
                  (int)ulBytesRead, (int)plh->cbRecSize);
    }

    pq->SetEntryStatus(nEntry, QE_ERROR, TRUE);
    pq->CloseQueueEntry();
    ShowQueueBox(pq, GetFormattedResourceString(IDS_READ_FAILED));
    return FALSE;
}

/* Offers the current offer once per copy left; the count is read again
 * after each acceptance, so copies added meanwhile join the run.  A job
 * deleted meanwhile is offered no further copy (the I/O thread drops one
 * it took over before it began it).  FALSE when the stop request ended
 * the wait. */
static BOOL OfferCopies(Spooler *ps, int nEntry)
{
    Queue *pq = ps->pQueue;
    HANDLE ah[2] = { ps->hevTerminate, ps->hsemBufferAccepted };
    int nLeft = pq->GetCopiesLeft(nEntry);

    while (nLeft > 0 && pq->GetEntryStatus(nEntry) != QE_CANCELLED) {
        DebugMessage("  %d %s left\n", nLeft, nLeft == 1 ? "copy" : "copies");
        DebugMessage("ReleaseSemaphore hsemBufferReady\n");
        ps->fOfferOutstanding = TRUE;
        ReleaseSemaphore(ps->hsemBufferReady, 1, NULL);
        DebugMessage("waiting for hsemBufferAccepted\n");
        WaitForMultipleObjects(2, ah, FALSE, INFINITE);
        DebugMessage("received hsemBufferAccepted\n");
        if (ps->fTerminate)
            return FALSE;
        /* The last count and the letting go are one step under the lock: a
         * copy added after it is the I/O thread's to hand back (CopyPrinted),
         * one added before it is offered here. */
        EnterCriticalSection(&pq->csQueue);
        nLeft = pq->AdjustCopiesLeft(nEntry, -1);
        if (nLeft <= 0)
            ps->nPickedEntry = 0;
        LeaveCriticalSection(&pq->csQueue);
    }
    return TRUE;
}

DWORD WINAPI QueueThread(LPVOID pv)
{
    Spooler *ps = (Spooler *)pv;
    Queue *pq = ps->pQueue;
    HANDLE ah[2] = { ps->hevTerminate, ps->hsemQueueEntries };
    int iLastBuf = 1;       /* the first entry goes into buffer 0 */

    while (!ps->fTerminate) {
        WaitForMultipleObjects(2, ah, FALSE, ENTRY_POLL_TIMEOUT);
        if (ps->fTerminate)
            break;

        /* Picked under the queue's lock, so the entry table never sees a
         * moment where the entry is neither listed nor held. */
        EnterCriticalSection(&pq->csQueue);
        int nEntry = pq->NextReadyEntry();
        ps->nPickedEntry = nEntry;
        LeaveCriticalSection(&pq->csQueue);

        if (nEntry == 0) {
            pq->SendIdleBeat();
            continue;
        }
        DebugMessage("Spooling queue entry %d...\n", nEntry);

        /* The I/O thread may still be writing from the buffer of the last
         * offer: the new entry goes into the other one. */
        int iBuf = 1 - iLastBuf;
        LABELHEADER lh;
        if (!ReadEntry(ps, nEntry, iBuf, &lh)) {
            ps->nPickedEntry = 0;
            continue;
        }

        ps->pOffered = ps->apBuffer[iBuf];
        ps->cbOffered = lh.cbRecSize;
        ps->dwHandshake = lh.dwHandshake;
        ps->nOfferedEntry = nEntry;
        ps->dwBaudRate = ChooseBaudRate(lh.dwBaudRate, pq->nPrinterType);
        iLastBuf = iBuf;

        if (!OfferCopies(ps, nEntry))
            break;
        EnterCriticalSection(&pq->csQueue);
        ps->nPickedEntry = 0;
        LeaveCriticalSection(&pq->csQueue);
    }

    DebugMessage("Closing QueueThread...\n");
    return 0;
}
