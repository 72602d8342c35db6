/*
 * msgtext.cpp - one incoming message: its line ends converted, appended to
 * the client control, which keeps the last DIAG_MAX_LINES lines, and handed
 * to the log.
 */
#include "diagview.h"

char szBuffer[DIAG_BUFFER_SIZE];

static BOOL IsLineEnd(char ch)
{
    return ch == '\r' || ch == '\n';
}

/* Copies at most cchSrc characters of pchSrc, fewer if a zero comes first,
 * turning every run of CR and LF characters into one CR LF, and counts the
 * runs in *pcLines.  With pszDst null only counts.  Otherwise at most
 * cchDst - 1 characters and a zero are written: a longer text is cut, never
 * between the CR and LF of one line end.  Returns the characters written
 * (or that would be written), without the zero. */
int DBStrCpy(char *pszDst, int cchDst, const char *pchSrc, int cchSrc, int *pcLines)
{
    int cch = 0;
    int cLines = 0;
    if (pszDst != NULL && cchDst <= 0)
        pchSrc = NULL;      /* no room even for the zero */

    int i = 0;
    while (pchSrc != NULL && i < cchSrc && pchSrc[i] != '\0') {
        if (IsLineEnd(pchSrc[i])) {
            if (pszDst != NULL && cch + 2 > cchDst - 1)
                break;
            if (pszDst != NULL) {
                pszDst[cch] = '\r';
                pszDst[cch + 1] = '\n';
            }
            while (i < cchSrc && IsLineEnd(pchSrc[i]))
                i++;
            cch += 2;
            cLines++;
        } else {
            if (pszDst != NULL && cch + 1 > cchDst - 1)
                break;
            if (pszDst != NULL)
                pszDst[cch] = pchSrc[i];
            i++;
            cch++;
        }
    }

    if (pszDst != NULL && cchDst > 0)
        pszDst[cch] = '\0';
    if (pcLines != NULL)
        *pcLines = cLines;
    return cch;
}

/* Removes the first lines so that the new text keeps the control within
 * DIAG_MAX_LINES, counted as the control counts them (an empty last line
 * after a final line end included), and within its text limit: a control
 * that is full would cut or drop every new message and go on showing only
 * old ones, so whole lines from the top make room for the new text. */
static void TrimLines(int cNewLines, int cchNew)
{
    int cRemove = (int)SendMessageA(hwndClient, EM_GETLINECOUNT, 0, 0) + cNewLines - DIAG_MAX_LINES;
    int cchText = GetWindowTextLengthA(hwndClient);
    int cchExcess = cchText + cchNew - (int)SendMessageA(hwndClient, EM_GETLIMITTEXT, 0, 0);
    if (cchExcess > 0) {
        int nLine = (int)SendMessageA(hwndClient, EM_LINEFROMCHAR, cchExcess - 1, 0);
        if (nLine + 1 > cRemove)
            cRemove = nLine + 1;
    }
    if (cRemove <= 0)
        return;
    int ichEnd = (int)SendMessageA(hwndClient, EM_LINEINDEX, cRemove, 0);
    if (ichEnd < 0)
        ichEnd = cchText;       /* no line left after them: all text goes */
    SendMessageA(hwndClient, EM_SETSEL, 0, ichEnd);
    SendMessageA(hwndClient, EM_REPLACESEL, FALSE, (LPARAM)"");
}

void ShowText(const char *pszText, int cNewLines)
{
    TrimLines(cNewLines, lstrlenA(pszText));
    SendMessageA(hwndClient, EM_SETSEL, DIAG_TEXT_END, DIAG_TEXT_END);
    SendMessageA(hwndClient, EM_REPLACESEL, FALSE, (LPARAM)pszText);
    SendMessageA(hwndClient, EM_SETSEL, DIAG_TEXT_END, DIAG_TEXT_END);
}

/* pchText is read within cchText bytes only; a text longer than szBuffer
 * is cut to fit. */
void AddText(const char *pchText, int cchText)
{
    int cNewLines = 0;
    DBStrCpy(szBuffer, sizeof(szBuffer), pchText, cchText, &cNewLines);
    ShowText(szBuffer, cNewLines);

    if (IsLoggedMessage(szBuffer)) {
        SYSTEMTIME st;
        GetLocalTime(&st);
        LogMessage(szBuffer, &st);
    }
}
