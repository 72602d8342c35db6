/*
 * msglog.cpp - the log of fatal and error messages: one text-mode record
 * per message appended to ORVDIAG1.LOG, which is moved aside to
 * ORVDIAG2.LOG once it has grown past DIAG_LOG_LIMIT bytes.  The file is
 * opened and closed for every record, so nothing stays open between them.
 */
#include <stdio.h>
#include <string.h>
#include "diagview.h"

/* The type of a message is the word after its first "[", as the support
 * library composes it ("ORVPM [ERROR] ...").  "Log all messages" (fLogAll)
 * widens the log to every message that reaches the viewer, whatever its
 * type and whether or not it has one. */
BOOL IsLoggedMessage(const char *pszText)
{
    if (fLogAll)
        return TRUE;
    const char *pBracket = strchr(pszText, '[');
    if (pBracket == NULL)
        return FALSE;
    const char *pType = pBracket + 1;
    return strncmp(pType, "FATAL", 5) == 0 || strncmp(pType, "ERROR", 5) == 0;
}

static BOOL GetFileSizeByName(const char *pszPath, DWORD *pcb)
{
    WIN32_FILE_ATTRIBUTE_DATA fad;
    if (!GetFileAttributesExA(pszPath, GetFileExInfoStandard, &fad))
        return FALSE;
    *pcb = fad.nFileSizeHigh != 0 ? 0xFFFFFFFF : fad.nFileSizeLow;
    return TRUE;
}

/* Writes one record stamped with *pst.  Text mode stores each LF as CR LF,
 * so a line end of the converted text (CR LF) becomes CR CR LF.  The record
 * that takes the log past the limit is written to it before it moves. */
void LogMessage(const char *pszText, const SYSTEMTIME *pst)
{
    if (szLogPath[0] == '\0')
        return;
    FILE *pf = fopen(szLogPath, "a+t");
    if (pf == NULL)
        return;
    fprintf(pf, "%d-%02d-%02d %02d:%02d %s\n", pst->wYear, pst->wMonth, pst->wDay,
            pst->wHour, pst->wMinute, pszText);
    fclose(pf);

    DWORD cb = 0;
    if (GetFileSizeByName(szLogPath, &cb) && cb > DIAG_LOG_LIMIT) {
        DeleteFileA(szArchivePath);
        MoveFileA(szLogPath, szArchivePath);
    }
}
