/*
 * printerstate.h - how a port's printer stands, at any time, without
 * printing: from what the queue printing to it last decoded, or, while the
 * port is closed, from a check that opens the port, asks the printer once
 * and closes it again.
 *
 * A port is held by one side at a time: a check never opens a port an I/O
 * thread has open, and an I/O thread about to open one waits for a check
 * under way to end (at most PS_CHECK_BOUND).
 */
#ifndef PRINTERSTATE_H
#define PRINTERSTATE_H

#include "orvpm.h"

class Spooler;

typedef struct tagPRINTERSTATE {
    int     nState;             /* PS_... */
    char    szText[400];        /* what the user is told, one line */
} PRINTERSTATE;

/* The longest a check holds a port: the open, the printer's answer (or the
 * serial search for its rate) and the close. */
#define PS_CHECK_BOUND      6000
/* How long the result of a check a client asked for waits for that client
 * to ask again; a later question starts a check of its own. */
#define PS_KEPT_FOR_CLIENT  10000

/* What GetPrinterState is asked for. */
#define PSQ_SHOW    0   /* what is known now; nothing is sent to the printer */
#define PSQ_ASK     1   /* a client's question: the result of the check it
                         * started when that has ended (once), else a check
                         * starts (PS_CHECKING) */
#define PSQ_CHECK   2   /* the user's Check Printer: a check starts unless
                         * one runs (PS_CHECKING) */

/* The state of the printer on pszPort (printer type nPrinterType for a
 * port without a queue).  A port held by a queue that prints is answered
 * from what its I/O thread knows, whatever the question.  Main thread. */
void GetPrinterState(const char *pszPort, int nPrinterType, int nQuestion, PRINTERSTATE *pps);

/* The ports that have a queue or a printer configured in the settings, one
 * each, at most nMax; their number. */
int  ListPrinterPorts(char aszPorts[][32], int nMax);

/* Two port names that name one device (LPT1, lpt1:). */
BOOL IsSamePort(const char *pszPort1, const char *pszPort2);

/* The I/O thread's side.  Before it opens its port: waits until no check
 * holds it, or the stop event or the bound ends the wait; the port is then
 * the spooler's until ReleasePrinterPort, which notes what the spooler
 * last knew of its printer (SpoolerPrinterState taken before the close).
 * Called by Spooler::OpenPort and DestroyPort. */
void ClaimPrinterPort(Spooler *ps);
/* After the port is closed; pLast: the state noted (NULL: not known). */
void ReleasePrinterPort(Spooler *ps, const PRINTERSTATE *pLast);
/* The serial printer on pszPort passed its check at dwRate: a later state
 * check asks it there first. */
void NotePrinterRate(const char *pszPort, DWORD dwRate);

/* What a spooler that holds its port knows of its printer. */
void SpoolerPrinterState(Spooler *ps, PRINTERSTATE *pps);

/* Waits for the checks under way and forgets every port (tests). */
void ResetPrinterStates(void);

#endif /* PRINTERSTATE_H */
