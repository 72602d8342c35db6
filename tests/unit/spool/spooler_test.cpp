/*
 * spooler_test.cpp - the spooler with a real queue (store and entry table)
 * and a fake port: the offer protocol, pieces, copies, the port's open and
 * close, the failure paths, abort and forced termination.
 */
#include <algorithm>
#include "harness.h"

class SpoolerTest : public QueueOwnerTest {
protected:
    bool WaitClosed(FakePorts &fp, int nCloses = 1)
    {
        return WaitUntil([&] { return fp.Count("close") >= nCloses && fp.Live() == 0; }, PRINT_TIMEOUT);
    }
    static std::vector<DWORD> WriteSizes(FakePorts &fp)
    {
        std::vector<DWORD> v;
        for (const FakeEvent &e : fp.Events())
            if (e.strWhat == "write")
                v.push_back(e.cb);
        return v;
    }
};

/* One entry: the port's calls in their order, pieces of 100 bytes, the
 * copy counted, and the port closed about 2 s after the last piece with
 * the printing bit cleared.  The port is opened with the accepted copy's
 * parameters (57600 limited to 9600 on a small printer). */
TEST_F(SpoolerTest, OneEntryIsWrittenInPiecesAndThePortClosesLater)
{
    FakePorts fp;
    Queue *pq = Make();
    std::string strData = Pattern(250, 1);
    int n = Submit(pq, strData, 1, "TESTLABEL", 57600, 1);

    ASSERT_TRUE(WaitPrinted(n));
    EXPECT_TRUE(WaitUntil([&] { return pq->TestActivity(QA_PRINTING); }, 100) || fp.Count("close") == 1);
    ASSERT_TRUE(WaitClosed(fp));
    /* The bit is cleared once the port object is gone, a moment after. */
    EXPECT_TRUE(WaitUntil([&] { return !pq->TestActivity(QA_PRINTING); }, PRINT_TIMEOUT));

    EXPECT_EQ(fp.Data(), strData);
    EXPECT_EQ(WriteSizes(fp), (std::vector<DWORD>{ 100, 100, 50 }));
    EXPECT_EQ(fp.Names(), (std::vector<std::string>{
        "create", "open", "check", "status", "write", "write", "write", "empty", "close", "delete" }));
    QUEUEENTRY qe = EntryOf(pq, n);
    EXPECT_EQ(qe.wCopiesPrinted, 1);
    EXPECT_EQ(qe.wCopiesLeft, 0);

    std::vector<FakeEvent> ev = fp.Events();
    DWORD dwLastWrite = 0, dwClose = 0;
    for (const FakeEvent &e : ev) {
        if (e.strWhat == "write") dwLastWrite = e.dwTick;
        if (e.strWhat == "close") dwClose = e.dwTick;
    }
    /* Not before the 2 s without a copy; the upper bound only shows that it
     * closes by itself, and holds on a loaded machine. */
    EXPECT_GE(dwClose - dwLastWrite, 1500u);
    EXPECT_LE(dwClose - dwLastWrite, 15000u);

    ASSERT_EQ(fp.Configs().size(), 1u);
    PortConfig cfg = fp.Configs()[0];
    EXPECT_STREQ(cfg.szPortName, "LPT9");
    EXPECT_EQ(cfg.nPortType, PORT_PARALLEL);
    EXPECT_EQ(cfg.nPrinterType, 1);
    EXPECT_EQ(cfg.dwBaudRate, 9600u);
    EXPECT_EQ(cfg.dwHandshake, 1);
    EXPECT_EQ(cfg.pdwErrorStatus, &pq->pSpooler->dwErrorStatus);

    EXPECT_EQ(DiagCount("Checking printer...\n"), 1);
    EXPECT_EQ(DiagCount("LPT9 port opened.\n"), 1);
    EXPECT_EQ(DiagCount("Out buffer is empty\n"), 1);
    EXPECT_EQ(DiagCount("  1 copy left\n"), 1);
    EXPECT_EQ(DiagCount("Spooling queue entry " + std::to_string(n) + "...\n"), 1);
}

/* Copies in order, each whole; an empty entry is counted without a Write;
 * back-to-back entries share one opening of the port. */
TEST_F(SpoolerTest, CopiesAndEntriesBackToBackShareOneOpening)
{
    FakePorts fp;
    Queue *pq = Make();
    std::string strA = Pattern(130, 2), strB = Pattern(40, 3);
    int nA = Submit(pq, strA, 3);
    int nEmpty = Submit(pq, "", 2);
    int nB = Submit(pq, strB, 1);

    ASSERT_TRUE(WaitPrinted(nB));
    EXPECT_TRUE(WaitPrinted(nA, 0));
    EXPECT_TRUE(WaitPrinted(nEmpty, 0));
    ASSERT_TRUE(WaitClosed(fp));

    EXPECT_EQ(fp.Data(), strA + strA + strA + strB);
    EXPECT_EQ(WriteSizes(fp), (std::vector<DWORD>{ 100, 30, 100, 30, 100, 30, 40 }));
    EXPECT_EQ(fp.Count("open"), 1);
    EXPECT_EQ(fp.Count("close"), 1);
    EXPECT_EQ(fp.Count("empty"), 6);
    EXPECT_EQ(EntryOf(pq, nA).wCopiesPrinted, 3);
    EXPECT_EQ(EntryOf(pq, nEmpty).wCopiesPrinted, 2);
    EXPECT_EQ(DiagCount("  3 copies left\n"), 1);
    EXPECT_EQ(DiagCount("  2 copies left\n"), 2);
    EXPECT_EQ(DiagCount("  1 copy left\n"), 3);
}

/* Many entries of different sizes, several copies, through a port that
 * takes few bytes per Write, slowly, and refuses some: the queue thread
 * reads ahead into the other buffer (and grows it) while the I/O thread
 * still writes, so any overwrite shows in the bytes. */
TEST_F(SpoolerTest, ReadAheadNeverOverwritesTheCopyBeingWritten)
{
    FakeSettings fs;
    fs.dwWriteDelay = 1;
    fs.cbMaxAccept = 37;
    fs.nRefuseEvery = 13;
    FakePorts fp(fs);
    Queue *pq = Make();

    const size_t acb[] = { 1, 99, 100, 101, 250, 777, 3, 1500, 64, 400, 2, 1024 };
    const DWORD anCopies[] = { 1, 2, 1, 3, 1, 2, 1, 1, 2, 1, 3, 1 };
    std::string strWant;
    std::vector<int> anEntries;
    for (size_t i = 0; i < sizeof(acb) / sizeof(acb[0]); i++) {
        std::string s = Pattern(acb[i], (int)i + 10);
        anEntries.push_back(Submit(pq, s, anCopies[i]));
        for (DWORD c = 0; c < anCopies[i]; c++)
            strWant += s;
    }

    ASSERT_TRUE(WaitPrinted(anEntries.back(), 60000));
    for (size_t i = 0; i < anEntries.size(); i++)
        EXPECT_EQ(EntryOf(pq, anEntries[i]).wCopiesPrinted, anCopies[i]) << "entry " << anEntries[i];
    ASSERT_EQ(fp.Data().size(), strWant.size());
    EXPECT_TRUE(fp.Data() == strWant) << "bytes differ from what was submitted";
    EXPECT_GT(fp.Count("refused"), 0);
    /* A refusal now and then is no printer that does not answer. */
    EXPECT_EQ(DiagCount("does not answer"), 0);
    ASSERT_TRUE(WaitClosed(fp));
    EXPECT_EQ(fp.Count("open"), 1);
}

/* Copies added while the entry prints are offered in the same run. */
TEST_F(SpoolerTest, CopiesAddedDuringTheRunExtendIt)
{
    FakePorts fp(WritesTaking(40));
    Queue *pq = Make();
    std::string s = Pattern(500, 4);
    int n = Submit(pq, s, 2);

    ASSERT_TRUE(fp.WaitWrites(1));
    EXPECT_TRUE(pq->pSpooler->HoldsEntry(n));
    /* What a reprint does to a counted entry: more copies, more left. */
    EnterCriticalSection(&pq->csQueue);
    pq->pQueueList[n].wCopies += 2;
    pq->pQueueList[n].wCopiesLeft += 2;
    LeaveCriticalSection(&pq->csQueue);

    ASSERT_TRUE(WaitPrinted(n));
    ASSERT_TRUE(WaitClosed(fp));
    EXPECT_EQ(fp.Data(), s + s + s + s);
    EXPECT_EQ(fp.Count("open"), 1);
    EXPECT_EQ(EntryOf(pq, n).wCopiesPrinted, 4);
    EXPECT_FALSE(pq->pSpooler->HoldsEntry(n));
}

/* A reprint accepted while the I/O thread still checks the printer for
 * the entry's last copy (the queue thread has let go, the entry still
 * shows as queued): the added copy is printed too and the entry ends
 * printed, not "Printing" with a copy nobody offers. */
TEST_F(SpoolerTest, ReprintWhileTheLastCopyWaitsForThePortIsPrinted)
{
    HANDLE hevGate = CreateEventA(NULL, TRUE, FALSE, NULL);
    FakeSettings fs;
    fs.hevCheckGate = hevGate;
    FakePorts fp(fs);
    Queue *pq = Make();
    int n = Submit(pq, "ONLY", 1);

    bool fInCheck = WaitUntil([&] {
        return fp.Count("check") == 1 && EntryOf(pq, n).wCopiesLeft == 0 &&
               pq->pSpooler->nPickedEntry == 0;
    }, PRINT_TIMEOUT);
    EXPECT_TRUE(fInCheck);
    EXPECT_EQ(EntryOf(pq, n).wStatus, QE_QUEUED);
    EXPECT_TRUE(pq->AddCopies(n, 1));
    SetEvent(hevGate);

    EXPECT_TRUE(WaitPrinted(n)) << "status " << EntryOf(pq, n).wStatus;
    EXPECT_TRUE(WaitClosed(fp));
    EXPECT_EQ(fp.Data(), "ONLYONLY");
    QUEUEENTRY qe = EntryOf(pq, n);
    EXPECT_EQ(qe.wCopies, 2);
    EXPECT_EQ(qe.wCopiesPrinted, 2);
    EXPECT_EQ(qe.wCopiesLeft, 0);
    EXPECT_FALSE(pq->pSpooler->HoldsEntry(n));
    CloseHandle(hevGate);
}

/* A printer that fails its check: the user is told why in a box and the
 * error report, one WM_CANCEL_PRINTING, the port goes, and later copies
 * are taken over and dropped without another check. */
TEST_F(SpoolerTest, FailedPrinterCheckTellsWhyCancelsOnceAndDropsLaterCopies)
{
    FakeSettings fs;
    fs.fCheckFails = TRUE;
    FakePorts fp(fs);
    Queue *pq = Make();
    BoxAnswerer ba(DisplayName(pq));
    int n1 = Submit(pq, "FIRST", 1);
    ASSERT_TRUE(WaitUntil([&] { return CancelCount(pq) == 1 && fp.Live() == 0; }, PRINT_TIMEOUT));
    int n2 = Submit(pq, "SECOND", 2);
    ASSERT_TRUE(WaitUntil([&] { return EntryOf(pq, n2).wCopiesLeft == 0; }, PRINT_TIMEOUT));
    /* Every copy has been taken over (and dropped): nothing can follow but
     * the next turn's wait. */
    ASSERT_TRUE(WaitUntil([&] { return DiagCount("hsemBufferAccepted signaled\n") == 3; },
                          PRINT_TIMEOUT));

    EXPECT_EQ(CancelCount(pq), 1);
    EXPECT_EQ(DiagCount("Checking printer...\n"), 1);
    EXPECT_EQ(fp.Names(), (std::vector<std::string>{ "create", "open", "check", "close", "delete" }));
    EXPECT_EQ(fp.Data(), "");
    EXPECT_EQ(EntryOf(pq, n1).wCopiesPrinted, 0);
    EXPECT_EQ(EntryOf(pq, n2).wCopiesPrinted, 0);
    EXPECT_FALSE(pq->TestActivity(QA_PRINTING));
    EXPECT_EQ(ba.Texts(), std::vector<std::string>{ GetFormattedResourceString(IDS_CHECK_FAILED,
                                                                               "LPT9") });
    EXPECT_EQ(DiagCount("Printing on LPT9 is cancelled: the printer does not answer"), 1);
}

/* A port that does not open: the fake one, or a real network printer that
 * does not exist. */
struct FailedOpenCase { const char *pszName, *pszPort; bool fFake; const char *pszLine; };

class FailedOpenTest : public QueueOwnerTest,
                       public ::testing::WithParamInterface<FailedOpenCase> {};

/* The object is destroyed at once, never written to; the user is told once
 * with text 8036 naming the port, and printing is cancelled once, however
 * many copies are still offered: they are taken over and dropped until the
 * spooler is replaced. */
TEST_P(FailedOpenTest, TellsTheUserOnceCancelsOnceAndDropsLaterCopies)
{
    const FailedOpenCase &c = GetParam();
    FakeSettings fs;
    fs.fOpenFails = TRUE;
    fs.dwOpenError = ERROR_ACCESS_DENIED;
    FakePorts fp(fs);
    if (!c.fFake)
        g_pfnCreatePrinterInterface = CreatePrinterInterface;
    Queue *pq = Make(c.pszPort);
    BoxAnswerer ba(DisplayName(pq));
    int n = Submit(pq, "NEVER", 3);

    ASSERT_TRUE(WaitUntil([&] { return EntryOf(pq, n).wCopiesLeft == 0 && CancelCount(pq) >= 1 &&
                                       ba.Texts().size() >= 1; }, PRINT_TIMEOUT))
        << "cancels " << CancelCount(pq) << ", boxes " << ba.Texts().size() << DiagDump();
    /* The last copy is taken over (and dropped) before its count goes
     * to 0: nothing can follow but the next turn's wait. */
    ASSERT_TRUE(WaitUntil([&] { return DiagCount("hsemBufferAccepted signaled\n") == 3; },
                          PRINT_TIMEOUT));
    EXPECT_EQ(CancelCount(pq), 1);
    EXPECT_EQ(ba.Texts().size(), 1u);
    EXPECT_EQ(DiagCount(c.pszLine), 1);
    EXPECT_EQ(DiagCount("Checking printer...\n"), 1);
    /* The whole text, however long the port's name. */
    for (const std::string &s : ba.Texts())
        EXPECT_EQ(s, GetFormattedResourceString(IDS_PORT_OPEN, c.pszPort));
    if (c.fFake) {
        EXPECT_EQ(fp.Names(), (std::vector<std::string>{ "create", "open", "close", "delete" }));
    } else {
        EXPECT_EQ(DiagCount("NetworkInterface OpenPrinter failed: 0x"), 1);
    }
    EXPECT_EQ(EntryOf(pq, n).wCopiesPrinted, 0);
    EXPECT_FALSE(pq->TestActivity(QA_PRINTING));
    Drop();
}

INSTANTIATE_TEST_SUITE_P(Ports, FailedOpenTest, ::testing::Values(
    FailedOpenCase{ "Fake", "LPT9", true, "OpenORV error 5: port='LPT9', model=1 \n" },
    FailedOpenCase{ "Network", "\\\\NOSUCHHOST\\orvnone", false,
                    "OpenORV error 0: port='\\\\NOSUCHHOST\\orvnone', model=1 \n" },
    FailedOpenCase{ "LongNetworkName", "\\\\NOSUCHHOST\\orv-label-printer2", false,
                    "OpenORV error 0: port='\\\\NOSUCHHOST\\orv-label-printer2', model=1 \n" }),
    [](const ::testing::TestParamInfo<FailedOpenCase> &info) { return std::string(info.param.pszName); });

/* An abort while a copy is being written: the port aborts the label and
 * closes, the printing bit is cleared, the I/O thread ends, and the copy
 * is not counted.  The spooler then goes without a time-out. */
TEST_F(SpoolerTest, AbortWhileWritingAbortsClosesAndDoesNotCount)
{
    FakePorts fp(WritesTaking(30));
    Queue *pq = Make();
    int n = Submit(pq, Pattern(3000, 5), 1);
    ASSERT_TRUE(fp.WaitWrites(2));
    pq->pSpooler->RequestAbort();
    ASSERT_TRUE(WaitUntil([&] { return DiagCount("Closing IOThread...\n") == 1; }, PRINT_TIMEOUT));

    std::vector<std::string> names = fp.Names();
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
              (std::vector<std::string>{ "abort", "close", "delete" }));
    EXPECT_EQ(fp.Count("empty"), 0);
    EXPECT_LT(fp.Data().size(), 3000u);
    EXPECT_EQ(EntryOf(pq, n).wCopiesPrinted, 0);
    EXPECT_FALSE(pq->TestActivity(QA_PRINTING));
    EXPECT_EQ(DiagCount("Spooler::AbortLabel() called\n"), 1);

    delete pq->pSpooler;
    pq->pSpooler = NULL;
    EXPECT_EQ(DiagCount("Timeout waiting"), 0);
    EXPECT_EQ(DiagCount("Closing QueueThread...\n"), 1);
}

/* An idle spooler ends at once, both threads on the stop event; one that
 * printed frees its port object and buffers. */
TEST_F(SpoolerTest, IdleSpoolerEndsBothThreadsWithoutTimeout)
{
    FakePorts fp;
    Queue *pq = Make();
    int n = Submit(pq, "X", 1);
    ASSERT_TRUE(WaitPrinted(n));
    ASSERT_TRUE(WaitClosed(fp));
    Sleep(100);
    /* A thread that missed the stop event would be ended by force after
     * the stop time-out, which reports itself: no clock needed. */
    delete pq->pSpooler;
    pq->pSpooler = NULL;
    EXPECT_EQ(DiagCount("Timeout waiting"), 0);
    EXPECT_EQ(DiagCount("Closing QueueThread...\n"), 1);
    EXPECT_EQ(DiagCount("Closing IOThread...\n"), 1);

    /* A spooler that never printed, destroyed right after its start. */
    ClearRecords();
    pq->pSpooler = new Spooler(pq);
    EXPECT_EQ(DiagCount("Spooler initialized!\n"), 1);
    delete pq->pSpooler;
    pq->pSpooler = NULL;
    EXPECT_EQ(DiagCount("Timeout waiting"), 0);
    EXPECT_EQ(fp.Count("create"), 1);
}

/* The queue thread blocked in the label-change box (its entry's stream
 * open) is ended by force; the next spooler starts with no read stream
 * open and prints the next entry. */
TEST_F(SpoolerTest, ForcedEndInLabelBoxLeavesNoStreamOpen)
{
    FakePorts fp;
    Queue *pq = Make();
    int nA = Submit(pq, "AAAA", 1, "ONE");
    ASSERT_TRUE(WaitPrinted(nA));
    int nB = Submit(pq, "BBBB", 1, "TWO");
    HWND hwndBox = FindBox(DisplayName(pq).c_str(), PRINT_TIMEOUT);
    ASSERT_NE(hwndBox, (HWND)NULL);
    EXPECT_NE(BoxText(hwndBox).find("TWO"), std::string::npos) << BoxText(hwndBox);
    EXPECT_EQ(EntryOf(pq, nB).wStatus, QE_LABELCHANGE);
    EXPECT_NE(pq->pIStreamRead, (IStream *)NULL);
    EXPECT_TRUE(pq->pSpooler->HoldsEntry(nB));

    delete pq->pSpooler;
    pq->pSpooler = NULL;
    EXPECT_EQ(DiagCount("Timeout waiting for queue thread to terminate\n"), 1);
    EXPECT_EQ(DiagCount("Timeout waiting for I/O thread to terminate\n"), 0);
    EXPECT_EQ(pq->pIStreamRead, (IStream *)NULL);
    if (IsWindow(hwndBox))
        CloseBox(hwndBox);

    pq->pSpooler = new Spooler(pq);
    int nC = Submit(pq, "CCCC", 1, "ONE");
    ASSERT_TRUE(WaitPrinted(nC));
    EXPECT_EQ(fp.Data(), "AAAACCCC");
}

typedef EndWayTest EndWhilePrintingTest;

/* Cancel and clear while a copy is being written: the copy ends with the
 * label abort, the old spooler goes (its port closed), a new one starts,
 * and the next job prints through it. */
TEST_P(EndWhilePrintingTest, CancelOrClearWhilePrintingThenTheNextJobPrints)
{
    FakePorts fp(WritesTaking(30));
    Queue *pq = Make();
    int n = Submit(pq, Pattern(5000, 6), 2);
    ASSERT_TRUE(fp.WaitWrites(2));
    End(GetParam());
    ASSERT_NE(pq->pSpooler, (Spooler *)NULL);
    EXPECT_EQ(fp.Live(), 0);
    EXPECT_EQ(fp.Count("empty"), 0);
    /* The cut copy ends with the port's label abort, before the port
     * closes, whichever way printing ended. */
    std::vector<std::string> names = fp.Names();
    auto itAbort = std::find(names.begin(), names.end(), "abort");
    ASSERT_NE(itAbort, names.end()) << "no label abort";
    EXPECT_EQ(std::count(names.begin(), names.end(), "abort"), 1);
    EXPECT_LT(itAbort - names.begin(), std::find(names.begin(), names.end(), "close") - names.begin());
    if (GetParam() == END_BY_CANCEL) {
        EXPECT_EQ(EntryOf(pq, n).wCopiesPrinted, 0);
    }

    size_t cbBefore = fp.Data().size();
    int nNext = Submit(pq, "NEXT JOB", 1);
    ASSERT_TRUE(WaitPrinted(nNext)) << DiagDump();
    EXPECT_EQ(fp.Data().substr(cbBefore), "NEXT JOB");
    EXPECT_EQ(fp.Count("open"), 2);
    Drop();
}

INSTANTIATE_TEST_SUITE_P(Ways, EndWhilePrintingTest,
                         ::testing::Values(END_BY_CANCEL, END_BY_CLEAR), EndWayName);

/* The first label description on a printer is stored without a word; a
 * later, different one stops the entry as QE_LABELCHANGE with the prompt
 * naming it, and once the prompt is answered the entry prints and its
 * description becomes the printer's. */
TEST_F(SpoolerTest, LabelChangeIsPromptedThenPrintedAndRemembered)
{
    FakePorts fp;
    Queue *pq = Make();
    BoxAnswerer answerer(DisplayName(pq));
    int nA = Submit(pq, "AAAA", 1, "ONE");
    ASSERT_TRUE(WaitPrinted(nA));
    EXPECT_TRUE(answerer.Texts().empty());
    EXPECT_STREQ(pq->szLabelType, "ONE");

    int nB = Submit(pq, "BBBB", 1, "TWO");
    ASSERT_TRUE(WaitPrinted(nB));
    std::vector<std::string> astrTexts = answerer.Texts();
    ASSERT_EQ(astrTexts.size(), 1u);
    EXPECT_EQ(astrTexts[0], GetFormattedResourceString(IDS_LABEL_CHANGE, "TWO"));
    EXPECT_EQ(DiagCount("status changed to " + std::string(GetResourceString(IDS_STATUS_FIRST + QE_LABELCHANGE - 1))), 1);
    EXPECT_STREQ(pq->szLabelType, "TWO");
    EXPECT_EQ(fp.Data(), "AAAABBBB");
}

/* An entry whose stream holds less than its header promises is not
 * offered: it becomes QE_ERROR with the error line and the read-failure
 * prompt, and the next entry prints. */
TEST_F(SpoolerTest, ShortEntryBecomesAnErrorAndTheNextOnePrints)
{
    FakePorts fp;
    Queue *pq = Make();
    BoxAnswerer answerer(DisplayName(pq));

    LABELHEADER lh;
    ZeroMemory(&lh, sizeof(lh));
    lstrcpyA(lh.szJobName, "short");
    lstrcpyA(lh.szLabelDesc, "TESTLABEL");
    lh.dwBaudRate = 9600;
    lh.nCopies = 2;
    ASSERT_TRUE(pq->NewQueueEntry(&lh));
    int nShort = pq->nWriteEntry;
    ASSERT_EQ(pq->WriteQueue("ABCD", 4), 4u);
    pq->cbWritten = 100;        /* the header now promises 100 bytes */
    ASSERT_TRUE(pq->CommitQueueEntry(&lh));

    ASSERT_TRUE(WaitUntil([&] { return EntryOf(pq, nShort).wStatus == QE_ERROR; }, PRINT_TIMEOUT));
    int nNext = Submit(pq, "NEXT", 1);
    ASSERT_TRUE(WaitPrinted(nNext));
    EXPECT_EQ(DiagCount("pQueue->ReadQueue() failed: ulBytesRead = 4, lh.cbRecSize = 100"), 1);
    std::vector<std::string> astrTexts = answerer.Texts();
    ASSERT_EQ(astrTexts.size(), 1u);
    EXPECT_EQ(astrTexts[0], GetResourceString(IDS_READ_FAILED));
    EXPECT_EQ(fp.Data(), "NEXT");
    EXPECT_EQ(EntryOf(pq, nShort).wStatus, QE_ERROR);
    EXPECT_EQ(EntryOf(pq, nShort).wCopiesPrinted, 0);
}
