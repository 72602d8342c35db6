/*
 * unsupported.h - the port of a kind this build has no driver for (serial
 * and USB printers until their port classes exist).  It never opens, so the
 * user is told that the port could not be opened and printing on the queue
 * is cancelled, instead of the print manager ending on a missing port.
 */
#ifndef UNSUPPORTED_H
#define UNSUPPORTED_H

#include "printer.h"

class UnsupportedInterface : public PrinterInterface {
public:
    explicit UnsupportedInterface(const PortConfig *pcfg);

    PRINTER_INTERFACE_OPERATIONS

    PortConfig  cfg;
};

#endif /* UNSUPPORTED_H */
