/*
 * args.cpp - see args.h.
 */
#include <stdlib.h>
#include "args.h"
#include <shellapi.h>

static int s_argc;
static char **s_argv;
static WCHAR **s_wargv;

/* The arrays live as long as the process: the options point into them. */
BOOL GetArguments(int *pargc, char ***pargv)
{
    int argc = 0;
    WCHAR **wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (wargv == NULL)
        return FALSE;
    char **argv = (char **)calloc((size_t)argc + 1, sizeof(char *));
    if (argv == NULL) {
        LocalFree(wargv);
        return FALSE;
    }
    for (int i = 0; i < argc; i++) {
        int cb = WideCharToMultiByte(CP_ACP, 0, wargv[i], -1, NULL, 0, NULL, NULL);
        argv[i] = (char *)malloc(cb > 0 ? (size_t)cb : 1);
        if (argv[i] == NULL)
            return FALSE;
        argv[i][0] = '\0';
        if (cb > 0)
            WideCharToMultiByte(CP_ACP, 0, wargv[i], -1, argv[i], cb, NULL, NULL);
    }
    s_argc = argc;
    s_argv = argv;
    s_wargv = wargv;
    *pargc = argc;
    *pargv = argv;
    return TRUE;
}

/* The options keep pointers into the ANSI array, so an argument is found
 * by where it lies, not by its text: two arguments that differ only in a
 * letter the code page lacks read the same in ANSI and name two files. */
const WCHAR *WideArgument(const char *pszArg)
{
    if (pszArg == NULL)
        return NULL;
    for (int i = 0; i < s_argc; i++)
        if (s_argv[i] == pszArg)
            return s_wargv[i];
    /* Not one of them: a text of our own, converted once and kept. */
    int cch = MultiByteToWideChar(CP_ACP, 0, pszArg, -1, NULL, 0);
    WCHAR *pwsz = (WCHAR *)malloc((cch > 0 ? (size_t)cch : 1) * sizeof(WCHAR));
    if (pwsz == NULL)
        return L"";
    pwsz[0] = L'\0';
    if (cch > 0)
        MultiByteToWideChar(CP_ACP, 0, pszArg, -1, pwsz, cch);
    return pwsz;
}

const char *AnsiPath(const WCHAR *pwszPath, char *pszText, int cchText)
{
    if (cchText <= 0)
        return pszText;
    pszText[0] = '\0';
    if (pwszPath != NULL &&
        WideCharToMultiByte(CP_ACP, 0, pwszPath, -1, pszText, cchText, NULL, NULL) == 0)
        pszText[cchText - 1] = '\0';
    return pszText;
}
