/*
 * shell_harness.cpp - environment of the shell tests.
 */
#include "shell_harness.h"
#include <string.h>
#include <memory>
#include "diagcapture.h"
#include "diagfilter.h"
#include "queuefiles.h"

// Serves the shell tests with an environment made once for the run and a main window made anew for
// each test. Most helpers wait by pumping: PumpTest empties the calling thread's message queue,
// and PumpUntil and RunServed repeat it, so other threads can send to the main window meanwhile.
// Requests are built by MakeRecord and go in directly through SubmitJob or over DDE through
// DdeClient. The queues live in the global g_apQueue, which DestroyAll empties before the next
// start-up.
static std::unique_ptr<QueueFileDir> s_pQueueFiles;
static std::unique_ptr<DiagFilter> s_pDiagFilter;

// With dwMillis 0 the body runs once, without sleeping: what is waiting is dispatched and the call
// returns. Otherwise it repeats in 10 ms steps until the time is up.
void PumpTest(DWORD dwMillis)
{
    DWORD dwStart = GetTickCount();
    do {
        MSG msg;
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
            // Removed without being dispatched: a WM_QUIT left in the queue would end the next
            // message loop run on this thread, such as that of a modal box.
            if (msg.message == WM_QUIT)
                continue;       /* posted by a destroyed main window */
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (dwMillis)
            Sleep(10);
    } while (GetTickCount() - dwStart < dwMillis);
}

bool PumpUntil(const std::function<bool()> &fnDone, DWORD dwTimeout)
{
    DWORD dwStart = GetTickCount();
    for (;;) {
        PumpTest();
        // Tested before the time limit, so the condition is checked at least once, even with
        // dwTimeout 0.
        if (fnDone())
            return true;
        if (GetTickCount() - dwStart >= dwTimeout)
            return false;
        Sleep(10);
    }
}

std::vector<BYTE> MakeRecord(const char *pszPort, int nType, const std::string &strData,
                             int nCopies, const char *pszJob)
{
    // The zero fill matters: the strncpy calls below copy at most one byte less than the field, so
    // a name that is too long is cut and still ends in a zero.
    std::vector<BYTE> v(PRINTREQUEST_HEAD + strData.size(), 0);
    PRINTREQUEST *pi = (PRINTREQUEST *)v.data();
    pi->nSize = PRINTREQUEST_SIZE_FIELD;
    strncpy(pi->szJobName, pszJob, sizeof(pi->szJobName) - 1);
    pi->nCopies = nCopies;
    pi->nResult = -1;
    pi->cbLabelData = (DWORD)strData.size();
    strcpy(pi->szExtra, "extra");
    strcpy(pi->szLabelDesc, "Label 50x30");
    pi->nPrinterType = nType;
    pi->dwBaudRate = 9600;
    pi->dwHandshake = 2;
    strncpy(pi->szPortName, pszPort, sizeof(pi->szPortName) - 1);
    // The label data follows the head directly, with no terminator; cbLabelData alone tells its
    // length, so it may hold zero bytes.
    memcpy(v.data() + PRINTREQUEST_HEAD, strData.data(), strData.size());
    return v;
}

DWORD RunServed(LPTHREAD_START_ROUTINE pfn, void *pv, DWORD dwTimeout)
{
    HANDLE hThread = CreateThread(NULL, 0, pfn, pv, 0, NULL);
    DWORD dwStart = GetTickCount();
    // The wait itself takes no time; the pumping between the checks lets the thread's sent
    // messages and DDE traffic reach this thread's windows.
    while (WaitForSingleObject(hThread, 0) == WAIT_TIMEOUT && GetTickCount() - dwStart < dwTimeout)
        PumpTest(20);
    DWORD dwExit = 99;
    GetExitCodeThread(hThread, &dwExit);
    // Closing the handle does not stop a thread that is still running, so pv must stay valid for
    // as long as that thread uses it.
    CloseHandle(hThread);
    return dwExit;
}

DdeClient::DdeClient(const char *pszPokeItem)
{
    if (DdeInitializeA(&idInst, NULL, APPCMD_CLIENTONLY, 0) != DMLERR_NO_ERROR) {
        // Zero marks the failed start: Started() reports it and the destructor then has nothing to
        // release.
        idInst = 0;
        return;
    }
    hszService = DdeCreateStringHandleA(idInst, "OrvPrint", CP_WINANSI);
    hszTopic = DdeCreateStringHandleA(idInst, "PrintLabel", CP_WINANSI);
    hszItem = DdeCreateStringHandleA(idInst, pszPokeItem, CP_WINANSI);
}

DdeClient::~DdeClient()
{
    if (idInst == 0)
        return;
    // The string handles belong to the DDEML instance, so they are freed while idInst is still
    // valid.
    DdeFreeStringHandle(idInst, hszItem);
    DdeFreeStringHandle(idInst, hszTopic);
    DdeFreeStringHandle(idInst, hszService);
    hszItem = hszTopic = hszService = NULL;
    DdeUninitialize(idInst);
    idInst = 0;
}

HCONV DdeClient::Connect() const
{
    return DdeConnect(idInst, hszService, hszTopic, NULL);
}

BOOL DdeClient::Poke(HCONV hconv, const std::vector<BYTE> &vRecord) const
{
    DWORD dwResult = 0;
    // A synchronous transaction of at most 10 seconds. The server's thread must pump messages
    // meanwhile, so a client of this process's own window runs on another thread, as with
    // RunServed.
    return DdeClientTransaction((BYTE *)vRecord.data(), (DWORD)vRecord.size(), hconv, hszItem,
                                CF_TEXT, XTYP_POKE, 10000, &dwResult) != NULL;
}

GuardedBuffer::GuardedBuffer(const void *pData, size_t cb)
{
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    size_t cbPage = si.dwPageSize;
    // Rounded up to whole pages. With 4096-byte pages, cb 5000 gives cbData 8192 and m_pb at
    // offset 3192, so the last byte is at 8191 and offset 8192 faults. The start is therefore not
    // aligned in general.
    size_t cbData = (cb + cbPage - 1) / cbPage * cbPage;
    if (cbData == 0)
        cbData = cbPage;
    // One page more than the data needs is reserved; only the first cbData bytes are committed,
    // and the page left over is the one that faults.
    m_pBase = (BYTE *)VirtualAlloc(NULL, cbData + cbPage, MEM_RESERVE, PAGE_NOACCESS);
    VirtualAlloc(m_pBase, cbData, MEM_COMMIT, PAGE_READWRITE);
    m_pb = m_pBase + cbData - cb;
    memcpy(m_pb, pData, cb);
}

GuardedBuffer::~GuardedBuffer()
{
    VirtualFree(m_pBase, 0, MEM_RELEASE);
}

struct FINDBOX { const char *pszCaption; int nButton; HWND hwnd; };

static BOOL CALLBACK FindBoxProc(HWND hwnd, LPARAM lParam)
{
    FINDBOX *pfb = (FINDBOX *)lParam;
    char szClass[32], szText[128];
    GetClassNameA(hwnd, szClass, sizeof(szClass));
    /* The queues' hidden error boxes carry the same captions. */
    if (strcmp(szClass, "#32770") != 0 || !IsWindowVisible(hwnd) ||
        GetDlgItem(hwnd, pfb->nButton) == NULL)
        return TRUE;
    GetWindowTextA(hwnd, szText, sizeof(szText));
    if (strcmp(szText, pfb->pszCaption) == 0) {
        pfb->hwnd = hwnd;
        // FALSE ends the enumeration at the first match, which makes EnumWindows return FALSE as
        // well; FindBox therefore goes by fb.hwnd, which stays NULL when nothing matched.
        return FALSE;
    }
    return TRUE;
}

HWND FindBox(const char *pszCaption, int nButton)
{
    FINDBOX fb = { pszCaption, nButton, NULL };
    EnumWindows(FindBoxProc, (LPARAM)&fb);
    return fb.hwnd;
}

BOOL AnswerBox(const char *pszCaption, int nButton, DWORD dwTimeout)
{
    DWORD dwStart = GetTickCount();
    while (GetTickCount() - dwStart < dwTimeout) {
        HWND hwnd = FindBox(pszCaption, nButton);
        if (hwnd != NULL) {
            // Posted, not sent: TRUE means the click is on its way, not that the box has closed.
            // This loop does not pump, so the box has to be run by another thread.
            PostMessageA(hwnd, WM_COMMAND, MAKEWPARAM(nButton, BN_CLICKED),
                         (LPARAM)GetDlgItem(hwnd, nButton));
            return TRUE;
        }
        Sleep(20);
    }
    return FALSE;
}

/* The program's own start-up from the window class to the submission lock;
 * what it left is noted for the start-up tests, then the window is shown
 * normally for the others. */
void ShellTest::CreateMain()
{
    // Emptied first, so that the dump of a failed start shows this start's reports only.
    ClearDiag();
    m_fStarted = StartMainWindow(g_hInstance);
    ASSERT_TRUE(m_fStarted) << DiagDump();
    m_hwnd = g_hwndMain;
    ASSERT_NE(m_hwnd, (HWND)NULL);
    m_fStartedIconic = IsIconic(m_hwnd);
    m_fStartedVisible = IsWindowVisible(m_hwnd);
    m_fStartedLocked = g_fSubmitLockInit;
    ShowWindow(m_hwnd, SW_SHOWNORMAL);
    PumpTest();
    ClearDiag();
}

void ShellTest::DestroyAll()
{
    for (int i = 0; i < MAX_QUEUES; i++) {
        if (g_apQueue[i] != NULL) {
            // A test may have destroyed the window already. The list goes before its Queue is
            // deleted, while hwndList can still be read.
            if (g_apQueue[i]->hwndList != NULL && IsWindow(g_apQueue[i]->hwndList))
                DestroyWindow(g_apQueue[i]->hwndList);
            delete g_apQueue[i];
            g_apQueue[i] = NULL;
        }
    }
    if (m_hwnd != NULL && IsWindow(m_hwnd))
        DestroyWindow(m_hwnd);
    m_hwnd = NULL;
    ForgetJobs();
    // Takes out what the destroyed windows left in the queue, a WM_QUIT included, before another
    // main window is made.
    PumpTest();
    /* What the start-up made goes with it, so the next test starts the
     * same way: the image list, the submission lock, the class. */
    ShellCleanUp();
    // Works only once no window of the class exists, hence last; a class left registered would
    // make the next StartMainWindow fail.
    UnregisterClassA(ORVPM_CLASS, g_hInstance);
}

Queue *ShellTest::QuietQueue(const char *pszPort, int nType)
{
    int nQueue = FindQueue(pszPort, nType);
    if (nQueue == 0)
        return NULL;
    // FindQueue counts from 1 and gives 0 for no queue, so queue 1 is g_apQueue[0].
    Queue *pq = g_apQueue[nQueue - 1];
    delete pq->pSpooler;
    pq->pSpooler = NULL;
    return pq;
}

Spooler *ShellTest::HaltedSpooler(Queue *pq)
{
    Spooler *ps = new Spooler(pq);
    // The flag is set before the event, so a worker woken by the event already finds it.
    ps->fTerminate = TRUE;
    SetEvent(ps->hevTerminate);
    /* Served meanwhile: a worker may be sending to the main window. */
    bool fEnded = PumpUntil([ps] {
        HANDLE ah[2] = { ps->hQueueThread, ps->hIOThread };
        return WaitForMultipleObjects(2, ah, TRUE, 0) == WAIT_OBJECT_0;
    }, 20000);
    EXPECT_TRUE(fEnded) << "the halted spooler's workers did not end";
    // Attached only after the wait, and without deleting an earlier spooler: pq must come from
    // QuietQueue.
    pq->pSpooler = ps;
    return ps;
}

int ShellTest::CountQueues()
{
    int n = 0;
    for (int i = 0; i < MAX_QUEUES; i++)
        n += g_apQueue[i] != NULL;
    return n;
}

void SubmitJob(const char *pszPort, int nType, const char *pszData)
{
    std::vector<BYTE> v = MakeRecord(pszPort, nType, pszData);
    HandlePrintRequest(Rec(v), (DWORD)v.size());
    ASSERT_EQ(Rec(v)->nResult, PR_OK);
}

Queue *MainWndTest::RestartWithTwoQueues(bool fBusyCom, int nStatus, WORD wCopiesLeft,
                                         Queue **ppqOther)
{
    // SetUp has already started a main window, and a second start fails while its class is
    // registered.
    DestroyAll();
    CreateMain();
    Queue *pqCom = QuietQueue("COM1", 1);
    Queue *pqLpt = QuietQueue("LPT1", 2);
    if (pqCom == NULL || pqLpt == NULL)
        return NULL;
    Queue *pqBusy = fBusyCom ? pqCom : pqLpt;
    *ppqOther = fBusyCom ? pqLpt : pqCom;
    SubmitJob(fBusyCom ? "COM1" : "LPT1", fBusyCom ? 1 : 2, "label");
    // The first job of a fresh queue is at index 1 of pQueueList; its state is changed under the
    // queue's own lock.
    EnterCriticalSection(&pqBusy->csQueue);
    pqBusy->pQueueList[1].wStatus = (WORD)nStatus;
    pqBusy->pQueueList[1].wCopiesLeft = wCopiesLeft;
    LeaveCriticalSection(&pqBusy->csQueue);
    return pqBusy;
}

/* Resources, instance and a temporary directory of the tests' own, once for
 * the run; each test starts its main window as the program does. */
class ShellEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_hInstance = GetModuleHandleA(NULL);
        SetResourceModule(LoadLocalLibrary(0, "ORV32", "", g_hInstance));

        s_pQueueFiles.reset(new QueueFileDir("orvshell"));
        /* Errors and fatal messages of this program and of the print
         * managers it starts reach the diagnostic windows. */
        s_pDiagFilter.reset(new DiagFilter(ORV_DIAG_FATAL | ORV_DIAG_ERROR | ORV_DIAG_INFO,
                                           ORV_APPS_OTHER | ORV_APPS_ORVPM));

        m_hwndDiag = CreateDiagCapture(g_hInstance);

    }
    void TearDown() override
    {
        DestroyWindow(m_hwndDiag);
        s_pDiagFilter.reset();
        s_pQueueFiles.reset();
        ShellCleanUp();
    }
private:
    HWND m_hwndDiag;
};

// Initialising this static registers the environment before main runs the tests. GoogleTest owns
// the object and deletes it.
static ::testing::Environment *const s_pEnv =
    ::testing::AddGlobalTestEnvironment(new ShellEnvironment);
