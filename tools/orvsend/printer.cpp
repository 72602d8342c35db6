/*
 * printer.cpp - orvsend --printer [PORT].  The print manager answers the
 * request "Printer <port>" with "<code> <text>", and "Printers" with a line
 * "<port> <code> <text>" a port.  A closed port's printer is asked on the
 * print manager's side: the answer says "checking" (code 6) while it is,
 * and the next question after the check gives its result.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "printer.h"

#define STATE_READY     0
#define STATE_CHECKING  6
#define CHECK_WAIT      20000   /* ms: far above the print manager's own bound */
#define CHECK_POLL      100     /* ms between two questions while it checks */
#define EXIT_SEND_FAILED 3
#define MAX_LISTED      16

static BOOL Ask(DWORD idInst, HSZ hszService, HSZ hszTopic, const char *pszItem, char *pszText,
                DWORD cchText)
{
    if (AskStatusOnce(idInst, hszService, hszTopic, pszItem, pszText, cchText))
        return TRUE;
    fprintf(stderr, "orvsend: the ORV Print Manager does not answer printer requests "
                    "(it may be an older version)\n");
    return FALSE;
}

/* "<code> <text>" of one port, asked again while it says "checking";
 * pszAnswer may hold a first answer already.  The code, -1 on failure. */
static long AskPort(DWORD idInst, HSZ hszService, HSZ hszTopic, const char *pszPort,
                    char *pszAnswer, DWORD cchAnswer, BOOL fAsked)
{
    char szItem[300];
    snprintf(szItem, sizeof(szItem), "Printer %s", pszPort);
    DWORD dwStart = GetTickCount();
    for (;;) {
        if (!fAsked && !Ask(idInst, hszService, hszTopic, szItem, pszAnswer, cchAnswer))
            return -1;
        fAsked = FALSE;
        long nState = strtol(pszAnswer, NULL, 10);
        if (nState != STATE_CHECKING || GetTickCount() - dwStart >= CHECK_WAIT)
            return nState;
        Sleep(CHECK_POLL);
    }
}

/* "orvsend: PORT: text" from "<code> <text>". */
static void PrintState(const char *pszPort, const char *pszAnswer)
{
    char *pszText = NULL;
    strtol(pszAnswer, &pszText, 10);
    while (pszText != NULL && *pszText == ' ')
        pszText++;
    printf("orvsend: %s: %s\n", pszPort, pszText != NULL ? pszText : pszAnswer);
}

int AskPrinter(DWORD idInst, HSZ hszService, HSZ hszTopic, const char *pszPort)
{
    char szAnswer[600];
    if (pszPort != NULL) {
        long nState = AskPort(idInst, hszService, hszTopic, pszPort, szAnswer, sizeof(szAnswer),
                              FALSE);
        if (nState < 0)
            return EXIT_SEND_FAILED;
        PrintState(pszPort, szAnswer);
        return nState == STATE_READY ? 0 : EXIT_PRINTER_BASE + (int)nState;
    }

    /* The list starts a check of every closed port at once; each port
     * still being checked is then followed on its own. */
    static char s_szList[MAX_LISTED * 600];
    if (!Ask(idInst, hszService, hszTopic, "Printers", s_szList, sizeof(s_szList)))
        return EXIT_SEND_FAILED;
    if (s_szList[0] == '\0') {
        printf("orvsend: the ORV Print Manager knows no printer yet\n");
        return 0;
    }
    for (char *psz = s_szList; psz != NULL && *psz != '\0';) {
        char *pszEnd = strstr(psz, "\r\n");
        if (pszEnd != NULL)
            *pszEnd = '\0';
        char *pszCode = strchr(psz, ' ');
        if (pszCode != NULL) {
            *pszCode++ = '\0';
            snprintf(szAnswer, sizeof(szAnswer), "%s", pszCode);
            if (AskPort(idInst, hszService, hszTopic, psz, szAnswer, sizeof(szAnswer), TRUE) < 0)
                return EXIT_SEND_FAILED;
            PrintState(psz, szAnswer);
        }
        psz = pszEnd != NULL ? pszEnd + 2 : NULL;
    }
    return 0;
}
