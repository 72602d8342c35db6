/*
 * status_test.cpp - the printer's status bytes: their decoding into the
 * error status, its text and the entry status, and a printer error in the
 * middle of a copy with the error box shown and hidden.
 */
#include "harness.h"

class StatusTest : public QueueOwnerTest {};

/* The error text of text id uId (0: none) for a label of description
 * pszLabel: only the label error names the label. */
static std::string ErrorText(UINT uId, const char *pszLabel)
{
    if (uId == 0)
        return "";
    return uId == IDS_ERR_LABEL ? GetFormattedResourceString(uId, pszLabel)
                                : GetResourceString(uId);
}

/* One byte of a sequence and what must hold after it. */
struct StatusStep {
    BYTE  b;
    BOOL  fChanged;         /* CheckStatusByte's result */
    DWORD dwErrorStatus;
    UINT  uTextId;          /* 0: empty text */
    int   nEntryStatus;
};

struct StatusCase {
    const char *pszName;
    std::vector<StatusStep> aSteps;
};

/* The decoding runs on a spooler whose I/O thread is idle (its port
 * closed), for the entry it printed last: the decoding's members are the
 * I/O thread's, and it does not touch them while it waits for an offer. */
TEST_F(StatusTest, StatusBytesDecodeByBitPriority)
{
    const StatusCase aCases[] = {
        { "XON, XOFF, bit 6 clear, bit 7 set: ignored", {
            { 0x11, FALSE, 0, 0, QE_PRINTING }, { 0x13, FALSE, 0, 0, QE_PRINTING },
            { 0x35, FALSE, 0, 0, QE_PRINTING }, { 0x80, FALSE, 0, 0, QE_PRINTING },
            { 0xC1, FALSE, 0, 0, QE_PRINTING }, { 0xE3, FALSE, 0, 0, QE_PRINTING },
            { 0xFF, FALSE, 0, 0, QE_PRINTING } } },
        { "no error bit: nothing changes", {
            { 0x40, FALSE, 0, 0, QE_PRINTING }, { 0x50, FALSE, 0, 0, QE_PRINTING } } },
        { "label error, repeated, then cleared", {
            { 0x41, TRUE, 1, IDS_ERR_LABEL, QE_LABELERROR },
            { 0x41, FALSE, 1, IDS_ERR_LABEL, QE_LABELERROR },
            { 0x40, TRUE, 0, 0, QE_PRINTING } } },
        { "in error: non-status bytes ignored, bit 4 not examined", {
            { 0x41, TRUE, 1, IDS_ERR_LABEL, QE_LABELERROR },
            { 0x13, FALSE, 1, IDS_ERR_LABEL, QE_LABELERROR },
            { 0x51, FALSE, 1, IDS_ERR_LABEL, QE_LABELERROR },
            { 0x50, TRUE, 0, 0, QE_PRINTING } } },
        { "bit 1 wins over bit 3", {
            { 0x4A, TRUE, 2, IDS_ERR_BIT1, QE_ERROR } } },
        { "bit 2", {
            { 0x44, TRUE, 4, IDS_ERR_BIT2, QE_ERROR } } },
        { "a new byte with the same error changes nothing", {
            { 0x43, TRUE, 1, IDS_ERR_LABEL, QE_LABELERROR },
            { 0x41, FALSE, 1, IDS_ERR_LABEL, QE_LABELERROR } } },
        { "one error follows another; the first saved status comes back", {
            { 0x42, TRUE, 2, IDS_ERR_BIT1, QE_ERROR },
            { 0x48, TRUE, 8, IDS_ERR_BIT3, QE_ERROR },
            { 0x41, TRUE, 1, IDS_ERR_LABEL, QE_LABELERROR },
            { 0x40, TRUE, 0, 0, QE_PRINTING } } },
        { "bit 5", {
            { 0x60, TRUE, 32, IDS_ERR_BIT5, QE_ERROR } } },
    };

    FakePorts fp;
    Queue *pq = Make();
    int n = Submit(pq, "PRINTED", 1, "SHIPPING 4x6");
    ASSERT_TRUE(WaitUntil([&] { return EntryOf(pq, n).wStatus == QE_PRINTED && fp.Live() == 0; },
                          PRINT_TIMEOUT));
    Spooler *ps = pq->pSpooler;
    ASSERT_EQ(ps->nCurrentEntry, n);

    for (const StatusCase &c : aCases) {
        SCOPED_TRACE(c.pszName);
        ps->dwLastStatusByte = 0;
        ps->dwErrorStatus = 0;
        pq->SetEntryStatus(n, QE_PRINTING, FALSE);
        ClearRecords();
        for (const StatusStep &st : c.aSteps) {
            SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << (int)st.b);
            EXPECT_EQ(ps->CheckStatusByte(st.b), st.fChanged);
            EXPECT_EQ(ps->dwErrorStatus, st.dwErrorStatus);
            EXPECT_EQ(std::string(ps->szErrorText), ErrorText(st.uTextId, "SHIPPING 4x6"));
            EXPECT_EQ(EntryOf(pq, n).wStatus, st.nEntryStatus);
            if (st.dwErrorStatus != 0) {
                EXPECT_EQ(ps->wSavedEntryStatus, (DWORD)QE_PRINTING);
            }
        }
        char szLine[40];
        wsprintfA(szLine, "Checking status byte 0x%02X\n", c.aSteps[0].b);
        EXPECT_GE(DiagCount(szLine), 1);
    }
    ps->dwErrorStatus = 0;
}

/* A label error in the middle of a copy: writing stops, the entry shows
 * QE_LABELERROR and the box the label text of this copy; the all-clear
 * hides the box, gives the entry back its status, and the copy goes on
 * from where it stopped: every byte exactly once. */
TEST_F(StatusTest, LabelErrorMidCopyHaltsShowsTheBoxAndResumes)
{
    FakePorts fp(WritesTaking(20));
    Queue *pq = Make();
    std::string strData = Pattern(4000, 7);
    int n = Submit(pq, strData, 1, "BOX 100x50");

    ASSERT_TRUE(fp.WaitWrites(3));
    fp.Feed("\x13\x41");
    ASSERT_TRUE(WaitBoxShown(pq)) << DiagDump();
    EXPECT_EQ(EntryOf(pq, n).wStatus, QE_LABELERROR);
    EXPECT_EQ(ErrorBoxText(pq), GetFormattedResourceString(IDS_ERR_LABEL, "BOX 100x50"));
    EXPECT_EQ(DiagCount("DisplayPrinterError: dwErrorStatus == 1\n"), 1);

    /* Two turns of the error loop without a single write. */
    int nWrites = fp.Count("write");
    ClearDiag();
    ASSERT_TRUE(WaitUntil([&] { return DiagCount("In DisplayPrinterError() loop...\n") >= 2; },
                          PRINT_TIMEOUT));
    EXPECT_EQ(fp.Count("write"), nWrites);
    EXPECT_LT(fp.Data().size(), strData.size());

    fp.Feed("\x40");
    ASSERT_TRUE(WaitPrinted(n)) << DiagDump();
    EXPECT_FALSE(IsWindowVisible(pq->hwndErrorBox));
    EXPECT_EQ(ErrorBoxText(pq), "");
    EXPECT_GE(DiagCount("status changed to " + std::string(GetResourceString(IDS_STATUS_FIRST + QE_PRINTING - 1))), 1);
    EXPECT_EQ(EntryOf(pq, n).wCopiesPrinted, 1);
    EXPECT_TRUE(fp.Data() == strData) << "the copy is not the submitted bytes exactly once";
    EXPECT_EQ(pq->pSpooler->dwErrorStatus, 0u);
}

/* A byte fed while the box shows, and what must hold after it. */
struct FollowingStep {
    const char *pszFeed;
    BYTE  bSeen;            /* the byte the error loop must have checked */
    UINT  uTextId;          /* the box's text after it */
    int   nEntryStatus;
    BOOL  fBoxUpdated;
};

struct FollowingCase {
    const char *pszName;
    BYTE  bFirst;           /* the error that shows the box */
    UINT  uFirstTextId;
    std::vector<FollowingStep> aSteps;
};

class ErrorFollowingTest : public QueueOwnerTest,
                           public ::testing::WithParamInterface<FollowingCase> {};

/* One error following another mid-copy: a new error changes the box's
 * text (0x42, then 0x48); a new byte of the same error (0x43, then 0x41)
 * leaves box and entry as they are; the all-clear brings back the status
 * saved when the first error began. */
TEST_P(ErrorFollowingTest, UpdatesTheBoxOnlyWhenTheErrorChanges)
{
    const FollowingCase &c = GetParam();
    FakePorts fp(WritesTaking(20));
    Queue *pq = Make();
    std::string strData = Pattern(4000, 3);
    int n = Submit(pq, strData, 1, "TAG 30x20");
    ASSERT_TRUE(fp.WaitWrites(3));
    fp.Feed(std::string(1, (char)c.bFirst));
    ASSERT_TRUE(WaitBoxShown(pq)) << DiagDump();
    EXPECT_EQ(ErrorBoxText(pq), ErrorText(c.uFirstTextId, "TAG 30x20"));
    for (const FollowingStep &st : c.aSteps) {
        int nUpdates = DiagCount("SetErrorBoxText: ");
        char szSeen[40];
        wsprintfA(szSeen, "Checking new status byte 0x%02X\n", st.bSeen);
        fp.Feed(st.pszFeed);
        ASSERT_TRUE(WaitUntil([&] { return DiagCount(szSeen) >= 1; }, PRINT_TIMEOUT))
            << DiagDump();
        /* a box update follows the byte's check in the same turn of the
         * error loop: once the next turn has begun, it has been made */
        int nTurns = DiagCount("In DisplayPrinterError() loop...\n");
        ASSERT_TRUE(WaitUntil([&] { return DiagCount("In DisplayPrinterError() loop...\n") >
                                           nTurns; }, PRINT_TIMEOUT));
        EXPECT_EQ(ErrorBoxText(pq), ErrorText(st.uTextId, "TAG 30x20"));
        EXPECT_TRUE(IsWindowVisible(pq->hwndErrorBox));
        EXPECT_EQ(EntryOf(pq, n).wStatus, st.nEntryStatus);
        EXPECT_EQ(DiagCount("SetErrorBoxText: ") > nUpdates, st.fBoxUpdated);
        EXPECT_EQ(pq->pSpooler->wSavedEntryStatus, (DWORD)QE_PRINTING);
    }
    fp.Feed("\x40");
    ASSERT_TRUE(WaitPrinted(n)) << DiagDump();
    EXPECT_FALSE(IsWindowVisible(pq->hwndErrorBox));
    EXPECT_TRUE(fp.Data() == strData);
    Drop();
}

INSTANTIATE_TEST_SUITE_P(Errors, ErrorFollowingTest, ::testing::Values(
    FollowingCase{ "Error2ThenError8", 0x42, IDS_ERR_BIT1, {
        { "\x48", 0x48, IDS_ERR_BIT3, QE_ERROR, TRUE } } },
    FollowingCase{ "LabelErrorBy43ThenBy41", 0x43, IDS_ERR_LABEL, {
        { "\x41", 0x41, IDS_ERR_LABEL, QE_LABELERROR, FALSE } } }),
    [](const ::testing::TestParamInfo<FollowingCase> &info) { return std::string(info.param.pszName); });

/* The label error names the label of the copy on its way to the printer,
 * even when the queue thread has since read the next entry, for another
 * label (and waits with it for the label-change prompt, which comes once
 * the copy is out). */
TEST_F(StatusTest, LabelErrorNamesTheCopyBeingPrintedNotTheEntryReadAhead)
{
    FakePorts fp(WritesTaking(20));
    Queue *pq = Make();
    std::string strData = Pattern(6000, 5);
    int nA = Submit(pq, strData, 1, "FIRST 100x50");
    ASSERT_TRUE(fp.WaitWrites(2));
    int nB = Submit(pq, "BBBB", 1, "SECOND 50x25");
    char szRead[64];
    wsprintfA(szRead, "Spooling queue entry %d...\n", nB);
    ASSERT_TRUE(WaitUntil([&] { return DiagCount(szRead) == 1; }, PRINT_TIMEOUT)) << DiagDump();
    EXPECT_EQ(EntryOf(pq, nA).wStatus, QE_PRINTING);

    fp.Feed("\x41");
    ASSERT_TRUE(WaitBoxShown(pq)) << DiagDump();
    EXPECT_EQ(ErrorBoxText(pq), GetFormattedResourceString(IDS_ERR_LABEL, "FIRST 100x50"));
    EXPECT_EQ(EntryOf(pq, nA).wStatus, QE_LABELERROR);

    fp.Feed("\x40");
    ASSERT_TRUE(WaitPrinted(nA)) << DiagDump();
    HWND hwndChange = FindBox(DisplayName(pq).c_str(), PRINT_TIMEOUT);
    ASSERT_NE(hwndChange, (HWND)NULL) << DiagDump();
    EXPECT_NE(BoxText(hwndChange).find("SECOND 50x25"), std::string::npos);
    CloseBox(hwndChange);
    ASSERT_TRUE(WaitPrinted(nB)) << DiagDump();
    EXPECT_TRUE(fp.Data() == strData + "BBBB");
}
