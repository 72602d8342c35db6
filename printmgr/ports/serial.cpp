/*
 * serial.cpp - SerialInterface: label data to a printer on a COM port.
 *
 * The device is opened synchronous (no FILE_FLAG_OVERLAPPED) and without
 * sharing for one burst of labels; whatever the port was set to before is
 * put back when it is closed, so another program on the same port finds it
 * as it left it.
 */
#include <string.h>
#include "ports/serial.h"

#define WRITE_MS_PER_BYTE   5
#define WRITE_MS_CONSTANT   3000
#define READ_MS_CONSTANT    10

SerialInterface::SerialInterface(const PortConfig *pcfg)
    : PortBase(pcfg, "Starting SerialInterface...\n")
{
    hComm = NULL;
    dwSavedFifo = 0;
    ZeroMemory(&dcbSaved, sizeof(dcbSaved));
    ZeroMemory(&ctoSaved, sizeof(ctoSaved));
    fCtoSaved = FALSE;
    DebugMessage("SerialInterface Started. \n");
}

SerialInterface::~SerialInterface()
{
    DebugMessage("~SerialInterface() called\n");
    Close();
}

BOOL SerialInterface::Write(const void *pData, DWORD cbData, DWORD *pcbWritten)
{
    *pcbWritten = 0;
    return g_pSerialLine->pfnWriteFile(hComm, pData, cbData, pcbWritten, NULL);
}

BOOL SerialInterface::Read(void *pBuffer, DWORD cbBuffer, DWORD *pcbRead)
{
    *pcbRead = 0;
    return g_pSerialLine->pfnReadFile(hComm, pBuffer, cbBuffer, pcbRead, NULL);
}

/* The line settings of a job: 8N1 at its baud rate; handshake 0 is XON/XOFF
 * from the printer, an odd value CTS, any other value none.  The printer is
 * never held back from this side (no XOFF sent, DTR and RTS off). */
void ApplySerialLineSettings(DCB *pdcb, DWORD dwBaudRate, DWORD dwHandshake)
{
    pdcb->BaudRate = dwBaudRate;
    pdcb->ByteSize = 8;
    pdcb->Parity = NOPARITY;
    pdcb->StopBits = ONESTOPBIT;
    pdcb->fBinary = 1;
    pdcb->fParity = 0;
    pdcb->fOutxCtsFlow = (dwHandshake & 1) ? 1 : 0;
    pdcb->fOutxDsrFlow = 0;
    pdcb->fDtrControl = DTR_CONTROL_DISABLE;
    pdcb->fRtsControl = RTS_CONTROL_DISABLE;
    pdcb->fOutX = dwHandshake == 0 ? 1 : 0;
    pdcb->fInX = 0;
}

/* "COM10" is no device name on Windows: the device namespace form reaches
 * every COM port, the first nine included. */
static void DeviceName(char *pszDevice, size_t cchDevice, const char *pszPort)
{
    static const char szPrefix[] = "\\\\.\\";
    if (strncmp(pszPort, szPrefix, sizeof(szPrefix) - 1) == 0)
        CopyField(pszDevice, cchDevice, pszPort, (size_t)-1);
    else
        wsprintfA(pszDevice, "%s%.31s", szPrefix, pszPort);
}

/* A serial printer unplugged and plugged in again (a USB-serial adapter) is
 * a new device behind the name.  Only the real line is looked at: a test's
 * stand-in line has no devices. */
int SerialInterface::ProbeDevice()
{
    if (g_pSerialLine != &g_RealSerialLine)
        return DEVICE_UNKNOWN;
    char szDevice[40];
    DeviceName(szDevice, sizeof(szDevice), cfg.szPortName);
    return ProbeDeviceName(szDevice, hComm);
}

BOOL SerialInterface::OpenORV(DWORD *pdwError)
{
    if (hComm != NULL)
        return TRUE;
    *pdwError = 0;
    DebugMessage("SerialInterface::OpenORV\n");

    if (cfg.nPortType == PORT_SERIAL && cfg.nPrinterType == 8)
        SetSerialFifo(cfg.szPortName, FIFO_SWITCH_OFF, &dwSavedFifo);

    const SERIALLINE *pl = g_pSerialLine;
    char szDevice[40];
    DeviceName(szDevice, sizeof(szDevice), cfg.szPortName);
    hComm = pl->pfnCreateFileA(szDevice, GENERIC_READ | GENERIC_WRITE, 0, NULL,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    *pdwError = GetLastError();
    if (hComm == INVALID_HANDLE_VALUE) {
        hComm = NULL;
        RestoreFifo();
        return FALSE;
    }

    DCB dcb;
    ZeroMemory(&dcb, sizeof(dcb));
    dcb.DCBlength = sizeof(dcb);
    if (pl->pfnGetCommState(hComm, &dcb)) {
        dcbSaved = dcb;
        fCtoSaved = pl->pfnGetCommTimeouts(hComm, &ctoSaved);
        ApplySerialLineSettings(&dcb, cfg.dwBaudRate, cfg.dwHandshake);

        COMMTIMEOUTS cto;
        cto.ReadIntervalTimeout = 0;
        cto.ReadTotalTimeoutMultiplier = 0;
        cto.ReadTotalTimeoutConstant = READ_MS_CONSTANT;
        cto.WriteTotalTimeoutMultiplier = WRITE_MS_PER_BYTE;
        cto.WriteTotalTimeoutConstant = WRITE_MS_CONSTANT;
        pl->pfnSetCommTimeouts(hComm, &cto);
        pl->pfnSetCommMask(hComm, EV_RXCHAR | EV_TXEMPTY);
        pl->pfnPurgeComm(hComm, PURGE_ALL);
        if (pl->pfnSetCommState(hComm, &dcb))
            return TRUE;
    }

    *pdwError = GetLastError();
    pl->pfnCloseHandle(hComm);
    hComm = NULL;
    /* Close acts only on an open port: the FIFO setting switched off above
     * goes back here, or nobody would put it back. */
    RestoreFifo();
    return FALSE;
}

BOOL SerialInterface::CheckPrinter()
{
    /* A state check asks nobody: a printer found at another rate is left
     * there, since the next job's check moves it to that job's rate. */
    if (cfg.fStateOnly)
        return FindSerialPrinter(hComm, cfg.nPrinterType) != 0;
    return CheckSerialPrinter(hComm, cfg.dwBaudRate, cfg.nPrinterType);
}

void SerialInterface::Close()
{
    if (hComm == NULL)
        return;
    const SERIALLINE *pl = g_pSerialLine;
    pl->pfnSetCommState(hComm, &dcbSaved);
    if (fCtoSaved)
        pl->pfnSetCommTimeouts(hComm, &ctoSaved);
    pl->pfnCloseHandle(hComm);
    hComm = NULL;
    DebugMessage("COM port closed.\n");
    RestoreFifo();
}

void SerialInterface::RestoreFifo()
{
    if (dwSavedFifo != 0) {
        SetSerialFifo(cfg.szPortName, FIFO_RESTORE, &dwSavedFifo);
        dwSavedFifo = 0;
    }
}

BOOL SerialInterface::AbortLabel()
{
    const SERIALLINE *pl = g_pSerialLine;
    DCB dcbKept, dcb;
    ZeroMemory(&dcb, sizeof(dcb));
    dcb.DCBlength = sizeof(dcb);
    pl->pfnGetCommState(hComm, &dcb);
    dcbKept = dcb;

    /* The abort must reach a printer that holds the line with XOFF or CTS;
     * what is still queued for it is dropped first. */
    dcb.fOutxCtsFlow = 0;
    dcb.fOutX = 0;
    pl->pfnPurgeComm(hComm, PURGE_ALL);
    pl->pfnSetCommState(hComm, &dcb);

    BYTE abAbort[ABORT_LABEL_SIZE];
    DWORD cbWritten;
    FillAbortLabel(abAbort, AbortCommand(&cfg));
    Write(abAbort, sizeof(abAbort), &cbWritten);

    return pl->pfnSetCommState(hComm, &dcbKept);
}

void SerialInterface::RequestStatus()
{
    SendStatusRequest(this);
}

void SerialInterface::OutBufferEmpty()
{
}
