/*
 * factory.h - the port object for a port type.
 */
#ifndef FACTORY_H
#define FACTORY_H

#include "ports/printer.h"

/* Creates the port object for a port type; NULL for an unknown type. */
PrinterInterface *CreatePrinterInterface(const PortConfig *pcfg);

/* The factory the spooler calls; CreatePrinterInterface unless a test puts
 * a port of its own in its place (in-process tests cannot map devices). */
extern PrinterInterface *(*g_pfnCreatePrinterInterface)(const PortConfig *pcfg);

#endif /* FACTORY_H */
