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
/* The same for an error status the caller holds. */
BYTE AbortCommandFor(DWORD dwErrorStatus);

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

/* A block written whole, or as far as the printer takes it: writes go on
 * while each moves bytes or a write has moved something within
 * g_dwDeviceIdleBound ms, and end at once on a stop.  For the blocks a
 * port writes by itself (the closing block), whose loss the printer would
 * show: a slow printer takes them whole. */
#define DEVICE_IDLE_BOUND   30000
extern DWORD g_dwDeviceIdleBound;
BOOL DeviceWriteAll(DEVIO *pdio, HANDLE h, const void *pData, DWORD cbData, DWORD *pcbWritten);

/* ---- the label abort a printer is owed --------------------------------
 * A copy that ended in the middle of a label without its abort reaching
 * the printer (cut at Cancel while the printer took nothing; the spooler
 * ended while writing) leaves the printer holding part of a label: what
 * comes next would be printed onto it.  The debt belongs to the port name,
 * not to a port object or a spooler (both come and go; Cancel replaces the
 * spooler), and is paid by the port's next write, before anything else it
 * sends. */

/* The printer on pcfg's port is owed the abort ending in bCmd (or, with
 * pbRest, the cbRest bytes of an abort that did not get through); it
 * replaces any older debt of that port. */
void OweAbortLabel(const char *pszPort, BYTE bCmd);
void OweAbortRest(const char *pszPort, const BYTE *pbRest, DWORD cbRest);
/* True while the port's printer is owed an abort. */
BOOL AbortOwed(const char *pszPort);
/* Forgets the port's debt (a new abort goes out in its place). */
void ForgetOwedAbort(const char *pszPort);

/* Writes the abort the port's printer is owed, if any: *pfPaid TRUE when
 * nothing is owed any more.  The write's result (FALSE: the device refused
 * it). */
BOOL PayOwedAbort(const PortConfig *pcfg, DEVIO *pdio, HANDLE h, BOOL *pfPaid);
/* The port's write of label data: first whatever abort its printer is
 * owed; only once that went out whole does the data follow (until then
 * the count is 0, as for a printer that takes nothing). */
BOOL PortWrite(const PortConfig *pcfg, DEVIO *pdio, HANDLE h, const void *pData, DWORD cbData,
               DWORD *pcbWritten);
/* The label abort of a port with bounded writes: written directly (no
 * debt paid first: it replaces the debt); what does not get through is
 * owed.  TRUE when it went out whole. */
BOOL PortAbortLabel(const PortConfig *pcfg, DEVIO *pdio, HANDLE h, BYTE bCmd);

/* Whether the device behind a port's name is still the one the port has
 * open (hOpen), looked at by opening the name once more (hProbe, closed
 * here; INVALID_HANDLE_VALUE: that open failed, GetLastError why). */
int CompareDevice(HANDLE hOpen, HANDLE hProbe);
/* The same for a port that opens its device by name: the name opened with
 * no access, only to be looked at. */
int ProbeDeviceName(const char *pszDevice, HANDLE hOpen);

#endif /* PORTBASE_H */
