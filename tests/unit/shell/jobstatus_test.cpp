/*
 * jobstatus_test.cpp - the answers to status requests: each state of an
 * entry, jobs refused or no longer known, and the request through DDE next
 * to an unchanged poke.
 */
#include "shell_harness.h"
#include "cappedstore.h"
#include <string.h>

typedef ShellTest JobStatusTest;

static std::string Status(int nJob)
{
    char sz[600];
    EXPECT_TRUE(FormatJobStatus(nJob, sz, sizeof(sz)));
    return sz;
}

/* One stored 3-copy job, its entry set to each state in turn. */
TEST_F(JobStatusTest, AnswerFollowsTheEntry)
{
    Queue *pq = QuietQueue("LPT1", 1);
    ASSERT_NE(pq, (Queue *)NULL);
    std::vector<BYTE> v = MakeRecord("LPT1", 1, "label", 3);
    HandlePrintRequest(Rec(v), (DWORD)v.size());
    ASSERT_EQ(Rec(v)->nResult, PR_OK);
    int nJob = NoteJob(PR_OK, 1, 1);
    EXPECT_EQ(Status(nJob), std::to_string(nJob) + " waiting");
    /* Entry 1's copies are the ones in the printer, which the error box is
     * about. */
    Spooler *ps = HaltedSpooler(pq);
    ps->nCurrentEntry = 1;
    ps->fCopyInHand = TRUE;

    struct Case {
        int         nStatus;
        int         nPrinted;
        const char *pszBox;     /* error box text shown, NULL: hidden */
        const char *pszAnswer;
    } aCases[] = {
        { QE_QUEUED,      0, NULL, "waiting" },
        { QE_LABELCHANGE, 0, NULL, "waiting" },
        { QE_PRINTING,    0, NULL, "printing 1 of 3" },
        { QE_PRINTING,    2, NULL, "printing 3 of 3" },
        { QE_QUEUED,      1, NULL, "printing 2 of 3" },
        { QE_LABELERROR,  1, "Check the labels.\r\nLoad labels.", "error Check the labels.  Load labels." },
        { QE_LABELERROR,  1, NULL, "error Label problem" },
        { QE_ERROR,       0, NULL, "error Printer error" },
        { QE_PRINTING,    1, "The print head is open.", "error The print head is open." },
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pszAnswer);
        EnterCriticalSection(&pq->csQueue);
        pq->pQueueList[1].wStatus = (WORD)c.nStatus;
        pq->pQueueList[1].wCopiesPrinted = (WORD)c.nPrinted;
        LeaveCriticalSection(&pq->csQueue);
        pq->SetErrorBoxText(c.pszBox ? c.pszBox : "", c.pszBox != NULL);
        EXPECT_EQ(Status(nJob), std::to_string(nJob) + " " + c.pszAnswer);
    }

    /* The box's own button hides it before the cancel it posts is carried
     * out: until then the entry is still in error, and the answer keeps
     * the box's text rather than falling back to the row's. */
    for (int nStatus : { QE_LABELERROR, QE_ERROR }) {
        SCOPED_TRACE(nStatus);
        pq->pQueueList[1].wStatus = (WORD)nStatus;
        pq->SetErrorBoxText("Check the Shipping 4x6 labels.", TRUE);
        EXPECT_EQ(Status(nJob), std::to_string(nJob) + " error Check the Shipping 4x6 labels.");
        ShowWindow(pq->hwndErrorBox, SW_HIDE);     /* as its button does */
        EXPECT_EQ(Status(nJob), std::to_string(nJob) + " error Check the Shipping 4x6 labels.");
        /* ...but a copy printing again with the box hidden is no error */
        pq->pQueueList[1].wStatus = QE_PRINTING;
        EXPECT_EQ(Status(nJob), std::to_string(nJob) + " printing 2 of 3");
    }
    pq->SetErrorBoxText("", FALSE);
    ps->fCopyInHand = FALSE;

    /* The last copy moves the entry to the done list. */
    pq->pQueueList[1].wStatus = QE_PRINTING;
    pq->pQueueList[1].wCopiesPrinted = 2;
    pq->CopyPrinted(1);
    EXPECT_EQ(Status(nJob), std::to_string(nJob) + " printed 3 of 3");

    /* Deleted from the list: on the free list as cancelled. */
    ASSERT_TRUE(pq->DeleteEntry(1));
    EXPECT_EQ(Status(nJob), std::to_string(nJob) + " cancelled");
}

/* Two entries of one queue: the error box speaks for the copy in the
 * printer only; another entry in error answers with its own failure, the
 * one an entry away from the printer can have: its data could not be read
 * back. */
TEST_F(JobStatusTest, EachEntryAnswersWithItsOwnError)
{
    Queue *pq = QuietQueue("LPT1", 1);
    ASSERT_NE(pq, (Queue *)NULL);
    int anJob[2];
    for (int i = 0; i < 2; i++) {
        std::vector<BYTE> v = MakeRecord("LPT1", 1, "label");
        HandlePrintRequest(Rec(v), (DWORD)v.size());
        ASSERT_EQ(Rec(v)->nResult, PR_OK);
        anJob[i] = NoteJob(PR_OK, 1, i + 1);
    }
    Spooler *ps = HaltedSpooler(pq);
    ps->nCurrentEntry = 1;
    const std::string strRead = std::string("error ") + GetResourceString(IDS_READ_FAILED);
    const char *pszLabels = "Check the Shipping 4x6 labels.";

    struct Case {
        const char *pszWhat;
        int         anStatus[2];
        BOOL        fInPrinter;     /* entry 1's copy in the printer */
        const char *pszBox;         /* shown, NULL: hidden and empty */
        std::string astrAnswer[2];
    } aCases[] = {
        { "label problem in the printer, entry 2 unread", { QE_LABELERROR, QE_ERROR }, TRUE,
          pszLabels, { std::string("error ") + pszLabels, strRead } },
        { "the box about entry 2's read, nothing printing", { QE_QUEUED, QE_ERROR }, FALSE,
          GetResourceString(IDS_READ_FAILED), { "waiting", strRead } },
        { "entry 1 printing without error, entry 2 unread", { QE_PRINTING, QE_ERROR }, TRUE,
          NULL, { "printing 1 of 1", strRead } },
        { "print head open in the printer, entry 2 waiting", { QE_PRINTING, QE_QUEUED }, TRUE,
          "The print head is open.", { "error The print head is open.", "waiting" } },
        { "printer error, its text gone", { QE_ERROR, QE_QUEUED }, TRUE,
          NULL, { "error Printer error", "waiting" } },
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pszWhat);
        EnterCriticalSection(&pq->csQueue);
        for (int i = 0; i < 2; i++)
            pq->pQueueList[i + 1].wStatus = (WORD)c.anStatus[i];
        LeaveCriticalSection(&pq->csQueue);
        ps->fCopyInHand = c.fInPrinter;
        pq->SetErrorBoxText(c.pszBox ? c.pszBox : "", c.pszBox != NULL);
        for (int i = 0; i < 2; i++)
            EXPECT_EQ(Status(anJob[i]), std::to_string(anJob[i]) + " " + c.astrAnswer[i]);
    }
    pq->SetErrorBoxText("", FALSE);
    ps->fCopyInHand = FALSE;
}

TEST_F(JobStatusTest, RefusedForgottenAndUnknownJobs)
{
    Queue *pq = QuietQueue("LPT1", 1);
    ASSERT_NE(pq, (Queue *)NULL);
    std::vector<BYTE> v = MakeRecord("LPT1", 1, "label");
    HandlePrintRequest(Rec(v), (DWORD)v.size());
    int nStored = NoteJob(PR_OK, 1, 1);
    int nRefused = NoteJob(PR_NO_QUEUE, 0, 0);
    EXPECT_EQ(Status(nRefused), std::to_string(nRefused) + " refused 1106");
    EXPECT_EQ(Status(0), "0 unknown");
    EXPECT_EQ(Status(-5), "0 unknown");
    EXPECT_EQ(Status(nRefused + 1), std::to_string(nRefused + 1) + " unknown");
    EXPECT_EQ(Status(nStored), std::to_string(nStored) + " waiting");

    /* The queue emptied: the entry is on no list any more. */
    EnterCriticalSection(&pq->csQueue);
    pq->ForgetEntries();
    LeaveCriticalSection(&pq->csQueue);
    EXPECT_EQ(Status(nStored), std::to_string(nStored) + " unknown");

    /* Its number taken by a later job: the later one is answered, the
     * earlier one is unknown. */
    HandlePrintRequest(Rec(v), (DWORD)v.size());
    int nLater = NoteJob(PR_OK, 1, 1);
    EXPECT_EQ(Status(nLater), std::to_string(nLater) + " waiting");
    EXPECT_EQ(Status(nStored), std::to_string(nStored) + " unknown");

    /* Remembered only so far back. */
    for (int i = 0; i < 300; i++)
        NoteJob(PR_NO_DATA, 0, 0);
    EXPECT_EQ(Status(nLater), std::to_string(nLater) + " unknown");
    EXPECT_EQ(Status(nLater + 300), std::to_string(nLater + 300) + " refused 1102");

    char sz[8];
    EXPECT_TRUE(FormatJobStatus(nLater + 300, sz, sizeof(sz)));
    EXPECT_LT(strlen(sz), sizeof(sz)) << "the answer is cut to the buffer";
}

/* A job whose entry number is handed out again is gone, whether the poke
 * that took the number is then stored or not: the abandoned entry stays a
 * row being received, and answering for the old job from it would say
 * "waiting" for ever. */
TEST_F(JobStatusTest, JobIsGoneWhenItsNumberIsTakenByAPokeThatFails)
{
    Queue *pq = QuietQueue("LPT1", 1);
    ASSERT_NE(pq, (Queue *)NULL);
    std::vector<BYTE> v = MakeRecord("LPT1", 1, "label");
    int nFirst = TakePrintRequest(v.data(), (DWORD)v.size());
    ASSERT_EQ(Rec(v)->nResult, PR_OK);
    ASSERT_EQ(pq->nWriteEntry, 1);
    EXPECT_EQ(Status(nFirst), std::to_string(nFirst) + " waiting");
    EnterCriticalSection(&pq->csQueue);
    pq->ForgetEntries();                /* the queue cleared */
    LeaveCriticalSection(&pq->csQueue);

    /* The next poke takes entry 1 again and fails to store. */
    std::vector<BYTE> w = MakeRecord("LPT1", 1, "label");
    int nSecond;
    {
        CappedStore cap(&pq->pIStorage, 0);
        nSecond = TakePrintRequest(w.data(), (DWORD)w.size());
    }
    ASSERT_EQ(Rec(w)->nResult, PR_STORE_FAILED);
    ASSERT_EQ(pq->nWriteEntry, 1);
    EXPECT_EQ(pq->SetEntryStatus(1, 0, FALSE), QE_RECEIVING);
    EXPECT_EQ(Status(nFirst), std::to_string(nFirst) + " unknown");
    EXPECT_EQ(Status(nSecond), std::to_string(nSecond) + " refused 1108");

    /* A stored job after it has its own answer. */
    std::vector<BYTE> x = MakeRecord("LPT1", 1, "label");
    int nThird = TakePrintRequest(x.data(), (DWORD)x.size());
    ASSERT_EQ(Rec(x)->nResult, PR_OK);
    EXPECT_EQ(Status(nThird), std::to_string(nThird) + " waiting");
}

/* A client on another thread: a poke and requests, while the main thread
 * serves. */
struct CLIENTRUN {
    std::vector<BYTE> vRecord;
    std::vector<std::string> vAnswers;     /* "<none>" when not answered */
    BOOL fPokeAcked;
    DWORD dwError;
};

static std::string Ask(DWORD idInst, HCONV hconv, const char *pszItem, UINT uFmt = CF_TEXT)
{
    HSZ hsz = DdeCreateStringHandleA(idInst, pszItem, CP_WINANSI);
    DWORD dwResult = 0;
    HDDEDATA h = DdeClientTransaction(NULL, 0, hconv, hsz, uFmt, XTYP_REQUEST, 10000, &dwResult);
    DdeFreeStringHandle(idInst, hsz);
    if (h == NULL)
        return "<none>";
    char sz[600] = "";
    DWORD cb = DdeGetData(h, (BYTE *)sz, sizeof(sz) - 1, 0);
    DdeFreeDataHandle(h);
    sz[cb] = '\0';
    return sz;
}

/* Wine's server follows the data of a request with a stray acknowledgement
 * that the next transaction of the conversation would take for its own:
 * after the poke and its one request, every request has a conversation of
 * its own, as orvsend's. */
static std::string AskOnce(DWORD idInst, HSZ hszService, HSZ hszTopic, const char *pszItem,
                           UINT uFmt = CF_TEXT)
{
    HCONV hconv = DdeConnect(idInst, hszService, hszTopic, NULL);
    if (hconv == NULL)
        return "<no conversation>";
    std::string str = Ask(idInst, hconv, pszItem, uFmt);
    DdeDisconnect(hconv);
    return str;
}

static DWORD WINAPI ClientThread(LPVOID pv)
{
    CLIENTRUN *pr = (CLIENTRUN *)pv;
    DdeClient client("Label");
    if (!client.Started())
        return 10;
    DWORD idInst = client.idInst;
    HSZ hszService = client.hszService, hszTopic = client.hszTopic;
    HCONV hconv = client.Connect();
    if (hconv != NULL) {
        pr->fPokeAcked = client.Poke(hconv, pr->vRecord);
        pr->vAnswers.push_back(Ask(idInst, hconv, "Status"));
        DdeDisconnect(hconv);
        const char *apszItems[] = { "Status", "status 1", "Status  1", "Status 1x",
                                    "Status 2", "Status 99999999999", "Status 2147483648",
                                    "Status 2147483647", "Label", "Statusx" };
        for (const char *psz : apszItems)
            pr->vAnswers.push_back(AskOnce(idInst, hszService, hszTopic, psz));
        pr->vAnswers.push_back(AskOnce(idInst, hszService, hszTopic, "Status 1", CF_OEMTEXT));
    }
    pr->dwError = DdeGetLastError(idInst);
    return hconv == NULL ? 11 : 0;
}

TEST_F(JobStatusTest, RequestsBesideAnUnchangedPoke)
{
    Queue *pq = QuietQueue("USB001", 1);
    ASSERT_NE(pq, (Queue *)NULL);
    CLIENTRUN run;
    run.vRecord = MakeRecord("USB001", 1, "via dde", 2);
    run.fPokeAcked = FALSE;
    run.dwError = 0;
    ASSERT_EQ(RunServed(ClientThread, &run, 60000), 0u);

    EXPECT_TRUE(run.fPokeAcked);
    EXPECT_EQ(pq->SetEntryStatus(1, 0, FALSE), QE_QUEUED);
    const char *apszExpected[] = {
        "1 waiting",            /* the poking conversation's own job */
        "0 unknown",            /* another conversation has poked nothing */
        "1 waiting", "1 waiting", "0 unknown", "2 unknown",
        "0 unknown", "0 unknown",   /* beyond a job number: no job, not the largest one */
        "2147483647 unknown",
        "<none>", "<none>",     /* not status items */
        "<none>",               /* not CF_TEXT */
    };
    ASSERT_EQ(run.vAnswers.size(), sizeof(apszExpected) / sizeof(apszExpected[0]));
    for (size_t i = 0; i < run.vAnswers.size(); i++)
        EXPECT_EQ(run.vAnswers[i], apszExpected[i]) << "answer " << i;
}
