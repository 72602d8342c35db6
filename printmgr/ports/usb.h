/*
 * usb.h - a printer on USB, reached through the support library's two
 * pipes (output to the printer, input from it).  Some boards have their
 * pipes exchanged; the port recognises them by their long answer to the
 * status request at open.
 *
 * The pipes are opened overlapped and every transfer is bounded: a USB
 * printer is no serial line (comm time-outs do not bind usbprint.sys or
 * Linux's usblp), it may stop taking data, and most printers send nothing
 * unless asked.  The status check between pieces keeps one read pending
 * and only looks whether it has completed; the waits that expect an answer
 * (the status request at open, CheckPrinter) wait at most
 * USB_ANSWER_BOUND.
 */
#ifndef USB_H
#define USB_H

#include "ports/portbase.h"

/* An answer of more bytes than this to the status request at open comes
 * from a board whose pipes are exchanged. */
#define USB_PLAIN_ANSWER_MAX    8
#define USB_KLUDGE_SIZE         256
/* The wait for the answer to a status request.  Where the device honours
 * the pipes' read time-out (50 ms + 50 ms a byte) that ends the read
 * first; elsewhere this bound does, long enough for a printer busy with a
 * label to answer. */
#define USB_ANSWER_BOUND        2000

class UsbInterface : public PortBase {
public:
    explicit UsbInterface(const PortConfig *pcfg);
    ~UsbInterface();

    PRINTER_INTERFACE_OPERATIONS
    int ProbeDevice();

    HANDLE      hRead;      /* input pipe; null while closed */
    HANDLE      hWrite;     /* output pipe; null while closed */
    DEVIO      *pdioWrite;  /* bounded writes on hWrite; null while closed */
    DEVIO      *pdioRead;   /* the read kept pending on hRead; null while closed */
    /* The input pipe took the read time-out (a serial line): a read there
     * waits for all the bytes it asks for, so the status check asks for one
     * at a time. */
    BOOL        fReadTimeouts;
    BOOL        fSwapped;   /* the pipes were exchanged at open */
    /* The name leads elsewhere now (ProbeDevice): the handles are to a
     * device that went away, so Close writes nothing through them. */
    BOOL        fDeviceGone;
    /* A state-only open keeps the answer to its status request here; the
     * first Read delivers it (asking again would be a second request). */
    BYTE        abKept[16];
    DWORD       cbKept;

private:
    DWORD ReadSize(DWORD cbCaller) const;
    BOOL ReadAnswer(BYTE *pb, DWORD cb, DWORD *pcbRead);
};

/* The support library's pipe opens, as the port calls them; a test puts
 * pipes of its own in their place (in-process tests cannot map devices). */
extern HANDLE (*g_pfnUsbOpenOutPipeEx)(DWORD dwFlags);
extern HANDLE (*g_pfnUsbOpenInPipeEx)(DWORD dwFlags, HANDLE hOutPipe);

/* SetCommTimeouts as the port calls it on its pipes; a test looks at what
 * the port asks of a pipe that is a serial line. */
extern BOOL (WINAPI *g_pfnUsbSetCommTimeouts)(HANDLE hPipe, LPCOMMTIMEOUTS pcto);

#endif /* USB_H */
