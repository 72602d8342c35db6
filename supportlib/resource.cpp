/*
 * resource.cpp - texts by id from the family's resource module.
 *
 * Returned pointers refer to a small ring of buffers of the calling thread:
 * two threads never see each other's text, and a caller may hold a few
 * results at once (a caption and a text) before the first is reused.
 */
#include <stdio.h>
#include <stdarg.h>
#include "orvlib.h"

#define RES_TEXT_MAX    1024
#define RES_RING        4

static HMODULE volatile s_hResModule = NULL;

struct TextRing {
    char    aszText[RES_RING][RES_TEXT_MAX];
    int     iNext;
};
static thread_local TextRing t_ring;

static char *NextBuffer(void)
{
    char *psz = t_ring.aszText[t_ring.iNext];
    t_ring.iNext = (t_ring.iNext + 1) % RES_RING;
    return psz;
}

extern "C" ORVAPI void SetResourceModule(HMODULE hModule)
{
    s_hResModule = hModule;
}

extern "C" ORVAPI int GetResourceStringEx(UINT uId, char *pszBuffer, int cchBuffer)
{
    if (pszBuffer == NULL || cchBuffer <= 0)
        return 0;
    pszBuffer[0] = '\0';
    HMODULE hModule = s_hResModule;
    if (hModule == NULL)
        return 0;
    int cch = LoadStringA(hModule, uId, pszBuffer, cchBuffer);
    if (cch <= 0) {
        pszBuffer[0] = '\0';
        return 0;
    }
    return cch;
}

extern "C" ORVAPI const char *GetResourceString(UINT uId)
{
    char *psz = NextBuffer();
    GetResourceStringEx(uId, psz, RES_TEXT_MAX);
    return psz;
}

/* The resource text is the format; the caller's values are only arguments. */
extern "C" ORVAPI const char *GetFormattedResourceString(UINT uId, ...)
{
    char szFormat[RES_TEXT_MAX];
    char *psz = NextBuffer();
    psz[0] = '\0';
    if (GetResourceStringEx(uId, szFormat, sizeof(szFormat)) == 0)
        return psz;
    va_list args;
    va_start(args, uId);
    _vsnprintf(psz, RES_TEXT_MAX, szFormat, args);
    va_end(args);
    psz[RES_TEXT_MAX - 1] = '\0';
    return psz;
}
