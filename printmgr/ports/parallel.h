/*
 * parallel.h - a printer on a parallel (LPT) port.  The port cannot read
 * anything back, so the printer never reports a status.  A printer that
 * stops taking data blocks the device's writes (Linux's lp does): the
 * device is opened overlapped and every write is bounded.
 */
#ifndef PARALLEL_H
#define PARALLEL_H

#include "printer.h"
#include "devio.h"

/* Most bytes taken from the spooler before they go to the device in one
 * transfer. */
#define LPT_HELD_MAX    4096

class ParallelInterface : public PrinterInterface {
public:
    explicit ParallelInterface(const PortConfig *pcfg);
    ~ParallelInterface();

    PRINTER_INTERFACE_OPERATIONS

    PortConfig  cfg;
    HANDLE      hPort;      /* the device; null while closed */
    DEVIO      *pdioWrite;  /* its bounded writes; null while closed */
    /* Pieces taken but not yet on the device (see parallel.cpp). */
    BYTE        abHeld[LPT_HELD_MAX];
    DWORD       cbHeld;

private:
    BOOL Flush();
    void FlushAll();
};

#endif /* PARALLEL_H */
