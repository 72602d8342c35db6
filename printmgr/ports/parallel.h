/*
 * parallel.h - a printer on a parallel (LPT) port.  The port cannot read
 * anything back, so the printer never reports a status.
 */
#ifndef PARALLEL_H
#define PARALLEL_H

#include "printer.h"

class ParallelInterface : public PrinterInterface {
public:
    explicit ParallelInterface(const PortConfig *pcfg);
    ~ParallelInterface();

    PRINTER_INTERFACE_OPERATIONS

    PortConfig  cfg;
    HANDLE      hPort;      /* the device; null while closed */
};

#endif /* PARALLEL_H */
