/*
 * status.cpp - the bytes the printer sends back while it prints, and the
 * display of a printer error.  No byte is decoded as an error yet: every
 * byte is logged and found harmless, so the error display is not reached.
 */
#include "spooler.h"
#include "queue.h"

#define ERROR_POLL_INTERVAL 500

BOOL Spooler::CheckStatusByte(BYTE b)
{
    DebugMessage("Checking status byte 0x%02X\n", b);
    return FALSE;
}

void PumpMessages()
{
    MSG msg;
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

void Spooler::DisplayPrinterError()
{
    DiagError("DisplayPrinterError: dwErrorStatus == %d\n", dwErrorStatus);
    pQueue->SetErrorBoxText(szErrorText, dwErrorStatus != 0);
    while (dwErrorStatus != 0) {
        DebugMessage("1\n");
        PumpMessages();
        DebugMessage("2\n");
        SleepEx(ERROR_POLL_INTERVAL, FALSE);
        DebugMessage("dwOutBytesLeft = %d\n", dwOutBytesLeft);
        DebugMessage("In DisplayPrinterError() loop...\n");
        BYTE b;
        if (ReadStatusByte(&b) && CheckStatusByte(b))
            pQueue->SetErrorBoxText(szErrorText, dwErrorStatus != 0);
    }
}
