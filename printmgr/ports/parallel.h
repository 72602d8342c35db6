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

    BOOL Write(const void *pData, DWORD cbData, DWORD *pcbWritten);
    BOOL Read(void *pBuffer, DWORD cbBuffer, DWORD *pcbRead);
    BOOL OpenORV(DWORD *pdwError);
    BOOL CheckPrinter();
    void Close();
    BOOL AbortLabel();
    void RequestStatus();
    void OutBufferEmpty();

    PortConfig  cfg;
    HANDLE      hPort;      /* the device; null while closed */
};

#endif /* PARALLEL_H */
