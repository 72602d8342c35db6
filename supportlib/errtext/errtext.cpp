/*
 * errtext.cpp - see errtext.h.
 */
#include <stdio.h>
#include <string.h>
#include "errtext.h"

const char *SystemErrorText(DWORD dwError, char *pszText, size_t cchText)
{
    if (pszText == NULL || cchText == 0)
        return pszText;
    char szMessage[256];
    /* One line (the system's texts may hold line ends) in the user's
     * language, with no inserts: a text that has some is shown with its
     * placeholders rather than with arguments we do not have. */
    DWORD cch = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                               FORMAT_MESSAGE_MAX_WIDTH_MASK, NULL, dwError, 0,
                               szMessage, sizeof(szMessage), NULL);
    while (cch > 0 && (szMessage[cch - 1] == ' ' || szMessage[cch - 1] == '\r' ||
                       szMessage[cch - 1] == '\n'))
        cch--;
    szMessage[cch < sizeof(szMessage) ? cch : sizeof(szMessage) - 1] = '\0';
    if (cch == 0)
        snprintf(pszText, cchText, "error %lu", (unsigned long)dwError);
    else
        snprintf(pszText, cchText, "%s (error %lu)", szMessage, (unsigned long)dwError);
    return pszText;
}
