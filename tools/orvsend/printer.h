/*
 * printer.h - orvsend --printer: how a port's printer stands, asked of the
 * print manager before anything is sent.
 */
#ifndef ORVSEND_PRINTER_H
#define ORVSEND_PRINTER_H

#include <windows.h>
#include <ddeml.h>

/* Exit codes of --printer PORT: 0 ready, else this base plus the state's
 * code (the print manager's answer "<code> <text>"): 11 printing, 12 a
 * printer error, 13 does not answer, 14 not connected, 15 connected but
 * its state unknown, 16 still being checked when orvsend gave up, 17
 * nothing known. */
#define EXIT_PRINTER_BASE   10

/* One request on a conversation of its own (orvsend.cpp); FALSE when it was
 * not answered. */
BOOL AskStatusOnce(DWORD idInst, HSZ hszService, HSZ hszTopic, const char *pszItem,
                   char *pszText, DWORD cchText);

/* Asks for the printer on pszPort (NULL: every port the print manager
 * knows), waiting while it is being checked; prints the answer and
 * returns the exit code. */
int AskPrinter(DWORD idInst, HSZ hszService, HSZ hszTopic, const char *pszPort);

#endif /* ORVSEND_PRINTER_H */
