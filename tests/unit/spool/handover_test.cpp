/*
 * handover_test.cpp - jobs the spooler already holds while the user acts:
 * a job deleted while it waits behind another prints nothing, the
 * label-change prompt comes only once the last job is out, and ending
 * printing while the printer is checked or while the main thread waits
 * never leaves a worker blocked on the main thread.
 */
#include "harness.h"
#include "standinmain.h"

class HandoverTest : public QueueOwnerTest {};

/* The job waits behind one whose copy the printer holds: the queue thread
 * has already read it and offered its first copy, yet it shows as
 * waiting and may be deleted.  Deleted, none of its copies is written or
 * counted; the job before it prints whole. */
TEST_F(HandoverTest, JobDeletedWhileItWaitsBehindAnotherPrintsNothing)
{
    FakePorts fp;
    HANDLE hevGate = CreateEventA(NULL, TRUE, FALSE, NULL);
    fp.SetWriteGate(hevGate);
    fp.SetWriteMode(FAKE_WRITE_GATED);
    Queue *pq = Make();
    std::string strA = Pattern(300, 1);
    int nA = Submit(pq, strA, 1);
    ASSERT_TRUE(WaitUntil([&] { return fp.Count("gated") >= 1; }, PRINT_TIMEOUT));
    int nB = Submit(pq, "BBBBBBBB", 3);
    ASSERT_TRUE(WaitUntil([&] { return pq->pSpooler->fOfferOutstanding &&
                                       pq->pSpooler->nOfferedEntry == nB; }, PRINT_TIMEOUT))
        << DiagDump();
    EXPECT_EQ(EntryOf(pq, nB).wStatus, QE_QUEUED);
    ASSERT_TRUE(pq->DeleteEntry(nB));

    fp.SetWriteMode(FAKE_WRITE_OK);
    SetEvent(hevGate);
    ASSERT_TRUE(WaitPrinted(nA));
    /* The port closes once nothing more is offered: B's copies are gone. */
    ASSERT_TRUE(WaitUntil([&] { return fp.Count("close") >= 1 && fp.Live() == 0; },
                          PRINT_TIMEOUT)) << DiagDump();
    EXPECT_EQ(fp.Data(), strA);
    QUEUEENTRY qe = EntryOf(pq, nB);
    EXPECT_EQ(qe.wStatus, QE_CANCELLED);
    EXPECT_EQ(qe.wCopiesPrinted, 0);
    EXPECT_FALSE(pq->HasWork());
    EXPECT_FALSE(pq->pSpooler->HoldsEntry(nB));
    CloseHandle(hevGate);

    /* The queue goes on: the next job prints. */
    int nC = Submit(pq, "NEXT", 1);
    ASSERT_TRUE(WaitPrinted(nC));
    EXPECT_EQ(fp.Data(), strA + "NEXT");
}

/* A job for other labels is read while the job before it still prints:
 * the prompt to load the other labels comes only once the last copy of
 * that job has been written and counted, and the new job prints after
 * the prompt is answered. */
TEST_F(HandoverTest, LabelChangePromptComesAfterTheLastCopyOfTheJobBefore)
{
    FakePorts fp;
    HANDLE hevGate = CreateEventA(NULL, TRUE, FALSE, NULL);
    fp.SetWriteGate(hevGate);
    Queue *pq = Make();
    int nFirst = Submit(pq, "FIRST", 1, "ONE");
    ASSERT_TRUE(WaitPrinted(nFirst));

    fp.SetWriteMode(FAKE_WRITE_GATED);
    std::string strA = Pattern(300, 2);
    int nA = Submit(pq, strA, 1, "ONE");
    ASSERT_TRUE(WaitUntil([&] { return fp.Count("gated") >= 1; }, PRINT_TIMEOUT));
    int nB = Submit(pq, "BBBB", 1, "TWO");
    char szLine[64];
    wsprintfA(szLine, "Spooling queue entry %d...\n", nB);
    ASSERT_TRUE(WaitUntil([&] { return DiagCount(szLine) == 1; }, PRINT_TIMEOUT)) << DiagDump();
    /* The queue thread has the job in hand; the prompt would follow at
     * once.  A second is far more than it takes. */
    EXPECT_EQ(FindBox(DisplayName(pq).c_str(), 1000), (HWND)NULL)
        << "prompted while the printer still takes the job before";
    EXPECT_EQ(EntryOf(pq, nB).wStatus, QE_QUEUED);

    fp.SetWriteMode(FAKE_WRITE_OK);
    SetEvent(hevGate);
    HWND hwndBox = FindBox(DisplayName(pq).c_str(), PRINT_TIMEOUT);
    ASSERT_NE(hwndBox, (HWND)NULL);
    /* At the prompt the job before is out whole and counted. */
    EXPECT_EQ(fp.Data(), "FIRST" + strA);
    EXPECT_EQ(EntryOf(pq, nA).wStatus, QE_PRINTED);
    EXPECT_EQ(EntryOf(pq, nB).wStatus, QE_LABELCHANGE);
    EXPECT_NE(BoxText(hwndBox).find("TWO"), std::string::npos) << BoxText(hwndBox);
    CloseBox(hwndBox);
    ASSERT_TRUE(WaitPrinted(nB));
    EXPECT_EQ(fp.Data(), "FIRST" + strA + "BBBB");
    CloseHandle(hevGate);
}

/* Main-thread messages arrive on the test thread's own window here: while
 * the test thread cancels, clears or destroys, it handles no message, as
 * the print manager's main thread does not. */
static LRESULT CALLBACK SilentMainProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(hwnd, uMsg, wParam, lParam);
}

class OwnMainThreadTest : public EndWayTest {
protected:
    void SetUp() override
    {
        EndWayTest::SetUp();
        m_hwndSaved = g_hwndMain;
        g_hwndMain = CreateStandInMain(g_hInstance, "SpoolTestOwnMain", "Spool tests (own)",
                                       SilentMainProc, 400, 300);
    }
    void TearDown() override
    {
        Drop();
        HWND hwnd = g_hwndMain;
        g_hwndMain = m_hwndSaved;
        DestroyWindow(hwnd);
        EndWayTest::TearDown();
    }
    HWND m_hwndSaved = NULL;
};

struct GATEOPENER { Spooler *ps; HANDLE hevGate; };

/* Opens the printer check's gate once the spooler is being stopped. */
static DWORD WINAPI OpenGateAtStop(LPVOID pv)
{
    GATEOPENER *pgo = (GATEOPENER *)pv;
    while (!pgo->ps->Stopping())
        Sleep(10);
    SetEvent(pgo->hevGate);
    return 0;
}

typedef OwnMainThreadTest CheckEndTest;

/* Printing ends while the printer is being checked: the I/O thread, back
 * from the check, sends nothing to the main thread, which waits for it;
 * both workers end by themselves, and nothing was written. */
TEST_P(CheckEndTest, EndWhileThePrinterIsCheckedWithoutForce)
{
    FakeSettings fs;
    fs.hevCheckGate = CreateEventA(NULL, TRUE, FALSE, NULL);
    FakePorts fp(fs);
    Queue *pq = Make();
    int n = Submit(pq, "NEVER", 1);
    ASSERT_TRUE(WaitUntil([&] { return fp.Count("check") == 1; }, PRINT_TIMEOUT));
    GATEOPENER go = { pq->pSpooler, fs.hevCheckGate };
    HANDLE hThread = CreateThread(NULL, 0, OpenGateAtStop, &go, 0, NULL);
    End(GetParam());
    WaitForSingleObject(hThread, INFINITE);
    CloseHandle(hThread);
    EXPECT_EQ(DiagCount("Timeout waiting"), 0) << DiagDump();
    EXPECT_EQ(fp.Data(), "");
    EXPECT_EQ(fp.Live(), 0);
    if (GetParam() == END_BY_CANCEL) {
        EXPECT_EQ(EntryOf(pq, n).wStatus, QE_CANCELLED);
    }
    Drop();
    CloseHandle(fs.hevCheckGate);
}

INSTANTIATE_TEST_SUITE_P(Ways, CheckEndTest,
                         ::testing::Values(END_BY_CANCEL, END_BY_CLEAR, END_BY_STOP), EndWayName);

typedef OwnMainThreadTest SlowAbortTest;

/* Printing is cancelled or cleared while a piece takes seconds to write:
 * the main thread waits that long for the abort, and meanwhile the queue
 * thread, idle, beats; the beat never waits for the main thread, so the
 * spooler then goes at once.  A main thread held past the abort would
 * keep print requests waiting until their clients give up, and a
 * request taken after its client gave up prints again when it retries. */
TEST_P(SlowAbortTest, WorkersNeverWaitForTheMainThreadDuringTheAbort)
{
    FakePorts fp(WritesTaking(3000));
    Queue *pq = Make();
    int n = Submit(pq, Pattern(300, 3), 1);
    ASSERT_TRUE(fp.WaitWrites(1));
    ASSERT_TRUE(pq->TestActivity(QA_PRINTING));
    End(GetParam());
    EXPECT_EQ(DiagCount("Timeout waiting"), 0) << DiagDump();
    EXPECT_EQ(DiagCount("Spooler::AbortLabel() called\n"), 1);
    EXPECT_EQ(fp.Count("abort"), 1);
    if (GetParam() == END_BY_CANCEL) {
        EXPECT_EQ(EntryOf(pq, n).wStatus, QE_CANCELLED);
    }
    Drop();
}

INSTANTIATE_TEST_SUITE_P(Ways, SlowAbortTest,
                         ::testing::Values(END_BY_CANCEL, END_BY_CLEAR), EndWayName);

/* The stop follows the abort request at once (the abort's time ran out,
 * or the queue goes while printing): the I/O thread still ends the cut
 * copy with the label abort before it closes the port. */
TEST_F(HandoverTest, StopRightAfterTheAbortRequestStillAbortsTheLabel)
{
    FakePorts fp(WritesTaking(30));
    Queue *pq = Make();
    int n = Submit(pq, Pattern(5000, 4), 1);
    ASSERT_TRUE(fp.WaitWrites(2));
    pq->pSpooler->RequestAbort();
    delete pq->pSpooler;
    pq->pSpooler = NULL;
    std::vector<std::string> names = fp.Names();
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
              (std::vector<std::string>{ "abort", "close", "delete" }));
    EXPECT_EQ(EntryOf(pq, n).wCopiesPrinted, 0);
    EXPECT_EQ(DiagCount("Timeout waiting"), 0);
}
