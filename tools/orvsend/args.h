/*
 * args.h - orvsend's command line, read as the system holds it (wide), so
 * that a file or program named with letters outside the ANSI code page is
 * still found; each argument is also at hand in that code page for the
 * texts of the print request, which the print manager takes as ANSI.
 */
#ifndef ORVSEND_ARGS_H
#define ORVSEND_ARGS_H

#include <windows.h>

/* The arguments, the program's own name first, in the ANSI code page.
 * FALSE when the command line cannot be read. */
BOOL GetArguments(int *pargc, char ***pargv);

/* The wide original of one of those arguments (NULL for NULL): the path to
 * open for an argument that names a file. */
const WCHAR *WideArgument(const char *pszArg);

/* A wide path in the ANSI code page, for messages: a letter the code page
 * lacks shows as the system's nearest one.  Returns pszText. */
const char *AnsiPath(const WCHAR *pwszPath, char *pszText, int cchText);

#endif /* ORVSEND_ARGS_H */
