/*
 * listwnd_test.cpp - the rows of a queue's list view.
 */
#include "harness.h"

// Submits entries to a queue, takes them through printing, deletion, cancelling and reuse, and
// compares the list view with what each step should leave. ListRows returns a copy of the rows, so
// a test calls it again after a change. Expected status texts are looked up by resource number,
// not spelled out.
static std::string Text(UINT uId) { return GetResourceString(uId); }

TEST_F(QueueTest, FirstEntryRow)
{
    Queue *pq = MakeQueue();
    EXPECT_EQ(GetDlgCtrlID(pq->hwndList), IDC_LISTVIEW);
    EXPECT_EQ(Submit(pq, "Parcel 17", 5), 1);
    std::vector<Row> aRows = ListRows(pq);
    ASSERT_EQ(aRows.size(), 1u);
    EXPECT_EQ(aRows[0].name, "Parcel 17");
    EXPECT_EQ(aRows[0].copies, "0/5");
    EXPECT_EQ(aRows[0].status, Text(8020));
    EXPECT_EQ(aRows[0].number, "1");
    EXPECT_EQ(aRows[0].image, QE_QUEUED);
    EXPECT_EQ(aRows[0].entry, 1);
}

/* The new row shows the request's copies as the client's signed count,
 * all 32 bits; a refresh then shows the table's 16-bit copies. */
TEST_F(QueueTest, NewRowShowsRequestedCopiesSigned)
{
    Queue *pq = MakeQueue();
    int n = Submit(pq, "minus one", 0xFFFFFFFFu);
    Submit(pq, "three billion", 3000000000u);
    std::vector<Row> aRows = ListRows(pq);
    ASSERT_EQ(aRows.size(), 2u);
    EXPECT_EQ(aRows[0].copies, "0/-1");
    // Above the signed 32-bit maximum the count wraps: 3000000000 - 4294967296 = -1294967296.
    EXPECT_EQ(aRows[1].copies, "0/-1294967296");
    pq->OnEntryChanged(n);
    EXPECT_EQ(ListRows(pq)[0].copies, "0/65535");
}

// A job name must reach the row as data: used as a format string, its %s would read and its %n
// write through arguments that were never passed.
TEST_F(QueueTest, JobNameShownLiterally)
{
    Queue *pq = MakeQueue();
    Submit(pq, "%s%n%d %x", 1);
    std::vector<Row> aRows = ListRows(pq);
    ASSERT_EQ(aRows.size(), 1u);
    EXPECT_EQ(aRows[0].name, "%s%n%d %x");
}

// Entry a has both copies printed before the cancel and so stays printed; c stops at 1 of 3 and
// becomes cancelled. Deleting b removes its row, which moves c up to index 1.
TEST_F(QueueTest, RowsFollowPrintingCancelAndDelete)
{
    Queue *pq = MakeQueue();
    int a = Submit(pq, "printed", 2), b = Submit(pq, "deleted", 1), c = Submit(pq, "cancelled", 3);
    pq->CopyPrinted(a);
    pq->CopyPrinted(a);
    pq->CopyPrinted(c);
    ASSERT_TRUE(pq->DeleteEntry(b));
    pq->CancelPrinting();
    // CancelPrinting has started a spooler; it goes before its thread can try the port.
    DropSpooler(pq);

    std::vector<Row> aRows = ListRows(pq);
    ASSERT_EQ(aRows.size(), 2u);
    EXPECT_EQ(aRows[0].entry, a);
    EXPECT_EQ(aRows[0].copies, "2/2");
    EXPECT_EQ(aRows[0].status, Text(8022));
    EXPECT_EQ(aRows[0].image, QE_PRINTED);
    EXPECT_EQ(aRows[1].entry, c);
    EXPECT_EQ(aRows[1].copies, "1/3");
    EXPECT_EQ(aRows[1].status, Text(8027));
    EXPECT_EQ(aRows[1].image, QE_CANCELLED);
}

// With numbers 1 to 99 taken and 2 alone printed, the next submission gets 2 again. The old row
// goes and a new one is added last, so the count stays 99 and entry 3 moves up to index 1.
TEST_F(QueueTest, ReusedNumberMovesRowToEnd)
{
    Queue *pq = MakeQueue();
    for (int n = 1; n <= 99; n++)
        Submit(pq, n == 2 ? "oldest printed" : "waiting", 1);
    pq->CopyPrinted(2);
    EXPECT_EQ(Submit(pq, "reuses two", 4), 2);
    std::vector<Row> aRows = ListRows(pq);
    ASSERT_EQ(aRows.size(), 99u);
    EXPECT_EQ(aRows[1].entry, 3);
    EXPECT_EQ(aRows.back().entry, 2);
    EXPECT_EQ(aRows.back().name, "reuses two");
    EXPECT_EQ(aRows.back().copies, "0/4");
    // The number column counts submissions, here the hundredth, while the row's entry value is the
    // reused 2.
    EXPECT_EQ(aRows.back().number, "100");
    EXPECT_EQ(aRows.back().image, QE_QUEUED);
    for (const Row &r : aRows)
        EXPECT_NE(r.name, "oldest printed");
}

TEST_F(QueueTest, SelectedEntryAndSize)
{
    Queue *pq = MakeQueue();
    EXPECT_EQ(pq->GetSelectedEntry(), 0);
    Submit(pq, "one", 1);
    Submit(pq, "two", 1);
    EXPECT_EQ(pq->GetSelectedEntry(), 0);
    LVITEMA lvi;
    ZeroMemory(&lvi, sizeof(lvi));
    lvi.stateMask = LVIS_SELECTED;
    lvi.state = LVIS_SELECTED;
    // The message takes a zero-based row index, so row 1 is entry 2.
    SendMessageA(pq->hwndList, LVM_SETITEMSTATE, 1, (LPARAM)&lvi);
    EXPECT_EQ(pq->GetSelectedEntry(), 2);

    /* Hidden or shown, the list follows the main window's client area. */
    pq->ShowListWindow(FALSE);
    EXPECT_FALSE(IsWindowVisible(pq->hwndList));
    SetWindowPos(g_hwndMain, NULL, 0, 0, 500, 300, SWP_NOZORDER | SWP_NOACTIVATE);
    pq->SizeListWindow();
    RECT rcMain, rcList;
    GetClientRect(g_hwndMain, &rcMain);
    GetWindowRect(pq->hwndList, &rcList);
    // A client rectangle starts at 0,0, so its right and bottom are already the size; the window
    // rectangle is in screen coordinates and needs the subtraction.
    EXPECT_EQ(rcList.right - rcList.left, rcMain.right);
    EXPECT_EQ(rcList.bottom - rcList.top, rcMain.bottom);
    pq->ShowListWindow(TRUE);
    EXPECT_TRUE(IsWindowVisible(pq->hwndList));
    SetWindowPos(g_hwndMain, NULL, 0, 0, 600, 400, SWP_NOZORDER | SWP_NOACTIVATE);
}
