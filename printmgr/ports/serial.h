/*
 * serial.h - a printer on a serial (COM) port: fixed line settings, flow
 * control by the job's handshake value, the printer check with baud-rate
 * detection (serialcheck.cpp) and, for printer type 8, the FIFO setting of
 * the port switched off while it is open (serialfifo.cpp).
 */
#ifndef SERIAL_H
#define SERIAL_H

#include "ports/portbase.h"

/* Abort and clear both directions. */
#define PURGE_ALL   (PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR)

class SerialInterface : public PortBase {
public:
    explicit SerialInterface(const PortConfig *pcfg);
    ~SerialInterface();

    PRINTER_INTERFACE_OPERATIONS
    int ProbeDevice();

    HANDLE      hComm;          /* the device; null while closed */
    DWORD       dwSavedFifo;    /* reported by SetSerialFifo; 0: nothing to restore */
    DCB         dcbSaved;       /* line settings as found at open */
    COMMTIMEOUTS ctoSaved;      /* time-outs as found at open */
    BOOL        fCtoSaved;      /* ctoSaved was read */

private:
    void RestoreFifo();
};

/* The job's line settings on top of the DCB found (the members not set here
 * keep their value). */
void ApplySerialLineSettings(DCB *pdcb, DWORD dwBaudRate, DWORD dwHandshake);

/* ---- serialcheck.cpp ---------------------------------------------------- */
#define PROBE_CMD_SMALL     0x02    /* printer types below 8 */
#define PROBE_ANSWER_SMALL  0x21
#define PROBE_CMD           0xA5    /* type 8 and above, and every reset */
#define PROBE_ANSWER        0xC9

BYTE  BaudRateCode(DWORD dwBaudRate);
BYTE  ProbePrinter(HANDLE hComm, BYTE bCommand, DWORD dwNewBaudRate, BOOL fLongForm);
DWORD DetectBaudRate(HANDLE hComm, BOOL fLongForm, int nPrinterType);
BOOL  CheckSerialPrinter(HANDLE hComm, DWORD dwWantedBaudRate, int nPrinterType);
/* The rate the printer answers at, found without asking the user and
 * without moving the printer (0: no answer at any rate); the port is left
 * at that rate. */
DWORD FindSerialPrinter(HANDLE hComm, int nPrinterType);

/* The communication calls the serial port and its check make.  The real
 * ones unless a test puts a line of its own in their place: an in-process
 * test has no COM device to open. */
typedef struct tagSERIALLINE {
    BOOL (WINAPI *pfnGetCommMask)(HANDLE, LPDWORD);
    BOOL (WINAPI *pfnSetCommMask)(HANDLE, DWORD);
    BOOL (WINAPI *pfnGetCommState)(HANDLE, LPDCB);
    BOOL (WINAPI *pfnSetCommState)(HANDLE, LPDCB);
    BOOL (WINAPI *pfnGetCommTimeouts)(HANDLE, LPCOMMTIMEOUTS);
    BOOL (WINAPI *pfnSetCommTimeouts)(HANDLE, LPCOMMTIMEOUTS);
    BOOL (WINAPI *pfnPurgeComm)(HANDLE, DWORD);
    BOOL (WINAPI *pfnWriteFile)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
    BOOL (WINAPI *pfnReadFile)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
    DWORD (WINAPI *pfnSleepEx)(DWORD, BOOL);
    HANDLE (WINAPI *pfnCreateFileA)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                    HANDLE);
    BOOL (WINAPI *pfnCloseHandle)(HANDLE);
} SERIALLINE;

extern const SERIALLINE g_RealSerialLine;
extern const SERIALLINE *g_pSerialLine;

/* ---- serialfifo.cpp ----------------------------------------------------- */
#define FIFO_SWITCH_OFF     0
#define FIFO_RESTORE        (-1)

BOOL SetSerialFifo(const char *pszPortName, int nMode, DWORD *pdwSaved);
BOOL IsComPortNode(const char *pszKeyPath, int iPort);
/* Forgets the nodes found and the values kept (tests: a fresh process). */
void ResetSerialFifoState(void);

#endif /* SERIAL_H */
