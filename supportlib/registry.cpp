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

/* What became of a value that exists. */
enum { COPY_OK, COPY_UNREADABLE, COPY_NO_ROOM };

/* A number written as text, as "reg add" without /t and a .reg file's
 * plain string leave it: decimal digits only, within 32 bits.  A text of
 * other characters ("31 ", "0x1F", "-1") is no number. */
static BOOL DecimalText(const BYTE *pbData, DWORD cb, DWORD *pdw)
{
    unsigned long long n = 0;
    DWORD i = 0;
    for (; i < cb && pbData[i] != '\0'; i++) {
        if (pbData[i] < '0' || pbData[i] > '9' || i >= 10)
            return FALSE;
        n = n * 10 + (pbData[i] - '0');
    }
    if (i == 0 || n > 0xFFFFFFFFull)
        return FALSE;
    *pdw = (DWORD)n;
    return TRUE;
}

/* Copies what was read into the caller's buffer.  Texts are always
 * terminated inside it (a longer text is cut); numbers need 4 bytes.  Bytes
 * of the buffer past the value are zeroed, so a value of another kind than
 * the caller expects still leaves a text buffer terminated.
 *
 * A buffer of exactly 4 bytes is a number read (the family's texts are read
 * into 80 bytes): it takes a number value or a text of decimal digits.
 * Copied raw, a text would be read as its bytes ("31" as 0x3133), and the
 * caller's default would not apply; any other kind of value cannot be read
 * as a number. */
static int CopyValue(DWORD dwType, BYTE *pbData, DWORD cb, void *pBuffer, DWORD cbBuffer)
{
    DWORD cbCopied, dw;
    if (cbBuffer == sizeof(DWORD) && dwType != REG_DWORD) {
        if ((dwType != REG_SZ && dwType != REG_EXPAND_SZ) || !DecimalText(pbData, cb, &dw))
            return COPY_UNREADABLE;
        memcpy(pBuffer, &dw, sizeof(dw));
        return COPY_OK;
    }
    switch (dwType) {
    case REG_DWORD:
        if (cbBuffer < sizeof(DWORD))
            return COPY_NO_ROOM;
        if (cb != sizeof(DWORD))
            return COPY_UNREADABLE;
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
            return COPY_UNREADABLE;
        cbCopied = cb;
        memcpy(pBuffer, pbData, cbCopied);
        break;
    }
    if (cbCopied < cbBuffer)
        memset((BYTE *)pBuffer + cbCopied, 0, cbBuffer - cbCopied);
    return COPY_OK;
}

static const char *TypeName(DWORD dwType)
{
    switch (dwType) {
    case REG_SZ:                return "REG_SZ";
    case REG_EXPAND_SZ:         return "REG_EXPAND_SZ";
    case REG_BINARY:            return "REG_BINARY";
    case REG_DWORD:             return "REG_DWORD";
    case REG_DWORD_BIG_ENDIAN:  return "REG_DWORD_BIG_ENDIAN";
    case REG_MULTI_SZ:          return "REG_MULTI_SZ";
    case REG_QWORD:             return "REG_QWORD";
    case REG_NONE:              return "REG_NONE";
    }
    return "of an unknown type";
}

/* Values already reported by this process, by a hash of where they are
 * and what they hold: a setting read at every idle beat is reported once,
 * and again only when it is changed to another value that cannot be read.
 * No lock: slots are claimed with one interlocked exchange each. */
#define REPORTED_SLOTS 32
static LONG volatile s_alReported[REPORTED_SLOTS];

static BOOL FirstReport(const char *pszRoot, const char *pszPath, const char *pszValue,
                        DWORD dwType, const BYTE *pbData, DWORD cb)
{
    DWORD dwHash = 2166136261u;
    const char *apsz[] = { pszRoot, pszPath, pszValue };
    for (const char *psz : apsz)
        for (const char *p = psz; ; p++) {
            dwHash = (dwHash ^ (BYTE)*p) * 16777619u;
            if (*p == '\0')
                break;
        }
    dwHash = (dwHash ^ dwType) * 16777619u;
    for (DWORD i = 0; i < cb && i < 64; i++)
        dwHash = (dwHash ^ pbData[i]) * 16777619u;
    if (dwHash == 0)
        dwHash = 1;         /* 0 marks a free slot */
    for (int i = 0; i < REPORTED_SLOTS; i++) {
        LONG lSeen = InterlockedCompareExchange(&s_alReported[i], (LONG)dwHash, 0);
        if (lSeen == 0)
            return TRUE;
        if ((DWORD)lSeen == dwHash)
            return FALSE;
    }
    return TRUE;            /* every slot taken: say it again rather than never */
}

/* Tells the user, through the viewer, that a setting exists but cannot be
 * read as what its reader needs, so its default applies: a value set by
 * hand with the wrong type would otherwise be ignored without a word. */
static void ReportUnreadable(const char *pszRoot, const char *pszPath, const char *pszValue,
                             DWORD dwType, const BYTE *pbData, DWORD cb, DWORD cbBuffer)
{
    if (!FirstReport(pszRoot, pszPath, pszValue, dwType, pbData, cb))
        return;
    const char *pszWanted = cbBuffer == sizeof(DWORD) ? "a number" : "a text";
    if (dwType == REG_SZ || dwType == REG_EXPAND_SZ) {
        char szText[48];
        lstrcpynA(szText, (const char *)pbData, sizeof(szText));
        DiagError("Setting \"%s\" of %s\\%s holds the text \"%s\", which is not %s "
                  "(decimal digits): it is taken as not set\n",
                  pszValue, pszRoot, pszPath, szText, pszWanted);
    } else {
        DiagError("Setting \"%s\" of %s\\%s is a %s value of %lu bytes, which cannot be "
                  "read as %s: it is taken as not set\n",
                  pszValue, pszRoot, pszPath, TypeName(dwType), (unsigned long)cb, pszWanted);
    }
}

/* Reads one value.  The family's values fit the buffer on the stack (the
 * diagnostics read their filter values this way, and allocate nothing); a
 * longer one is read into memory of its own.  With fReport, a value that
 * exists but cannot be read is reported (the diagnostics' own reads must
 * not report: the report would read the filter values again). */
static BOOL ReadValue(HKEY hRoot, const char *pszPath, const char *pszValue,
                      void *pBuffer, DWORD cbBuffer, BOOL fReport)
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

    int nCopy = COPY_NO_ROOM;
    if (pbData != NULL && lResult == ERROR_SUCCESS) {
        nCopy = CopyValue(dwType, pbData, cb, pBuffer, cbBuffer);
        if (nCopy == COPY_UNREADABLE && fReport) {
            pbData[cb] = '\0';
            ReportUnreadable(hRoot == HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE"
                                                        : "HKEY_CURRENT_USER",
                             pszPath, pszValue, dwType, pbData, cb, cbBuffer);
        }
    }
    if (pbData != NULL && pbData != abData)
        HeapFree(GetProcessHeap(), 0, pbData);
    return nCopy == COPY_OK;
}

BOOL ReadFamilyValue(const char *pszSubKey, const char *pszValue, void *pBuffer,
                     DWORD cbBuffer, BOOL fReport)
{
    char szPath[MAX_KEY_PATH];
    if (!BuildKeyPath(szPath, pszSubKey))
        return FALSE;
    return ReadValue(HKEY_CURRENT_USER, szPath, pszValue, pBuffer, cbBuffer, fReport);
}

extern "C" ORVAPI BOOL GetTamRegValue(const char *pszSubKey, const char *pszValue,
                                      void *pBuffer, DWORD cbBuffer, void *pExtra)
{
    return ReadFamilyValue(pszSubKey, pszValue, pBuffer, cbBuffer, TRUE);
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
    return ReadValue(HKEY_LOCAL_MACHINE, pszKeyPath, pszValue, pBuffer, cbBuffer, TRUE);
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
