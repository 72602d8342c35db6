/*
 * iothread.cpp - the consuming side of the spooler: takes each offered copy,
 * opens the port when there is something to print, writes the copy in
 * pieces and closes the port when no further copy comes.
 */
#include "spooler.h"
#include "printer.h"
#include "queue.h"
#include "shell.h"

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
    fCopyInHand = TRUE;
    fOfferOutstanding = FALSE;

    ReleaseSemaphore(hsemBufferAccepted, 1, NULL);
    DebugMessage("hsemBufferAccepted signaled\n");
    return TRUE;
}

void Spooler::WriteChunk(DWORD cbMax)
{
    ORV_ASSERT(pif != NULL, "spool");
    DWORD cbPiece = dwOutBytesLeft < cbMax ? dwOutBytesLeft : cbMax;
    DWORD cbWritten = 0;
    if (!pif->Write(pOut, cbPiece, &cbWritten))
        return;
    /* A port never reports more than it was given; if one did, the copy
     * would run past its buffer. */
    if (cbWritten > cbPiece)
        cbWritten = cbPiece;
    dwOutBytesLeft -= cbWritten;
    pOut += cbWritten;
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
    return TRUE;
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
            ps->AbortLabel();
            ps->DestroyPort();
            ps->fCopyInHand = FALSE;
            pq->SetActivity(QA_PRINTING, FALSE);
            break;
        }

        if (ps->dwOutBytesLeft != 0) {
            DWORD dwBefore = ps->dwOutBytesLeft;
            ps->WriteChunk(MAX_PIECE);
            /* The same piece goes again at the next turn; the pause keeps a
             * refusing port from taking a whole processor, and the stop
             * request still ends it at once. */
            if (ps->dwOutBytesLeft == dwBefore)
                WaitForSingleObject(ps->hevTerminate, WRITE_RETRY_PAUSE);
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
            pq->SetEntryStatus(ps->nCurrentEntry, QE_PRINTING, TRUE);
        }

        DebugMessage("check for pending data from printer\n");
        BYTE b;
        if (ps->ReadStatusByte(&b) && ps->CheckStatusByte(b))
            ps->DisplayPrinterError();
    }

    DebugMessage("Closing IOThread...\n");
    return 0;
}
