/*
 * usb.h - a printer on USB, reached through the support library's two
 * pipes (output to the printer, input from it).  Some boards have their
 * pipes exchanged; the port recognises them by their long answer to the
 * status request at open.
 */
#ifndef USB_H
#define USB_H

#include "printer.h"

/* An answer of more bytes than this to the status request at open comes
 * from a board whose pipes are exchanged. */
#define USB_PLAIN_ANSWER_MAX    8
#define USB_KLUDGE_SIZE         256

class UsbInterface : public PrinterInterface {
public:
    explicit UsbInterface(const PortConfig *pcfg);
    ~UsbInterface();

    PRINTER_INTERFACE_OPERATIONS

    PortConfig  cfg;
    HANDLE      hRead;      /* input pipe; null while closed */
    HANDLE      hWrite;     /* output pipe; null while closed */
};

/* The support library's pipe opens, as the port calls them; a test puts
 * pipes of its own in their place (in-process tests cannot map devices). */
extern HANDLE (*g_pfnUsbOpenOutPipe)(void);
extern HANDLE (*g_pfnUsbOpenInPipe)(void);

#endif /* USB_H */
