/*
 * entries.cpp - the entry table (QueueList) and its three lists: free
 * (deleted and cancelled), active (not yet fully printed, in order of
 * arrival) and done (fully printed, oldest first).
 *
 * csQueue guards the table, the lists, nEntryCount and nNextEntry; it is
 * re-entrant, so the operations call each other inside it.
 *
 * An entry may be deleted while the spooler already has its data on the
 * way (picked, read, on offer, or taken over but not yet begun): the entry
 * shows "Waiting" until the I/O thread begins a copy of it.  A deleted job
 * prints nothing: the queue thread offers no further copy of it, and the
 * I/O thread begins a copy only through BeginCopy, which refuses a deleted
 * entry under the same lock that DeleteEntry takes, so a copy is either
 * begun (the entry shows "Printing" and can no longer be deleted) or never
 * written at all.  Such an entry stands on the free list as QE_CANCELLED
 * and is frozen there for the worker threads: status changes leave it
 * alone and a finished copy does not move it to the done list, so neither
 * the free nor the active list is disturbed.  Its number is not handed to
 * a new job while the spooler still holds it.
 */
#include "queue/queue.h"
#include "spool/spooler.h"
#include "globals.h"

/* Entry numbers stay 16-bit: the table never exceeds QUEUELIST_MAX. */

/* AbortPrinting gives the I/O thread this many pauses of this length to
 * abort the label and close the port before the spooler is destroyed. */
#define CANCEL_WAIT_PAUSES  10
#define CANCEL_WAIT_PAUSE   500

static BOOL IsEntry(const Queue *pq, int nEntry)
{
    return pq->pQueueList != NULL && nEntry > 0 && nEntry < pq->nQueueListSize;
}

void Queue::UnlinkEntry(int nEntry, WORD *pwHead, WORD *pwTail)
{
    QUEUEENTRY *pqe = &pQueueList[nEntry];
    if (pqe->wPrev != 0)
        pQueueList[pqe->wPrev].wNext = pqe->wNext;
    else
        *pwHead = pqe->wNext;
    if (pqe->wNext != 0)
        pQueueList[pqe->wNext].wPrev = pqe->wPrev;
    else
        *pwTail = pqe->wPrev;
}

void Queue::AppendEntry(int nEntry, WORD *pwHead, WORD *pwTail)
{
    QUEUEENTRY *pqe = &pQueueList[nEntry];
    if (*pwHead == 0)
        *pwHead = (WORD)nEntry;
    if (*pwTail != 0) {
        pQueueList[*pwTail].wNext = (WORD)nEntry;
        pqe->wPrev = *pwTail;
    } else {
        pqe->wPrev = 0;
    }
    *pwTail = (WORD)nEntry;
    pqe->wNext = 0;
}

/* Empty lists and numbering from 1: the table's elements keep their old
 * contents until their numbers are taken again. */
void Queue::ForgetEntries()
{
    wFreeHead = wFreeTail = 0;
    wActiveHead = wActiveTail = 0;
    wDoneHead = wDoneTail = 0;
    nEntryCount = 0;
    nNextEntry = 1;
}

int Queue::TakeUnheldEntry(WORD *pwHead, WORD *pwTail)
{
    for (int n = *pwHead; n != 0; n = pQueueList[n].wNext) {
        if (pSpooler != NULL && pSpooler->HoldsEntry(n))
            continue;
        UnlinkEntry(n, pwHead, pwTail);
        return n;
    }
    return 0;
}

int Queue::AllocQueueEntry(LABELHEADER *plh)
{
    int nEntry = 0;

    EnterCriticalSection(&csQueue);
    if (pQueueList != NULL) {
        if (nNextEntry < nQueueListSize)
            nEntry = nNextEntry++;
        if (nEntry == 0)
            nEntry = TakeUnheldEntry(&wFreeHead, &wFreeTail);
        if (nEntry == 0)
            nEntry = TakeUnheldEntry(&wDoneHead, &wDoneTail);
        if (nEntry == 0 && nQueueListSize < QUEUELIST_MAX) {
            int nNewSize = nQueueListSize + QUEUELIST_GROWTH;
            if (nNewSize > QUEUELIST_MAX)
                nNewSize = QUEUELIST_MAX;
            QUEUEENTRY *pNew = (QUEUEENTRY *)LocalReAlloc(pQueueList,
                nNewSize * sizeof(QUEUEENTRY), LMEM_MOVEABLE | LMEM_ZEROINIT);
            if (pNew != NULL) {
                pQueueList = pNew;
                nQueueListSize = nNewSize;
                nEntry = nNextEntry++;
            }
        }
    }
    if (nEntry == 0) {
        LeaveCriticalSection(&csQueue);
        char szName[80];
        DiagError("No entry number left in queue %s\n", GetDisplayName(szName));
        return 0;
    }

    QUEUEENTRY *pqe = &pQueueList[nEntry];
    pqe->wStatus = QE_RECEIVING;
    pqe->wNext = 0;
    pqe->wEntry = (WORD)nEntry;
    pqe->wCopies = LOWORD(plh->nCopies);
    pqe->wCopiesLeft = pqe->wCopies;
    pqe->wCopiesPrinted = 0;
    nEntryCount++;
    AppendEntry(nEntry, &wActiveHead, &wActiveTail);

    NEWENTRYINFO nei;
    nei.nEntry = nEntry;
    nei.nSequence = nEntryCount;
    nei.nCopies = plh->nCopies;
    nei.plh = plh;
    LeaveCriticalSection(&csQueue);

    /* Sent by the main thread to its own window: a direct call, so nei on
     * this stack outlives it. */
    SendMessageA(g_hwndMain, WM_ENTRY_ADDED, (WPARAM)&nei, (LPARAM)this);
    return nEntry;
}

int Queue::SetEntryStatus(int nEntry, int nStatus, BOOL fRefresh)
{
    EnterCriticalSection(&csQueue);
    if (!IsEntry(this, nEntry)) {
        LeaveCriticalSection(&csQueue);
        return QE_NONE;
    }
    QUEUEENTRY *pqe = &pQueueList[nEntry];
    int nOld = pqe->wStatus;
    if (nStatus != QE_NONE && nOld != QE_CANCELLED) {
        pqe->wStatus = (WORD)nStatus;
        DebugMessage("Queue entry %d status changed to %s\n", nEntry,
                     GetResourceString(StatusTextId(nStatus)));
        if (nOld == QE_PRINTED && nStatus != QE_PRINTED && pSpooler != NULL) {
            ReleaseSemaphore(pSpooler->hsemQueueEntries, 1, NULL);
            DebugMessage("hsemQueueEntries released\n");
        }
    }
    LeaveCriticalSection(&csQueue);
    /* Posted after the lock is let go (see CopyPrinted). */
    if (fRefresh)
        PostMessageA(g_hwndMain, WM_ENTRY_CHANGED, (WPARAM)nEntry, (LPARAM)this);
    return nOld;
}

BOOL Queue::AddCopies(int nEntry, int nCopies)
{
    EnterCriticalSection(&csQueue);
    if (!IsEntry(this, nEntry) ||
        (pQueueList[nEntry].wStatus != QE_QUEUED && pQueueList[nEntry].wStatus != QE_PRINTED)) {
        LeaveCriticalSection(&csQueue);
        return FALSE;
    }
    QUEUEENTRY *pqe = &pQueueList[nEntry];
    /* Never fewer copies than printed, never more than 16 bits hold. */
    if ((int)pqe->wCopies + nCopies < (int)pqe->wCopiesPrinted)
        nCopies = (int)pqe->wCopiesPrinted - (int)pqe->wCopies;
    if ((int)pqe->wCopies + nCopies > 0xFFFF)
        nCopies = 0xFFFF - (int)pqe->wCopies;
    pqe->wCopies = (WORD)(pqe->wCopies + nCopies);
    pqe->wCopiesLeft = (WORD)(pqe->wCopiesLeft + nCopies);
    if (nCopies > 0) {
        int nOld = SetEntryStatus(nEntry, QE_QUEUED, FALSE);
        if (nOld == QE_PRINTED) {
            UnlinkEntry(nEntry, &wDoneHead, &wDoneTail);
            AppendEntry(nEntry, &wActiveHead, &wActiveTail);
        }
    }
    PostMessageA(g_hwndMain, WM_ENTRY_CHANGED, (WPARAM)nEntry, (LPARAM)this);
    LeaveCriticalSection(&csQueue);
    return TRUE;
}

BOOL Queue::MarkEntryPrinted(int nEntry)
{
    BOOL fDone = FALSE;
    EnterCriticalSection(&csQueue);
    if (IsEntry(this, nEntry)) {
        QUEUEENTRY *pqe = &pQueueList[nEntry];
        /* Only an entry of the active list may move to the done list. */
        if (pqe->wStatus != QE_PRINTED && pqe->wStatus != QE_CANCELLED &&
            pqe->wStatus != QE_NONE) {
            UnlinkEntry(nEntry, &wActiveHead, &wActiveTail);
            AppendEntry(nEntry, &wDoneHead, &wDoneTail);
            pqe->wStatus = QE_PRINTED;
            fDone = TRUE;
        }
    }
    LeaveCriticalSection(&csQueue);
    return fDone;
}

/* How often a copy count that changes nothing else is shown at most.
 * Each refresh is a message the main thread wakes for (and on a single
 * processor runs at once, before the next copy's first byte): at every
 * copy of a burst of small labels that was a third of the time the copy
 * took.  A copy that ends the entry, or changes its state, is shown at
 * once. */
#define COPY_REFRESH_MS     100

void Queue::CopyPrinted(int nEntry)
{
    BOOL fFound = FALSE, fChanged = FALSE;
    EnterCriticalSection(&csQueue);
    if (IsEntry(this, nEntry)) {
        QUEUEENTRY *pqe = &pQueueList[nEntry];
        fFound = TRUE;
        pqe->wCopiesPrinted++;
        if (pqe->wCopiesPrinted == pqe->wCopies && pqe->wStatus != QE_CANCELLED) {
            MarkEntryPrinted(nEntry);
            fChanged = TRUE;
        } else if (pqe->wStatus == QE_PRINTING && pqe->wCopiesLeft != 0 &&
                   pSpooler != NULL && pSpooler->nPickedEntry != nEntry) {
            /* A reprint accepted after the queue thread had handed over the
             * last copy, while the entry still looked queued: nobody offers
             * the added copies.  Queued again, the entry is picked anew;
             * left "Printing" it would never be. */
            pqe->wStatus = QE_QUEUED;
            ReleaseSemaphore(pSpooler->hsemQueueEntries, 1, NULL);
            fChanged = TRUE;
        }
    }
    LeaveCriticalSection(&csQueue);
    if (!fFound)
        return;
    /* Posted after the lock is let go: the main thread takes it at once to
     * show the entry.  Another entry's count held back goes first. */
    BOOL fOtherOwed = nCopiesOwed != 0 && nCopiesOwed != nEntry;
    if (fChanged || fOtherOwed || GetTickCount() - dwCopiesShown >= COPY_REFRESH_MS) {
        if (fOtherOwed)
            PostMessageA(g_hwndMain, WM_ENTRY_CHANGED, (WPARAM)nCopiesOwed, (LPARAM)this);
        ShowCopyCount(nEntry);
    } else {
        nCopiesOwed = nEntry;
    }
}

/* Posts the entry's row to be shown; no count is owed after it. */
void Queue::ShowCopyCount(int nEntry)
{
    PostMessageA(g_hwndMain, WM_ENTRY_CHANGED, (WPARAM)nEntry, (LPARAM)this);
    dwCopiesShown = GetTickCount();
    nCopiesOwed = 0;
}

void Queue::RefreshCopiesOwed()
{
    if (nCopiesOwed != 0 && GetTickCount() - dwCopiesShown >= COPY_REFRESH_MS)
        ShowCopyCount(nCopiesOwed);
}

/* The I/O thread begins writing a copy of the entry: the entry becomes
 * QE_PRINTING.  FALSE for an entry deleted (or cancelled) since its copy
 * was offered: the copy is then dropped unwritten and uncounted. */
BOOL Queue::BeginCopy(int nEntry)
{
    EnterCriticalSection(&csQueue);
    int nStatus = GetEntryStatus(nEntry);
    BOOL fBegin = nStatus != QE_CANCELLED && nStatus != QE_NONE;
    /* The next copy of an entry already printing changes nothing to show
     * (its count is CopyPrinted's): the list is told only of a change, a
     * message less at every copy of a burst. */
    if (fBegin && nStatus != QE_PRINTING)
        SetEntryStatus(nEntry, QE_PRINTING, TRUE);
    LeaveCriticalSection(&csQueue);
    return fBegin;
}

/* Work the idle close must wait for: an entry that waits to be printed, or
 * one the spooler holds (picked, in the label-change box, on offer, or a
 * copy the I/O thread opens the port for or writes).  The activity flags
 * are still clear at those moments. */
BOOL Queue::HasWork()
{
    BOOL fWork = FALSE;
    EnterCriticalSection(&csQueue);
    if (pSpooler != NULL &&
        (pSpooler->nPickedEntry != 0 || pSpooler->fOfferOutstanding || pSpooler->fCopyInHand))
        fWork = TRUE;
    if (pQueueList != NULL) {
        for (int n = wActiveHead; n != 0 && !fWork; n = pQueueList[n].wNext) {
            const QUEUEENTRY *pqe = &pQueueList[n];
            if (pqe->wCopiesLeft != 0 &&
                (pqe->wStatus == QE_QUEUED || pqe->wStatus == QE_LABELCHANGE))
                fWork = TRUE;
        }
    }
    LeaveCriticalSection(&csQueue);
    return fWork;
}

int Queue::AdjustCopiesLeft(int nEntry, int nChange)
{
    int nLeft = 0;
    EnterCriticalSection(&csQueue);
    if (IsEntry(this, nEntry)) {
        QUEUEENTRY *pqe = &pQueueList[nEntry];
        pqe->wCopiesLeft = (WORD)(pqe->wCopiesLeft + nChange);
        nLeft = pqe->wCopiesLeft;
    }
    LeaveCriticalSection(&csQueue);
    return nLeft;
}

BOOL Queue::DeleteEntry(int nEntry)
{
    EnterCriticalSection(&csQueue);
    if (!IsEntry(this, nEntry) ||
        (pQueueList[nEntry].wStatus != QE_QUEUED && pQueueList[nEntry].wStatus != QE_PRINTED)) {
        LeaveCriticalSection(&csQueue);
        return FALSE;
    }
    if (pQueueList[nEntry].wStatus == QE_PRINTED)
        UnlinkEntry(nEntry, &wDoneHead, &wDoneTail);
    else
        UnlinkEntry(nEntry, &wActiveHead, &wActiveTail);
    AppendEntry(nEntry, &wFreeHead, &wFreeTail);
    SendMessageA(g_hwndMain, WM_ENTRY_REMOVED, (WPARAM)nEntry, (LPARAM)this);
    pQueueList[nEntry].wStatus = QE_CANCELLED;
    LeaveCriticalSection(&csQueue);
    return TRUE;
}

int Queue::NextReadyEntry()
{
    int nReady = 0;
    EnterCriticalSection(&csQueue);
    if (pQueueList != NULL) {
        for (int n = wActiveHead; n != 0; n = pQueueList[n].wNext) {
            if (pQueueList[n].wCopiesLeft != 0 && pQueueList[n].wStatus == QE_QUEUED) {
                nReady = n;
                break;
            }
        }
    }
    LeaveCriticalSection(&csQueue);
    return nReady;
}

/* A copy cut off in the middle of its bytes must end with the label abort
 * the port defines, or the printer takes the next job's bytes for the rest
 * of that label: the I/O thread is asked to abort and given time to serve
 * it (the port aborts the label and closes) before anyone destroys the
 * spooler, whose stop request would otherwise be seen first and end the
 * thread with the label cut and no abort.  Nothing to do while the queue
 * is not printing (no copy has begun). */
void Queue::AbortPrinting()
{
    if (!TestActivity(QA_PRINTING))
        return;
    HCURSOR hcurOld = SetCursor(LoadCursor(NULL, IDC_WAIT));
    if (pSpooler != NULL)
        pSpooler->RequestAbort();
    for (int i = 0; i < CANCEL_WAIT_PAUSES; i++) {
        SleepEx(CANCEL_WAIT_PAUSE, FALSE);
        if (!TestActivity(QA_PRINTING))
            break;
    }
    SetCursor(hcurOld);
}

void Queue::ClearQueue()
{
    AbortPrinting();
    delete pSpooler;
    pSpooler = NULL;

    EnterCriticalSection(&csQueue);
    ForgetEntries();
    dwActivity = 0;
    if (hwndList != NULL)
        SendMessageA(hwndList, LVM_DELETEALLITEMS, 0, 0);
    LeaveCriticalSection(&csQueue);

    StartSpooler();
}

void Queue::CancelPrinting()
{
    AbortPrinting();

    /* The I/O thread serves the abort, and both workers end, through queue
     * operations of their own (a copy counted, an entry's status): the
     * lock is taken only once they are gone, or they would wait for it
     * until ended by force.  Held until the new spooler runs. */
    delete pSpooler;
    pSpooler = NULL;

    EnterCriticalSection(&csQueue);
    if (pQueueList != NULL) {
        int nNext;
        for (int n = wActiveHead; n != 0; n = nNext) {
            QUEUEENTRY *pqe = &pQueueList[n];
            nNext = pqe->wNext;
            if (pqe->wCopiesPrinted != pqe->wCopies) {
                UnlinkEntry(n, &wActiveHead, &wActiveTail);
                AppendEntry(n, &wFreeHead, &wFreeTail);
                pqe->wStatus = QE_CANCELLED;
                PostMessageA(g_hwndMain, WM_ENTRY_CHANGED, (WPARAM)n, (LPARAM)this);
            }
        }
    }

    StartSpooler();
    SetActivity(QA_PRINTING, FALSE);
    SendIdleBeat();

    LeaveCriticalSection(&csQueue);
}
