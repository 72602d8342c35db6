/*
 * entries_test.cpp - the entry table: number reuse, growth and its limit,
 * copies, reprint, delete, clear, cancel, and a deleted entry still in
 * flight in the spooler.
 */
#include "harness.h"

typedef std::vector<int> Ints;

/* Entry numbers handed out by the table alone, without the store. */
static int Alloc(Queue *pq, DWORD nCopies = 1, const char *pszJob = "job")
{
    LABELHEADER lh;
    FillHeader(&lh, pszJob, nCopies);
    int n = pq->AllocQueueEntry(&lh);
    if (n != 0)
        pq->SetEntryStatus(n, QE_QUEUED, FALSE);
    return n;
}

/* Every copy taken over and printed, as the spooler's threads report it. */
static void PrintAll(Queue *pq, int nEntry)
{
    while (pq->pQueueList[nEntry].wCopiesPrinted < pq->pQueueList[nEntry].wCopies) {
        pq->AdjustCopiesLeft(nEntry, -1);
        pq->CopyPrinted(nEntry);
    }
}

TEST_F(QueueTest, NumbersFreshThenFreeThenDoneThenGrowth)
{
    Queue *pq = MakeQueue();
    for (int n = 1; n <= 99; n++)
        ASSERT_EQ(Alloc(pq), n);
    PrintAll(pq, 5);
    PrintAll(pq, 3);
    ASSERT_TRUE(pq->DeleteEntry(7));
    ASSERT_TRUE(pq->DeleteEntry(2));
    ListsSeen ls = CheckLists(pq);
    EXPECT_EQ(ls.free, Ints({ 7, 2 }));
    EXPECT_EQ(ls.done, Ints({ 5, 3 }));

    /* Oldest deleted first, then oldest printed, then the table grows. */
    static const int anWant[] = { 7, 2, 5, 3, 100, 101 };
    for (int nWant : anWant) {
        EXPECT_EQ(Alloc(pq), nWant);
        CheckLists(pq);
    }
    EXPECT_EQ(pq->nQueueListSize, 200);
    EXPECT_EQ(pq->nEntryCount, 105);
    ls = CheckLists(pq);
    EXPECT_EQ(ls.active.size(), 101u);
    EXPECT_EQ(ls.active.back(), 101);
    EXPECT_EQ(pq->pQueueList[100].wStatus, QE_QUEUED);
}

TEST_F(QueueTest, HundredthWaitingEntryGrowsTable)
{
    Queue *pq = MakeQueue();
    for (int n = 1; n <= 99; n++)
        ASSERT_EQ(Alloc(pq), n);
    EXPECT_EQ(pq->nQueueListSize, 100);
    EXPECT_EQ(Alloc(pq, 4), 100);
    EXPECT_EQ(pq->nQueueListSize, 200);
    EXPECT_EQ(pq->pQueueList[100].wCopies, 4);
    EXPECT_EQ(pq->pQueueList[150].wStatus, QE_NONE) << "grown elements zeroed";
    EXPECT_EQ(CheckLists(pq).active.size(), 100u);
}

TEST_F(QueueTest, FullTableRefusesFurtherEntries)
{
    Queue *pq = MakeQueue();
    /* Reach the limit without 65535 allocations. */
    pq->nQueueListSize = QUEUELIST_MAX - 2 * QUEUELIST_GROWTH + 36;    /* 65372 */
    pq->pQueueList = (QUEUEENTRY *)LocalReAlloc(pq->pQueueList,
        pq->nQueueListSize * sizeof(QUEUEENTRY), LMEM_MOVEABLE | LMEM_ZEROINIT);
    ASSERT_NE(pq->pQueueList, (QUEUEENTRY *)NULL);
    pq->nNextEntry = pq->nQueueListSize;
    int n, nLast = 0;
    while ((n = Alloc(pq)) != 0)
        nLast = n;
    EXPECT_EQ(nLast, 65535);
    EXPECT_EQ(pq->nQueueListSize, QUEUELIST_MAX);
    EXPECT_TRUE(DiagContains("ORV 110, COM9"));
    int nCount = pq->nEntryCount;

    /* Full: nothing changes, the store refuses the entry. */
    LABELHEADER lh;
    FillHeader(&lh, "one too many", 1);
    EXPECT_FALSE(pq->NewQueueEntry(&lh));
    EXPECT_EQ(pq->pIStreamWrite, (IStream *)NULL);
    EXPECT_EQ(pq->nEntryCount, nCount);
    EXPECT_EQ(pq->nQueueListSize, QUEUELIST_MAX);

    /* A freed number can be had again. */
    ASSERT_TRUE(pq->DeleteEntry(65535));
    EXPECT_EQ(Alloc(pq), 65535);
}

TEST_F(QueueTest, DeleteFromDoneListKeepsListsIntact)
{
    static const struct { int nDelete; Ints done; } aCases[] = {
        { 1, { 2, 3, 4 } }, { 3, { 1, 2, 4 } }, { 4, { 1, 2, 3 } },
    };
    for (const auto &c : aCases) {
        Queue *pq = MakeQueue();
        for (int n = 1; n <= 6; n++)
            Alloc(pq);
        for (int n = 1; n <= 4; n++)
            PrintAll(pq, n);
        ASSERT_TRUE(pq->DeleteEntry(c.nDelete));
        ListsSeen ls = CheckLists(pq);
        EXPECT_EQ(ls.done, c.done) << "deleting " << c.nDelete;
        EXPECT_EQ(ls.active, Ints({ 5, 6 }));
        EXPECT_EQ(ls.free, Ints({ c.nDelete }));
        EXPECT_EQ(pq->pQueueList[c.nDelete].wStatus, QE_CANCELLED);
        EXPECT_FALSE(pq->DeleteEntry(c.nDelete)) << "deleted twice";
        DestroyQueue(pq);
    }
}

TEST_F(QueueTest, CopiesKeepLowSixteenBits)
{
    static const struct { DWORD nCopies; WORD wCopies; } aCases[] = {
        { 0, 0 }, { 65536, 0 }, { 65537, 1 }, { 3, 3 }, { 65535, 65535 },
    };
    Queue *pq = MakeQueue();
    for (const auto &c : aCases) {
        int n = Alloc(pq, c.nCopies);
        EXPECT_EQ(pq->pQueueList[n].wCopies, c.wCopies) << c.nCopies;
        EXPECT_EQ(pq->pQueueList[n].wCopiesLeft, c.wCopies) << c.nCopies;
        EXPECT_EQ(pq->pQueueList[n].wCopiesPrinted, 0);
    }
}

TEST_F(QueueTest, ZeroCopiesWaitsUntilReprinted)
{
    Queue *pq = MakeQueue();
    int n = Alloc(pq, 0);
    EXPECT_EQ(pq->NextReadyEntry(), 0);
    ASSERT_TRUE(pq->AddCopies(n, 1));
    EXPECT_EQ(pq->pQueueList[n].wCopies, 1);
    EXPECT_EQ(pq->NextReadyEntry(), n);
    /* A reprint never takes the total below the copies printed. */
    PrintAll(pq, n);
    EXPECT_EQ(pq->pQueueList[n].wStatus, QE_PRINTED);
    EXPECT_TRUE(pq->AddCopies(n, -5));
    EXPECT_EQ(pq->pQueueList[n].wCopies, 1);
    EXPECT_EQ(pq->pQueueList[n].wStatus, QE_PRINTED);
    CheckLists(pq);
}

TEST_F(QueueTest, ReprintPrintedEntryGoesBehindWaitingOnes)
{
    Queue *pq = MakeQueue();
    FakeSpooler fake(pq);
    pq->pSpooler = fake.p;
    int a = Alloc(pq, 1), b = Alloc(pq, 2), c = Alloc(pq, 1);
    PrintAll(pq, a);
    EXPECT_EQ(pq->NextReadyEntry(), b);
    EXPECT_EQ(fake.Released(), 0);

    ASSERT_TRUE(pq->AddCopies(a, 1));
    EXPECT_EQ(fake.Released(), 1);
    EXPECT_EQ(pq->pQueueList[a].wStatus, QE_QUEUED);
    EXPECT_EQ(pq->pQueueList[a].wCopies, 2);
    EXPECT_EQ(pq->pQueueList[a].wCopiesLeft, 1) << "copies left were 0 after printing";
    ListsSeen ls = CheckLists(pq);
    EXPECT_EQ(ls.active, Ints({ b, c, a }));
    EXPECT_TRUE(ls.done.empty());
    EXPECT_EQ(pq->NextReadyEntry(), b);

    /* A waiting entry's reprint adds a copy; no release, no move. */
    ASSERT_TRUE(pq->AddCopies(b, 1));
    EXPECT_EQ(fake.Released(), 0);
    EXPECT_EQ(pq->pQueueList[b].wCopies, 3);
    EXPECT_EQ(pq->pQueueList[b].wCopiesLeft, 3);
    EXPECT_EQ(CheckLists(pq).active, Ints({ b, c, a }));

    /* Only queued and printed entries may be reprinted or deleted. */
    pq->SetEntryStatus(c, QE_PRINTING, FALSE);
    EXPECT_FALSE(pq->AddCopies(c, 1));
    EXPECT_FALSE(pq->DeleteEntry(c));
    pq->pSpooler = NULL;
}

TEST_F(QueueTest, StatusReadOnlyChangesNothing)
{
    Queue *pq = MakeQueue();
    int n = Alloc(pq);
    PumpTestMessages();
    EXPECT_EQ(pq->SetEntryStatus(n, 0, FALSE), QE_QUEUED);
    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, g_hwndMain, WM_ENTRY_CHANGED, WM_ENTRY_CHANGED, PM_NOREMOVE));
    EXPECT_EQ(pq->SetEntryStatus(n, QE_PRINTING, TRUE), QE_QUEUED);
    EXPECT_TRUE(PeekMessageA(&msg, g_hwndMain, WM_ENTRY_CHANGED, WM_ENTRY_CHANGED, PM_NOREMOVE));
    EXPECT_EQ(pq->pQueueList[n].wStatus, QE_PRINTING);
}

/* Deleted while the spooler still prints it: it stays on the free list. */
TEST_F(QueueTest, DeletedEntryInFlightStaysOnFreeList)
{
    Queue *pq = MakeQueue();
    int a = Alloc(pq, 1), b = Alloc(pq, 2), c = Alloc(pq, 1);
    PrintAll(pq, c);
    ASSERT_TRUE(pq->DeleteEntry(a));

    EXPECT_EQ(pq->SetEntryStatus(a, QE_PRINTING, TRUE), QE_CANCELLED);
    EXPECT_EQ(pq->SetEntryStatus(a, QE_ERROR, FALSE), QE_CANCELLED);
    pq->CopyPrinted(a);
    EXPECT_EQ(pq->pQueueList[a].wCopiesPrinted, 1);
    EXPECT_EQ(pq->pQueueList[a].wStatus, QE_CANCELLED);
    ListsSeen ls = CheckLists(pq);
    EXPECT_EQ(ls.free, Ints({ a }));
    EXPECT_EQ(ls.active, Ints({ b }));
    EXPECT_EQ(ls.done, Ints({ c }));
    EXPECT_FALSE(pq->MarkEntryPrinted(a));
    ls = CheckLists(pq);
    EXPECT_EQ(ls.active, Ints({ b }));
}

TEST_F(QueueTest, NumberHeldBySpoolerIsNotReused)
{
    Queue *pq = MakeQueue();
    FakeSpooler fake(pq);
    int a = Alloc(pq), b = Alloc(pq), c = Alloc(pq), d = Alloc(pq);
    PrintAll(pq, c);
    PrintAll(pq, d);
    pq->DeleteEntry(a);
    pq->DeleteEntry(b);
    pq->nNextEntry = pq->nQueueListSize;
    /* a: deleted while the queue thread has it; c: printed, the I/O
     * thread still at it with the port open. */
    fake.p->nPickedEntry = a;
    fake.p->nCurrentEntry = c;
    fake.p->fPortOpen = TRUE;
    /* A spooler that reports nothing it holds would let every number be
     * taken again: that is the fault this test is about, not a reason to
     * skip it. */
    ASSERT_TRUE(fake.p->HoldsEntry(a)) << "the spooler does not report the picked entry";
    ASSERT_TRUE(fake.p->HoldsEntry(c)) << "the spooler does not report the entry it prints";
    pq->pSpooler = fake.p;
    EXPECT_EQ(Alloc(pq), b) << "free entry held by the spooler taken";
    EXPECT_EQ(Alloc(pq), d) << "done entry held by the spooler taken";
    EXPECT_EQ(Alloc(pq), 100) << "then the table grows";
    pq->pSpooler = NULL;
    ListsSeen ls = CheckLists(pq);
    EXPECT_EQ(ls.free, Ints({ a }));
    EXPECT_EQ(ls.done, Ints({ c }));
}

TEST_F(QueueTest, ClearQueueRestartsNumbering)
{
    Queue *pq = MakeQueue();
    Submit(pq, "first", 1, "old data");
    Submit(pq, "second", 1);
    HWND hwndOldBox = pq->hwndErrorBox;
    pq->ClearQueue();
    DropSpooler(pq);
    EXPECT_FALSE(IsWindow(hwndOldBox));
    EXPECT_NE(pq->hwndErrorBox, (HWND)NULL);
    EXPECT_EQ(ListRows(pq).size(), 0u);
    EXPECT_EQ(pq->wActiveHead, 0);
    EXPECT_EQ(pq->NextReadyEntry(), 0);

    EXPECT_EQ(Submit(pq, "after clear", 1, "new"), 1);
    EXPECT_EQ(pq->nEntryCount, 1);
    std::vector<Row> aRows = ListRows(pq);
    ASSERT_EQ(aRows.size(), 1u);
    EXPECT_EQ(aRows[0].number, "1");
    LABELHEADER lh;
    ASSERT_TRUE(pq->OpenQueueEntry(1, &lh));
    EXPECT_STREQ(lh.szJobName, "after clear");
    EXPECT_EQ(lh.cbRecSize, 3u);
    pq->CloseQueueEntry();
}

TEST_F(QueueTest, CancelPrintingWhenIdle)
{
    Queue *pq = MakeQueue();
    int a = Alloc(pq, 2), b = Alloc(pq, 0), c = Alloc(pq, 1), d = Alloc(pq, 3);
    PrintAll(pq, c);
    pq->CopyPrinted(d);
    pq->SetEntryStatus(d, QE_PRINTING, FALSE);
    g_activity.clear();

    DWORD dwStart = GetTickCount();
    pq->CancelPrinting();
    DWORD dwTook = GetTickCount() - dwStart;
    DropSpooler(pq);
    EXPECT_LT(dwTook, 450u) << "slept although not printing";

    ListsSeen ls = CheckLists(pq);
    EXPECT_EQ(ls.free, Ints({ a, d }));
    EXPECT_EQ(ls.active, Ints({ b })) << "no copies wanted: nothing to cancel";
    EXPECT_EQ(ls.done, Ints({ c }));
    ASSERT_EQ(g_activity.size(), 1u);
    EXPECT_EQ(g_activity[0].wParam, 1u);
    EXPECT_EQ(pq->dwActivity, 0u);
}

static DWORD WINAPI ClearPrintingLater(LPVOID pv)
{
    Sleep(700);
    ((Queue *)pv)->dwActivity &= ~QA_PRINTING;
    return 0;
}

TEST_F(QueueTest, CancelPrintingWaitsOnlyUntilPortClosed)
{
    Queue *pq = MakeQueue();
    Alloc(pq, 2);
    pq->dwActivity = QA_PRINTING;      /* no spooler to abort: the guard holds */
    HANDLE hThread = CreateThread(NULL, 0, ClearPrintingLater, pq, 0, NULL);
    DWORD dwStart = GetTickCount();
    pq->CancelPrinting();
    DWORD dwTook = GetTickCount() - dwStart;
    DropSpooler(pq);
    WaitForSingleObject(hThread, INFINITE);
    CloseHandle(hThread);
    EXPECT_GE(dwTook, 900u);
    EXPECT_LT(dwTook, 4000u);
    EXPECT_EQ(CheckLists(pq).free, Ints({ 1 }));
}

/* The entry-changed messages waiting for the main window, by entry. */
static std::vector<int> TakeEntryChanged()
{
    std::vector<int> an;
    MSG msg;
    while (PeekMessageA(&msg, g_hwndMain, WM_ENTRY_CHANGED, WM_ENTRY_CHANGED, PM_REMOVE)) {
        an.push_back((int)msg.wParam);
        DispatchMessageA(&msg);
    }
    return an;
}

/* Copy counts are shown at most every so often during a burst, but none is
 * lost: one held back is shown later, the last copy at once, and a copy of
 * another entry shows the held one too.  The list row ends with the count. */
TEST_F(QueueTest, CopyCountsHeldBackInABurstAreShownLater)
{
    Queue *pq = MakeQueue();
    int a = Alloc(pq, 4), b = Alloc(pq, 1);
    pq->SetEntryStatus(a, QE_PRINTING, FALSE);
    pq->SetEntryStatus(b, QE_PRINTING, FALSE);
    PumpTestMessages();

    /* Long since the last count shown: shown at once. */
    pq->dwCopiesShown = GetTickCount() - 10000;
    pq->CopyPrinted(a);
    EXPECT_EQ(TakeEntryChanged(), Ints({ a }));
    EXPECT_EQ(pq->nCopiesOwed, 0);

    /* Just shown: held back (unless the machine took that long), never both
     * unshown and forgotten. */
    pq->dwCopiesShown = GetTickCount();
    pq->CopyPrinted(a);
    Ints an = TakeEntryChanged();
    EXPECT_TRUE(an == Ints({ a }) || (an.empty() && pq->nCopiesOwed == a));

    /* Held back: shown once the time has passed. */
    pq->nCopiesOwed = a;
    pq->dwCopiesShown = GetTickCount() - 10000;
    pq->RefreshCopiesOwed();
    EXPECT_EQ(TakeEntryChanged(), Ints({ a }));
    EXPECT_EQ(pq->nCopiesOwed, 0);
    pq->RefreshCopiesOwed();
    EXPECT_TRUE(TakeEntryChanged().empty());

    /* Another entry's copy shows the one held back as well. */
    pq->dwCopiesShown = GetTickCount();
    pq->nCopiesOwed = a;
    pq->CopyPrinted(b);
    an = TakeEntryChanged();
    EXPECT_EQ(an, Ints({ a, b }));
    EXPECT_EQ(pq->pQueueList[b].wStatus, QE_PRINTED);

    /* The last copy of an entry is shown at once, however recent the last. */
    pq->CopyPrinted(a);
    pq->dwCopiesShown = GetTickCount();
    pq->CopyPrinted(a);
    an = TakeEntryChanged();
    ASSERT_FALSE(an.empty());
    EXPECT_EQ(an.back(), a);
    EXPECT_EQ(pq->pQueueList[a].wStatus, QE_PRINTED);
    EXPECT_EQ(pq->pRows[a].wPrintedShown, 4);
    EXPECT_EQ(pq->pRows[a].bStatusShown, QE_PRINTED);
}
