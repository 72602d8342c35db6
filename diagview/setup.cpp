/*
 * setup.cpp - the viewer's files and settings: window placement and flags
 * in section "Setup" of ORVDIAG.INI beside the executable, and the two
 * registry values that filter what the programs send.
 *
 * The paths are wide and the INI file is read and written through the
 * wide calls: the viewer's folder may be in a profile whose name has a
 * letter the ANSI code page lacks, and the ANSI name of that folder names
 * none.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include "diagview.h"
#include "orvlib.h"

WCHAR wszIniPath[DIAG_PATH_SIZE] = L"";
WCHAR wszLogPath[DIAG_PATH_SIZE] = L"";
WCHAR wszArchivePath[DIAG_PATH_SIZE] = L"";

static BOOL MakePath(WCHAR *pwszPath, const WCHAR *pwszExePath, size_t cchDir,
                     const WCHAR *pwszName)
{
    if (cchDir + wcslen(pwszName) >= DIAG_PATH_SIZE)
        return FALSE;
    memcpy(pwszPath, pwszExePath, cchDir * sizeof(WCHAR));
    wcscpy(pwszPath + cchDir, pwszName);
    return TRUE;
}

/* The three paths are the executable's directory (up to and including its
 * last backslash) and a file name.  A directory too long for the 256-
 * character buffers is not cut short, which would name some other file:
 * all three paths stay empty, so the viewer runs on its defaults, saves
 * nothing and keeps no log.  Returns FALSE in that case. */
BOOL SetFilePaths(const WCHAR *pwszExePath)
{
    wszIniPath[0] = wszLogPath[0] = wszArchivePath[0] = L'\0';
    const WCHAR *pBackslash = wcsrchr(pwszExePath, L'\\');
    if (pBackslash == NULL)
        return FALSE;
    size_t cchDir = (size_t)(pBackslash - pwszExePath) + 1;
    if (!MakePath(wszIniPath, pwszExePath, cchDir, DIAG_INI_NAME) ||
        !MakePath(wszLogPath, pwszExePath, cchDir, DIAG_LOG_NAME) ||
        !MakePath(wszArchivePath, pwszExePath, cchDir, DIAG_ARCHIVE_NAME)) {
        wszIniPath[0] = wszLogPath[0] = wszArchivePath[0] = L'\0';
        return FALSE;
    }
    return TRUE;
}

/* The keys are the viewer's own ASCII names. */
static void WideKey(const char *pszKey, WCHAR *pwszKey, int cchKey)
{
    if (MultiByteToWideChar(CP_ACP, 0, pszKey, -1, pwszKey, cchKey) == 0)
        pwszKey[0] = L'\0';
}

/* Read as text so that a window placed left of or above the screen's
 * origin keeps its negative position. */
int GetSetupInt(const char *pszKey, int nDefault)
{
    if (wszIniPath[0] == L'\0')
        return nDefault;
    WCHAR wszKey[64], wszValue[32];
    WideKey(pszKey, wszKey, 64);
    GetPrivateProfileStringW(DIAG_INI_SECTION, wszKey, L"", wszValue, 32, wszIniPath);
    WCHAR *pEnd = NULL;
    long n = wcstol(wszValue, &pEnd, 10);
    if (pEnd == wszValue)
        return nDefault;
    return (int)n;
}

void SaveSetupInt(const char *pszKey, int nValue)
{
    if (wszIniPath[0] == L'\0')
        return;
    WCHAR wszKey[64], wszValue[16];
    WideKey(pszKey, wszKey, 64);
    wsprintfW(wszValue, L"%d", nValue);
    WritePrivateProfileStringW(DIAG_INI_SECTION, wszKey, wszValue, wszIniPath);
}

static void EnsureRegValue(const char *pszValue, DWORD dwDefault)
{
    DWORD dw = 0;
    if (!GetTamRegValue(ORV_REG_KEY_ORV32, pszValue, &dw, sizeof(dw), NULL))
        SetTamRegValue(ORV_REG_KEY_ORV32, pszValue, &dwDefault, ORV_REG_NUMBER);
}

/* The filter values, written with their defaults when they cannot be read.
 * Called once the main window exists: a value of a type that cannot be
 * read is reported by the support library as a message, which then
 * reaches this viewer's own window. */
void EnsureFilterValues(void)
{
    EnsureRegValue("Diagnostic", DIAG_START_DIAGNOSTIC);
    EnsureRegValue("DiagnosticApps", DIAG_START_APPS);
}

/* A placement edited by hand, or saved on a screen that is gone, is
 * brought back onto a screen, and a show command other than hidden,
 * normal and minimised is taken as normal; the next exit saves what the
 * window really had. */
void ReadSetup(void)
{
    xWinPos = GetSetupInt("xWinPos", 0);
    yWinPos = GetSetupInt("yWinPos", 0);
    xWinSize = GetSetupInt("xWinSize", 450);
    yWinSize = GetSetupInt("yWinSize", 350);
    nWinState = ValidWinState(GetSetupInt("nWinState", nWinState));
    fDebug = GetSetupInt("Debug", fDebug);
    fLogAll = GetSetupInt("LogAllMessages", 0);
    KeepOnScreen(&xWinPos, &yWinPos, &xWinSize, &yWinSize);
}

/* A missing "nWinState" marks the first start: the window is then shown
 * and the preferences offer the debug message type.  The globals take the
 * same values, which ReadSetup keeps as defaults, so a viewer without a
 * usable INI file still shows its window. */
void LoadSettings(void)
{
    if (GetSetupInt("nWinState", -1) == -1) {
        SaveSetupInt("nWinState", DIAG_STATE_NORMAL);
        SaveSetupInt("Debug", 1);
        nWinState = DIAG_STATE_NORMAL;
        fDebug = 1;
    }
    ReadSetup();
}

/* Called once, by the Cleanup that destroys the main window.  A minimised
 * or hidden window keeps the placement saved while it was last visible. */
void SaveSetup(void)
{
    SaveSetupInt("LogAllMessages", fLogAll);
    if (IsIconic(hwndMain)) {
        SaveSetupInt("nWinState", DIAG_STATE_MINIMISED);
    } else if (IsWindowVisible(hwndMain)) {
        RECT rc;
        GetWindowRect(hwndMain, &rc);
        SaveSetupInt("xWinPos", rc.left);
        SaveSetupInt("yWinPos", rc.top);
        SaveSetupInt("xWinSize", rc.right - rc.left);
        SaveSetupInt("yWinSize", rc.bottom - rc.top);
        SaveSetupInt("nWinState", DIAG_STATE_NORMAL);
    } else {
        SaveSetupInt("nWinState", DIAG_STATE_HIDDEN);
    }
}
