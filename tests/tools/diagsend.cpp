/*
 * diagsend.exe - sends diagnostic messages through the support library.
 *
 *   diagsend TYPE TEXT [TYPE TEXT ...]
 *
 * TYPE is fatal, error, info, debug or trace; each TEXT goes out as one
 * message of that type (as data, never as a format).  Prints
 * "elapsed_ms=N": how long the sends took together.  The program's file
 * name decides which program bit of "DiagnosticApps" applies, so tests run
 * copies of it named ORVPM.EXE, ORVWIN.EXE, ...
 */
#include <windows.h>
#include <stdio.h>
#include <string.h>
#include "orvlib.h"

typedef void (*DIAGFN)(const char *, ...);

static DIAGFN FunctionOf(const char *pszType)
{
    if (strcmp(pszType, "fatal") == 0) return DiagFatal;
    if (strcmp(pszType, "error") == 0) return DiagError;
    if (strcmp(pszType, "info") == 0)  return DiagInfo;
    if (strcmp(pszType, "debug") == 0) return DiagDebug;
    if (strcmp(pszType, "trace") == 0) return DebugMessage;
    return NULL;
}

int main(int argc, char **argv)
{
    if (argc < 3 || (argc - 1) % 2 != 0) {
        fprintf(stderr, "usage: diagsend TYPE TEXT [TYPE TEXT ...]\n");
        return 2;
    }
    for (int i = 1; i < argc; i += 2)
        if (FunctionOf(argv[i]) == NULL) {
            fprintf(stderr, "diagsend: unknown type %s\n", argv[i]);
            return 2;
        }

    DWORD dwStart = GetTickCount();
    for (int i = 1; i < argc; i += 2)
        FunctionOf(argv[i])("%s\n", argv[i + 1]);
    DWORD dwElapsed = GetTickCount() - dwStart;

    printf("elapsed_ms=%lu\n", (unsigned long)dwElapsed);
    return 0;
}
