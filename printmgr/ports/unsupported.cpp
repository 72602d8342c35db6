/*
 * unsupported.cpp - UnsupportedInterface: refuses to open, does nothing else.
 */
#include "unsupported.h"

// Each BOOL operation fails, and those with an out parameter set it first, so the caller finds 0
// bytes or an error code there.
UnsupportedInterface::UnsupportedInterface(const PortConfig *pcfg)
{
    // Kept as a copy because OpenORV names the port from it after pcfg is out of reach.
    cfg = *pcfg;
}

BOOL UnsupportedInterface::Write(const void *pData, DWORD cbData, DWORD *pcbWritten)
{
    *pcbWritten = 0;
    return FALSE;
}

BOOL UnsupportedInterface::Read(void *pBuffer, DWORD cbBuffer, DWORD *pcbRead)
{
    *pcbRead = 0;
    return FALSE;
}

BOOL UnsupportedInterface::OpenORV(DWORD *pdwError)
{
    *pdwError = ERROR_NOT_SUPPORTED;
    // The caller gets only the error code; port name and type go into this message.
    DiagError("No driver for port %s (port type %d) in this build\n",
              cfg.szPortName, cfg.nPortType);
    return FALSE;
}

BOOL UnsupportedInterface::CheckPrinter()   { return FALSE; }
void UnsupportedInterface::Close()          {}
BOOL UnsupportedInterface::AbortLabel()     { return FALSE; }
void UnsupportedInterface::RequestStatus()  {}
void UnsupportedInterface::OutBufferEmpty() {}
