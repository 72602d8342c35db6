/*
 * factory.cpp - the port object for a port type.
 */
#include <new>
#include "ports/factory.h"
#include "ports/parallel.h"
#include "ports/network.h"
#include "ports/serial.h"
#include "ports/usb.h"

// Turns the configured port type into a new, still unopened port object, which the factory keeps
// no pointer to.
PrinterInterface *(*g_pfnCreatePrinterInterface)(const PortConfig *pcfg) = CreatePrinterInterface;

PrinterInterface *CreatePrinterInterface(const PortConfig *pcfg)
{
    switch (pcfg->nPortType) {
    case PORT_PARALLEL:
        // With nothrow, exhausted memory yields NULL just as an unknown type does, so a caller's
        // single NULL test covers both.
        return new (std::nothrow) ParallelInterface(pcfg);
    case PORT_NETWORK:
        return new (std::nothrow) NetworkInterface(pcfg);
    case PORT_SERIAL:
        return new (std::nothrow) SerialInterface(pcfg);
    case PORT_USB:
        return new (std::nothrow) UsbInterface(pcfg);
    default:
        return NULL;
    }
}
