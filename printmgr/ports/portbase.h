/*
 * portbase.h - what the port classes build on: their common base, the
 * label abort, the status request, and the device handles with bounded
 * transfers of the parallel and USB ports.  Below the classes: it knows
 * none of them.
 */
#ifndef PORTBASE_H
#define PORTBASE_H

#include "ports/printer.h"
#include "ports/devio.h"

/* What every port object holds besides its device: its own copy of the
 * configuration, unchanged for its life.  The constructor writes the
 * class's first line (NULL: none) and copies the record; the class's own
 * constructor then sets its handles and writes its "Started" line.  Each
 * class keeps a destructor of its own that calls its Close: here, the
 * class's part of the object would already be gone. */
class PortBase : public PrinterInterface {
public:
    PortConfig  cfg;

protected:
    PortBase(const PortConfig *pcfg, const char *pszStarting);
};

/* The label abort: 103 zero bytes and a command byte. */
#define ABORT_LABEL_SIZE    104
#define ABORT_CMD_NONE      0x00
#define ABORT_CMD_NORMAL    0x0C
#define ABORT_CMD_LABELERR  0x0F

/* Fills the abort sequence ending in bCmd (ABORT_CMD_NONE: all zeros). */
void FillAbortLabel(BYTE abAbort[ABORT_LABEL_SIZE], BYTE bCmd);

/* The abort's command byte for a port with a back channel: the label
 * error's own while the spooler's error status is ERRSTATUS_LABEL, else
 * the normal one. */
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

/* ---- a device handle with its bounded transfers (parallel, USB) ------- */

/* Gives a handle just opened (*ph; INVALID_HANDLE_VALUE: the open failed)
 * its block of bounded transfers, with the port's stop events.  FALSE with
 * *ph null when the open failed or no block can be made (the handle is
 * then closed again); GetLastError tells why in either case. */
BOOL AttachDevIo(HANDLE *ph, DEVIO **ppdio, const PortConfig *pcfg);

/* Frees the block first (a read it keeps pending on the handle is ended
 * while the handle is still open), then closes the handle, writing
 * pszClosing (NULL: nothing) when there is one to close; both end null.
 * Either may be null already. */
void ReleaseDevIo(HANDLE *ph, DEVIO **ppdio, const char *pszClosing);

/* One write to the device, cut short after g_dwDeviceWriteBound ms. */
BOOL DeviceWrite(DEVIO *pdio, HANDLE h, const void *pData, DWORD cbData, DWORD *pcbWritten);

#endif /* PORTBASE_H */
