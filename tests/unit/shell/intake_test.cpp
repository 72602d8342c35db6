/*
 * intake_test.cpp - print requests handed to the intake: sizes, port names,
 * the queue table, what reaches the queue's store.
 */
#include "shell_harness.h"
#include "cappedstore.h"
#include <string.h>

typedef ShellTest IntakeTest;

/* Records that must be refused, or that make a queue without storing a job,
 * each in fresh surroundings and placed so that any read or write beyond
 * the poked bytes faults. */
TEST_F(IntakeTest, RecordsAgainstResultCodes)
{
    struct Case {
        const char *pszWhat;
        int         nSize;          /* nSize field */
        int         cbCut;          /* bytes poked less than the record; -1 = only 3 bytes */
        int         cbLabelData;    /* the field; -1 = the data's length */
        const char *pszPort;        /* NULL: a port field without any zero */
        LONG        nExpected;      /* -1: too short to hold a result */
        int         nQueues;        /* queues afterwards */
        const char *pszDiag;
    } aCases[] = {
        { "nSize 565",                565, 0, -1, "COM1", PR_BAD_SIZE, 0, "pi.nSize = 565 (s/b 566)" },
        { "nSize 567",                567, 0, -1, "COM1", PR_BAD_SIZE, 0, "pi.nSize = 567 (s/b 566)" },
        { "3 bytes",                  566, -1, -1, "COM1", -1, 0, NULL },
        { "head cut short",           566, 300, 0, "COM1", PR_BAD_SIZE, 0, NULL },
        { "data shorter than told",   566, 0, 100, "COM1", PR_BAD_SIZE, 0, NULL },
        { "one byte of data missing", 566, 1, -1, "COM1", PR_BAD_SIZE, 0, NULL },
        { "no label data",            566, 0, 0, "LPT2", PR_NO_DATA, 1, NULL },
        { "port of 32 characters",    566, 0, 0, "COM45678901234567890123456789012", PR_NO_QUEUE, 0, "Port name too long" },
        /* Cut to 31 characters by the alias rule, so not too long; but no
         * device number follows COM, so no queue. */
        { "ORVCOM alias that fits",   566, 0, 0, "ORVCOM8901234567890123456789012345", PR_NO_QUEUE, 0,
          "Invalid port: COM8901234567890123456789012345" },
        { "port field without zero",  566, 0, 0, NULL, PR_NO_QUEUE, 0, "Port name too long" },
        { "unknown port kind",        566, 0, 0, "XYZ1", PR_NO_QUEUE, 0, "XYZ1" },
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pszWhat);
        DestroyAll();
        CreateMain();
        std::vector<BYTE> v = MakeRecord(c.pszPort ? c.pszPort : "", 1, "ABCDEFGHIJ");
        if (c.pszPort == NULL)
            memset(Rec(v)->szPortName, 'A', sizeof(Rec(v)->szPortName));
        Rec(v)->nSize = c.nSize;
        if (c.cbLabelData >= 0) {
            Rec(v)->cbLabelData = c.cbLabelData;
            if (c.cbLabelData == 0)
                v.resize(PRINTREQUEST_HEAD);
        }
        size_t cb = c.cbCut < 0 ? 3 : v.size() - c.cbCut;
        GuardedBuffer buf(v.data(), cb);
        HandlePrintRequest((PRINTREQUEST *)buf.Data(), (DWORD)cb);
        if (c.nExpected >= 0) {
            EXPECT_EQ(((PRINTREQUEST *)buf.Data())->nResult, c.nExpected);
        } else {
            EXPECT_EQ(memcmp(buf.Data(), v.data(), cb), 0) << "a too-short record was written to";
        }
        EXPECT_EQ(CountQueues(), c.nQueues);
        if (c.pszDiag != NULL) {
            EXPECT_TRUE(DiagContains(c.pszDiag)) << c.pszDiag;
        }
    }
}

TEST_F(IntakeTest, PortAliasesAndPrinterTypesPickQueues)
{
    int n1 = FindQueue("orvcom1", 1);
    int n2 = FindQueue("COM1", 1);
    int n3 = FindQueue("Com1", 2);
    EXPECT_EQ(n1, 1);
    EXPECT_EQ(n2, 1);
    EXPECT_EQ(n3, 2);
    ASSERT_EQ(CountQueues(), 2);
    EXPECT_STREQ(g_apQueue[0]->szPort, "COM1");
    EXPECT_STREQ(g_apQueue[1]->szPort, "COM1");
    EXPECT_EQ(g_apQueue[1]->nPrinterType, 2);
    EXPECT_EQ(FindQueue("\\\\host\\name", 1), 3);
    EXPECT_STREQ(g_apQueue[2]->szPort, "\\\\HOST\\NAME");
}

TEST_F(IntakeTest, FifthPairFindsNoQueue)
{
    const char *apszPort[] = { "COM1", "COM1", "LPT1", "USB001" };
    const int anType[] = { 1, 2, 1, 1 };
    for (int i = 0; i < 4; i++)
        ASSERT_NE(QuietQueue(apszPort[i], anType[i]), (Queue *)NULL);
    Queue *apBefore[MAX_QUEUES];
    memcpy(apBefore, g_apQueue, sizeof(apBefore));

    std::vector<BYTE> v = MakeRecord("LPT1", 2, "DATA");
    HandlePrintRequest(Rec(v), (DWORD)v.size());
    EXPECT_EQ(Rec(v)->nResult, PR_NO_QUEUE);
    EXPECT_EQ(memcmp(apBefore, g_apQueue, sizeof(apBefore)), 0);

    /* The known pairs are still served. */
    std::vector<BYTE> w = MakeRecord("usb001", 1, "DATA");
    HandlePrintRequest(Rec(w), (DWORD)w.size());
    EXPECT_EQ(Rec(w)->nResult, PR_OK);
}

/* What the queue's stream holds after a request: every text cut inside
 * its field, even when the client left out the zeros. */
TEST_F(IntakeTest, JobReachesStoreByteForByte)
{
    Queue *pq = QuietQueue("COM1", 1);
    ASSERT_NE(pq, (Queue *)NULL);
    std::string strData("\x1b" "A\x00\x01\xff label data", 17);
    std::vector<BYTE> v = MakeRecord("COM1", 1, strData, 3);
    memset(Rec(v)->szJobName, 'J', sizeof(Rec(v)->szJobName));
    memset(Rec(v)->szExtra, 'E', sizeof(Rec(v)->szExtra));
    memset(Rec(v)->szLabelDesc, 'L', sizeof(Rec(v)->szLabelDesc));
    v.insert(v.end(), 5, 'Z');      /* bytes beyond cbLabelData are not stored */

    GuardedBuffer buf(v.data(), v.size());
    PRINTREQUEST *pi = (PRINTREQUEST *)buf.Data();
    HandlePrintRequest(pi, (DWORD)v.size());
    ASSERT_EQ(pi->nResult, PR_OK);
    ASSERT_EQ(pq->SetEntryStatus(1, 0, FALSE), QE_QUEUED);

    LABELHEADER lh;
    ASSERT_TRUE(pq->OpenQueueEntry(1, &lh));
    EXPECT_EQ(std::string(lh.szJobName), std::string(51, 'J'));
    EXPECT_EQ(std::string(lh.szExtra), std::string(19, 'E'));
    EXPECT_EQ(std::string(lh.szLabelDesc), std::string(63, 'L'));
    EXPECT_EQ(lh.dwBaudRate, 9600u);
    EXPECT_EQ(lh.dwHandshake, 2);
    EXPECT_EQ(lh.nCopies, 3u);
    EXPECT_EQ(lh.cbRecSize, strData.size());
    char ab[64];
    EXPECT_EQ(pq->ReadQueue(ab, sizeof(ab)), strData.size());
    EXPECT_EQ(std::string(ab, strData.size()), strData);
    pq->CloseQueueEntry();

    /* A second job on the same queue becomes entry 2. */
    std::vector<BYTE> w = MakeRecord("COM1", 1, "second");
    HandlePrintRequest(Rec(w), (DWORD)w.size());
    EXPECT_EQ(Rec(w)->nResult, PR_OK);
    EXPECT_EQ(pq->SetEntryStatus(2, 0, FALSE), QE_QUEUED);
}

/* A disk that fills up while the label data are written: a write shorter
 * than the data is a failure (1108), the entry is abandoned and stays a
 * row being received, nothing is queued for printing; the next request
 * on a disk with room is stored as usual. */
TEST_F(IntakeTest, ShortWriteOfTheLabelDataIsAStoreFailure)
{
    const std::string strData = "0123456789ABCDEFGHIJ";
    static const struct { const char *pszWhat; ULONG cbDataRoom; int nResult; } aCases[] = {
        { "no room for the data",          0,  PR_STORE_FAILED },
        { "room for one byte",             1,  PR_STORE_FAILED },
        { "room for all but the last",     19, PR_STORE_FAILED },
        { "room for exactly the data",     20, PR_OK },
    };
    Queue *pq = QuietQueue("COM1", 1);
    ASSERT_NE(pq, (Queue *)NULL);
    int nEntry = 0;
    for (const auto &c : aCases) {
        SCOPED_TRACE(c.pszWhat);
        std::vector<BYTE> v = MakeRecord("COM1", 1, strData);
        {
            CappedStore cap(&pq->pIStorage, (ULONG)sizeof(LABELHEADER) + c.cbDataRoom);
            HandlePrintRequest(Rec(v), (DWORD)v.size());
        }
        nEntry++;
        EXPECT_EQ(Rec(v)->nResult, c.nResult);
        EXPECT_EQ(pq->pIStreamWrite, (IStream *)NULL);      /* the next one can begin */
        LABELHEADER lh;
        if (c.nResult == PR_OK) {
            EXPECT_EQ(pq->SetEntryStatus(nEntry, 0, FALSE), QE_QUEUED);
            ASSERT_TRUE(pq->OpenQueueEntry(nEntry, &lh));
            EXPECT_EQ(lh.cbRecSize, strData.size());
            pq->CloseQueueEntry();
        } else {
            EXPECT_EQ(pq->SetEntryStatus(nEntry, 0, FALSE), QE_RECEIVING);
            EXPECT_FALSE(pq->OpenQueueEntry(nEntry, &lh));
            pq->CloseQueueEntry();
        }
    }

    std::vector<BYTE> w = MakeRecord("COM1", 1, strData);
    HandlePrintRequest(Rec(w), (DWORD)w.size());
    EXPECT_EQ(Rec(w)->nResult, PR_OK);
    EXPECT_EQ(pq->SetEntryStatus(nEntry + 1, 0, FALSE), QE_QUEUED);
}

/* A new pair becomes the displayed queue with a menu item; the second one
 * brings the queue menu into the menu bar; a known pair changes nothing. */
TEST_F(IntakeTest, NewQueuesAreDisplayedAndListed)
{
    HMENU hBar = GetMenu(m_hwnd);
    EXPECT_EQ(GetMenuItemCount(hBar), 1);
    char szTitle[128];
    GetWindowTextA(m_hwnd, szTitle, sizeof(szTitle));
    EXPECT_STREQ(szTitle, "ORV Print Manager");

    std::vector<BYTE> v = MakeRecord("LPT1", 1, "");
    HandlePrintRequest(Rec(v), (DWORD)v.size());     /* no data: 1102, but the queue stays */
    EXPECT_EQ(Rec(v)->nResult, PR_NO_DATA);
    Queue *pq1 = g_apQueue[0];
    ASSERT_NE(pq1, (Queue *)NULL);
    EXPECT_EQ(GetDisplayedQueue(), pq1);
    ASSERT_NE(GetQueueMenu(), (HMENU)NULL);
    EXPECT_EQ(GetMenuItemCount(GetQueueMenu()), 1);
    EXPECT_EQ(GetMenuItemCount(hBar), 1);
    char szName[80];
    GetWindowTextA(m_hwnd, szTitle, sizeof(szTitle));
    EXPECT_STREQ(szTitle, pq1->GetDisplayName(szName));
    EXPECT_TRUE(IsWindowVisible(pq1->hwndList));

    Queue *pq2 = QuietQueue("COM2", 2);
    ASSERT_NE(pq2, (Queue *)NULL);
    EXPECT_EQ(GetDisplayedQueue(), pq2);
    EXPECT_FALSE(IsWindowVisible(pq1->hwndList));
    EXPECT_TRUE(IsWindowVisible(pq2->hwndList));
    ASSERT_EQ(GetMenuItemCount(hBar), 2);
    HMENU hQueues = GetSubMenu(hBar, 1);
    EXPECT_EQ(hQueues, GetQueueMenu());
    ASSERT_EQ(GetMenuItemCount(hQueues), 2);
    EXPECT_EQ(GetMenuItemID(hQueues, 0), (UINT)IDM_QUEUE_FIRST);
    EXPECT_EQ(GetMenuItemID(hQueues, 1), (UINT)IDM_QUEUE_FIRST + 1);
    GetMenuStringA(hBar, 1, szTitle, sizeof(szTitle), MF_BYPOSITION);
    EXPECT_STREQ(szTitle, "&Printers");
    GetMenuStringA(hQueues, 1, szTitle, sizeof(szTitle), MF_BYPOSITION);
    EXPECT_STREQ(szTitle, pq2->GetDisplayName(szName));

    SendMessageA(m_hwnd, WM_INITMENUPOPUP, (WPARAM)hQueues, MAKELPARAM(1, FALSE));
    EXPECT_EQ(GetMenuState(hQueues, IDM_QUEUE_FIRST, MF_BYCOMMAND) & MF_CHECKED, 0u);
    EXPECT_EQ(GetMenuState(hQueues, IDM_QUEUE_FIRST + 1, MF_BYCOMMAND) & MF_CHECKED, (UINT)MF_CHECKED);

    /* A request for a known pair: same queue shown, no further item. */
    std::vector<BYTE> w = MakeRecord("lpt1", 1, "");
    HandlePrintRequest(Rec(w), (DWORD)w.size());
    EXPECT_EQ(GetDisplayedQueue(), pq2);
    EXPECT_EQ(GetMenuItemCount(hQueues), 2);

    /* The queue menu switches the displayed queue. */
    SendMessageA(m_hwnd, WM_COMMAND, IDM_QUEUE_FIRST, 0);
    EXPECT_EQ(GetDisplayedQueue(), pq1);
    EXPECT_TRUE(IsWindowVisible(pq1->hwndList));
    EXPECT_FALSE(IsWindowVisible(pq2->hwndList));
    GetWindowTextA(m_hwnd, szTitle, sizeof(szTitle));
    EXPECT_STREQ(szTitle, pq1->GetDisplayName(szName));
    SendMessageA(m_hwnd, WM_INITMENUPOPUP, (WPARAM)hQueues, MAKELPARAM(1, FALSE));
    EXPECT_EQ(GetMenuState(hQueues, IDM_QUEUE_FIRST, MF_BYCOMMAND) & MF_CHECKED, (UINT)MF_CHECKED);
    EXPECT_EQ(GetMenuState(hQueues, IDM_QUEUE_FIRST + 1, MF_BYCOMMAND) & MF_CHECKED, 0u);
    /* Commands for an empty slot do nothing. */
    SendMessageA(m_hwnd, WM_COMMAND, IDM_QUEUE_FIRST + 3, 0);
    EXPECT_EQ(GetDisplayedQueue(), pq1);
    EXPECT_FALSE(SelectQueue(0));
    EXPECT_FALSE(SelectQueue(5));
}

/* Through DDE: a client on another thread connects and pokes while the main
 * thread serves; the poke is acknowledged and the job lands in the queue. */
static DWORD WINAPI PokeThread(LPVOID pv)
{
    DdeClient client("anything");
    if (!client.Started())
        return 10;
    DWORD dwExit = 11;
    HCONV hconv = client.Connect();
    if (hconv != NULL) {
        dwExit = client.Poke(hconv, *(std::vector<BYTE> *)pv) ? 0 : 12;
        DdeDisconnect(hconv);
    }
    return dwExit;
}

TEST_F(IntakeTest, DdePokeIsAcknowledgedAndStored)
{
    Queue *pq = QuietQueue("USB001", 1);
    ASSERT_NE(pq, (Queue *)NULL);
    std::vector<BYTE> v = MakeRecord("USB001", 1, "via dde");
    EXPECT_EQ(RunServed(PokeThread, &v, 20000), 0u);
    EXPECT_EQ(pq->SetEntryStatus(1, 0, FALSE), QE_QUEUED);
}

/* Copies are counted in 16 bits: a count outside 1..65535 would be cut
 * (-1 printing 65535 labels, 0 waiting for ever) and is refused as a
 * malformed request before any queue is made; the bounds themselves are
 * stored as asked. */
TEST_F(IntakeTest, CopiesNoClientCanMeanAreRefused)
{
    static const struct { LONG nCopies; LONG nResult; } aCases[] = {
        { -1, PR_BAD_SIZE }, { 0, PR_BAD_SIZE }, { 65536, PR_BAD_SIZE },
        { 70000, PR_BAD_SIZE }, { 0x7FFFFFFF, PR_BAD_SIZE }, { (LONG)0x80000000, PR_BAD_SIZE },
        { 1, PR_OK }, { 65535, PR_OK },
    };
    for (const auto &c : aCases) {
        SCOPED_TRACE(c.nCopies);
        DestroyAll();
        CreateMain();
        /* A queue that prints nothing for the counts taken. */
        Queue *pq = c.nResult == PR_OK ? QuietQueue("LPT1", 1) : NULL;
        std::vector<BYTE> v = MakeRecord("LPT1", 1, "label");
        Rec(v)->nCopies = c.nCopies;
        HandlePrintRequest(Rec(v), (DWORD)v.size());
        EXPECT_EQ(Rec(v)->nResult, c.nResult);
        if (pq == NULL) {
            EXPECT_EQ(CountQueues(), 0);
            EXPECT_TRUE(DiagContains(("pi.nCopies = " + std::to_string(c.nCopies)).c_str()));
            continue;
        }
        EXPECT_EQ(pq->GetCopiesLeft(1), (int)c.nCopies);
        LABELHEADER lh;
        ASSERT_TRUE(pq->OpenQueueEntry(1, &lh));
        EXPECT_EQ(lh.nCopies, (DWORD)c.nCopies);
        pq->CloseQueueEntry();
    }
}

/* Every spelling of one COM or LPT device reaches that device's one queue,
 * shown under one name; names of no such device stay as they are and are
 * refused. */
TEST_F(IntakeTest, SpellingsOfOneDeviceShareOneQueue)
{
    static const struct { const char *pszPort; int nQueue; const char *pszShown; } aCases[] = {
        { "LPT1",    1, "LPT1" },
        { "lpt1:",   1, "LPT1" },
        { "LPT1:",   1, "LPT1" },
        { "Lpt01",   1, "LPT1" },
        { "LPT001:", 1, "LPT1" },
        { "COM12",   2, "COM12" },
        { "com012:", 2, "COM12" },
        { "ORVCOM12", 2, "COM12" },
        { "orvcom012:", 2, "COM12" },
        { "COM1",    3, "COM1" },   /* COM1 is not COM12 */
        { "com1:",   3, "COM1" },
        { "COM0001", 0, NULL },     /* more digits than a device number has */
        { "LPT1::",  0, NULL },
        { "LPT:1",   0, NULL },
    };
    for (const auto &c : aCases) {
        SCOPED_TRACE(c.pszPort);
        Queue *pq = QuietQueue(c.pszPort, 1);
        int nQueue = 0;
        for (int i = 0; i < MAX_QUEUES; i++) {
            if (pq != NULL && g_apQueue[i] == pq)
                nQueue = i + 1;
        }
        EXPECT_EQ(nQueue, c.nQueue);
        if (c.nQueue != 0) {
            EXPECT_STREQ(g_apQueue[c.nQueue - 1]->szPort, c.pszShown);
        }
    }
    EXPECT_EQ(CountQueues(), 3);
    char szName[80];
    char szTitle[128];
    SelectQueue(1);
    GetWindowTextA(m_hwnd, szTitle, sizeof(szTitle));
    EXPECT_STREQ(szTitle, g_apQueue[0]->GetDisplayName(szName));
    EXPECT_NE(strstr(szTitle, ", LPT1"), (char *)NULL) << szTitle;
    EXPECT_EQ(strstr(szTitle, ":"), (char *)NULL) << szTitle;

    /* Jobs to two spellings are two entries of the one queue, in order. */
    std::vector<BYTE> v = MakeRecord("lpt1:", 1, "first");
    std::vector<BYTE> w = MakeRecord("LPT01", 1, "second");
    HandlePrintRequest(Rec(v), (DWORD)v.size());
    HandlePrintRequest(Rec(w), (DWORD)w.size());
    ASSERT_EQ(Rec(v)->nResult, PR_OK);
    ASSERT_EQ(Rec(w)->nResult, PR_OK);
    Queue *pq = g_apQueue[0];
    EXPECT_EQ(pq->wActiveHead, 1);
    EXPECT_EQ(pq->pQueueList[1].wNext, 2);
}

/* The header written again at the commit carries the data's length: when
 * that write fails the client is told storing failed (1108), and the job
 * is nowhere: no queued entry, no row, no stream.  The next job is stored
 * as usual. */
TEST_F(IntakeTest, FailedHeaderRewriteLeavesNoEntry)
{
    Queue *pq = QuietQueue("COM1", 1);
    ASSERT_NE(pq, (Queue *)NULL);
    std::vector<BYTE> v = MakeRecord("COM1", 1, "label data", 2);
    {
        CappedStore cap(&pq->pIStorage, 1 << 20, true);
        HandlePrintRequest(Rec(v), (DWORD)v.size());
    }
    EXPECT_EQ(Rec(v)->nResult, PR_STORE_FAILED);
    EXPECT_EQ(pq->pIStreamWrite, (IStream *)NULL);
    EXPECT_EQ(pq->wActiveHead, 0) << "the entry is still on the active list";
    EXPECT_NE(pq->GetEntryStatus(1), QE_QUEUED);
    EXPECT_EQ(SendMessageA(pq->hwndList, LVM_GETITEMCOUNT, 0, 0), 0) << "its row stays";
    LABELHEADER lh;
    EXPECT_FALSE(pq->OpenQueueEntry(1, &lh)) << "its stream stays";
    pq->CloseQueueEntry();
    EXPECT_FALSE(pq->HasWork());

    std::vector<BYTE> w = MakeRecord("COM1", 1, "next");
    HandlePrintRequest(Rec(w), (DWORD)w.size());
    ASSERT_EQ(Rec(w)->nResult, PR_OK);
    EXPECT_EQ(pq->wActiveHead, pq->wActiveTail);
    int nEntry = pq->wActiveHead;
    EXPECT_EQ(pq->GetEntryStatus(nEntry), QE_QUEUED);
    EXPECT_EQ(SendMessageA(pq->hwndList, LVM_GETITEMCOUNT, 0, 0), 1);
    ASSERT_TRUE(pq->OpenQueueEntry(nEntry, &lh));
    EXPECT_EQ(lh.cbRecSize, 4u);
    pq->CloseQueueEntry();
}
