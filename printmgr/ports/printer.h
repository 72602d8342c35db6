/*
 * printer.h - the port every printer is reached through, and its
 * configuration record.  One file per port class:
 *   parallel.cpp, network.cpp, serial.cpp, usb.cpp
 * on what they share (portbase.h); the factory that makes them is
 * factory.h.
 */
#ifndef PRINTER_H
#define PRINTER_H

#include "orvpm.h"

/* The spooler's error status, the value behind pdwErrorStatus: 0 while the
 * printer reports no error, else the bit of the first error it reports.
 * The label error (status bit 0) is the one the label abort and the
 * entry's status tell apart from the others. */
#define ERRSTATUS_LABEL     1

/* ProbeDevice's answers. */
#define DEVICE_UNKNOWN      0   /* cannot tell (taken as still there) */
#define DEVICE_SAME         1   /* the name leads to the device open */
#define DEVICE_GONE         2   /* the name leads nowhere */
#define DEVICE_OTHER        3   /* the name leads to another device */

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
    /* The port is opened only to ask the printer how it is: nothing is
     * printed, so no box asks the user anything (the serial check finds
     * the printer's rate on its own), the USB port keeps the answer to its
     * status request at open for the first Read and writes no zero block
     * at Close. */
    BOOL    fStateOnly;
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

    /* Whether the device behind the port's name is still the one it has
     * open: a printer unplugged and plugged in again is a new device, and
     * a handle to the old one may stay valid and take nothing for ever.
     * A port that cannot tell says DEVICE_UNKNOWN. */
    virtual int ProbeDevice() { return DEVICE_UNKNOWN; }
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

#endif /* PRINTER_H */
