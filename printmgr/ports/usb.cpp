/*
 * usb.cpp - UsbInterface: label data and status bytes over the support
 * library's USB pipes, used with the ordinary file calls.
 */
#include "usb.h"

HANDLE (*g_pfnUsbOpenOutPipe)(void) = USBOpenOutPipe;
HANDLE (*g_pfnUsbOpenInPipe)(void) = USBOpenInPipe;

/* Written at every Close, before the pipes go: the printer takes zeros as
 * filler between labels, and the block flushes what the board still holds
 * of the last one. */
static const BYTE kludge_buffer[USB_KLUDGE_SIZE] = { 0 };

UsbInterface::UsbInterface(const PortConfig *pcfg)
{
    DebugMessage("Starting UsbInterface...\n");
    USBInitAPI(1);
    cfg = *pcfg;
    hRead = NULL;
    hWrite = NULL;
    DebugMessage("UsbInterface Started. \n");
}

UsbInterface::~UsbInterface()
{
    Close();
    USBInitAPI(0);
}

BOOL UsbInterface::Write(const void *pData, DWORD cbData, DWORD *pcbWritten)
{
    *pcbWritten = 0;
    DebugMessage("Writing USB...\n");
    return WriteFile(hWrite, pData, cbData, pcbWritten, NULL);
}

BOOL UsbInterface::Read(void *pBuffer, DWORD cbBuffer, DWORD *pcbRead)
{
    *pcbRead = 0;
    return ReadFile(hRead, pBuffer, cbBuffer, pcbRead, NULL);
}

BOOL UsbInterface::OpenORV(DWORD *pdwError)
{
    *pdwError = 0;
    if (hWrite == NULL) {
        hWrite = g_pfnUsbOpenOutPipe();
        if (hWrite == INVALID_HANDLE_VALUE) {
            hWrite = NULL;
            DiagError("USB output open failed\n");
            return FALSE;
        }
    }
    if (hRead == NULL) {
        hRead = g_pfnUsbOpenInPipe();
        if (hRead == INVALID_HANDLE_VALUE) {
            hRead = NULL;
            DiagError("USB input open failed\n");
            return FALSE;       /* hWrite stays open until Close */
        }
        /* The pipes have no line; the time-outs bound every read and write
         * so that a silent printer never stalls the I/O thread. */
        COMMTIMEOUTS cto;
        cto.ReadIntervalTimeout = 0;
        cto.ReadTotalTimeoutMultiplier = 50;
        cto.ReadTotalTimeoutConstant = 50;
        cto.WriteTotalTimeoutMultiplier = 0;
        cto.WriteTotalTimeoutConstant = 1000;
        SetCommTimeouts(hRead, &cto);
        SetCommTimeouts(hWrite, &cto);
    }

    RequestStatus();
    BYTE abAnswer[10];
    DWORD cbAnswer = 0;
    Read(abAnswer, sizeof(abAnswer), &cbAnswer);
    /* Only the length tells the boards apart: an exchanged board answers
     * the request with 9 or 10 bytes, on what was opened as its input. */
    if (cbAnswer > USB_PLAIN_ANSWER_MAX) {
        HANDLE h = hRead;
        hRead = hWrite;
        hWrite = h;
        DebugMessage("Halcyon board detected -- USB I/O handles swapped...\n");
    }
    DebugMessage("USB port opened.\n");
    return TRUE;
}

BOOL UsbInterface::CheckPrinter()
{
    RequestStatus();
    BYTE abAnswer[10];
    DWORD cbAnswer = 0;
    Read(abAnswer, sizeof(abAnswer), &cbAnswer);
    return cbAnswer > 0;
}

void UsbInterface::Close()
{
    /* Written on every call, open or not: with no pipe the write fails and
     * reports 0 bytes. */
    DWORD cbWritten = 0;
    Write(kludge_buffer, sizeof(kludge_buffer), &cbWritten);
    DiagDebug("%d bytes written from kludge_buffer\n", (int)cbWritten);
    if (hRead != NULL) {
        DebugMessage("Closing hRead...\n");
        CloseHandle(hRead);
        hRead = NULL;
    }
    if (hWrite != NULL) {
        DebugMessage("Closing hWrite...\n");
        CloseHandle(hWrite);
        hWrite = NULL;
    }
    DebugMessage("USB port closed.\n");
}

BOOL UsbInterface::AbortLabel()
{
    /* Directly on the pipe, not through Write: no "Writing USB" line. */
    BYTE abAbort[ABORT_LABEL_SIZE];
    DWORD cbWritten = 0;
    FillAbortLabel(abAbort, AbortCommand(&cfg));
    return WriteFile(hWrite, abAbort, sizeof(abAbort), &cbWritten, NULL);
}

void UsbInterface::RequestStatus()
{
    SendStatusRequest(this);
}

void UsbInterface::OutBufferEmpty()
{
}
