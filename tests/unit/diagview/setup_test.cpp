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
        std::string strExe = "C:" + std::string(c.cchDir - 3, 'd') + "\\orvdiag.exe";
        EXPECT_EQ(SetFilePaths(strExe.c_str()) != FALSE, c.fFits) << c.cchDir;
        if (c.fFits) {
            EXPECT_EQ(std::string(szLogPath), strExe.substr(0, c.cchDir) + "ORVDIAG1.LOG");
            EXPECT_EQ(strlen(szLogPath), 255u);
        } else {
            EXPECT_STREQ(szIniPath, "");
            EXPECT_STREQ(szLogPath, "");
            EXPECT_STREQ(szArchivePath, "");
        }
    }

    /* Without paths the viewer runs on its defaults, visible, and logs
     * nothing. */
    SetFilePaths(("C:" + std::string(300, 'd') + "\\orvdiag.exe").c_str());
    StartViewer();
    EXPECT_TRUE(IsWindowVisible(hwndMain));
    EXPECT_EQ(xWinSize, 450);
    const char szMessage[] = "ORVPM [ERROR] not logged\n";
    AddText(szMessage, sizeof(szMessage));
    StopViewer();
    SetFilePaths((strDir + "orvdiag.exe").c_str());
    EXPECT_FALSE(FileExists(szIniPath));
}
