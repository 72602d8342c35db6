/*
 * common.cpp - small helpers every part of the print manager uses.
 */
#include <string.h>
#include "orvpm.h"

// Does not return: the message goes out first, then the whole process ends with exit code 3.
void OrvAssertFailed(const char *pszExpr, const char *pszModule, int nLine)
{
    DiagFatal("Assertion failed: %s, module %s, line %d\n", pszExpr, pszModule, nLine);
    ExitProcess(3);
}

void CopyField(char *pszDst, size_t cchDst, const char *pszSrc, size_t cchSrc)
{
    if (cchDst == 0)
        return;
    size_t cch = 0;
    if (pszSrc != NULL) {
        // The bound is tested before the byte is read; cchDst 20 copies at most 19.
        while (cch < cchSrc && cch + 1 < cchDst && pszSrc[cch] != '\0')
            cch++;
        memcpy(pszDst, pszSrc, cch);
    }
    pszDst[cch] = '\0';
}
