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

typedef struct tagSTARTER {
    BOOL        fStart;         /* a missing print manager may be started */
    const WCHAR *pwszManager;   /* --manager PATH, or NULL */
    WCHAR       wszPath[MAX_PATH];  /* the print manager, once looked up */
    HANDLE      hMutex;         /* the clients' turn, while held */
    HANDLE      hProcess;       /* the print manager we started, if any */
    int         cStarts;
    BOOL        fIdleSeen;      /* it has waited for input once */
    DWORD       dwBegin;        /* tick count of the first step */
} STARTER;

/* Before DDE is set up: when fStart is set and no print manager is
 * starting or running, takes the clients' turn and starts pwszManager
 * (NULL: orvpm.exe beside orvsend), once its version resource shows that
 * it is the family's print manager. */
void BeginStart(STARTER *ps, BOOL fStart, const WCHAR *pwszManager);

/* Connects to the service, waiting for a print manager being started (or
 * starting one, should the service still not answer) within START_TIMEOUT.
 * NULL when there is no conversation; the reason has been written to
 * stderr unless starting was not allowed (the caller then says the print
 * manager is not running).  The clients' turn stays taken: EndStart gives
 * it up once the job is handed over. */
HCONV FinishStart(STARTER *ps, DWORD idInst, HSZ hszService, HSZ hszTopic);
/* Releases what BeginStart took, after the poke: until then nobody (another
 * client, an installer replacing the programs) takes the turn and closes
 * the print manager just started, which has no job yet and so is idle. */
void EndStart(STARTER *ps);

#endif /* ORVSEND_START_H */
