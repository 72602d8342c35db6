/*
 * failures_test.cpp - the I/O thread when things go wrong: a printer error
 * ended by cancel, clear or stop, also one read just as printing ends; a
 * thread ended by force while it releases the port; a port that stops
 * taking data, for good (a dead handle) or for a while (a printer holding
 * the line).
 */
#include "harness.h"

class FailureTest : public QueueOwnerTest {
protected:
    /* A queue whose bounds for the printer that does not answer are short;
     * the I/O thread reads them only once a copy stalls. */
    Queue *MakeWithShortBounds()
    {
        Queue *pq = Make();
        pq->pSpooler->dwFailedWriteBound = 300;
        pq->pSpooler->dwSilentBound = 600;
        pq->pSpooler->dwReopenInterval = 100;
        return pq;
    }
    /* Once nWrites pieces of the copy are written, every write does wm. */
    static bool StallAfter(FakePorts &fp, int nWrites, FakeWriteMode wm)
    {
        if (!fp.WaitWrites(nWrites))
            return false;
        fp.SetWriteMode(wm);
        return true;
    }
    /* The copy submitted, its writes stalled that way after nWrites pieces,
     * until the printer's box shows; the entry, 0 when the box never came. */
    int SubmitUntilTheBox(FakePorts &fp, const std::string &strCopy, DWORD nCopies, int nWrites,
                          FakeWriteMode wm)
    {
        int n = Submit(m_pq, strCopy, nCopies);
        if (!StallAfter(fp, nWrites, wm) || !WaitBoxShown(m_pq))
            return 0;
        return n;
    }
};

typedef EndWayTest PrinterErrorEndTest;

/* A label error in the middle of a copy, then the user cancels printing,
 * clears the queue, or the queue goes: the error wait ends at once and the
 * I/O thread by itself, never by force.  A cancel sends the label abort
 * while the error status still says label error (the port ends the abort
 * by it), then closes the port; the box does not stay up. */
TEST_P(PrinterErrorEndTest, EndsAPrinterErrorWithoutForce)
{
    FakePorts fp(WritesTaking(20));
    Queue *pq = Make();
    int n = Submit(pq, Pattern(5000, 8), 2, "WIDE");
    ASSERT_TRUE(fp.WaitWrites(2));
    fp.Feed("\x41");
    ASSERT_TRUE(WaitUntil([&] { return BoxShown(pq) &&
                                       DiagCount("In DisplayPrinterError() loop...\n") >= 1; },
                          PRINT_TIMEOUT)) << DiagDump();
    ASSERT_EQ(EntryOf(pq, n).wStatus, QE_LABELERROR);

    End(GetParam());

    EXPECT_EQ(DiagCount("Timeout waiting"), 0) << DiagDump();
    EXPECT_EQ(DiagCount("Closing IOThread...\n"), 1);
    EXPECT_EQ(fp.Live(), 0);
    EXPECT_EQ(fp.Count("close"), 1);
    EXPECT_EQ(fp.Count("empty"), 0);
    if (GetParam() == END_BY_CANCEL) {
        EXPECT_EQ(fp.AbortErrorStatus(), std::vector<DWORD>{ 1 });
        EXPECT_EQ(EntryOf(pq, n).wStatus, QE_CANCELLED);
        EXPECT_EQ(EntryOf(pq, n).wCopiesPrinted, 0);
    }
    if (GetParam() == END_BY_STOP)
        return;
    EXPECT_FALSE(BoxShown(pq));
    /* The new spooler prints the next job. */
    int nNext = Submit(pq, "NEXT", 1, "WIDE");
    ASSERT_TRUE(WaitPrinted(nNext));
    EXPECT_EQ(fp.Data().substr(fp.Data().size() - 4), "NEXT");
    Drop();
}

INSTANTIATE_TEST_SUITE_P(Ways, PrinterErrorEndTest,
                         ::testing::Values(END_BY_CANCEL, END_BY_CLEAR, END_BY_STOP), EndWayName);

/* Opens a write gate from a thread of its own once the spooler is being
 * stopped: the test thread is then inside the cancel, clear or stop. */
class GateOpenedOnStop {
public:
    GateOpenedOnStop(const Spooler *ps, HANDLE hevGate) : m_ps(ps), m_hevGate(hevGate)
    {
        m_hThread = CreateThread(NULL, 0, Run, this, 0, NULL);
    }
    ~GateOpenedOnStop()
    {
        SetEvent(m_hevGate);
        if (m_hThread != NULL) {
            WaitForSingleObject(m_hThread, INFINITE);
            CloseHandle(m_hThread);
        }
        m_hThread = NULL;
    }
    GateOpenedOnStop(const GateOpenedOnStop &) = delete;
    GateOpenedOnStop &operator=(const GateOpenedOnStop &) = delete;
private:
    static DWORD WINAPI Run(LPVOID pv)
    {
        GateOpenedOnStop *p = (GateOpenedOnStop *)pv;
        /* The spooler lives while its I/O thread waits at the gate. */
        while (WaitForSingleObject(p->m_hevGate, 5) == WAIT_TIMEOUT)
            if (p->m_ps->Stopping())
                SetEvent(p->m_hevGate);
        return 0;
    }
    const Spooler *m_ps;
    HANDLE m_hevGate;
    HANDLE m_hThread;
};

/* The printer's error byte has been read when printing is ended, and the
 * I/O thread looks at it only after the end began: the error display is
 * not entered, so neither the box nor the entry waits for the main thread,
 * which is busy ending; the thread ends by itself. */
TEST_P(PrinterErrorEndTest, ErrorReadAsPrintingEndsIsNotDisplayed)
{
    FakePorts fp(WritesTaking(20));
    HANDLE hevGate = CreateEventA(NULL, TRUE, FALSE, NULL);
    fp.SetWriteGate(hevGate);
    Queue *pq = Make();
    int n = Submit(pq, Pattern(5000, 8), 2, "WIDE");
    ASSERT_TRUE(fp.WaitWrites(2));
    fp.SetWriteModeAfterRead(FAKE_WRITE_GATED);
    fp.Feed("\x41");
    ASSERT_TRUE(WaitUntil([&] { return fp.Count("gated") >= 1; }, PRINT_TIMEOUT)) << DiagDump();
    {
        GateOpenedOnStop gate(pq->pSpooler, hevGate);
        End(GetParam());
    }
    CloseHandle(hevGate);

    EXPECT_EQ(DiagCount("Checking new status byte 0x41"), 1) << DiagDump();
    EXPECT_EQ(DiagCount("DisplayPrinterError"), 0) << DiagDump();
    EXPECT_EQ(DiagCount("Timeout waiting"), 0);
    EXPECT_EQ(DiagCount("Closing IOThread...\n"), 1);
    EXPECT_EQ(fp.Live(), 0);
    if (GetParam() == END_BY_STOP)
        return;
    EXPECT_FALSE(BoxShown(pq));
    if (GetParam() == END_BY_CANCEL) {
        EXPECT_EQ(EntryOf(pq, n).wStatus, QE_CANCELLED);
    }
}

/* The I/O thread ended by force while it deletes the port object (the
 * device's release never returns): the spooler's destructor neither closes
 * nor deletes that object a second time. */
TEST_F(FailureTest, ForcedEndInsidePortReleaseReleasesNothingTwice)
{
    FakeSettings fs;
    fs.fFirstDeleteHangs = TRUE;
    FakePorts fp(fs);
    Queue *pq = Make();
    int n = Submit(pq, "ONCE", 1);
    ASSERT_TRUE(WaitUntil([&] { return EntryOf(pq, n).wStatus == QE_PRINTED && fp.Count("delete") == 1; },
                          PRINT_TIMEOUT));

    delete pq->pSpooler;
    pq->pSpooler = NULL;
    EXPECT_EQ(DiagCount("Timeout waiting for I/O thread to terminate\n"), 1);
    EXPECT_EQ(fp.Count("close"), 1);
    EXPECT_EQ(fp.Count("delete"), 1);
    EXPECT_EQ(fp.Data(), "ONCE");
}

/* The port's writes start failing in the middle of a copy: after the bound
 * the user sees that the printer does not answer, the entry is QE_ERROR,
 * the diagnostic names the port and the error, and the port object is
 * closed and opened again until that works.  Then the entry gets its
 * status back, the box goes, and the copies are printed, each exactly once
 * on the printer that gets them: a device that went away (an error that
 * only a device gone gives) gets the interrupted copy again whole, since
 * the new one lost what the old one had; a printer still there (off line
 * reports itself not ready) gets the rest of it from where it stopped,
 * since it still holds the beginning. */
TEST_F(FailureTest, FailingWritesReopenThePortAndGoOnOrRestartTheCopy)
{
    struct { const char *pszWhich; DWORD dwError; bool fRestart; } aCases[] = {
        { "device gone", ERROR_DEVICE_NOT_CONNECTED, true },
        { "printer off line", ERROR_NOT_READY, false },
    };
    for (const auto &c : aCases) {
        SCOPED_TRACE(c.pszWhich);
        ClearRecords();
        FakeSettings fs = WritesTaking(10);
        fs.dwWriteError = c.dwError;
        FakePorts fp(fs);
        Queue *pq = MakeWithShortBounds();
        std::string strCopy = Pattern(3000, 9);
        int n = SubmitUntilTheBox(fp, strCopy, 2, 3, FAKE_WRITE_FAILS);
        ASSERT_NE(n, 0) << DiagDump();
        EXPECT_EQ(ErrorBoxText(pq), GetResourceString(IDS_NO_ANSWER));
        EXPECT_EQ(EntryOf(pq, n).wStatus, QE_ERROR);
        EXPECT_EQ(DiagCount("The printer on LPT9 does not answer: writing to the port fails (error " +
                            std::to_string(c.dwError) + ")\n"), 1);
        /* Closed, and opened again more than once while the writes fail. */
        ASSERT_TRUE(WaitUntil([&] { return fp.Count("open") >= 3; }, PRINT_TIMEOUT));
        EXPECT_TRUE(BoxShown(pq));
        size_t cbBefore = fp.Data().size();
        ASSERT_LT(cbBefore, strCopy.size());

        fp.SetWriteMode(FAKE_WRITE_OK);
        ASSERT_TRUE(WaitPrinted(n)) << DiagDump();
        EXPECT_FALSE(BoxShown(pq));
        EXPECT_EQ(EntryOf(pq, n).wCopiesPrinted, 2);
        EXPECT_TRUE(fp.Data().substr(0, cbBefore) == strCopy.substr(0, cbBefore));
        std::string strAfter = c.fRestart ? strCopy + strCopy : strCopy.substr(cbBefore) + strCopy;
        EXPECT_TRUE(fp.Data().substr(cbBefore) == strAfter)
            << "after the reopening: " << fp.Data().size() - cbBefore << " bytes";
        /* Said at every reopening while the writes still fail. */
        EXPECT_EQ(DiagCount("printed again from its start") > 0, c.fRestart) << DiagDump();
        EXPECT_EQ(DiagCount("The printer on LPT9 answers again\n"), 1);
        EXPECT_EQ(fp.Count("check"), fp.Count("open"));
        EXPECT_EQ(fp.Count("write-unopened"), 0);
        Drop();
    }
}

/* A port that takes nothing but does not fail (the printer holds the line):
 * after the longer bound the box shows, the port stays open and the same
 * piece is tried again; once bytes move the box goes, the entry is
 * QE_PRINTING again, and the copy goes on where it stopped: no byte twice. */
TEST_F(FailureTest, SilentPortShowsTheBoxAndResumesWithoutRepeating)
{
    FakePorts fp(WritesTaking(10));
    Queue *pq = MakeWithShortBounds();
    std::string strCopy = Pattern(3000, 10);
    int n = SubmitUntilTheBox(fp, strCopy, 1, 3, FAKE_WRITE_NOTHING);
    ASSERT_NE(n, 0) << DiagDump();
    EXPECT_EQ(EntryOf(pq, n).wStatus, QE_ERROR);
    EXPECT_EQ(DiagCount("The printer on LPT9 does not answer: it takes no data\n"), 1);
    int nNothing = fp.Count("nothing");
    ASSERT_TRUE(WaitUntil([&] { return fp.Count("nothing") >= nNothing + 2; }, PRINT_TIMEOUT));
    EXPECT_EQ(fp.Count("open"), 1);

    fp.SetWriteMode(FAKE_WRITE_OK);
    ASSERT_TRUE(WaitUntil([&] { return !BoxShown(pq); }, PRINT_TIMEOUT));
    ASSERT_TRUE(WaitPrinted(n));
    EXPECT_TRUE(fp.Data() == strCopy) << fp.Data().size() << " bytes written";
    EXPECT_EQ(fp.Count("open"), 1);
    EXPECT_GE(DiagCount("status changed to " + std::string(GetResourceString(IDS_STATUS_FIRST + QE_PRINTING - 1))), 2);
}

/* A printer that holds the line for a few seconds, each write returning
 * after a time-out with nothing sent (a serial port under XOFF), is no
 * printer that does not answer: no box, and the copy goes on unrepeated. */
TEST_F(FailureTest, ShortHoldOfTheLineShowsNothing)
{
    FakeSettings fs = WritesTaking(10);
    fs.dwNothingDelay = 500;
    FakePorts fp(fs);
    Queue *pq = Make();
    std::string strCopy = Pattern(2000, 12);
    int n = Submit(pq, strCopy, 1);
    ASSERT_TRUE(StallAfter(fp, 3, FAKE_WRITE_NOTHING));
    ASSERT_TRUE(WaitUntil([&] { return fp.Count("nothing") >= 4; }, PRINT_TIMEOUT));
    fp.SetWriteMode(FAKE_WRITE_OK);

    ASSERT_TRUE(WaitPrinted(n));
    EXPECT_EQ(DiagCount("does not answer"), 0);
    EXPECT_TRUE(fp.Data() == strCopy);
    EXPECT_EQ(fp.Count("open"), 1);
}

/* The port opens again but the printer fails its check there (a serial
 * user answered Cancel): as after a failed check on opening, printing is
 * cancelled once, the box goes, and the copies still offered are dropped. */
TEST_F(FailureTest, FailedCheckAfterReopeningCancelsOnce)
{
    FakePorts fp(WritesTaking(10));
    Queue *pq = MakeWithShortBounds();
    BoxAnswerer ba(DisplayName(pq), pq->hwndErrorBox);
    int n = Submit(pq, Pattern(3000, 13), 3);
    ASSERT_TRUE(fp.WaitWrites(3));
    fp.SetCheckFails(TRUE);
    fp.SetWriteMode(FAKE_WRITE_FAILS);
    ASSERT_TRUE(WaitBoxShown(pq));
    fp.SetWriteMode(FAKE_WRITE_OK);

    ASSERT_TRUE(WaitUntil([&] { return CancelCount(pq) == 1 && !BoxShown(pq) &&
                                       EntryOf(pq, n).wCopiesLeft == 0; }, PRINT_TIMEOUT))
        << DiagDump();
    ASSERT_TRUE(WaitUntil([&] { return DiagCount("hsemBufferAccepted signaled\n") == 3; }, PRINT_TIMEOUT));
    EXPECT_EQ(CancelCount(pq), 1);
    EXPECT_EQ(fp.Count("check"), 2);
    EXPECT_EQ(fp.Live(), 0);
    EXPECT_EQ(fp.Count("write-unopened"), 0);
    EXPECT_EQ(EntryOf(pq, n).wCopiesPrinted, 0);
    EXPECT_FALSE(pq->TestActivity(QA_PRINTING));
    /* The user is told why printing stopped, once. */
    EXPECT_EQ(ba.Texts(), std::vector<std::string>{ GetFormattedResourceString(IDS_CHECK_FAILED,
                                                                               "LPT9") });
    EXPECT_EQ(DiagCount("Printing on LPT9 is cancelled: the printer does not answer"), 1);
}

/* Cancelling while the port is taken for gone (closed, being opened again):
 * the I/O thread ends by itself, the entry is cancelled, and the next job
 * prints through the new spooler once the port works. */
TEST_F(FailureTest, CancelWhileThePortIsGoneEndsWithoutForce)
{
    FakePorts fp(WritesTaking(10));
    Queue *pq = MakeWithShortBounds();
    int n = Submit(pq, Pattern(3000, 11), 1);
    ASSERT_TRUE(StallAfter(fp, 2, FAKE_WRITE_FAILS));
    ASSERT_TRUE(WaitUntil([&] { return BoxShown(pq) && fp.Count("close") >= 1; }, PRINT_TIMEOUT));

    pq->CancelPrinting();
    EXPECT_EQ(DiagCount("Timeout waiting"), 0) << DiagDump();
    EXPECT_EQ(DiagCount("Closing IOThread...\n"), 1);
    EXPECT_EQ(fp.Live(), 0);
    EXPECT_EQ(EntryOf(pq, n).wStatus, QE_CANCELLED);
    EXPECT_FALSE(BoxShown(pq));
    EXPECT_FALSE(pq->TestActivity(QA_PRINTING));

    fp.SetWriteMode(FAKE_WRITE_OK);
    size_t cbBefore = fp.Data().size();
    int nNext = Submit(pq, "AFTER", 1);
    ASSERT_TRUE(WaitPrinted(nNext));
    EXPECT_EQ(fp.Data().substr(cbBefore), "AFTER");
}

/* A cancel that comes while a write of the does-not-answer state runs long
 * (a serial write held by XOFF takes seconds), and bytes that then move:
 * the I/O thread leaves the box alone (the main thread is busy cancelling
 * and would not answer) and serves the cancel by itself, never ended by
 * force. */
TEST_F(FailureTest, CancelDuringALongWriteTouchesNoBoxAndEndsWithoutForce)
{
    FakePorts fp(WritesTaking(10));
    Queue *pq = MakeWithShortBounds();
    HANDLE hevGate = CreateEventA(NULL, TRUE, FALSE, NULL);
    fp.SetWriteGate(hevGate);
    int n = SubmitUntilTheBox(fp, Pattern(3000, 14), 1, 2, FAKE_WRITE_NOTHING);
    ASSERT_NE(n, 0) << DiagDump();
    fp.SetWriteMode(FAKE_WRITE_GATED);
    ASSERT_TRUE(WaitUntil([&] { return fp.Count("gated") >= 1; }, PRINT_TIMEOUT));

    /* The printer takes the held bytes once the cancel has been asked for
     * (the spooler's abort event, duplicated: the spooler goes meanwhile). */
    struct Opener {
        HANDLE hevAbort, hevGate;
        FakePorts *pfp;
        static DWORD WINAPI Run(LPVOID pv)
        {
            Opener *po = (Opener *)pv;
            WaitForSingleObject(po->hevAbort, INFINITE);
            po->pfp->SetWriteMode(FAKE_WRITE_OK);
            SetEvent(po->hevGate);
            return 0;
        }
    } opener = { NULL, hevGate, &fp };
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), pq->pSpooler->hevAbort, GetCurrentProcess(),
                                &opener.hevAbort, 0, FALSE, DUPLICATE_SAME_ACCESS));
    HANDLE hOpener = CreateThread(NULL, 0, Opener::Run, &opener, 0, NULL);
    ClearRecords();
    pq->CancelPrinting();
    WaitForSingleObject(hOpener, INFINITE);
    CloseHandle(hOpener);
    CloseHandle(opener.hevAbort);
    CloseHandle(hevGate);

    EXPECT_EQ(DiagCount("Timeout waiting"), 0) << DiagDump();
    EXPECT_EQ(DiagCount("answers again"), 0) << DiagDump();
    EXPECT_EQ(DiagCount("Closing IOThread...\n"), 1);
    EXPECT_EQ(fp.Count("abort"), 1);
    EXPECT_EQ(EntryOf(pq, n).wStatus, QE_CANCELLED);
    EXPECT_FALSE(BoxShown(pq));
}
