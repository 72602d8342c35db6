/*
 * errtext.h - a system error number as its user reads it: the system's
 * own text for it, with the number after it.
 */
#ifndef ERRTEXT_H
#define ERRTEXT_H

#include <windows.h>

/* "Access is denied. (error 5)" into pszText, cut to fit; "error N" alone
 * when the system has no text for the number.  Returns pszText. */
const char *SystemErrorText(DWORD dwError, char *pszText, size_t cchText);

#endif /* ERRTEXT_H */
