/*
 * serialcheck.cpp - the serial printer check: finds the rate the printer
 * listens at (fastest first), commands it to the wanted rate when it is
 * elsewhere, and asks the user to retry when it cannot be found or moved.
 *
 * A printer understands only what reaches it at the rate it listens at.
 * Each probe is therefore preceded by a baud-rate command sent at the port's
 * rate so far: a printer listening there moves to the new rate before it is
 * probed at it.
 */
#include "ports/serial.h"
#include "globals.h"

#define CHECK_READ_MS       50
#define CHECK_WRITE_MS_PER_BYTE 2
#define RATE_CMD_SETTLE_MS  20
#define RATE_CMD_LONG_ZEROS 102
#define RATE_CMD_SHORT_ZEROS 2
#define RATE_CMD            0x03
#define PROBE_READ_MAX      32
#define PURGE_CLEAR (PURGE_TXCLEAR | PURGE_RXCLEAR)

static const char s_szCaption[] = "ORV Print Manager";

const SERIALLINE g_RealSerialLine = {
    GetCommMask, SetCommMask, GetCommState, SetCommState,
    GetCommTimeouts, SetCommTimeouts, PurgeComm, WriteFile, ReadFile, SleepEx,
    CreateFileA, CloseHandle,
};
const SERIALLINE *g_pSerialLine = &g_RealSerialLine;

BYTE BaudRateCode(DWORD dwBaudRate)
{
    switch (dwBaudRate) {
    case 19200: return 0x01;
    case 38400: return 0x02;
    case 57600: return 0x03;
    default:    return 0x00;    /* 9600 and anything else */
    }
}

BYTE ProbePrinter(HANDLE hComm, BYTE bCommand, DWORD dwNewBaudRate, BOOL fLongForm)
{
    const SERIALLINE *pl = g_pSerialLine;
    DWORD dwMask = 0, cb;

    pl->pfnGetCommMask(hComm, &dwMask);
    pl->pfnSetCommMask(hComm, 0);

    if (dwNewBaudRate != 0) {
        BYTE abCmd[RATE_CMD_LONG_ZEROS + 2];
        DWORD cbZeros = fLongForm ? RATE_CMD_LONG_ZEROS : RATE_CMD_SHORT_ZEROS;
        ZeroMemory(abCmd, sizeof(abCmd));
        abCmd[cbZeros] = RATE_CMD;
        abCmd[cbZeros + 1] = BaudRateCode(dwNewBaudRate);
        pl->pfnWriteFile(hComm, abCmd, cbZeros + 2, &cb, NULL);
        pl->pfnSleepEx(RATE_CMD_SETTLE_MS, FALSE);
        pl->pfnPurgeComm(hComm, PURGE_ALL);

        DCB dcb;
        ZeroMemory(&dcb, sizeof(dcb));
        dcb.DCBlength = sizeof(dcb);
        pl->pfnGetCommState(hComm, &dcb);
        dcb.BaudRate = dwNewBaudRate;
        pl->pfnSetCommState(hComm, &dcb);
        pl->pfnPurgeComm(hComm, PURGE_CLEAR);
    }

    BYTE abProbe[5] = { 0x00, 0x00, bCommand, 0x00, 0x00 };
    pl->pfnWriteFile(hComm, abProbe, sizeof(abProbe), &cb, NULL);

    BYTE abAnswer[PROBE_READ_MAX];
    DWORD cbRead = 0;
    pl->pfnReadFile(hComm, abAnswer, sizeof(abAnswer), &cbRead, NULL);

    pl->pfnSetCommMask(hComm, dwMask);
    if (cbRead == 0 || cbRead > sizeof(abAnswer))
        return 0;
    return abAnswer[cbRead - 1];
}

DWORD DetectBaudRate(HANDLE hComm, BOOL fLongForm, int nPrinterType)
{
    static const DWORD adwRates[] = { 57600, 38400, 19200, 9600 };

    if (nPrinterType >= 8) {
        /* Only the models above type 8 reach 57600. */
        for (int i = nPrinterType > 8 ? 0 : 1; i < (int)(sizeof(adwRates) / sizeof(adwRates[0])); i++)
            if (ProbePrinter(hComm, PROBE_CMD, adwRates[i], fLongForm) == PROBE_ANSWER)
                return adwRates[i];
        return 0;
    }
    if (ProbePrinter(hComm, PROBE_CMD_SMALL, 9600, fLongForm) == PROBE_ANSWER_SMALL)
        return 9600;
    return 0;
}

/* The probes' short time-outs in place of the port's; the port's own are
 * kept in *pctoKept to be put back. */
static void SetCheckTimeouts(HANDLE hComm, COMMTIMEOUTS *pctoKept)
{
    const SERIALLINE *pl = g_pSerialLine;
    COMMTIMEOUTS cto;

    ZeroMemory(pctoKept, sizeof(*pctoKept));
    pl->pfnGetCommTimeouts(hComm, pctoKept);
    cto.ReadIntervalTimeout = 0;
    cto.ReadTotalTimeoutMultiplier = 0;
    cto.ReadTotalTimeoutConstant = CHECK_READ_MS;
    cto.WriteTotalTimeoutMultiplier = CHECK_WRITE_MS_PER_BYTE;
    cto.WriteTotalTimeoutConstant = 0;
    pl->pfnSetCommTimeouts(hComm, &cto);
}

DWORD FindSerialPrinter(HANDLE hComm, int nPrinterType)
{
    COMMTIMEOUTS ctoKept;
    SetCheckTimeouts(hComm, &ctoKept);
    DWORD dwRate = DetectBaudRate(hComm, TRUE, nPrinterType);
    g_pSerialLine->pfnSetCommTimeouts(hComm, &ctoKept);
    return dwRate;
}

BOOL CheckSerialPrinter(HANDLE hComm, DWORD dwWantedBaudRate, int nPrinterType)
{
    const SERIALLINE *pl = g_pSerialLine;
    COMMTIMEOUTS ctoKept;
    BOOL fResult;

    SetCheckTimeouts(hComm, &ctoKept);

    for (;;) {
        DWORD dwRate = DetectBaudRate(hComm, TRUE, nPrinterType);
        if (dwRate == 0) {
            if (ManagerMessageBox(s_szCaption, "Printer does not respond",
                                  MB_RETRYCANCEL | MB_ICONERROR) == IDRETRY)
                continue;
            DiagInfo("Printer check failed at all baud rates\n");
            fResult = FALSE;
            break;
        }

        fResult = TRUE;
        DiagInfo("Printer check passed at %d baud\n", (int)dwRate);
        if (dwRate == dwWantedBaudRate)
            break;

        if (ProbePrinter(hComm, PROBE_CMD, dwWantedBaudRate, FALSE) == PROBE_ANSWER) {
            DiagInfo("Printer reset to %d baud\n", (int)dwWantedBaudRate);
            break;
        }
        /* Owned by the main window, which belongs to the main thread. */
        if (MessageBoxA(g_hwndMain, "Printer communications error", s_szCaption,
                        MB_RETRYCANCEL | MB_ICONERROR) == IDRETRY)
            continue;   /* the printer may now be at either rate */
        fResult = FALSE;
        break;
    }

    pl->pfnSetCommTimeouts(hComm, &ctoKept);
    return fResult;
}
