/*
 * errorbox_test.cpp - the queue's error box.
 */
#include "harness.h"

// Checks the box in which a queue reports printer errors: how it is created, how its text and
// visibility follow SetErrorBoxText, and how its button asks for a cancel. The harness's main
// window owns the boxes and records the cancel requests in g_cancels once messages are pumped. To
// count boxes, a BoxCount goes by pointer through the window enumeration, which adds up the
// matches in n.
struct BoxCount { std::string strTitle; int n; };

// A window counts only if the main window owns it and its title is exactly the wanted one.
// Returning TRUE throughout keeps the enumeration going, so a second box of the same name is
// counted too.
static BOOL CALLBACK CountBox(HWND hwnd, LPARAM lParam)
{
    BoxCount *pbc = (BoxCount *)lParam;
    char szTitle[100];
    GetWindowTextA(hwnd, szTitle, sizeof(szTitle));
    if (GetWindow(hwnd, GW_OWNER) == g_hwndMain && pbc->strTitle == szTitle)
        pbc->n++;
    return TRUE;
}

/* Error boxes titled with this name that exist on this thread. */
static int ErrorBoxes(const char *pszName)
{
    BoxCount bc = { pszName, 0 };
    EnumThreadWindows(GetCurrentThreadId(), CountBox, (LPARAM)&bc);
    return bc.n;
}

TEST_F(QueueTest, ErrorBoxCreatedHiddenCentredTopmost)
{
    Queue *pq = MakeQueue("USB001", 1024);
    HWND hwndBox = pq->hwndErrorBox;
    ASSERT_NE(hwndBox, (HWND)NULL);
    char szText[100];
    GetWindowTextA(hwndBox, szText, sizeof(szText));
    EXPECT_EQ(std::string(szText), std::string(GetResourceString(3028)) + ", USB001");
    GetDlgItemTextA(hwndBox, 1, szText, sizeof(szText));
    EXPECT_EQ(std::string(szText), GetResourceString(IDS_CANCEL_BUTTON));
    EXPECT_FALSE(IsWindowVisible(hwndBox));
    EXPECT_TRUE(GetWindowLongA(hwndBox, GWL_EXSTYLE) & WS_EX_TOPMOST);
    LONG lStyle = GetWindowLongA(hwndBox, GWL_STYLE);
    // WS_CAPTION is made of two bits, one of which is WS_BORDER, so the whole mask is compared; a
    // nonzero test would pass for a window with just a border.
    EXPECT_EQ(lStyle & WS_CAPTION, WS_CAPTION);
    EXPECT_FALSE(lStyle & WS_SYSMENU) << "no system menu";
    EXPECT_TRUE(GetWindowLongA(GetDlgItem(hwndBox, 1), GWL_STYLE) & BS_DEFPUSHBUTTON);
    EXPECT_EQ(GetWindow(hwndBox, GW_OWNER), g_hwndMain);

    RECT rcClient, rcWindow;
    GetClientRect(hwndBox, &rcClient);
    GetWindowRect(hwndBox, &rcWindow);
    // The client size, not the outer size, goes into the centring: a full-screen width of 1024 and
    // a client width of 300 put the left edge at 362.
    EXPECT_EQ(rcWindow.left, (GetSystemMetrics(SM_CXFULLSCREEN) - rcClient.right) / 2);
    EXPECT_EQ(rcWindow.top, (GetSystemMetrics(SM_CYFULLSCREEN) - rcClient.bottom) / 2);
}

TEST_F(QueueTest, ErrorBoxShowsLatestText)
{
    Queue *pq = MakeQueue();
    char szText[200];
    pq->SetErrorBoxText("Printer out of labels", TRUE);
    EXPECT_TRUE(IsWindowVisible(pq->hwndErrorBox));
    // The percent sequences must come back unchanged, which they would not if the text were used
    // as a format string.
    pq->SetErrorBoxText("Printhead open %s%n", TRUE);
    GetDlgItemTextA(pq->hwndErrorBox, IDC_ERRORTEXT, szText, sizeof(szText));
    EXPECT_STREQ(szText, "Printhead open %s%n");
    EXPECT_TRUE(IsWindowVisible(pq->hwndErrorBox));
    pq->SetErrorBoxText("", FALSE);
    EXPECT_FALSE(IsWindowVisible(pq->hwndErrorBox));
    PumpTestMessages();
    EXPECT_TRUE(g_cancels.empty()) << "an error clearing by itself cancels nothing";
}

TEST_F(QueueTest, ErrorBoxButtonCancelsPrinting)
{
    static const WORD awIds[] = { 1, IDCANCEL };
    Queue *pq = MakeQueue();
    for (WORD wId : awIds) {
        g_cancels.clear();
        pq->SetErrorBoxText("Printer error", TRUE);
        SendMessageA(pq->hwndErrorBox, WM_COMMAND, MAKEWPARAM(wId, BN_CLICKED), 0);
        EXPECT_FALSE(IsWindowVisible(pq->hwndErrorBox)) << wId;
        EXPECT_TRUE(g_cancels.empty()) << "posted, not sent";
        PumpTestMessages();
        ASSERT_EQ(g_cancels.size(), 1u) << wId;
        EXPECT_EQ(g_cancels[0], (LPARAM)pq);
    }
}

TEST_F(QueueTest, ClearAndCancelLeaveOneErrorBox)
{
    Queue *pq = MakeQueue();
    char szName[80];
    pq->GetDisplayName(szName);
    EXPECT_EQ(ErrorBoxes(szName), 1);
    pq->ClearQueue();
    DropSpooler(pq);
    // Hidden windows are enumerated as well, so a box left over from before the clear would make
    // this 2.
    EXPECT_EQ(ErrorBoxes(szName), 1);
    pq->CancelPrinting();
    DropSpooler(pq);
    EXPECT_EQ(ErrorBoxes(szName), 1);
    DestroyQueue(pq);
    EXPECT_EQ(ErrorBoxes(szName), 0);
}
