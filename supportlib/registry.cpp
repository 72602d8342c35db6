/*
 * registry.cpp - the family's settings.  Values live below
 * HKEY_CURRENT_USER\Software, which every user may write without elevation;
 * GetRegValue reads machine-wide values by their full path.
 */
#include <string.h>
#include "orvlib.h"
#include "internal.h"

#define MAX_KEY_PATH 512

static BOOL BuildKeyPath(char *pszPath, const char *pszSubKey)
{
    if (pszSubKey == NULL)
        return FALSE;
    size_t cchRoot = strlen(ORV_REG_ROOT), cchSub = strlen(pszSubKey);
    if (cchRoot + 1 + cchSub + 1 > MAX_KEY_PATH)
        return FALSE;
    memcpy(pszPath, ORV_REG_ROOT, cchRoot);
    pszPath[cchRoot] = '\\';
    memcpy(pszPath + cchRoot + 1, pszSubKey, cchSub + 1);
    return TRUE;
}

/* Copies what was read into the caller's buffer.  Texts are always
 * terminated inside it (a longer text is cut); numbers need 4 bytes.  Bytes
 * of the buffer past the value are zeroed, so a value of another kind than
 * the caller expects still leaves a text buffer terminated.
 *
 * A buffer of exactly 4 bytes is a number read (the family's texts are read
 * into 80 bytes): it takes a number value only.  Filled from a text, the
 * number would be the text's bytes ("31" as 0x3133), and the caller's
 * default would not apply. */
static BOOL CopyValue(DWORD dwType, BYTE *pbData, DWORD cb, void *pBuffer, DWORD cbBuffer)
{
    DWORD cbCopied;
    if (cbBuffer == sizeof(DWORD) && dwType != REG_DWORD)
        return FALSE;
    switch (dwType) {
    case REG_DWORD:
        if (cbBuffer < sizeof(DWORD) || cb != sizeof(DWORD))
            return FALSE;
        cbCopied = sizeof(DWORD);
        memcpy(pBuffer, pbData, cbCopied);
        break;
    case REG_SZ:
    case REG_EXPAND_SZ:
        pbData[cb] = '\0';     /* the data need not bring its own zero */
        lstrcpynA((char *)pBuffer, (const char *)pbData, (int)cbBuffer);
        cbCopied = (DWORD)strlen((const char *)pBuffer) + 1;
        break;
    default:
        if (cb > cbBuffer)
            return FALSE;
        cbCopied = cb;
        memcpy(pBuffer, pbData, cbCopied);
        break;
    }
    if (cbCopied < cbBuffer)
        memset((BYTE *)pBuffer + cbCopied, 0, cbBuffer - cbCopied);
    return TRUE;
}

/* Reads one value.  The family's values fit the buffer on the stack (the
 * diagnostics read their filter values this way, and allocate nothing); a
 * longer one is read into memory of its own. */
static BOOL ReadValue(HKEY hRoot, const char *pszPath, const char *pszValue,
                      void *pBuffer, DWORD cbBuffer)
{
    if (pBuffer == NULL || cbBuffer == 0 || pszValue == NULL)
        return FALSE;
    HKEY hKey = NULL;
    if (RegOpenKeyExA(hRoot, pszPath, 0, KEY_QUERY_VALUE, &hKey) != ERROR_SUCCESS)
        return FALSE;

    BYTE abData[1024];
    BYTE *pbData = abData;
    DWORD dwType = 0, cb = sizeof(abData) - 1;
    LONG lResult = RegQueryValueExA(hKey, pszValue, NULL, &dwType, pbData, &cb);
    if (lResult == ERROR_MORE_DATA) {
        pbData = (BYTE *)HeapAlloc(GetProcessHeap(), 0, cb + 1);
        if (pbData != NULL)
            lResult = RegQueryValueExA(hKey, pszValue, NULL, &dwType, pbData, &cb);
    }
    RegCloseKey(hKey);
    hKey = NULL;

    BOOL fOk = pbData != NULL && lResult == ERROR_SUCCESS &&
               CopyValue(dwType, pbData, cb, pBuffer, cbBuffer);
    if (pbData != NULL && pbData != abData)
        HeapFree(GetProcessHeap(), 0, pbData);
    return fOk;
}

extern "C" ORVAPI BOOL GetTamRegValue(const char *pszSubKey, const char *pszValue,
                                      void *pBuffer, DWORD cbBuffer, void *pExtra)
{
    char szPath[MAX_KEY_PATH];
    if (!BuildKeyPath(szPath, pszSubKey))
        return FALSE;
    return ReadValue(HKEY_CURRENT_USER, szPath, pszValue, pBuffer, cbBuffer);
}

extern "C" ORVAPI BOOL SetTamRegValue(const char *pszSubKey, const char *pszValue,
                                      const void *pData, DWORD dwKind)
{
    char szPath[MAX_KEY_PATH];
    if (!BuildKeyPath(szPath, pszSubKey) || pszValue == NULL || pData == NULL)
        return FALSE;
    if (dwKind != ORV_REG_NUMBER && dwKind != ORV_REG_TEXT)
        return FALSE;

    HKEY hKey = NULL;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, szPath, 0, NULL, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE, NULL, &hKey, NULL) != ERROR_SUCCESS)
        return FALSE;
    LONG lResult;
    if (dwKind == ORV_REG_NUMBER)
        lResult = RegSetValueExA(hKey, pszValue, 0, REG_DWORD, (const BYTE *)pData, sizeof(DWORD));
    else
        lResult = RegSetValueExA(hKey, pszValue, 0, REG_SZ, (const BYTE *)pData,
                                 (DWORD)strlen((const char *)pData) + 1);
    RegCloseKey(hKey);
    hKey = NULL;
    /* After the write: the next diagnostic message of every program of the
     * family reads its filter values again. */
    DiagSettingWritten();
    return lResult == ERROR_SUCCESS;
}

extern "C" ORVAPI BOOL GetRegValue(const char *pszKeyPath, const char *pszValue,
                                   void *pBuffer, DWORD cbBuffer, void *pExtra)
{
    if (pszKeyPath == NULL)
        return FALSE;
    return ReadValue(HKEY_LOCAL_MACHINE, pszKeyPath, pszValue, pBuffer, cbBuffer);
}

extern "C" ORVAPI BOOL EnumTamRegKey(const char *pszSubKey, DWORD dwIndex, char *pszName,
                                     DWORD cchName)
{
    char szPath[MAX_KEY_PATH];
    if (pszName == NULL || cchName == 0 || !BuildKeyPath(szPath, pszSubKey))
        return FALSE;
    pszName[0] = '\0';
    HKEY hKey = NULL;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, szPath, 0, KEY_ENUMERATE_SUB_KEYS, &hKey) !=
        ERROR_SUCCESS)
        return FALSE;
    DWORD cch = cchName;
    LONG lResult = RegEnumKeyExA(hKey, dwIndex, pszName, &cch, NULL, NULL, NULL, NULL);
    RegCloseKey(hKey);
    hKey = NULL;
    if (lResult != ERROR_SUCCESS) {
        pszName[0] = '\0';
        return FALSE;
    }
    return TRUE;
}
