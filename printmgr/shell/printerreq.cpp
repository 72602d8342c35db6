/*
 * printerreq.cpp - how a printer stands, for clients that ask before they
 * send.  Beside the job-status items the service answers a request
 * (XTYP_REQUEST, CF_TEXT, any topic) for
 *
 *     Printer <port>      one line "<code> <text>"
 *     Printers            a line "<port> <code> <text>" for every port with
 *                         a queue or a printer in the settings, "\r\n"
 *                         between the lines
 *
 * with the codes PS_READY 0 to PS_NOT_CHECKED 7 (orvpm.h).  A port that is
 * not open is asked on a thread of its own, so the answer is "6 <text>"
 * (checking) at first; asking again gives "6" while the check runs and
 * then its result, once: the next question asks the printer again.  A
 * port a queue prints to is answered at once from what its I/O thread
 * knows.  The poke is untouched.
 */
#include <stdio.h>
#include <string.h>
#include "shell/shell.h"
#include "spool/printerstate.h"

#define PRINTER_ITEM    "Printer"
#define PRINTERS_ITEM   "Printers"
#define MAX_LISTED      16
/* A printer type for a port without a queue: the serial check's probe
 * then covers every rate (types 8 and above answer the long probe). */
#define TYPE_UNKNOWN    16

BOOL FormatPrinterState(const char *pszPort, int nQuestion, char *pszText, size_t cchText)
{
    PRINTERSTATE ps;
    GetPrinterState(pszPort, TYPE_UNKNOWN, nQuestion, &ps);
    snprintf(pszText, cchText, "%d %s", ps.nState, ps.szText);
    return TRUE;
}

/* The answer to one of the items, or FALSE for any other item. */
static BOOL AnswerItem(const char *pszItem, char *pszText, size_t cchText)
{
    size_t cch = strlen(PRINTER_ITEM);
    if (_stricmp(pszItem, PRINTERS_ITEM) == 0) {
        char aszPorts[MAX_LISTED][32];
        int n = ListPrinterPorts(aszPorts, MAX_LISTED);
        size_t cchUsed = 0;
        pszText[0] = '\0';
        for (int i = 0; i < n && cchUsed + 1 < cchText; i++) {
            char szLine[512];
            FormatPrinterState(aszPorts[i], PSQ_ASK, szLine, sizeof(szLine));
            int cchLine = snprintf(pszText + cchUsed, cchText - cchUsed, "%s%s %s",
                                   i > 0 ? "\r\n" : "", aszPorts[i], szLine);
            if (cchLine < 0 || (size_t)cchLine >= cchText - cchUsed)
                break;
            cchUsed += (size_t)cchLine;
        }
        return TRUE;
    }
    if (_strnicmp(pszItem, PRINTER_ITEM, cch) != 0 || pszItem[cch] != ' ')
        return FALSE;
    const char *pszPort = pszItem + cch;
    while (*pszPort == ' ')
        pszPort++;
    /* A port name is at most 31 characters; a longer one names no port
     * the print manager could have. */
    if (strlen(pszPort) >= 32)
        snprintf(pszText, cchText, "%d %s", PS_NOT_CONNECTED,
                 GetFormattedResourceString(IDS_PS_FIRST + PS_NOT_CONNECTED, pszPort));
    else
        FormatPrinterState(pszPort, PSQ_ASK, pszText, cchText);
    return TRUE;
}

HDDEDATA AnswerPrinterRequest(DWORD idInst, HSZ hszItem, UINT uFmt)
{
    char szItem[300];
    if (uFmt != CF_TEXT ||
        DdeQueryStringA(idInst, hszItem, szItem, sizeof(szItem), CP_WINANSI) == 0)
        return NULL;
    static char s_szText[MAX_LISTED * 520];
    if (!AnswerItem(szItem, s_szText, sizeof(s_szText)))
        return NULL;
    DebugMessage("Printer request '%s': %s\n", szItem, s_szText);
    return DdeCreateDataHandle(idInst, (BYTE *)s_szText, (DWORD)strlen(s_szText) + 1, 0,
                               hszItem, CF_TEXT, 0);
}
