/*
 * menu.cpp - menus from tables of (flags, command id); each item's text is
 * the resource text of its id (none for separators).
 */
#include "orvlib.h"

extern "C" ORVAPI BOOL AppendMenuTable(HMENU hMenu, const MENUTABLEENTRY *pTable, int nCount)
{
    if (hMenu == NULL || (pTable == NULL && nCount > 0))
        return FALSE;
    BOOL fOk = TRUE;
    for (int i = 0; i < nCount; i++) {
        UINT uFlags = pTable[i].dwFlags;
        if (uFlags & MF_SEPARATOR) {
            fOk &= AppendMenuA(hMenu, MF_SEPARATOR, 0, NULL) != 0;
            continue;
        }
        char szText[256];
        GetResourceStringEx(pTable[i].dwId, szText, sizeof(szText));
        fOk &= AppendMenuA(hMenu, uFlags | MF_STRING, pTable[i].dwId, szText) != 0;
    }
    return fOk;
}

extern "C" ORVAPI BOOL BuildPopupMenu(HMENU hMenu, UINT uId, const MENUTABLEENTRY *pTable, int nCount)
{
    if (hMenu == NULL)
        return FALSE;
    HMENU hPopup = CreatePopupMenu();
    if (hPopup == NULL)
        return FALSE;
    if (!AppendMenuTable(hPopup, pTable, nCount)) {
        DestroyMenu(hPopup);
        return FALSE;
    }
    /* The popup's text is the resource text of its id; an id without one
     * keeps the item's own text rather than becoming a blank entry. */
    char szText[256];
    if (GetResourceStringEx(uId, szText, sizeof(szText)) == 0 &&
        GetMenuStringA(hMenu, uId, szText, sizeof(szText), MF_BYCOMMAND) <= 0)
        szText[0] = '\0';
    if (!ModifyMenuA(hMenu, uId, MF_BYCOMMAND | MF_POPUP | MF_STRING, (UINT_PTR)hPopup, szText)) {
        DestroyMenu(hPopup);
        return FALSE;
    }
    return TRUE;
}
