/*
 * viewer_fixture.cpp - see viewer_fixture.h.
 */
#include <stdio.h>
#include <vector>
#include "viewer_fixture.h"
#include "orvlib.h"

// Gives each test a scratch directory and a viewer of its own, with helpers that read back what
// the viewer left in files, registry and windows. SetUp points the viewer's global paths at that
// directory and saves two registry values. StartViewer and StopViewer can then alternate within a
// test, and ClientText and IniInt read through the viewer's current globals.
static const WCHAR *const apszFiles[] = { DIAG_INI_NAME, DIAG_LOG_NAME, DIAG_ARCHIVE_NAME };

void ViewerTest::SetUp()
{
    WCHAR szTemp[MAX_PATH];
    GetTempPathW(MAX_PATH, szTemp);
    WCHAR szDir[MAX_PATH];
    wsprintfW(szDir, L"%sorvdiag-test-%lu-%lu\\", szTemp, GetCurrentProcessId(), GetTickCount());
    ASSERT_TRUE(CreateDirectoryW(szDir, NULL)) << Ansi(szDir);
    strDir = szDir;
    ASSERT_TRUE(SetFilePaths((strDir + L"orvdiag.exe").c_str()));

    // The flags tell a missing value from a stored 0, so that TearDown can delete the value
    // instead of writing one.
    fHadDiag = GetTamRegValue(ORV_REG_KEY_ORV32, "Diagnostic", &dwDiag, sizeof(dwDiag), NULL);
    fHadApps = GetTamRegValue(ORV_REG_KEY_ORV32, "DiagnosticApps", &dwApps, sizeof(dwApps), NULL);

    hInst = GetModuleHandleA(NULL);
    InitApplication(hInst);     /* fails harmlessly once registered */
    // These globals outlive a test, as all tests in the process share them.
    fDebug = 0;
    fLogAll = 0;
    nWinState = 0;
}

void ViewerTest::TearDown()
{
    // Comes first because stopping saves the settings: an INI file deleted earlier would be
    // written again and keep the directory from being removed.
    StopViewer();
    /* A test may leave a file read-only, or a folder in a file's place. */
    for (const WCHAR *pszName : apszFiles) {
        // A read-only file cannot be deleted, so the attribute goes first. Of the two removals
        // below, the one of the wrong kind simply fails.
        SetFileAttributesW((strDir + pszName).c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW((strDir + pszName).c_str());
        RemoveDirectoryW((strDir + pszName).c_str());
    }
    // Works only on an empty directory, so a test must remove any other files it makes.
    RemoveDirectoryW(strDir.c_str());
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
    // A stored 0xFFFFFFFF would also read as -1, since long has 32 bits on Windows.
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

std::string ReadFileBytes(const std::wstring &strPath)
{
    HANDLE h = CreateFileW(strPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return "<missing>";
    std::string str;
    char ach[4096];
    DWORD cb;
    while (ReadFile(h, ach, sizeof(ach), &cb, NULL) && cb > 0)
        str.append(ach, cb);
    CloseHandle(h);
    return str;
}

void WriteFileBytes(const std::wstring &strPath, const std::string &strData)
{
    HANDLE h = CreateFileW(strPath.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << Ansi(strPath);
    DWORD cb = 0;
    WriteFile(h, strData.data(), (DWORD)strData.size(), &cb, NULL);
    CloseHandle(h);
}

bool FileExists(const std::wstring &strPath)
{
    // True for a folder of that name as well.
    return GetFileAttributesW(strPath.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string Ansi(const std::wstring &str)
{
    char sz[1024];
    // A text that needs more than 1024 bytes with its terminator fails to convert and gives an
    // empty string.
    if (WideCharToMultiByte(CP_ACP, 0, str.c_str(), -1, sz, sizeof(sz), NULL, NULL) == 0)
        sz[0] = '\0';
    return sz;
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
    WCHAR wszKey[64];
    MultiByteToWideChar(CP_ACP, 0, pszKey, -1, wszKey, 64);
    // The default passes through an unsigned result, and the cast turns it back into -1.
    return (int)GetPrivateProfileIntW(DIAG_INI_SECTION, wszKey, -1, wszIniPath);
}
