/*
 * prefs_test.cpp - the preferences dialog, created modeless here so that
 * its boxes can be clicked with BM_CLICK, and once modal from the menu,
 * driven from a helper thread, for the Escape key.
 */
#include <gtest/gtest.h>
#include "viewer_fixture.h"
#include "orvlib.h"

// Opens the preferences dialog on real registry values, clicks its boxes and checks what each
// click writes back. The tests set the registry numbers, fDebug and fLogAll before they call Open,
// since the dialog takes its state from them while it is being created. Clicks are sent, not
// posted, so their effect can be read on the next line. The last test runs the dialog modally
// instead, and a second thread does the clicking.
static const int anNineBoxes[] = { IDC_FATAL, IDC_NONFATAL, IDC_WARNING, IDC_INFO, IDC_DEBUG,
                                   IDC_ORVWIN, IDC_ORVPM, IDC_ORVTAK, IDC_OTHER_APPS };

class PrefsTest : public ViewerTest {
protected:
    void TearDown() override
    {
        // Also reached after a failed ASSERT. The dialog goes before the base class stops the
        // viewer and restores the registry values.
        if (hDlg != NULL)
            DestroyWindow(hDlg);
        hDlg = NULL;
        ViewerTest::TearDown();
    }

    void Open()
    {
        hDlg = CreateDialogParamA(hInst, "PREFS_DIALOG", NULL, DialogProc, 0);
        ASSERT_NE(hDlg, nullptr);
    }

    void Click(int nId) { SendDlgItemMessageA(hDlg, nId, BM_CLICK, 0, 0); }
    bool Checked(int nId) { return IsDlgButtonChecked(hDlg, nId) == BST_CHECKED; }
    bool Enabled(int nId) { return IsWindowEnabled(GetDlgItem(hDlg, nId)) != FALSE; }
    // Looks at the box's own style bit, because IsWindowVisible would also depend on the dialog
    // being shown.
    bool Visible(int nId) { return (GetWindowLongA(GetDlgItem(hDlg, nId), GWL_STYLE) & WS_VISIBLE) != 0; }

    HWND hDlg = NULL;
};

TEST_F(PrefsTest, HiddenDebugBoxCountsAsUnchecked)
{
    fDebug = 0;
    WriteRegNumber("Diagnostic", 31);
    Open();
    EXPECT_FALSE(Visible(IDC_DEBUG));
    EXPECT_FALSE(Checked(IDC_DEBUG));
    EXPECT_TRUE(Checked(IDC_FATAL) && Checked(IDC_NONFATAL) && Checked(IDC_WARNING) && Checked(IDC_INFO));

    Click(IDC_WARNING);
    // 31 is 1+2+4+8+16. The click clears 4, and the hidden box drops 16, so 11 is written and not
    // 27.
    EXPECT_EQ(ReadRegNumber("Diagnostic"), 1 | 2 | 8);
}

TEST_F(PrefsTest, WithDebugAllFiveTypeBoxesFollowTheValue)
{
    fDebug = 1;
    WriteRegNumber("Diagnostic", 31);
    Open();
    EXPECT_TRUE(Visible(IDC_DEBUG));
    // Relies on the five type ids being consecutive, from IDC_FATAL to IDC_DEBUG.
    for (int nId = IDC_FATAL; nId <= IDC_DEBUG; nId++)
        EXPECT_TRUE(Checked(nId)) << nId;

    Click(IDC_FATAL);
    EXPECT_EQ(ReadRegNumber("Diagnostic"), 30);
    Click(IDC_DEBUG);
    EXPECT_EQ(ReadRegNumber("Diagnostic"), 14);
}

struct AppsCase {
    DWORD dwApps;
    int nBox;       /* the box clicked */
    DWORD dwAfter;
};

// Each box toggles one bit: 2 for other programs, 4, 8 and 16 for the three named ones. So 30 - 4
// = 26 for IDC_ORVWIN, and 0 becomes 8 for IDC_ORVPM.
static const AppsCase aAppsCases[] = {
    { 30, IDC_ORVWIN,     26 },
    { 30, IDC_ORVPM,      22 },
    { 30, IDC_ORVTAK,     14 },
    { 30, IDC_OTHER_APPS, 28 },
    { 0,  IDC_ORVPM,      8 },
};

TEST_F(PrefsTest, ProgramBoxesWriteTheirBits)
{
    for (const AppsCase &c : aAppsCases) {
        WriteRegNumber("DiagnosticApps", c.dwApps);
        Open();
        Click(c.nBox);
        EXPECT_EQ(ReadRegNumber("DiagnosticApps"), (long)c.dwAfter) << c.nBox;
        DestroyWindow(hDlg);
        // Keeps TearDown from destroying the same window again after the last pass.
        hDlg = NULL;
    }
}

TEST_F(PrefsTest, DisableAllGreysTheNineBoxes)
{
    fDebug = 1;
    WriteRegNumber("DiagnosticApps", 30);
    Open();
    for (int nId : anNineBoxes)
        ASSERT_TRUE(Enabled(nId)) << nId;

    Click(IDC_DISABLE_ALL);
    // Only bit 1 is added, 30 | 1 = 31. The program bits stay stored beneath it, which is how the
    // second click gets back to 30.
    EXPECT_EQ(ReadRegNumber("DiagnosticApps"), 31);
    for (int nId : anNineBoxes)
        EXPECT_FALSE(Enabled(nId)) << nId;
    EXPECT_TRUE(Enabled(IDC_DISABLE_ALL) && Enabled(IDC_LOG_ALL) && Enabled(IDOK));

    Click(IDC_DISABLE_ALL);
    EXPECT_EQ(ReadRegNumber("DiagnosticApps"), 30);
    for (int nId : anNineBoxes)
        EXPECT_TRUE(Enabled(nId)) << nId;
}

TEST_F(PrefsTest, OpenedDisabledShowsProgramBoxesUncheckedAndGreyed)
{
    WriteRegNumber("DiagnosticApps", 1);
    Open();
    EXPECT_TRUE(Checked(IDC_DISABLE_ALL));
    for (int nId = IDC_ORVWIN; nId <= IDC_OTHER_APPS; nId++) {
        EXPECT_FALSE(Checked(nId)) << nId;
        EXPECT_FALSE(Enabled(nId)) << nId;
    }
}

TEST_F(PrefsTest, MissingValuesAreWrittenWithTheDialogDefaults)
{
    DeleteRegValue("Diagnostic");
    DeleteRegValue("DiagnosticApps");
    fLogAll = 1;
    Open();
    // Written by opening alone, before any click. The dialog's default is 15 (1+2+4+8), while a
    // first start of the viewer writes 3.
    EXPECT_EQ(ReadRegNumber("Diagnostic"), 15);
    EXPECT_EQ(ReadRegNumber("DiagnosticApps"), 30);
    EXPECT_TRUE(Checked(IDC_INFO));
    EXPECT_TRUE(Checked(IDC_LOG_ALL));

    Click(IDC_LOG_ALL);
    EXPECT_EQ(fLogAll, 0);
}

/* ---- Modal, from the menu ------------------------------------------ */

struct DriveResult {
    bool fFound = false;
    // Stays false when it took the fallback OK to close the dialog.
    bool fClosedByEscape = false;
};

static HWND WaitForDialog()
{
    // 200 tries of 50 ms: gives up after about ten seconds.
    for (int i = 0; i < 200; i++) {
        /* The window exists before its initialisation is done; clicks only
         * count once the modal loop shows it (a slow first start showed
         * that). */
        HWND hwnd = FindWindowA("#32770", "ORV Diagnostic Preferences");
        if (hwnd != NULL && IsWindowVisible(hwnd)) {
            Sleep(200);
            return hwnd;
        }
        Sleep(50);
    }
    return NULL;
}

/* Clicks two boxes and presses Escape in the dialog that the main thread
 * runs modally; should Escape not close it, OK does, so the test ends. */
static DWORD WINAPI DriveDialog(void *pv)
{
    DriveResult *pResult = (DriveResult *)pv;
    HWND hwnd = WaitForDialog();
    if (hwnd == NULL)
        return 0;
    pResult->fFound = true;
    SendDlgItemMessageA(hwnd, IDC_WARNING, BM_CLICK, 0, 0);
    SendDlgItemMessageA(hwnd, IDC_LOG_ALL, BM_CLICK, 0, 0);
    // Posted, since the modal loop turns Escape into a cancel only for messages it takes from the
    // queue. The clicks above were sent, so both are finished by now.
    PostMessageA(hwnd, WM_KEYDOWN, VK_ESCAPE, 0);
    for (int i = 0; i < 100 && IsWindow(hwnd); i++)
        Sleep(50);
    // Recorded before the fallback OK, which would otherwise pass for Escape.
    pResult->fClosedByEscape = !IsWindow(hwnd);
    if (IsWindow(hwnd))
        PostMessageA(hwnd, WM_COMMAND, IDOK, 0);
    return 0;
}

TEST_F(PrefsTest, EscapeKeepsTheChanges)
{
    StartViewer();
    WriteRegNumber("Diagnostic", 3);
    // Set after the start, which loads fLogAll from the settings.
    fLogAll = 0;

    DriveResult result;
    HANDLE hThread = CreateThread(NULL, 0, DriveDialog, &result, 0, NULL);
    ASSERT_NE(hThread, nullptr);
    SendMessageA(hwndMain, WM_COMMAND, IDM_PREFERENCES, 0);     /* returns when closed */
    // The thread writes to result on this stack frame, so it must have ended before the test reads
    // it or returns.
    WaitForSingleObject(hThread, INFINITE);
    CloseHandle(hThread);

    ASSERT_TRUE(result.fFound);
    EXPECT_TRUE(result.fClosedByEscape);
    // Bit 4 was clear in 3, so the click on the warning box sets it, giving 7.
    EXPECT_EQ(ReadRegNumber("Diagnostic"), 3 | 4);
    EXPECT_EQ(fLogAll, 1);
}
