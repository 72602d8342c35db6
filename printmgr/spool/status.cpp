/*
 * status.cpp - the bytes the printer sends back while it prints, and the
 * display of a printer error while it lasts.
 */
#include "spool/spooler.h"
#include "ports/printer.h"
#include "queue/queue.h"

#define ERROR_POLL_INTERVAL 500

#define STATUS_NOT_STATUS   0x80    /* set: not a status byte */
#define STATUS_MARK         0x40    /* set (with bit 7 clear): a status byte */
#define STATUS_ERROR_BITS   0x2F

/* The error bits in order of priority: the first one set is the error. */
static const struct {
    BYTE  bBit;
    DWORD dwStatus;
    UINT  uTextId;
} s_aErrorBits[] = {
    { 0x01, ERRSTATUS_LABEL, IDS_ERR_LABEL },
    { 0x02, 2,  IDS_ERR_BIT1 },
    { 0x04, 4,  IDS_ERR_BIT2 },
    { 0x08, 8,  IDS_ERR_BIT3 },
    { 0x20, 32, IDS_ERR_BIT5 },
};

BOOL IsStatusByte(BYTE b)
{
    /* XON and XOFF have bit 6 clear and fall out here. */
    return !(b & STATUS_NOT_STATUS) && (b & STATUS_MARK);
}

DWORD DecodeStatusByte(BYTE b, const char *pszLabelDesc, char *pszText, size_t cchText)
{
    for (size_t i = 0; i < sizeof(s_aErrorBits) / sizeof(s_aErrorBits[0]); i++) {
        if (!(b & s_aErrorBits[i].bBit))
            continue;
        if (s_aErrorBits[i].uTextId == IDS_ERR_LABEL) {
            DebugMessage("szLabelDesc = %s\n", pszLabelDesc);
            CopyField(pszText, cchText, GetFormattedResourceString(IDS_ERR_LABEL, pszLabelDesc),
                      (size_t)-1);
        } else {
            pszText[0] = '\0';
            GetResourceStringEx(s_aErrorBits[i].uTextId, pszText, (int)cchText);
        }
        return s_aErrorBits[i].dwStatus;
    }
    pszText[0] = '\0';
    return 0;
}

BOOL Spooler::CheckStatusByte(BYTE b)
{
    DebugMessage("Checking status byte 0x%02X\n", b);
    if (!IsStatusByte(b))
        return FALSE;
    if (b == dwLastStatusByte)
        return FALSE;
    DebugMessage("Checking new status byte 0x%02X\n", b);
    dwLastStatusByte = b;

    /* The label of the copy being printed, not of the entry the queue
     * thread may have read since. */
    DWORD dwNewErrorStatus = DecodeStatusByte(b, szPrintLabelDesc, szErrorText,
                                              sizeof(szErrorText));
    if (dwNewErrorStatus == dwErrorStatus)
        return FALSE;
    DebugMessage("dwNewErrorStatus(%d) != dwErrorStatus(%d)\n", (int)dwNewErrorStatus, (int)dwErrorStatus);

    int nStatus = dwNewErrorStatus == ERRSTATUS_LABEL ? QE_LABELERROR : QE_ERROR;
    if (dwErrorStatus == 0)
        wSavedEntryStatus = (WORD)pQueue->SetEntryStatus(nCurrentEntry, nStatus, TRUE);
    else if (dwNewErrorStatus == 0)
        pQueue->SetEntryStatus(nCurrentEntry, (int)wSavedEntryStatus, TRUE);
    else
        pQueue->SetEntryStatus(nCurrentEntry, nStatus, TRUE);

    dwErrorStatus = dwNewErrorStatus;
    return TRUE;
}

void PumpMessages()
{
    MSG msg;
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

/* Holds the I/O thread while the printer reports an error.  Besides the
 * printer's all-clear, a cancel (fAbort) or a stop (fTerminate) ends the
 * wait at once: the error status is left as it is, so that the label abort
 * that follows knows the printer is in a label error, and neither the entry
 * nor the box is touched, since the main thread that owns both is then busy
 * cancelling and would not answer. */
void Spooler::DisplayPrinterError()
{
    if (Stopping())
        return;
    DiagError("DisplayPrinterError: dwErrorStatus == %d\n", (int)dwErrorStatus);
    pQueue->SetErrorBoxText(szErrorText, dwErrorStatus != 0);
    while (dwErrorStatus != 0 && !Stopping()) {
        DebugMessage("1\n");
        PumpMessages();
        DebugMessage("2\n");
        /* The stop event, not a bare sleep: a stop is seen at once. */
        WaitForSingleObject(hevTerminate, ERROR_POLL_INTERVAL);
        if (Stopping())
            break;
        DebugMessage("dwOutBytesLeft = %d\n", (int)dwOutBytesLeft);
        DebugMessage("In DisplayPrinterError() loop...\n");
        BYTE b;
        if (ReadStatusByte(&b) && CheckStatusByte(b) && !Stopping())
            pQueue->SetErrorBoxText(szErrorText, dwErrorStatus != 0);
    }
}
