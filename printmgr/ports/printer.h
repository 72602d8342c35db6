/*
 * printer.h - the port every printer is reached through, and its
 * configuration record.  One file per port class:
 *   parallel.cpp, network.cpp, serial.cpp, usb.cpp
 */
#ifndef PRINTER_H
#define PRINTER_H

#include "orvpm.h"

typedef struct tagPORTCONFIG {
    char    szPortName[32];
    int     nPortType;
    int     nPrinterType;
    DWORD   dwBaudRate;
    DWORD   dwHandshake;
    DWORD  *pdwErrorStatus;     /* the spooler's error status; not owned */
    /* The spooler's abort and stop events (null: none); not owned.  A port
     * whose transfers are bounded ends a wait at once when one is set. */
    HANDLE  hevAbort;
    HANDLE  hevTerminate;
} PortConfig;

class PrinterInterface {
public:
    virtual BOOL Write(const void *pData, DWORD cbData, DWORD *pcbWritten) = 0;
    virtual BOOL Read(void *pBuffer, DWORD cbBuffer, DWORD *pcbRead) = 0;
    virtual BOOL OpenORV(DWORD *pdwError) = 0;
    virtual BOOL CheckPrinter() = 0;
    virtual void Close() = 0;
    virtual BOOL AbortLabel() = 0;
    virtual void RequestStatus() = 0;
    virtual void OutBufferEmpty() = 0;
    virtual ~PrinterInterface() {}
};

/* The eight operations as every port class declares them. */
#define PRINTER_INTERFACE_OPERATIONS                                \
    BOOL Write(const void *pData, DWORD cbData, DWORD *pcbWritten); \
    BOOL Read(void *pBuffer, DWORD cbBuffer, DWORD *pcbRead);       \
    BOOL OpenORV(DWORD *pdwError);                                  \
    BOOL CheckPrinter();                                            \
    void Close();                                                   \
    BOOL AbortLabel();                                              \
    void RequestStatus();                                           \
    void OutBufferEmpty();

/* The label abort: 103 zero bytes and a command byte. */
#define ABORT_LABEL_SIZE    104
#define ABORT_CMD_NONE      0x00
#define ABORT_CMD_NORMAL    0x0C
#define ABORT_CMD_LABELERR  0x0F

/* Fills the abort sequence ending in bCmd (ABORT_CMD_NONE: all zeros). */
void FillAbortLabel(BYTE abAbort[ABORT_LABEL_SIZE], BYTE bCmd);

/* The abort's command byte for a port with a back channel: the label
 * error's own while the spooler's error status is 1, else the normal one. */
BYTE AbortCommand(const PortConfig *pcfg);

/* Asks the printer for its status byte (01 00 00) through the port's own
 * Write; the answer comes back through its Read. */
void SendStatusRequest(PrinterInterface *pif);

/* How long one write to a USB or parallel printer may take before it is
 * cut short and counted as taking no data.  Far above the pauses a printer
 * makes while it works (a 2 s XOFF, a USB printer holding a transfer while
 * it feeds a label), so that a working printer never has a write cut;
 * three of them fit into the spooler's bound for a printer that takes
 * nothing, after which the user is told.  A cancel or stop does not wait
 * for it: the port's wait ends on the spooler's events.  A variable so
 * that a test can shorten it. */
#define DEVICE_WRITE_BOUND  10000
extern DWORD g_dwDeviceWriteBound;

/* Creates the port object for a port type; NULL for an unknown type. */
PrinterInterface *CreatePrinterInterface(const PortConfig *pcfg);

/* The factory the spooler calls; CreatePrinterInterface unless a test puts
 * a port of its own in its place (in-process tests cannot map devices). */
extern PrinterInterface *(*g_pfnCreatePrinterInterface)(const PortConfig *pcfg);

#endif /* PRINTER_H */
