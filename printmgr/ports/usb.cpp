/*
 * usb.cpp - UsbInterface: label data and status bytes over the support
 * library's USB pipes, used with the ordinary file calls.
 */
#include "ports/usb.h"

HANDLE (*g_pfnUsbOpenOutPipeEx)(DWORD dwFlags) = USBOpenOutPipeEx;
HANDLE (*g_pfnUsbOpenInPipeEx)(DWORD dwFlags, HANDLE hOutPipe) = USBOpenInPipeEx;
BOOL (WINAPI *g_pfnUsbSetCommTimeouts)(HANDLE hPipe, LPCOMMTIMEOUTS pcto) = SetCommTimeouts;

/* The zero block written at every Close, before the pipes go.  The printer
 * reads zero bytes between labels as filler (the label abort is zeros with
 * a command byte at the end), so the block prints nothing; it pushes the
 * tail of the last label through what the device and its board still
 * buffer before the pipe is closed.  The debug line of that write names
 * the block, so the name stays. */
static const BYTE kludge_buffer[USB_KLUDGE_SIZE] = { 0 };

UsbInterface::UsbInterface(const PortConfig *pcfg)
    : PortBase(pcfg, "Starting UsbInterface...\n")
{
    USBInitAPI(1);
    hRead = NULL;
    hWrite = NULL;
    pdioWrite = NULL;
    pdioRead = NULL;
    fReadTimeouts = FALSE;
    cbKept = 0;
    fSwapped = FALSE;
    fDeviceGone = FALSE;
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
    return PortWrite(&cfg, pdioWrite, hWrite, pData, cbData, pcbWritten);
}

/* What one read asks the device for: a whole bulk packet, whatever the
 * caller takes (the rest waits in the block for the next call).  On a
 * pipe that is a serial line (no packets) a read waits for every byte it
 * asks for, so there it asks for no more than the caller takes. */
DWORD UsbInterface::ReadSize(DWORD cbCaller) const
{
    return fReadTimeouts ? cbCaller : DEVIO_READ_MAX;
}

/* Never waits: what the printer has sent since the last call, or nothing. */
BOOL UsbInterface::Read(void *pBuffer, DWORD cbBuffer, DWORD *pcbRead)
{
    *pcbRead = 0;
    if (cbKept != 0) {
        DWORD cb = cbKept < cbBuffer ? cbKept : cbBuffer;
        CopyMemory(pBuffer, abKept, cb);
        MoveMemory(abKept, abKept + cb, cbKept - cb);
        cbKept -= cb;
        *pcbRead = cb;
        return TRUE;
    }
    return DevIoRead(pdioRead, hRead, (BYTE *)pBuffer, cbBuffer, ReadSize(1), pcbRead, 0);
}

/* The answer to a status request just sent, waited for. */
BOOL UsbInterface::ReadAnswer(BYTE *pb, DWORD cb, DWORD *pcbRead)
{
    return DevIoRead(pdioRead, hRead, pb, cb, ReadSize(cb), pcbRead, USB_ANSWER_BOUND);
}

BOOL UsbInterface::OpenORV(DWORD *pdwError)
{
    *pdwError = 0;
    /* The library opens the pipes overlapped for the port (its older
     * exports stay synchronous for the family's programs that use them
     * with plain file calls).  Reopening a synchronous handle overlapped
     * (ReOpenFile, Vista and later) would be a second open of the device,
     * which usblp refuses while the first is held. */
    if (hWrite == NULL) {
        hWrite = g_pfnUsbOpenOutPipeEx(USB_PIPE_OVERLAPPED);
        if (!AttachDevIo(&hWrite, &pdioWrite, &cfg)) {
            DiagError("USB output open failed\n");
            return FALSE;
        }
    }
    if (hRead == NULL) {
        /* Given the output pipe, the library hands out one device handle
         * for both directions when both are the same device. */
        hRead = g_pfnUsbOpenInPipeEx(USB_PIPE_OVERLAPPED, hWrite);
        if (!AttachDevIo(&hRead, &pdioRead, &cfg)) {
            DiagError("USB input open failed\n");
            return FALSE;       /* hWrite stays open until Close */
        }
        /* Where the pipes are serial lines the time-outs bound their reads
         * and writes as well; elsewhere (usbprint, usblp) the calls fail
         * and only the port's own bounds apply. */
        COMMTIMEOUTS cto;
        cto.ReadIntervalTimeout = 0;
        cto.ReadTotalTimeoutMultiplier = 50;
        cto.ReadTotalTimeoutConstant = 50;
        cto.WriteTotalTimeoutMultiplier = 0;
        cto.WriteTotalTimeoutConstant = 1000;
        fReadTimeouts = g_pfnUsbSetCommTimeouts(hRead, &cto);
        g_pfnUsbSetCommTimeouts(hWrite, &cto);
    }

    RequestStatus();
    BYTE abAnswer[10];
    DWORD cbAnswer = 0;
    ReadAnswer(abAnswer, sizeof(abAnswer), &cbAnswer);
    /* Only the length tells the boards apart: an exchanged board answers
     * the request with 9 or 10 bytes, on what was opened as its input. */
    if (cbAnswer > USB_PLAIN_ANSWER_MAX) {
        HANDLE h = hRead;
        hRead = hWrite;
        hWrite = h;
        fSwapped = TRUE;
        DebugMessage("Halcyon board detected -- USB I/O handles swapped...\n");
    }
    if (cfg.fStateOnly) {
        cbKept = cbAnswer < sizeof(abKept) ? cbAnswer : sizeof(abKept);
        CopyMemory(abKept, abAnswer, cbKept);
    }
    DebugMessage("USB port opened.\n");
    return TRUE;
}

BOOL UsbInterface::CheckPrinter()
{
    RequestStatus();
    BYTE abAnswer[10];
    DWORD cbAnswer = 0;
    ReadAnswer(abAnswer, sizeof(abAnswer), &cbAnswer);
    if (cbAnswer > 0)
        return TRUE;
    /* Why printing stops is told to the user by the spooler; what the port
     * saw goes to the error report. */
    if (fSwapped)
        DiagError("The USB printer on %s does not answer its status request since its pipes "
                  "were exchanged (its answer at opening was longer than a plain board's): "
                  "check the USB device settings\n", cfg.szPortName);
    else
        DiagError("The USB printer on %s does not answer its status request\n", cfg.szPortName);
    return FALSE;
}

void UsbInterface::Close()
{
    /* Written on every call, open or not: with no pipe the write fails and
     * reports 0 bytes.  A slow printer takes the block bit by bit: it is
     * written as long as the printer takes data (an abort the printer is
     * owed first).  Not to a device that went away, nor after a state-only
     * open, which printed nothing to push out. */
    DWORD cbWritten = 0;
    if (!fDeviceGone && !cfg.fStateOnly) {
        BOOL fPaid;
        DebugMessage("Writing USB...\n");
        PayOwedAbort(&cfg, pdioWrite, hWrite, &fPaid);
        if (fPaid)
            DeviceWriteAll(pdioWrite, hWrite, kludge_buffer, sizeof(kludge_buffer), &cbWritten);
    }
    if (!cfg.fStateOnly)
        DiagDebug("%d bytes written from kludge_buffer\n", (int)cbWritten);
    /* A pending read owns its buffer: it is cancelled and waited for while
     * both pipes are still open (with the pipes exchanged, the one pending
     * since the open is on what is now hWrite). */
    ReleaseDevIo(&hRead, &pdioRead, "Closing hRead...\n");
    ReleaseDevIo(&hWrite, &pdioWrite, "Closing hWrite...\n");
    DebugMessage("USB port closed.\n");
}

BOOL UsbInterface::AbortLabel()
{
    /* Directly on the pipe, not through Write: no "Writing USB" line. */
    return PortAbortLabel(&cfg, pdioWrite, hWrite, AbortCommand(&cfg));
}

/* The output pipe opened once more, synchronous and only to be looked at:
 * the library opens it shared, and nothing is written through it. */
int UsbInterface::ProbeDevice()
{
    HANDLE hOut = fSwapped ? hRead : hWrite;
    if (hOut == NULL)
        return DEVICE_UNKNOWN;
    int n = CompareDevice(hOut, g_pfnUsbOpenOutPipeEx(0));
    if (n == DEVICE_GONE || n == DEVICE_OTHER)
        fDeviceGone = TRUE;
    return n;
}

void UsbInterface::RequestStatus()
{
    SendStatusRequest(this);
}

void UsbInterface::OutBufferEmpty()
{
}
