/*
 * harness.cpp - the spooler tests' environment: resources, the window
 * thread with the stand-in main window and the diagnostic window, a private
 * temporary directory for the queue files, and the fake port.
 */
#include "harness.h"
#include <string.h>
#include <commctrl.h>
#include <memory>
#include "diagcapture.h"
#include "diagfilter.h"
#include "locked.h"
#include "queuefiles.h"
#include "standinmain.h"

// Gives the spooler tests a world of their own: a window thread stands in for the program's main
// thread, and a fake port replaces the printer and records what is done to it. A test constructs
// FakePorts, which clears the shared fake state and installs the factory, then makes a queue and
// submits jobs. The ports created for that queue append events and bytes to file-level lists,
// which the test polls through WaitUntil. The critical section guards those lists and must exist
// before the first of them is touched, so the environment's set-up creates it first. The last part
// finds, reads and answers message boxes from outside.
static CRITICAL_SECTION s_cs;
// The lParam of each WM_CANCEL_PRINTING received since the last ClearRecords; CancelCount compares
// it with a queue's address.
static std::vector<LPARAM> s_alCancels;
static HANDLE s_hWindowThread;
static DWORD s_dwWindowThreadId;
static HANDLE s_hevWindowsReady;
static std::unique_ptr<QueueFileDir> s_pQueueFiles;
static std::unique_ptr<DiagFilter> s_pDiagFilter;

/* ---- the window thread ------------------------------------------------ */

static LRESULT CALLBACK TestMainWndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    switch (uMsg) {
    case WM_ENTRY_ADDED:
    case WM_ENTRY_CHANGED:
    case WM_ENTRY_REMOVED:
    case WM_QUEUE_ACTIVITY:
        return 0;
    case WM_CANCEL_PRINTING:
        // The window thread appends here while the test thread may be counting or clearing, hence
        // the lock.
        EnterCriticalSection(&s_cs);
        s_alCancels.push_back(lParam);
        LeaveCriticalSection(&s_cs);
        return 0;
    }
    return DefWindowProcA(hwnd, uMsg, wParam, lParam);
}

// Windows gets a window's messages only on the thread that created it, so both windows are
// created, served and destroyed in this one function.
static DWORD WINAPI WindowThread(LPVOID)
{
    g_hwndMain = CreateStandInMain(g_hInstance, "SpoolTestMain", "Spool tests",
                                   TestMainWndProc, 400, 300);
    HWND hwndDiag = CreateDiagCapture(g_hInstance);
    // Signalled only once both windows exist, so set-up does not go on with g_hwndMain still
    // unset.
    SetEvent(s_hevWindowsReady);

    MSG msg;
    // The comparison with 0 ends the loop on WM_QUIT, which gives 0, and also on an error, which
    // gives -1 and would count as true by itself.
    while (GetMessageA(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    DestroyWindow(hwndDiag);
    DestroyWindow(g_hwndMain);
    g_hwndMain = NULL;
    return 0;
}

class SpoolEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        InitializeCriticalSection(&s_cs);
        SetResourceModule(LoadLocalLibrary(0, "ORV32", "", GetModuleHandleA(NULL)));
        g_hInstance = GetModuleHandleA(NULL);
        INITCOMMONCONTROLSEX icc = { sizeof(icc), ICC_LISTVIEW_CLASSES };
        InitCommonControlsEx(&icc);
        g_hImageList = ImageList_Create(16, 16, ILC_COLOR, 9, 0);

        /* Every message type of this program reaches the diagnostic window. */
        s_pDiagFilter.reset(new DiagFilter(0x1F, ORV_APPS_OTHER));

        s_hevWindowsReady = CreateEventA(NULL, TRUE, FALSE, NULL);
        s_hWindowThread = CreateThread(NULL, 0, WindowThread, NULL, 0, &s_dwWindowThreadId);
        WaitForSingleObject(s_hevWindowsReady, 10000);

        s_pQueueFiles.reset(new QueueFileDir("orvs"));
    }

    void TearDown() override
    {
        s_pQueueFiles.reset();
        s_pDiagFilter.reset();
        // WM_QUIT goes to the thread, not to a window; GetMessageA with a NULL window picks it up,
        // and the thread then destroys its windows itself.
        PostThreadMessageA(s_dwWindowThreadId, WM_QUIT, 0, 0);
        WaitForSingleObject(s_hWindowThread, 10000);
        CloseHandle(s_hWindowThread);
        CloseHandle(s_hevWindowsReady);
        ImageList_Destroy(g_hImageList);
    }

};

// The initializer registers the environment before main runs; googletest calls SetUp later, at the
// start of the test run, and owns and deletes the object.
static ::testing::Environment *const s_pEnv =
    ::testing::AddGlobalTestEnvironment(new SpoolEnvironment);

/* ---- records ---------------------------------------------------------- */

void ClearRecords()
{
    ClearDiag();
    EnterCriticalSection(&s_cs);
    s_alCancels.clear();
    LeaveCriticalSection(&s_cs);
}

// The queue pointer is only compared, never followed, so the count can still be asked for after
// the queue has been deleted.
int CancelCount(Queue *pq)
{
    int n = 0;
    EnterCriticalSection(&s_cs);
    for (LPARAM l : s_alCancels)
        if (l == (LPARAM)pq)
            n++;
    LeaveCriticalSection(&s_cs);
    return n;
}

// Polls about every 10 ms and handles the calling thread's messages in between, so a worker that
// sends to a window of this thread is not left blocked. The condition is tested before the time
// limit, so it is tried at least once even with a limit of 0.
bool WaitUntil(const std::function<bool()> &fnDone, DWORD dwTimeout)
{
    DWORD dwStart = GetTickCount();
    for (;;) {
        MSG msg;
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (fnDone())
            return true;
        // Unsigned subtraction stays right when the tick count wraps: start 0xFFFFFFF0 and now
        // 0x10 give 0x20, that is 32 ms.
        if (GetTickCount() - dwStart > dwTimeout)
            return false;
        Sleep(10);
    }
}

/* ---- the fake port ---------------------------------------------------- */

FakeSettings WritesTaking(DWORD dwDelay)
{
    FakeSettings fs;
    fs.dwWriteDelay = dwDelay;
    return fs;
}

// The fake's state is static because the ports are created through a factory and the test never
// holds one. All ports share it, so only one FakePorts can be in use at a time.
static FakeSettings s_fs;
static std::vector<FakeEvent> s_aEvents;
static std::string s_strData;
static std::vector<PortConfig> s_aConfigs;
static int s_nLive;
static int s_nWrites;
static std::string s_strFeed;
static FakeWriteMode s_wm;
static FakeWriteMode s_wmAfterRead;
static BOOL s_fModeAfterRead;
static HANDLE s_hevGate;
static std::vector<DWORD> s_adwAbortStatus;
static int s_nDeletes;

static void Record(const char *pszWhat, DWORD cb = 0)
{
    EnterCriticalSection(&s_cs);
    s_aEvents.push_back({ pszWhat, cb, GetTickCount() });
    LeaveCriticalSection(&s_cs);
}

class FakePort : public PrinterInterface {
public:
    // The configuration is copied, but its pdwErrorStatus still points at the creator's variable,
    // which AbortLabel reads; that variable has to outlive the port.
    explicit FakePort(const PortConfig *pcfg) : m_cfg(*pcfg)
    {
        EnterCriticalSection(&s_cs);
        s_aConfigs.push_back(*pcfg);
        s_nLive++;
        LeaveCriticalSection(&s_cs);
        Record("create");
    }
    ~FakePort()
    {
        // Recorded before the live count drops, so a test that sees Live() reach 0 also finds the
        // "delete" event.
        Record("delete");
        EnterCriticalSection(&s_cs);
        s_nLive--;
        // The deletion counter moves only when the hang is asked for, and only the first deletion
        // hangs. The sleep comes after the lock is left; inside it, every other port and the test
        // would hang too.
        bool fHang = s_fs.fFirstDeleteHangs && ++s_nDeletes == 1;
        LeaveCriticalSection(&s_cs);
        /* A device whose release never returns: only forced termination
         * ends the thread in here. */
        if (fHang)
            Sleep(INFINITE);
    }
    BOOL Write(const void *pData, DWORD cbData, DWORD *pcbWritten) override
    {
        *pcbWritten = 0;
        if (!m_fOpen)
            Record("write-unopened", cbData);
        // The delay precedes the reading of the mode, so a mode set during the delay already
        // governs this write.
        if (s_fs.dwWriteDelay)
            Sleep(s_fs.dwWriteDelay);
        EnterCriticalSection(&s_cs);
        // Each call takes a number, including those that then fail or move nothing; the refusal
        // rule below counts by it.
        int nWrite = ++s_nWrites;
        FakeWriteMode wm = s_wm;
        LeaveCriticalSection(&s_cs);
        if (wm == FAKE_WRITE_GATED) {
            /* A write that takes long (a serial write held by XOFF) and
             * then moves its bytes. */
            Record("gated", cbData);
            // Waited for without the lock, so the test can see the "gated" event and change the
            // mode meanwhile. This write keeps the mode it read: once the gate opens it matches
            // neither of the next two cases and goes on to take its bytes.
            WaitForSingleObject(s_hevGate, INFINITE);
        }
        if (wm == FAKE_WRITE_FAILS) {
            Record("failed", cbData);
            SetLastError(s_fs.dwWriteError);
            return FALSE;
        }
        if (wm == FAKE_WRITE_NOTHING) {
            /* A serial write held by XOFF returns after its time-out. */
            if (s_fs.dwNothingDelay)
                Sleep(s_fs.dwNothingDelay);
            Record("nothing", cbData);
            // Success with 0 bytes written: the caller has to look at the count, not just at the
            // result.
            return TRUE;
        }
        // With 3, calls 3, 6 and 9 are refused; 0 turns this off and also keeps the remainder from
        // dividing by zero.
        if (s_fs.nRefuseEvery && nWrite % s_fs.nRefuseEvery == 0) {
            Record("refused", cbData);
            SetLastError(s_fs.dwWriteError);
            return FALSE;
        }
        // Models a partial write: offered 300 bytes with a limit of 100, the port stores and
        // reports 100, and the caller still holds the other 200.
        DWORD cb = cbData < s_fs.cbMaxAccept ? cbData : s_fs.cbMaxAccept;
        EnterCriticalSection(&s_cs);
        s_strData.append((const char *)pData, cb);
        LeaveCriticalSection(&s_cs);
        // Comes after the bytes are stored, so whoever sees this event finds them in Data().
        Record("write", cb);
        *pcbWritten = cb;
        return TRUE;
    }
    BOOL Read(void *pBuffer, DWORD cbBuffer, DWORD *pcbRead) override
    {
        EnterCriticalSection(&s_cs);
        // Takes from the front what fits: "ABCDE" read into 3 bytes gives "ABC" and leaves "DE"
        // for the next call.
        DWORD cb = (DWORD)s_strFeed.size() < cbBuffer ? (DWORD)s_strFeed.size() : cbBuffer;
        memcpy(pBuffer, s_strFeed.data(), cb);
        s_strFeed.erase(0, cb);
        // Switched under the same lock that removes the bytes, so no write can come between the
        // two and still see the old mode. Empty reads do not use up the switch.
        if (cb != 0 && s_fModeAfterRead) {
            s_wm = s_wmAfterRead;
            s_fModeAfterRead = FALSE;
        }
        LeaveCriticalSection(&s_cs);
        *pcbRead = cb;
        return cb != 0;
    }
    BOOL OpenORV(DWORD *pdwError) override
    {
        Record("open");
        *pdwError = s_fs.fOpenFails ? s_fs.dwOpenError : 0;
        m_fOpen = !s_fs.fOpenFails;
        return m_fOpen;
    }
    BOOL CheckPrinter() override
    {
        // Recorded before the gate, so a test can tell that a thread is inside the check.
        Record("check");
        if (s_fs.hevCheckGate != NULL)
            WaitForSingleObject(s_fs.hevCheckGate, INFINITE);
        // Read after the gate, so SetCheckFails still decides the outcome of a check that is being
        // held.
        EnterCriticalSection(&s_cs);
        BOOL fFails = s_fs.fCheckFails;
        LeaveCriticalSection(&s_cs);
        return !fFails;
    }
    void Close() override { Record("close"); m_fOpen = FALSE; }
    BOOL AbortLabel() override
    {
        EnterCriticalSection(&s_cs);
        // Keeps the error status as it stands at the moment of the abort, since the variable may
        // change later.
        s_adwAbortStatus.push_back(*m_cfg.pdwErrorStatus);
        LeaveCriticalSection(&s_cs);
        Record("abort");
        return TRUE;
    }
    void RequestStatus() override { Record("status"); }
    void OutBufferEmpty() override { Record("empty"); }
private:
    PortConfig m_cfg;
    BOOL m_fOpen = FALSE;
};

static PrinterInterface *CreateFakePort(const PortConfig *pcfg)
{
    return new FakePort(pcfg);
}

// Has to be constructed before the queue creates its port. s_wmAfterRead needs no reset, because
// it counts only while its flag is set.
FakePorts::FakePorts(const FakeSettings &fs)
{
    EnterCriticalSection(&s_cs);
    s_fs = fs;
    s_aEvents.clear();
    s_strData.clear();
    s_aConfigs.clear();
    s_nWrites = 0;
    s_strFeed.clear();
    s_wm = FAKE_WRITE_OK;
    s_fModeAfterRead = FALSE;
    s_hevGate = NULL;
    s_adwAbortStatus.clear();
    s_nDeletes = 0;
    /* A port object left behind by a thread ended by force in an earlier
     * test is not this test's. */
    s_nLive = 0;
    LeaveCriticalSection(&s_cs);
    g_pfnCreatePrinterInterface = CreateFakePort;
}

FakePorts::~FakePorts()
{
    // Affects only ports created from now on; a fake port still alive goes on using the static
    // state, not this object.
    g_pfnCreatePrinterInterface = CreatePrinterInterface;
}

std::vector<FakeEvent> FakePorts::Events()
{
    return LockedCopy(&s_cs, s_aEvents);
}

std::vector<std::string> FakePorts::Names()
{
    std::vector<std::string> v;
    for (const FakeEvent &e : Events())
        v.push_back(e.strWhat);
    return v;
}

int FakePorts::Count(const std::string &strWhat)
{
    int n = 0;
    for (const FakeEvent &e : Events())
        if (e.strWhat == strWhat)
            n++;
    return n;
}

std::string FakePorts::Data()
{
    return LockedCopy(&s_cs, s_strData);
}

std::vector<PortConfig> FakePorts::Configs()
{
    return LockedCopy(&s_cs, s_aConfigs);
}

int FakePorts::Live()
{
    return LockedCopy(&s_cs, s_nLive);
}

void FakePorts::Feed(const std::string &strBytes)
{
    EnterCriticalSection(&s_cs);
    s_strFeed += strBytes;
    LeaveCriticalSection(&s_cs);
}

void FakePorts::SetWriteMode(FakeWriteMode wm)
{
    EnterCriticalSection(&s_cs);
    s_wm = wm;
    LeaveCriticalSection(&s_cs);
}

// Arms a single switch: writes keep the present mode until a read returns at least one byte.
void FakePorts::SetWriteModeAfterRead(FakeWriteMode wm)
{
    EnterCriticalSection(&s_cs);
    s_wmAfterRead = wm;
    s_fModeAfterRead = TRUE;
    LeaveCriticalSection(&s_cs);
}

// The constructor sets the gate to NULL, and a wait on NULL fails at once instead of holding, so
// set the gate before choosing FAKE_WRITE_GATED.
void FakePorts::SetWriteGate(HANDLE hevGate)
{
    EnterCriticalSection(&s_cs);
    s_hevGate = hevGate;
    LeaveCriticalSection(&s_cs);
}

void FakePorts::SetCheckFails(BOOL fFails)
{
    EnterCriticalSection(&s_cs);
    s_fs.fCheckFails = fFails;
    LeaveCriticalSection(&s_cs);
}

std::vector<DWORD> FakePorts::AbortErrorStatus()
{
    return LockedCopy(&s_cs, s_adwAbortStatus);
}

/* ---- ports on their own ----------------------------------------------- */

PortConfig TestPortConfig(const char *pszName, int nPortType, DWORD *pdwErrorStatus, DWORD dwBaud)
{
    PortConfig cfg;
    ZeroMemory(&cfg, sizeof(cfg));
    CopyField(cfg.szPortName, sizeof(cfg.szPortName), pszName, (size_t)-1);
    cfg.nPortType = nPortType;
    cfg.nPrinterType = 1;
    cfg.dwBaudRate = dwBaud;
    cfg.pdwErrorStatus = pdwErrorStatus;
    return cfg;
}

// Counts accepted writes only; those that failed, were refused or moved nothing have other event
// names.
bool FakePorts::WaitWrites(int nWrites)
{
    return WaitUntil([&] { return Count("write") >= nWrites; }, PRINT_TIMEOUT);
}

/* ---- queues ----------------------------------------------------------- */

std::string EndWayName(const ::testing::TestParamInfo<EndWay> &info)
{
    // Indexed by the enum's value, so the order must follow EndWay. googletest allows only
    // letters, digits and underscores in these names.
    static const char *const apszNames[] = { "Cancel", "Clear", "Stop" };
    return apszNames[info.param];
}

Queue *MakeQueue(const char *pszPort, int nPrinterType)
{
    Queue *pq = new Queue(pszPort, nPrinterType);
    /* No entry exists yet, so the queue thread does not look at the label
     * type: forget what an earlier run stored. */
    pq->szLabelType[0] = '\0';
    EXPECT_TRUE(pq->CreateQueue(0));
    return pq;
}

void DestroyQueue(Queue *pq)
{
    // Fetched first, because the queue is gone by the time its list window is destroyed.
    HWND hwndList = pq->hwndList;
    delete pq;
    if (hwndList != NULL)
        DestroyWindow(hwndList);
}

int Submit(Queue *pq, const std::string &strData, DWORD nCopies, const char *pszLabel,
           DWORD dwBaud, DWORD dwHandshake)
{
    LABELHEADER lh;
    ZeroMemory(&lh, sizeof(lh));
    CopyField(lh.szJobName, sizeof(lh.szJobName), "spool test", (size_t)-1);
    CopyField(lh.szLabelDesc, sizeof(lh.szLabelDesc), pszLabel, (size_t)-1);
    lh.dwBaudRate = dwBaud;
    lh.dwHandshake = dwHandshake;
    lh.nCopies = nCopies;
    EXPECT_TRUE(pq->NewQueueEntry(&lh));
    // Read between opening and committing the entry, while it is the one being written; this index
    // is what the tests use to follow the job.
    int nEntry = pq->nWriteEntry;
    if (!strData.empty()) {
        EXPECT_EQ(pq->WriteQueue(strData.data(), (DWORD)strData.size()), strData.size());
    }
    EXPECT_TRUE(pq->CommitQueueEntry(&lh));
    return nEntry;
}

// Returns a copy made under the queue's lock, so its fields belong together even while the workers
// run. The index is not checked.
QUEUEENTRY EntryOf(Queue *pq, int nEntry)
{
    EnterCriticalSection(&pq->csQueue);
    QUEUEENTRY qe = pq->pQueueList[nEntry];
    LeaveCriticalSection(&pq->csQueue);
    return qe;
}

std::string DisplayName(Queue *pq)
{
    char szName[80];
    return pq->GetDisplayName(szName);
}

std::string Pattern(size_t cb, int nSeed)
{
    std::string s(cb, '\0');
    // The i >> 8 term keeps blocks of 256 from being alike, as 7 * 256 is 0 modulo 256: with seed
    // 1, byte 0 is 31 and byte 256 is 32. Zero bytes occur too (byte 215 for seed 1), so the data
    // must travel with its length.
    for (size_t i = 0; i < cb; i++)
        s[i] = (char)((i * 7 + nSeed * 31 + (i >> 8)) & 0xFF);
    return s;
}

/* ---- the queue's error box -------------------------------------------- */

bool BoxShown(Queue *pq)
{
    return IsWindowVisible(pq->hwndErrorBox) != FALSE;
}

bool WaitBoxShown(Queue *pq)
{
    return WaitUntil([&] { return BoxShown(pq); }, PRINT_TIMEOUT);
}

std::string ErrorBoxText(Queue *pq)
{
    char sz[512] = "";
    GetDlgItemTextA(pq->hwndErrorBox, IDC_ERRORTEXT, sz, sizeof(sz));
    return sz;
}

/* ---- message boxes ---------------------------------------------------- */

/* A visible dialog with the caption: the queue's hidden error box has the
 * same class and may have the same caption, so FindWindow is not enough. */
struct BoxSearch { const char *pszCaption; HWND hwndSkip; HWND hwnd; };

// TRUE goes on to the next window, FALSE ends the search. The process check keeps out boxes of
// other programs with the same caption; "#32770" is the system's class for dialogs.
static BOOL CALLBACK MatchBox(HWND hwnd, LPARAM lParam)
{
    BoxSearch *pbs = (BoxSearch *)lParam;
    char szClass[16], szCaption[128];
    DWORD dwPid = 0;
    GetWindowThreadProcessId(hwnd, &dwPid);
    if (dwPid != GetCurrentProcessId() || !IsWindowVisible(hwnd) || hwnd == pbs->hwndSkip)
        return TRUE;
    GetClassNameA(hwnd, szClass, sizeof(szClass));
    GetWindowTextA(hwnd, szCaption, sizeof(szCaption));
    if (strcmp(szClass, "#32770") == 0 && strcmp(szCaption, pbs->pszCaption) == 0) {
        pbs->hwnd = hwnd;
        return FALSE;
    }
    return TRUE;
}

static HWND FindVisibleBox(const char *pszCaption, HWND hwndSkip = NULL)
{
    BoxSearch bs = { pszCaption, hwndSkip, NULL };
    // EnumWindows also returns FALSE when the callback stops it, so the answer is taken from the
    // structure, where NULL means nothing was found.
    EnumWindows(MatchBox, (LPARAM)&bs);
    return bs.hwnd;
}

HWND FindBox(const char *pszCaption, DWORD dwTimeout)
{
    HWND hwnd = NULL;
    WaitUntil([&] { return (hwnd = FindVisibleBox(pszCaption)) != NULL; }, dwTimeout);
    return hwnd;
}

/* The message text is the longest static control of the box (its id is
 * 0xFFFF on Windows, another one under Wine). */
static BOOL CALLBACK CollectStatic(HWND hwnd, LPARAM lParam)
{
    char szClass[16], szText[512];
    GetClassNameA(hwnd, szClass, sizeof(szClass));
    // The class name is compared without regard to case, and controls without text, such as an
    // icon, are passed over.
    if (lstrcmpiA(szClass, "Static") == 0 && GetWindowTextA(hwnd, szText, sizeof(szText)) > 0) {
        std::string *ps = (std::string *)lParam;
        if (strlen(szText) > ps->size())
            *ps = szText;
    }
    return TRUE;
}

// Reading a control of another thread sends it a message, so this waits until the box's own thread
// handles messages.
std::string BoxText(HWND hwndBox)
{
    std::string s;
    EnumChildWindows(hwndBox, CollectStatic, (LPARAM)&s);
    return s;
}

// Posted, not sent: the call returns at once, and the box may stay visible for a while after it.
void CloseBox(HWND hwndBox)
{
    PostMessageA(hwndBox, WM_COMMAND, IDOK, 0);
}

BoxAnswerer::BoxAnswerer(const std::string &strCaption, HWND hwndSkip)
    : m_strCaption(strCaption), m_hwndSkip(hwndSkip), m_fStop(FALSE)
{
    InitializeCriticalSection(&m_cs);
    DWORD dwId;
    // Started last, since Run uses the lock and the other members at once.
    m_hThread = CreateThread(NULL, 0, Run, this, 0, &dwId);
}

BoxAnswerer::~BoxAnswerer()
{
    m_fStop = TRUE;
    // The thread looks at the stop flag about every 20 ms; it has to be out of its loop before the
    // lock it uses is deleted.
    WaitForSingleObject(m_hThread, 5000);
    CloseHandle(m_hThread);
    DeleteCriticalSection(&m_cs);
}

std::vector<std::string> BoxAnswerer::Texts()
{
    return LockedCopy(&m_cs, m_astrTexts);
}

DWORD WINAPI BoxAnswerer::Run(LPVOID pv)
{
    BoxAnswerer *pba = (BoxAnswerer *)pv;
    HWND hwndLast = NULL;
    while (!pba->m_fStop) {
        HWND hwnd = FindVisibleBox(pba->m_strCaption.c_str(), pba->m_hwndSkip);
        // A box just answered can still be there at the next look; remembering its handle keeps
        // its text from being recorded twice.
        if (hwnd != NULL && hwnd != hwndLast) {
            std::string s = BoxText(hwnd);
            EnterCriticalSection(&pba->m_cs);
            pba->m_astrTexts.push_back(s);
            LeaveCriticalSection(&pba->m_cs);
            CloseBox(hwnd);
            hwndLast = hwnd;
        }
        Sleep(20);
    }
    return 0;
}
