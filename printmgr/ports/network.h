/*
 * network.h - a printer reached through the system's print spooler by its
 * printer name.  Every opening of the port is one RAW document.
 */
#ifndef NETWORK_H
#define NETWORK_H

#include "ports/portbase.h"

class NetworkInterface : public PortBase {
public:
    explicit NetworkInterface(const PortConfig *pcfg);
    ~NetworkInterface();

    PRINTER_INTERFACE_OPERATIONS

    const struct SPOOLAPI *papi;    /* the print spooler's functions, from the first OpenORV */
    HANDLE      hPrinter;       /* from OpenPrinterA; null while closed */
    BOOL        fWriteFailed;   /* set by the first refused write, never cleared */
};

/* The printer's state as the print spooler tells it (PS_...), without
 * printing; its text in pszText. */
int QueryNetworkPrinter(const char *pszName, char *pszText, size_t cchText);

#endif /* NETWORK_H */
