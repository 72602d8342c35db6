/*
 * start.h - orvsend's connection to the print manager's DDE service, with
 * the print manager started first when it does not run.
 */
#ifndef ORVSEND_START_H
#define ORVSEND_START_H

#include <windows.h>
#include <ddeml.h>

/* How long a started print manager may take until its service answers. */
#define START_TIMEOUT       60000   /* ms */

/* Connects to the service; when nobody serves it and fStart is set,
 * starts the print manager pszManager (NULL: orvpm.exe beside orvsend)
 * and waits for its service.  NULL when there is no conversation; the
 * reason has been written to stderr unless fStart was clear (the caller
 * then says the print manager is not running). */
HCONV ConnectOrStart(DWORD idInst, HSZ hszService, HSZ hszTopic, BOOL fStart,
                     const char *pszManager);

#endif /* ORVSEND_START_H */
