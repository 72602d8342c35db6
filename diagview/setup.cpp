/*
 * setup.cpp - the viewer's files and settings: window placement and flags
 * in section "Setup" of ORVDIAG.INI beside the executable, and the two
 * registry values that filter what the programs send.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "diagview.h"
#include "orvlib.h"

char szIniPath[DIAG_PATH_SIZE] = "";
char szLogPath[DIAG_PATH_SIZE] = "";
char szArchivePath[DIAG_PATH_SIZE] = "";

static BOOL MakePath(char *pszPath, const char *pszExePath, size_t cchDir, const char *pszName)
{
    if (cchDir + strlen(pszName) >= DIAG_PATH_SIZE)
        return FALSE;
    memcpy(pszPath, pszExePath, cchDir);
    strcpy(pszPath + cchDir, pszName);
    return TRUE;
}

/* The three paths are the executable's directory (up to and including its
 * last backslash) and a file name.  A directory too long for the 256-byte
 * buffers is not cut short, which would name some other file: all three
 * paths stay empty, so the viewer runs on its defaults, saves nothing and
 * keeps no log.  Returns FALSE in that case. */
BOOL SetFilePaths(const char *pszExePath)
{
    szIniPath[0] = szLogPath[0] = szArchivePath[0] = '\0';
    const char *pBackslash = strrchr(pszExePath, '\\');
    if (pBackslash == NULL)
        return FALSE;
    size_t cchDir = (size_t)(pBackslash - pszExePath) + 1;
    if (!MakePath(szIniPath, pszExePath, cchDir, DIAG_INI_NAME) ||
        !MakePath(szLogPath, pszExePath, cchDir, DIAG_LOG_NAME) ||
        !MakePath(szArchivePath, pszExePath, cchDir, DIAG_ARCHIVE_NAME)) {
        szIniPath[0] = szLogPath[0] = szArchivePath[0] = '\0';
        return FALSE;
    }
    return TRUE;
}

/* Read as text so that a window placed left of or above the screen's
 * origin keeps its negative position. */
int GetSetupInt(const char *pszKey, int nDefault)
{
    if (szIniPath[0] == '\0')
        return nDefault;
    char szValue[32];
    GetPrivateProfileStringA(DIAG_INI_SECTION, pszKey, "", szValue, sizeof(szValue), szIniPath);
    char *pEnd = NULL;
    long n = strtol(szValue, &pEnd, 10);
    if (pEnd == szValue)
        return nDefault;
    return (int)n;
}

void SaveSetupInt(const char *pszKey, int nValue)
{
    if (szIniPath[0] == '\0')
        return;
    char szValue[16];
    sprintf(szValue, "%d", nValue);
    WritePrivateProfileStringA(DIAG_INI_SECTION, pszKey, szValue, szIniPath);
}

static void EnsureRegValue(const char *pszValue, DWORD dwDefault)
{
    DWORD dw = 0;
    if (!GetTamRegValue(ORV_REG_KEY_ORV32, pszValue, &dw, sizeof(dw), NULL))
        SetTamRegValue(ORV_REG_KEY_ORV32, pszValue, &dwDefault, ORV_REG_NUMBER);
}

void ReadSetup(void)
{
    xWinPos = GetSetupInt("xWinPos", 0);
    yWinPos = GetSetupInt("yWinPos", 0);
    xWinSize = GetSetupInt("xWinSize", 450);
    yWinSize = GetSetupInt("yWinSize", 350);
    nWinState = GetSetupInt("nWinState", nWinState);
    fDebug = GetSetupInt("Debug", fDebug);
    fLogAll = GetSetupInt("LogAllMessages", 0);

    EnsureRegValue("Diagnostic", DIAG_START_DIAGNOSTIC);
    EnsureRegValue("DiagnosticApps", DIAG_START_APPS);
}

/* A missing "nWinState" marks the first start: the window is then shown
 * and the preferences offer the debug message type.  The globals take the
 * same values, which ReadSetup keeps as defaults, so a viewer without a
 * usable INI file still shows its window. */
void LoadSettings(void)
{
    if (GetSetupInt("nWinState", -1) == -1) {
        SaveSetupInt("nWinState", 1);
        SaveSetupInt("Debug", 1);
        nWinState = 1;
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
        SaveSetupInt("nWinState", 2);
    } else if (IsWindowVisible(hwndMain)) {
        RECT rc;
        GetWindowRect(hwndMain, &rc);
        SaveSetupInt("xWinPos", rc.left);
        SaveSetupInt("yWinPos", rc.top);
        SaveSetupInt("xWinSize", rc.right - rc.left);
        SaveSetupInt("yWinSize", rc.bottom - rc.top);
        SaveSetupInt("nWinState", 1);
    } else {
        SaveSetupInt("nWinState", 0);
    }
}
