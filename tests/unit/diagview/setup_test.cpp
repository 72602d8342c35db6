/*
 * setup_test.cpp - the first start, the placement and flags saved at exit
 * and restored at the next start, and paths too long for their buffers.
 */
#include <string.h>
#include <string>
#include <gtest/gtest.h>
#include "viewer_fixture.h"

class SetupTest : public ViewerTest {};

static RECT WindowRect()
{
    RECT rc;
    GetWindowRect(hwndMain, &rc);
    return rc;
}

TEST_F(SetupTest, FirstStartShowsTheDefaultWindowAndWritesTheDefaults)
{
    DeleteRegValue("Diagnostic");
    DeleteRegValue("DiagnosticApps");
    StartViewer();

    RECT rc = WindowRect();
    EXPECT_EQ(rc.left, 0);
    EXPECT_EQ(rc.top, 0);
    EXPECT_EQ(rc.right - rc.left, 450);
    EXPECT_EQ(rc.bottom - rc.top, 350);
    EXPECT_TRUE(IsWindowVisible(hwndMain));
    EXPECT_FALSE(IsIconic(hwndMain));
    EXPECT_EQ(IniInt("nWinState"), 1);
    EXPECT_EQ(IniInt("Debug"), 1);
    EXPECT_EQ(fDebug, 1);
    EXPECT_EQ(ReadRegNumber("Diagnostic"), 3);
    EXPECT_EQ(ReadRegNumber("DiagnosticApps"), 30);
}

TEST_F(SetupTest, StartKeepsExistingFilterValuesAndSettings)
{
    WriteRegNumber("Diagnostic", 9);
    WriteRegNumber("DiagnosticApps", 1);
    SaveSetupInt("nWinState", 1);
    SaveSetupInt("Debug", 0);
    SaveSetupInt("LogAllMessages", 1);
    SaveSetupInt("xWinPos", -8);
    StartViewer();
    EXPECT_EQ(ReadRegNumber("Diagnostic"), 9);
    EXPECT_EQ(ReadRegNumber("DiagnosticApps"), 1);
    EXPECT_EQ(fDebug, 0);
    EXPECT_EQ(fLogAll, 1);
    EXPECT_EQ(xWinPos, -8);
}

/* Placement is saved only while the window is visible and not minimised;
 * the state is saved always and used as the next show command. */
TEST_F(SetupTest, ExitSavesPlacementAndStateForTheNextStart)
{
    StartViewer();
    MoveWindow(hwndMain, 10, 20, 300, 200, TRUE);
    fLogAll = 1;
    StopViewer();
    EXPECT_EQ(IniInt("xWinPos"), 10);
    EXPECT_EQ(IniInt("yWinPos"), 20);
    EXPECT_EQ(IniInt("xWinSize"), 300);
    EXPECT_EQ(IniInt("yWinSize"), 200);
    EXPECT_EQ(IniInt("nWinState"), 1);
    EXPECT_EQ(IniInt("LogAllMessages"), 1);

    StartViewer();
    RECT rc = WindowRect();
    EXPECT_EQ(rc.left, 10);
    EXPECT_EQ(rc.top, 20);
    EXPECT_EQ(rc.right - rc.left, 300);
    EXPECT_EQ(fLogAll, 1);
    ShowWindow(hwndMain, SW_MINIMIZE);
    StopViewer();
    EXPECT_EQ(IniInt("nWinState"), 2);
    EXPECT_EQ(IniInt("xWinPos"), 10);
    EXPECT_EQ(IniInt("xWinSize"), 300);

    StartViewer();
    EXPECT_TRUE(IsIconic(hwndMain));
    ShowWindow(hwndMain, SW_RESTORE);
    ShowWindow(hwndMain, SW_HIDE);
    StopViewer();
    EXPECT_EQ(IniInt("nWinState"), 0);

    StartViewer();
    EXPECT_FALSE(IsWindowVisible(hwndMain));
}

struct PathCase {
    size_t cchDir;      /* directory length with its final backslash */
    bool fFits;
};

/* The longest name, ORVDIAG1.LOG, has 12 characters; a path holds 255. */
static const PathCase aPathCases[] = {
    { 243, true },
    { 244, false },
    { 400, false },
};

TEST_F(SetupTest, PathsTooLongAreNotCutButLeftEmpty)
{
    for (const PathCase &c : aPathCases) {
        std::wstring strExe = L"C:" + std::wstring(c.cchDir - 3, L'd') + L"\\orvdiag.exe";
        EXPECT_EQ(SetFilePaths(strExe.c_str()) != FALSE, c.fFits) << c.cchDir;
        if (c.fFits) {
            EXPECT_TRUE(std::wstring(wszLogPath) == strExe.substr(0, c.cchDir) + L"ORVDIAG1.LOG");
            EXPECT_EQ(wcslen(wszLogPath), 255u);
        } else {
            EXPECT_EQ(wszIniPath[0], L'\0');
            EXPECT_EQ(wszLogPath[0], L'\0');
            EXPECT_EQ(wszArchivePath[0], L'\0');
        }
    }

    /* Without paths the viewer runs on its defaults, visible, and logs
     * nothing. */
    SetFilePaths((L"C:" + std::wstring(300, L'd') + L"\\orvdiag.exe").c_str());
    StartViewer();
    EXPECT_TRUE(IsWindowVisible(hwndMain));
    EXPECT_EQ(xWinSize, 450);
    const char szMessage[] = "ORVPM [ERROR] not logged\n";
    AddText(szMessage, sizeof(szMessage));
    StopViewer();
    SetFilePaths((strDir + L"orvdiag.exe").c_str());
    EXPECT_FALSE(FileExists(wszIniPath));
}

/* A letter the ANSI code page cannot spell (the code page decides which):
 * its ANSI form has another letter in its place or a question mark. */
static WCHAR LetterOutsideTheCodePage()
{
    static const WCHAR awc[] = { 0x0141, 0x03A9, 0x0416, 0x0E01 };  /* L-stroke, Omega, Zhe, Ko Kai */
    for (WCHAR wc : awc) {
        WCHAR wsz[2] = { wc, 0 };
        char sz[8];
        BOOL fDefault = FALSE;
        int cb = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wsz, -1, sz, sizeof(sz),
                                     NULL, &fDefault);
        if (cb == 0 || fDefault)
            return wc;
    }
    return 0;
}

/* The viewer installed in a profile such as "C:\Users\<L-stroke>ukasz": its
 * INI file and its log are written in its own folder, not in the folder
 * the ANSI form of the name would mean (which does not exist). */
TEST_F(SetupTest, SettingsAndLogAreKeptInAFolderNamedOutsideTheCodePage)
{
    WCHAR wc = LetterOutsideTheCodePage();
    ASSERT_NE(wc, 0) << "every candidate letter is in the ANSI code page";
    std::wstring strProfile = strDir + wc + L"ukasz\\";
    ASSERT_TRUE(CreateDirectoryW(strProfile.c_str(), NULL));
    ASSERT_TRUE(SetFilePaths((strProfile + L"orvdiag.exe").c_str()));

    StartViewer();
    const char szMessage[] = "ORVPM [ERROR] logged beside the viewer\n";
    AddText(szMessage, sizeof(szMessage));
    MoveWindow(hwndMain, 30, 40, 320, 240, TRUE);
    StopViewer();

    EXPECT_NE(ReadFileBytes(strProfile + DIAG_LOG_NAME).find(" ORVPM [ERROR] logged beside "
                                                             "the viewer\r\r\n"),
              std::string::npos);
    EXPECT_EQ(IniInt("xWinPos"), 30);
    EXPECT_EQ(IniInt("yWinSize"), 240);
    EXPECT_TRUE(FileExists(strProfile + DIAG_INI_NAME));

    StartViewer();
    RECT rc = WindowRect();
    EXPECT_EQ(rc.left, 30);
    EXPECT_EQ(rc.bottom - rc.top, 240);
    StopViewer();

    for (const WCHAR *pszName : { DIAG_INI_NAME, DIAG_LOG_NAME })
        DeleteFileW((strProfile + pszName).c_str());
    EXPECT_TRUE(RemoveDirectoryW(strProfile.c_str())) << "other files were made there";
    SetFilePaths((strDir + L"orvdiag.exe").c_str());
}

struct PlacementCase {
    const char *pszWhat;
    int x, y, cx, cy, nState;
    bool fKept;         /* position and size stay as saved */
    bool fVisible, fIconic;
    int nSavedState;    /* what the next exit saves */
};

static const PlacementCase aPlacementCases[] = {
    { "on the screen",               10,     20,     300, 200, 1,    true,  true,  false, 1 },
    { "a little left of the screen", -8,     0,      450, 350, 1,    true,  true,  false, 1 },
    { "caption half off the left",   -400,   10,     450, 350, 1,    true,  true,  false, 1 },
    { "far left of every screen",    -30000, 10,     450, 350, 1,    false, true,  false, 1 },
    { "far right",                   30000,  10,     450, 350, 1,    false, true,  false, 1 },
    { "far below",                   10,     30000,  450, 350, 1,    false, true,  false, 1 },
    { "caption above the screen",    10,     -340,   450, 350, 1,    false, true,  false, 1 },
    { "no size",                     10,     20,     0,   0,   1,    false, true,  false, 1 },
    { "larger than the screen",      0,      0,      99999, 99999, 1, false, true, false, 1 },
    { "a state that does not exist", 10,     20,     300, 200, 7777, true,  true,  false, 1 },
    { "maximised, never saved",      10,     20,     300, 200, 3,    true,  true,  false, 1 },
    { "negative state",              10,     20,     300, 200, -5,   true,  true,  false, 1 },
    { "hidden",                      10,     20,     300, 200, 0,    true,  false, false, 0 },
    { "minimised",                   10,     20,     300, 200, 2,    true,  true,  true,  2 },
};

/* A placement edited by hand or saved on a monitor that has gone: the
 * window comes up on the screen, whole, with enough of its caption there
 * to drag it, in one of the states the viewer saves; and it is that
 * placement the next exit saves.  A placement that is reachable stays. */
TEST_F(SetupTest, SavedPlacementIsBroughtOntoTheScreen)
{
    RECT rcWork;
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &rcWork, 0);
    for (const PlacementCase &c : aPlacementCases) {
        SCOPED_TRACE(c.pszWhat);
        SaveSetupInt("xWinPos", c.x);
        SaveSetupInt("yWinPos", c.y);
        SaveSetupInt("xWinSize", c.cx);
        SaveSetupInt("yWinSize", c.cy);
        SaveSetupInt("nWinState", c.nState);
        StartViewer();
        EXPECT_EQ(IsWindowVisible(hwndMain) != FALSE, c.fVisible);
        EXPECT_EQ(IsIconic(hwndMain) != FALSE, c.fIconic);
        if (c.fIconic)
            ShowWindow(hwndMain, SW_RESTORE);
        RECT rc = WindowRect();
        if (c.fKept) {
            EXPECT_EQ(rc.left, c.x);
            EXPECT_EQ(rc.top, c.y);
            EXPECT_EQ(rc.right - rc.left, c.cx);
            EXPECT_EQ(rc.bottom - rc.top, c.cy);
        } else {
            EXPECT_GE(rc.left, rcWork.left);
            EXPECT_GE(rc.top, rcWork.top);
            EXPECT_LE(rc.right, rcWork.right);
            EXPECT_LE(rc.bottom, rcWork.bottom);
            EXPECT_GE(rc.right - rc.left, GetSystemMetrics(SM_CXMINTRACK));
            EXPECT_GE(rc.bottom - rc.top, GetSystemMetrics(SM_CYMINTRACK));
        }
        if (c.fIconic)
            ShowWindow(hwndMain, SW_MINIMIZE);
        StopViewer();
        EXPECT_EQ(IniInt("nWinState"), c.nSavedState);
        if (c.fVisible && !c.fIconic) {
            EXPECT_EQ(IniInt("xWinPos"), rc.left);
            EXPECT_EQ(IniInt("yWinPos"), rc.top);
        }
    }
}
