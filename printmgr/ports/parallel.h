/*
 * parallel.h - a printer on a parallel (LPT) port.  The port cannot read
 * anything back, so the printer never reports a status.  A printer that
 * stops taking data blocks the device's writes (Linux's lp does): the
 * device is opened overlapped and every write is bounded; its writes are
 * watched (ports/devwatch.h) for a busy printer that looks ready.
 */
#ifndef PARALLEL_H
#define PARALLEL_H

#include "ports/portbase.h"

class ParallelInterface : public PortBase {
public:
    explicit ParallelInterface(const PortConfig *pcfg);
    ~ParallelInterface();

    PRINTER_INTERFACE_OPERATIONS
    int ProbeDevice();

    HANDLE      hPort;      /* the device; null while closed */
    DEVIO      *pdioWrite;  /* its bounded writes; null while closed */
};

#endif /* PARALLEL_H */
