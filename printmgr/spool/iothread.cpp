/*
 * iothread.cpp - the consuming side of the spooler: takes each offered copy,
 * opens the port when there is something to print, writes the copy in
 * pieces and closes the port when no further copy comes; holds printing
 * while the port takes no data, reopening a port whose writes fail.
 */
#include "spool/spooler.h"
#include "ports/printer.h"
#include "queue/queue.h"
#include "globals.h"

#define OFFER_TIMEOUT       2000    /* the port closes after this long without a copy */
#define MAX_PIECE           100
#define WRITE_RETRY_PAUSE   50      /* after a write that sent nothing */
#define CCH_BOX_TEXT        120
#define CCH_BOX_CAPTION     80

BOOL Spooler::AcceptBuffer(DWORD dwTimeout)
{
    HANDLE ah[2] = { hevTerminate, hsemBufferReady };
    /* With both signalled the event (index 0) wins and the offer stays. */
    if (WaitForMultipleObjects(2, ah, FALSE, dwTimeout) != WAIT_OBJECT_0 + 1)
        return FALSE;
    if (fTerminate)
        return FALSE;

    pOut = pOffered;
    dwOutBytesLeft = cbOffered;
    nCurrentEntry = nOfferedEntry;
    dwPortBaudRate = dwBaudRate;
    dwPortHandshake = dwHandshake;
    CopyField(szPrintLabelDesc, sizeof(szPrintLabelDesc), szLabelDesc, sizeof(szLabelDesc));
    pCopyStart = pOut;
    cbCopy = dwOutBytesLeft;
    dwLastProgress = GetTickCount();
    fCopyInHand = TRUE;
    fOfferOutstanding = FALSE;

    ReleaseSemaphore(hsemBufferAccepted, 1, NULL);
    DebugMessage("hsemBufferAccepted signaled\n");
    return TRUE;
}

/* The port's result: FALSE when the write failed (as against one that only
 * sent nothing). */
BOOL Spooler::WriteChunk(DWORD cbMax)
{
    ORV_ASSERT(pif != NULL, "spool");
    DWORD cbPiece = dwOutBytesLeft < cbMax ? dwOutBytesLeft : cbMax;
    DWORD cbWritten = 0;
    if (!pif->Write(pOut, cbPiece, &cbWritten))
        return FALSE;
    /* A port never reports more than it was given; if one did, the copy
     * would run past its buffer. */
    if (cbWritten > cbPiece)
        cbWritten = cbPiece;
    dwOutBytesLeft -= cbWritten;
    pOut += cbWritten;
    if (cbWritten != 0)
        dwLastProgress = GetTickCount();
    return TRUE;
}

BOOL Spooler::ReadStatusByte(BYTE *pb)
{
    ORV_ASSERT(pif != NULL, "spool");
    if (cbReceived == 0) {
        DWORD cbRead = 0;
        pif->Read(abReceived, sizeof(abReceived), &cbRead);
        cbReceived = cbRead <= sizeof(abReceived) ? cbRead : sizeof(abReceived);
        iReceived = 0;
        return FALSE;
    }
    cbReceived--;
    *pb = abReceived[iReceived++];
    DebugMessage("  Received 0x%02X \n", *pb);
    return TRUE;
}

BOOL Spooler::AbortLabel()
{
    ORV_ASSERT(pif != NULL, "spool");
    DebugMessage("Spooler::AbortLabel() called\n");
    return pif->AbortLabel();
}

BOOL Spooler::CheckPrinter()
{
    ORV_ASSERT(pif != NULL, "spool");
    return pif->CheckPrinter();
}

void Spooler::RequestStatus()
{
    ORV_ASSERT(pif != NULL, "spool");
    pif->RequestStatus();
}

void Spooler::OutBufferEmpty()
{
    ORV_ASSERT(pif != NULL, "spool");
    pif->OutBufferEmpty();
}

/* Opens the port for the copy just taken over and checks the printer.
 * FALSE when the copy cannot be printed (it is dropped). */
static BOOL OpenForCopy(Spooler *ps, BOOL *pfPrinterOk)
{
    Queue *pq = ps->pQueue;
    DWORD dwError = 0;

    DebugMessage("Checking printer...\n");
    if (!ps->OpenPort(&dwError)) {
        /* The object that failed to open is never written to: it goes at
         * once, so that a later copy starts again with a fresh object
         * instead of OpenPort passing the unopened one as open. */
        ps->DestroyPort();
        /* Like a failed printer check: the copies still offered until the
         * spooler is replaced are dropped, so the user is told once and
         * printing is cancelled once.  A second cancel would tear down
         * the spooler that the first one had just started. */
        *pfPrinterOk = FALSE;
        char szCaption[CCH_BOX_CAPTION];
        char szText[CCH_BOX_TEXT];
        pq->GetDisplayName(szCaption);
        CopyField(szText, sizeof(szText),
                  GetFormattedResourceString(IDS_PORT_OPEN, pq->szPort), (size_t)-1);
        ManagerMessageBox(szCaption, szText, MB_OK);
        PostMessageA(g_hwndMain, WM_CANCEL_PRINTING, 0, (LPARAM)pq);
        return FALSE;
    }

    *pfPrinterOk = ps->CheckPrinter();
    if (!*pfPrinterOk) {
        PostMessageA(g_hwndMain, WM_CANCEL_PRINTING, 0, (LPARAM)pq);
        ps->DestroyPort();
        return FALSE;
    }

    DebugMessage("%s port opened.\n", pq->szPort);
    pq->SetActivity(QA_PRINTING, TRUE);
    pq->SetEntryStatus(ps->nCurrentEntry, QE_PRINTING, TRUE);
    ps->RequestStatus();
    ps->dwLastProgress = GetTickCount();
    return TRUE;
}

/* Ends the printer-does-not-answer state: the entry's status comes back and
 * the box goes. */
static void EndNoAnswer(Spooler *ps, BOOL fRestoreStatus)
{
    if (fRestoreStatus)
        ps->pQueue->SetEntryStatus(ps->nCurrentEntry, (int)ps->wSavedEntryStatus, TRUE);
    ps->pQueue->SetErrorBoxText("", FALSE);
    ps->fNoAnswer = FALSE;
    ps->dwLastProgress = GetTickCount();
}

/* The port has taken no byte of the copy for too long.  Shows the user that
 * the printer does not answer (the entry QE_ERROR, the error box with its
 * Cancel Printing button) and holds the I/O thread until bytes move again.
 *
 * A write that fails means the handle is dead (the device went away): the
 * port object is closed and opened again every dwReopenInterval.  Once it
 * opens and the printer check passes, the interrupted copy starts again
 * from its first byte: the printer lost the part of the label it had, and
 * what it did take went to a device that is gone.  A write that only sends
 * nothing (the printer holds the line) is tried again with the same piece,
 * and the copy is never restarted, so no byte reaches the printer twice.
 *
 * The abort and the stop end the wait at once, touching neither the entry
 * nor the box (the main thread is busy cancelling and would not answer);
 * status bytes are not decoded meanwhile. */
int Spooler::WaitForPrinter(BOOL fWriteFailed)
{
    DiagError("The printer on %s does not answer: %s\n", pQueue->szPort,
              fWriteFailed ? "writing to the port fails" : "it takes no data");
    fNoAnswer = TRUE;
    wSavedEntryStatus = (WORD)pQueue->SetEntryStatus(nCurrentEntry, QE_ERROR, TRUE);
    pQueue->SetErrorBoxText(GetResourceString(IDS_NO_ANSWER), TRUE);

    for (;;) {
        if (fWriteFailed && pif != NULL) {
            DebugMessage("%s: closing the port to open it again\n", pQueue->szPort);
            DestroyPort();
        }
        PumpMessages();
        HANDLE ahStop[2] = { hevTerminate, hevAbort };
        WaitForMultipleObjects(hevAbort != NULL ? 2 : 1, ahStop, FALSE, dwReopenInterval);
        if (Stopping())
            return WFP_ENDED;

        if (pif == NULL) {
            DWORD dwError = 0;
            if (!OpenPort(&dwError, FALSE)) {
                DestroyPort();
                continue;
            }
            if (Stopping())
                return WFP_ENDED;
            if (!CheckPrinter()) {
                /* The user gave up on the printer (a serial check asks
                 * before it fails): as after a failed check on opening. */
                DiagError("The printer on %s failed its check after reopening\n", pQueue->szPort);
                DestroyPort();
                EndNoAnswer(this, FALSE);
                PostMessageA(g_hwndMain, WM_CANCEL_PRINTING, 0, (LPARAM)pQueue);
                return WFP_GIVEN_UP;
            }
            DiagInfo("%s port opened again; the copy is printed again from its start\n",
                     pQueue->szPort);
            RequestStatus();
            pOut = pCopyStart;
            dwOutBytesLeft = cbCopy;
            cbReceived = 0;
            fWriteFailed = FALSE;
        }

        DWORD dwBefore = dwOutBytesLeft;
        if (!WriteChunk(MAX_PIECE))
            fWriteFailed = TRUE;
        /* A cancel or stop that came while the write ran (a serial write
         * held by XOFF takes seconds) wins over bytes that then moved. */
        if (Stopping())
            return WFP_ENDED;
        if (dwOutBytesLeft != dwBefore) {
            DiagInfo("The printer on %s answers again\n", pQueue->szPort);
            EndNoAnswer(this, TRUE);
            return WFP_RESUMED;
        }
    }
}

/* The abort: the port aborts the label in progress (when it is open), the
 * port goes and the printing bit is cleared; the copy is not counted. */
static void ServeAbort(Spooler *ps)
{
    if (ps->fPortOpen)
        ps->AbortLabel();
    ps->DestroyPort();
    ps->fCopyInHand = FALSE;
    ps->pQueue->SetActivity(QA_PRINTING, FALSE);
}

DWORD WINAPI IOThread(LPVOID pv)
{
    Spooler *ps = (Spooler *)pv;
    Queue *pq = ps->pQueue;
    BOOL fPrinterOk = TRUE;

    DebugMessage("Entering IOThread\n");
    while (!ps->fTerminate) {
        if (!ps->fPortOpen) {
            if (!ps->AcceptBuffer(OFFER_TIMEOUT))
                continue;
            /* After a failed printer check the copies still offered are
             * dropped until the spooler is replaced. */
            if (!fPrinterOk || !OpenForCopy(ps, &fPrinterOk)) {
                ps->fCopyInHand = FALSE;
                continue;
            }
        }

        if (ps->fAbort) {
            ServeAbort(ps);
            break;
        }

        if (ps->dwOutBytesLeft != 0) {
            DWORD dwBefore = ps->dwOutBytesLeft;
            BOOL fWritten = ps->WriteChunk(MAX_PIECE);
            pq->RefreshCopiesOwed();
            if (ps->dwOutBytesLeft == dwBefore) {
                DWORD dwStalled = GetTickCount() - ps->dwLastProgress;
                if (ps->Stopping()) {
                    /* Served at the top of the loop; no box for it. */
                } else if ((!fWritten && dwStalled >= ps->dwFailedWriteBound) ||
                           dwStalled >= ps->dwSilentBound) {
                    int nResult = ps->WaitForPrinter(!fWritten);
                    if (nResult == WFP_ENDED) {
                        /* The abort is served here also when the port had
                         * to be closed; a stop leaves the port to the
                         * destructor. */
                        if (!ps->fTerminate)
                            ServeAbort(ps);
                        break;
                    }
                    if (nResult == WFP_GIVEN_UP) {
                        fPrinterOk = FALSE;
                        ps->fCopyInHand = FALSE;
                        pq->SetActivity(QA_PRINTING, FALSE);
                        continue;
                    }
                } else {
                    /* The same piece goes again at the next turn; the pause
                     * keeps a refusing port from taking a whole processor,
                     * and the stop request still ends it at once. */
                    WaitForSingleObject(ps->hevTerminate, WRITE_RETRY_PAUSE);
                }
            }
        } else {
            ps->OutBufferEmpty();
            DebugMessage("Out buffer is empty\n");
            pq->CopyPrinted(ps->nCurrentEntry);
            ps->fCopyInHand = FALSE;
            if (!ps->AcceptBuffer(OFFER_TIMEOUT)) {
                ps->DestroyPort();
                pq->SetActivity(QA_PRINTING, FALSE);
                continue;
            }
            pq->SetActivity(QA_PRINTING, TRUE);
            /* The next copy of the same entry changes nothing to show (its
             * count is CopyPrinted's): the list is told only of a change. */
            if (pq->SetEntryStatus(ps->nCurrentEntry, QE_PRINTING, FALSE) != QE_PRINTING)
                pq->SetEntryStatus(ps->nCurrentEntry, QE_NONE, TRUE);
        }

        DebugMessage("check for pending data from printer\n");
        BYTE b;
        if (ps->ReadStatusByte(&b) && ps->CheckStatusByte(b)) {
            ps->DisplayPrinterError();
            /* The time in error is not time without an answer. */
            ps->dwLastProgress = GetTickCount();
        }
    }

    DebugMessage("Closing IOThread...\n");
    return 0;
}
