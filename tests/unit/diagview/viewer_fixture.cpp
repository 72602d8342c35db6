/*
 * viewer_fixture.cpp - see viewer_fixture.h.
 */
#include <stdio.h>
#include <vector>
#include "viewer_fixture.h"
#include "orvlib.h"

static const char *const apszFiles[] = { DIAG_INI_NAME, DIAG_LOG_NAME, DIAG_ARCHIVE_NAME };

void ViewerTest::SetUp()
{
    char szTemp[MAX_PATH];
    GetTempPathA(sizeof(szTemp), szTemp);
    char szDir[MAX_PATH];
    sprintf(szDir, "%sorvdiag-test-%lu-%lu\\", szTemp, GetCurrentProcessId(), GetTickCount());
    ASSERT_TRUE(CreateDirectoryA(szDir, NULL)) << szDir;
    strDir = szDir;
    ASSERT_TRUE(SetFilePaths((strDir + "orvdiag.exe").c_str()));

    fHadDiag = GetTamRegValue(ORV_REG_KEY_ORV32, "Diagnostic", &dwDiag, sizeof(dwDiag), NULL);
    fHadApps = GetTamRegValue(ORV_REG_KEY_ORV32, "DiagnosticApps", &dwApps, sizeof(dwApps), NULL);

    hInst = GetModuleHandleA(NULL);
    InitApplication(hInst);     /* fails harmlessly once registered */
    fDebug = 0;
    fLogAll = 0;
    nWinState = 0;
}

void ViewerTest::TearDown()
{
    StopViewer();
    for (const char *pszName : apszFiles)
        DeleteFileA((strDir + pszName).c_str());
    RemoveDirectoryA(strDir.c_str());
    if (fHadDiag) WriteRegNumber("Diagnostic", dwDiag); else DeleteRegValue("Diagnostic");
    if (fHadApps) WriteRegNumber("DiagnosticApps", dwApps); else DeleteRegValue("DiagnosticApps");
}

void ViewerTest::StartViewer()
{
    LoadSettings();
    ASSERT_TRUE(CreateMainWindows());
}

void ViewerTest::StopViewer()
{
    Cleanup();
    MSG msg;
    while (PeekMessageA(&msg, NULL, WM_QUIT, WM_QUIT, PM_REMOVE))
        ;
}

long ReadRegNumber(const char *pszValue)
{
    DWORD dw = 0;
    if (!GetTamRegValue(ORV_REG_KEY_ORV32, pszValue, &dw, sizeof(dw), NULL))
        return -1;
    return (long)dw;
}

void WriteRegNumber(const char *pszValue, DWORD dw)
{
    SetTamRegValue(ORV_REG_KEY_ORV32, pszValue, &dw, ORV_REG_NUMBER);
}

void DeleteRegValue(const char *pszValue)
{
    HKEY hkey;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, ORV_REG_ROOT "\\" ORV_REG_KEY_ORV32, 0,
                      KEY_SET_VALUE, &hkey) == ERROR_SUCCESS) {
        RegDeleteValueA(hkey, pszValue);
        RegCloseKey(hkey);
    }
}

std::string ReadFileBytes(const std::string &strPath)
{
    FILE *pf = fopen(strPath.c_str(), "rb");
    if (pf == NULL)
        return "<missing>";
    std::string str;
    char ach[4096];
    size_t cb;
    while ((cb = fread(ach, 1, sizeof(ach), pf)) > 0)
        str.append(ach, cb);
    fclose(pf);
    return str;
}

void WriteFileBytes(const std::string &strPath, const std::string &strData)
{
    FILE *pf = fopen(strPath.c_str(), "wb");
    ASSERT_NE(pf, nullptr) << strPath;
    fwrite(strData.data(), 1, strData.size(), pf);
    fclose(pf);
}

bool FileExists(const std::string &strPath)
{
    return GetFileAttributesA(strPath.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ClientText()
{
    int cch = GetWindowTextLengthA(hwndClient);
    std::vector<char> ach(cch + 1);
    GetWindowTextA(hwndClient, ach.data(), cch + 1);
    return std::string(ach.data());
}

int IniInt(const char *pszKey)
{
    return (int)GetPrivateProfileIntA(DIAG_INI_SECTION, pszKey, -1, szIniPath);
}
