/*
 * iothread.cpp - the consuming side of the spooler: takes each offered copy,
 * opens the port when there is something to print, writes the copy in
 * pieces and closes the port when no further copy comes; holds printing
 * while the port takes no data, reopening a port whose writes fail.
 */
#include "spool/spooler.h"
#include "spool/printerstate.h"
#include "ports/printer.h"
#include "queue/queue.h"
#include "globals.h"

#define OFFER_TIMEOUT       2000    /* the port closes after this long without a copy */
#define MAX_PIECE           100
#define WRITE_RETRY_PAUSE   50      /* after a write that sent nothing */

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
    if (!pif->Write(pOut, cbPiece, &cbWritten)) {
        dwWriteError = GetLastError();
        return FALSE;
    }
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
    BOOL fOk = pif->CheckPrinter();
    /* The check leaves a serial printer at the copy's rate. */
    if (fOk && pQueue->nPortType == PORT_SERIAL)
        NotePrinterRate(pQueue->szPort, dwPortBaudRate);
    return fOk;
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

/* Printing is cancelled because the printer failed its check: the user is
 * told so in a box, and the error report says why (the port reports what
 * it saw).  A stop or cancel already under way needs no box (the main
 * thread is busy with it and would not answer). */
static void TellPrintingCancelled(Spooler *ps, const char *pszWhy)
{
    Queue *pq = ps->pQueue;
    DiagError("Printing on %s is cancelled: the printer does not answer (%s)\n", pq->szPort,
              pszWhy);
    if (ps->Stopping())
        return;
    ShowQueueBox(pq, GetFormattedResourceString(IDS_CHECK_FAILED, pq->szPort));
}

/* Opens the port for the copy just taken over and checks the printer.
 * FALSE when the copy cannot be printed (it is dropped). */
static BOOL OpenForCopy(Spooler *ps, BOOL *pfPrinterOk)
{
    Queue *pq = ps->pQueue;
    DWORD dwError = 0;

    /* A copy of a job deleted since it was offered opens nothing. */
    if (pq->GetEntryStatus(ps->nCurrentEntry) == QE_CANCELLED)
        return FALSE;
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
        ShowQueueBox(pq, GetFormattedResourceString(IDS_PORT_OPEN, pq->szPort));
        PostMessageA(g_hwndMain, WM_CANCEL_PRINTING, 0, (LPARAM)pq);
        return FALSE;
    }

    *pfPrinterOk = ps->CheckPrinter();
    if (!*pfPrinterOk) {
        ps->DestroyPort();
        TellPrintingCancelled(ps, "it failed its check when the port was opened");
        PostMessageA(g_hwndMain, WM_CANCEL_PRINTING, 0, (LPARAM)pq);
        return FALSE;
    }
    /* The check may take seconds (a serial printer asks the user): a
     * cancel or stop that came meanwhile has the main thread waiting for
     * this thread, so nothing is sent to it now.  Nothing was written, so
     * there is no label to abort: the port just goes. */
    if (ps->Stopping()) {
        ps->DestroyPort();
        return FALSE;
    }

    DebugMessage("%s port opened.\n", pq->szPort);
    /* The job may have been deleted while the port opened. */
    if (!pq->BeginCopy(ps->nCurrentEntry)) {
        ps->DestroyPort();
        return FALSE;
    }
    pq->SetActivity(QA_PRINTING, TRUE);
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

#ifndef ERROR_NO_SUCH_DEVICE
#define ERROR_NO_SUCH_DEVICE        433
#endif
#ifndef ERROR_DEVICE_REMOVED
#define ERROR_DEVICE_REMOVED        1617
#endif

/* Errors a printer that is still there does not give: the device itself
 * went away (unplugged, its handle dead).  Anything else (a printer off
 * line or out of paper reports itself not ready, a busy one busy) may come
 * from a printer that still holds the part of the label it took. */
static BOOL ErrorMeansGone(DWORD dwError)
{
    switch (dwError) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_HANDLE:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_BROKEN_PIPE:
    case ERROR_PIPE_NOT_CONNECTED:
    case ERROR_NO_SUCH_DEVICE:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
        return TRUE;
    default:
        return FALSE;
    }
}

/* The first reason found that the device went away is the one the
 * diagnostics give for starting the copy again. */
static void NoteGone(const char **ppszGone, DWORD *pdwGoneError, const char *pszWhy,
                     DWORD dwError)
{
    if (*ppszGone != NULL)
        return;
    *ppszGone = pszWhy;
    *pdwGoneError = dwError;
}

/* The wait ends on an abort or a stop.  A port whose device went away is
 * closed here: no abort goes to it (the device never gets it), and none is
 * owed to whatever is plugged in next, which holds nothing of the label.
 * The name is looked at once more when the wait has not found the device
 * gone yet: a Cancel pressed as the box comes up ends the wait before its
 * first look. */
int Spooler::EndWait(const char *pszGone)
{
    if (pszGone == NULL && pif != NULL) {
        int nDevice = pif->ProbeDevice();
        if (nDevice == DEVICE_GONE || nDevice == DEVICE_OTHER) {
            DiagInfo("The device behind %s is gone: no label abort goes to it\n",
                     pQueue->szPort);
            pszGone = "the device behind the port went away";
        }
    }
    if (pszGone != NULL)
        DestroyPort();
    return WFP_ENDED;
}

/* The port has taken no byte of the copy for too long.  Shows the user that
 * the printer does not answer (the entry QE_ERROR, the error box with its
 * Cancel Printing button) and holds the I/O thread until bytes move again.
 *
 * Every dwReopenInterval the port's name is looked at (ProbeDevice): a
 * printer unplugged and plugged in again is a new device behind the name,
 * while the handle to the old one may fail or stay valid and take nothing
 * for ever.  The port stays open while the name leads nowhere, so that a
 * device plugged in meanwhile can never be taken for the old one (its
 * number stays in use); once another device is behind the name, the port
 * is opened on it.  A port whose writes fail and whose name still leads to
 * the same device (or cannot be looked at) is closed and opened again.
 * A port that only takes nothing is written the same piece again.
 *
 * Once open again, the interrupted copy starts again from its first byte
 * only when the device really went away: its name led nowhere or to
 * another device, the reopen failed at least once, or the write failed
 * with an error a present printer does not give.  The new device lost (or
 * never had) the part of the label already sent.  A printer that was there
 * all along still holds that part, and the copy goes on where it stopped,
 * so no byte reaches it twice.
 *
 * The abort and the stop end the wait at once, touching neither the entry
 * nor the box (the main thread is busy cancelling and would not answer);
 * status bytes are not decoded meanwhile. */
int Spooler::WaitForPrinter(BOOL fWriteFailed)
{
    if (fWriteFailed)
        DiagError("The printer on %s does not answer: writing to the port fails (error %lu)\n",
                  pQueue->szPort, dwWriteError);
    else
        DiagError("The printer on %s does not answer: it takes no data\n", pQueue->szPort);
    fNoAnswer = TRUE;
    wSavedEntryStatus = (WORD)pQueue->SetEntryStatus(nCurrentEntry, QE_ERROR, TRUE);
    pQueue->SetErrorBoxText(GetResourceString(IDS_NO_ANSWER), TRUE);

    /* Why the copy would start again (NULL: it goes on where it stopped),
     * with the error that told it. */
    const char *pszGone = NULL;
    DWORD dwGoneError = 0;
    if (fWriteFailed && ErrorMeansGone(dwWriteError))
        NoteGone(&pszGone, &dwGoneError, "the write failed with an error of a device that went "
                 "away", dwWriteError);
    for (;;) {
        PumpMessages();
        HANDLE ahStop[2] = { hevTerminate, hevAbort };
        WaitForMultipleObjects(hevAbort != NULL ? 2 : 1, ahStop, FALSE, dwReopenInterval);
        if (Stopping())
            return EndWait(pszGone);

        if (pif != NULL) {
            int nDevice = pif->ProbeDevice();
            if (nDevice == DEVICE_GONE) {
                if (pszGone == NULL)
                    DiagInfo("The device behind %s is gone\n", pQueue->szPort);
                NoteGone(&pszGone, &dwGoneError, "the device behind the port went away",
                         fWriteFailed ? dwWriteError : 0);
                continue;
            }
            if (nDevice == DEVICE_OTHER) {
                DiagInfo("Another device is behind %s now: the port is opened on it\n",
                         pQueue->szPort);
                NoteGone(&pszGone, &dwGoneError, "another device is behind the port",
                         fWriteFailed ? dwWriteError : 0);
                DestroyPort();
            } else if (fWriteFailed) {
                DebugMessage("%s: closing the port to open it again\n", pQueue->szPort);
                DestroyPort();
            }
        }
        if (pif == NULL) {
            DWORD dwError = 0;
            if (!OpenPort(&dwError, FALSE)) {
                DestroyPort();
                NoteGone(&pszGone, &dwGoneError, "the port could not be opened again", dwError);
                continue;
            }
            if (Stopping())
                return EndWait(pszGone);
            if (!CheckPrinter()) {
                /* The user gave up on the printer (a serial check asks
                 * before it fails): as after a failed check on opening.
                 * A printer still there (off line: it cannot answer) keeps
                 * the part of the copy it took: it gets the abort now, or
                 * is owed what of it does not get through. */
                if (pszGone == NULL && CopyCutOnAbortingPort())
                    AbortLabel();
                DestroyPort();
                EndNoAnswer(this, FALSE);
                TellPrintingCancelled(this, "it failed its check after the port was opened "
                                            "again");
                PostMessageA(g_hwndMain, WM_CANCEL_PRINTING, 0, (LPARAM)pQueue);
                return WFP_GIVEN_UP;
            }
            if (pszGone != NULL) {
                DiagInfo("%s port opened again; the copy is printed again from its start (%s, "
                         "error %lu)\n", pQueue->szPort, pszGone, dwGoneError);
                pOut = pCopyStart;
                dwOutBytesLeft = cbCopy;
            } else {
                DiagInfo("%s port opened again; the copy goes on where it stopped (the printer "
                         "is still there; the write failed with error %lu)\n", pQueue->szPort,
                         dwWriteError);
            }
            RequestStatus();
            cbReceived = 0;
            fWriteFailed = FALSE;
            pszGone = NULL;
        }

        DWORD dwBefore = dwOutBytesLeft;
        if (!WriteChunk(MAX_PIECE)) {
            fWriteFailed = TRUE;
            if (ErrorMeansGone(dwWriteError))
                NoteGone(&pszGone, &dwGoneError, "the write failed with an error of a device "
                         "that went away", dwWriteError);
        }
        /* A cancel or stop that came while the write ran (a serial write
         * held by XOFF takes seconds) wins over bytes that then moved. */
        if (Stopping())
            return EndWait(pszGone);
        if (dwOutBytesLeft != dwBefore) {
            DiagInfo("The printer on %s answers again\n", pQueue->szPort);
            EndNoAnswer(this, TRUE);
            return WFP_RESUMED;
        }
    }
}

/* Takes over the next copy while the port is open and begins it; copies
 * of a job deleted since they were offered are dropped on the way. */
static BOOL AcceptNextCopy(Spooler *ps)
{
    while (ps->AcceptBuffer(OFFER_TIMEOUT)) {
        if (ps->pQueue->BeginCopy(ps->nCurrentEntry))
            return TRUE;
        ps->fCopyInHand = FALSE;
    }
    return FALSE;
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
            if (!AcceptNextCopy(ps)) {
                ps->DestroyPort();
                pq->SetActivity(QA_PRINTING, FALSE);
                continue;
            }
            pq->SetActivity(QA_PRINTING, TRUE);
        }

        DebugMessage("check for pending data from printer\n");
        BYTE b;
        if (ps->ReadStatusByte(&b) && ps->CheckStatusByte(b)) {
            ps->DisplayPrinterError();
            /* The time in error is not time without an answer. */
            ps->dwLastProgress = GetTickCount();
        }
    }

    /* An abort asked for before the stop is served even when the stop was
     * seen first: a copy cut off in the middle ends with the label abort,
     * or the printer takes the next job's bytes for the rest of it. */
    if (ps->fAbort && ps->fPortOpen)
        ServeAbort(ps);

    DebugMessage("Closing IOThread...\n");
    return 0;
}
