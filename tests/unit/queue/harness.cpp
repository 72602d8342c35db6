/*
 * harness.cpp - the queue tests' environment: resources, main window,
 * image list, diagnostic window and private temporary directory.
 */
#include "harness.h"
#include <memory>
#include <set>
#include "diagcapture.h"
#include "queuefiles.h"
#include "standinmain.h"
#include <string.h>

// Sets up what the queue tests share and gives them helpers to make, fill and inspect queues. The
// environment creates the windows, image list and queue file directory once; each test makes its
// queues through MakeQueue, and TearDown destroys those left. Messages meant for the main window
// reach TestMainWndProc, which passes entry messages and list notifications to the queues in
// s_liveQueues and records activity and cancel messages in the two global vectors. Posted messages
// have no effect until PumpTestMessages runs, so the helpers pump before they read rows or delete
// a queue.
std::vector<ActivityMsg> g_activity;
std::vector<LPARAM>      g_cancels;
std::string              g_strTempDir;
static std::unique_ptr<QueueFileDir> s_pQueueFiles;

static std::set<Queue *> s_liveQueues;
static HWND s_hwndDiag;

/* Stands in for the print manager's main window: entry messages go to their
 * queue (only while it lives), the others are recorded. */
static LRESULT CALLBACK TestMainWndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    // Only the entry messages carry a queue here; for WM_NOTIFY the same parameter is an NMHDR.
    // The pointer is therefore looked up in s_liveQueues before it is used, and a message for a
    // queue already deleted is dropped.
    Queue *pq = (Queue *)lParam;
    switch (uMsg) {
    case WM_ENTRY_ADDED:
        if (s_liveQueues.count(pq))
            pq->OnEntryAdded((NEWENTRYINFO *)wParam);
        return 0;
    case WM_ENTRY_CHANGED:
        if (s_liveQueues.count(pq))
            pq->OnEntryChanged((int)wParam);
        return 0;
    case WM_ENTRY_REMOVED:
        if (s_liveQueues.count(pq))
            pq->OnEntryRemoved((int)wParam);
        return 0;
    case WM_NOTIFY:
        /* The lists are owner-data lists: rows come from their queues. */
        for (Queue *pqLive : s_liveQueues) {
            LRESULT lResult = 0;
            // The first queue that claims the notification supplies the result; one that no queue
            // claims goes on to DefWindowProcA.
            if (pqLive->OnListNotify((NMHDR *)lParam, &lResult))
                return lResult;
        }
        break;
    case WM_QUEUE_ACTIVITY:
        g_activity.push_back({ wParam, lParam });
        return 0;
    case WM_CANCEL_PRINTING:
        g_cancels.push_back(lParam);
        return 0;
    }
    return DefWindowProcA(hwnd, uMsg, wParam, lParam);
}

void PumpTestMessages()
{
    MSG msg;
    // With no window given, this takes the messages of all the thread's windows, and it returns
    // once none is waiting. Messages posted by a handler are dispatched in the same call.
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

std::string QueueFilePath(int nSlot)
{
    return s_pQueueFiles->QueueFile(nSlot);
}

class QueueEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        SetResourceModule(LoadLocalLibrary(0, "ORV32", "", GetModuleHandleA(NULL)));
        g_hInstance = GetModuleHandleA(NULL);
        INITCOMMONCONTROLSEX icc = { sizeof(icc), ICC_LISTVIEW_CLASSES };
        InitCommonControlsEx(&icc);

        g_hwndMain = CreateStandInMain(g_hInstance, "QueueTestMain", "Queue tests",
                                       TestMainWndProc, 600, 400);
        ShowWindow(g_hwndMain, SW_SHOWNOACTIVATE);
        s_hwndDiag = CreateDiagCapture(g_hInstance);

        /* The status icons of the program's resources, else stand-ins. */
        g_hImageList = ImageList_Create(16, 16, ILC_COLOR, 9, 0);
        for (int i = 0; i < 9; i++) {
            HICON hIcon = LoadIconA(g_hInstance, MAKEINTRESOURCEA(IDI_STATUS_FIRST + i));
            // The fallback keeps the indexes in step: if icon 4 is not found, the application icon
            // takes index 4 and icon 5 still lands at 5.
            ImageList_AddIcon(g_hImageList, hIcon ? hIcon : LoadIconA(NULL, (LPCSTR)IDI_APPLICATION));
        }

        s_pQueueFiles.reset(new QueueFileDir("orvq"));
        g_strTempDir = s_pQueueFiles->Path();
    }

    void TearDown() override
    {
        s_pQueueFiles.reset();
        DestroyWindow(s_hwndDiag);
        DestroyWindow(g_hwndMain);
        ImageList_Destroy(g_hImageList);
    }

};

// Registered during static initialisation, so it is in place before the tests run. googletest owns
// the object and deletes it.
static ::testing::Environment *const s_pEnv =
    ::testing::AddGlobalTestEnvironment(new QueueEnvironment);

// Zeroed raw memory stands in for a Spooler whose constructor never runs. Fields other than the
// queue and the semaphore stay zero until a test sets them.
FakeSpooler::FakeSpooler(Queue *pq)
{
    void *pv = ::operator new(sizeof(Spooler));
    memset(pv, 0, sizeof(Spooler));
    p = (Spooler *)pv;
    p->pQueue = pq;
    p->hsemQueueEntries = CreateSemaphoreA(NULL, 0, 100000, NULL);
}

// The memory is released without running the Spooler destructor, to match the constructor that
// never ran. A test that stored p in a queue's pSpooler must clear it first, or the queue keeps a
// dangling pointer.
FakeSpooler::~FakeSpooler()
{
    CloseHandle(p->hsemQueueEntries);
    ::operator delete((void *)p);
}

// Counts by taking: each successful wait uses up one release, so a second call reports only what
// was released since the first.
int FakeSpooler::Released()
{
    int n = 0;
    while (WaitForSingleObject(p->hsemQueueEntries, 0) == WAIT_OBJECT_0)
        n++;
    return n;
}

Queue *QueueTest::MakeQueue(const char *pszPort, int nType, int nSlot)
{
    Queue *pq = BareQueue(pszPort, nType);
    // The queue is registered before CreateQueue so that notifications arriving during creation
    // already find it. If creation fails, the queue is still in m_apQueues and gets destroyed.
    s_liveQueues.insert(pq);
    m_apQueues.push_back(pq);
    EXPECT_TRUE(pq->CreateQueue(nSlot));
    return pq;
}

void QueueTest::DestroyQueue(Queue *pq)
{
    // Waiting messages are delivered while the queue is still live. It then leaves s_liveQueues
    // before the delete, so nothing that arrives during destruction is passed to a half-destroyed
    // object.
    PumpTestMessages();
    for (size_t i = 0; i < m_apQueues.size(); i++)
        if (m_apQueues[i] == pq)
            m_apQueues.erase(m_apQueues.begin() + i);
    s_liveQueues.erase(pq);
    // Read before the delete, because the list window is destroyed after the queue and the handle
    // could not be fetched from it then.
    HWND hwndList = pq->hwndList;
    delete pq;
    if (hwndList != NULL)
        DestroyWindow(hwndList);
}

void QueueTest::TearDown()
{
    // DestroyQueue takes the queue off m_apQueues, which ends this loop and keeps a queue the test
    // destroyed itself from being deleted twice.
    while (!m_apQueues.empty())
        DestroyQueue(m_apQueues.back());
    PumpTestMessages();
    // Cleared after the last pump, so that messages caused by the teardown do not show up in the
    // next test.
    ClearDiag();
    g_activity.clear();
    g_cancels.clear();
}

void FillHeader(LABELHEADER *plh, const char *pszJob, DWORD nCopies)
{
    ZeroMemory(plh, sizeof(*plh));
    CopyField(plh->szJobName, sizeof(plh->szJobName), pszJob, (size_t)-1);
    CopyField(plh->szLabelDesc, sizeof(plh->szLabelDesc), "Shipping 4x6", (size_t)-1);
    plh->dwBaudRate = 9600;
    plh->nCopies = nCopies;
}

int QueueTest::Submit(Queue *pq, const char *pszJob, DWORD nCopies, const std::string &strData)
{
    LABELHEADER lh;
    FillHeader(&lh, pszJob, nCopies);
    EXPECT_TRUE(pq->NewQueueEntry(&lh));
    // Read before the commit, so the returned number does not depend on what the commit does to
    // nWriteEntry.
    int nEntry = pq->nWriteEntry;
    EXPECT_EQ(pq->WriteQueue(strData.data(), (DWORD)strData.size()), strData.size());
    EXPECT_TRUE(pq->CommitQueueEntry(&lh));
    return nEntry;
}

// Follows wNext from the head until 0, which ends a list, and checks each back link on the way.
// For a free list 7, 2 it expects wPrev 0 at entry 7, wPrev 7 at entry 2 and a tail of 2; an empty
// list needs head and tail both 0.
static std::vector<int> WalkOne(Queue *pq, WORD wHead, WORD wTail, const char *pszList)
{
    std::vector<int> an;
    int nPrev = 0;
    for (int n = wHead; n != 0; n = pq->pQueueList[n].wNext) {
        // A sound list is always shorter than the table, so exceeding its size means a cycle,
        // which would otherwise loop forever. With 100 elements the walk stops after 101 numbers.
        if (an.size() > (size_t)pq->nQueueListSize) {
            ADD_FAILURE() << pszList << " list has a cycle";
            break;
        }
        EXPECT_EQ(pq->pQueueList[n].wPrev, nPrev) << pszList << " list, entry " << n;
        EXPECT_EQ(pq->pQueueList[n].wEntry, n);
        an.push_back(n);
        nPrev = n;
    }
    EXPECT_EQ(wTail, nPrev) << pszList << " list tail";
    return an;
}

// The set is shared by the three loops, so an entry linked into two lists fails its second insert.
// The active list holds waiting and printing entries alike, so its status is checked by exclusion.
ListsSeen CheckLists(Queue *pq)
{
    ListsSeen ls;
    ls.free = WalkOne(pq, pq->wFreeHead, pq->wFreeTail, "free");
    ls.active = WalkOne(pq, pq->wActiveHead, pq->wActiveTail, "active");
    ls.done = WalkOne(pq, pq->wDoneHead, pq->wDoneTail, "done");
    std::set<int> seen;
    for (int n : ls.free) {
        EXPECT_EQ(pq->pQueueList[n].wStatus, QE_CANCELLED) << "free entry " << n;
        EXPECT_TRUE(seen.insert(n).second) << "entry " << n << " on two lists";
    }
    for (int n : ls.done) {
        EXPECT_EQ(pq->pQueueList[n].wStatus, QE_PRINTED) << "done entry " << n;
        EXPECT_TRUE(seen.insert(n).second) << "entry " << n << " on two lists";
    }
    for (int n : ls.active) {
        EXPECT_NE(pq->pQueueList[n].wStatus, QE_PRINTED) << "active entry " << n;
        EXPECT_NE(pq->pQueueList[n].wStatus, QE_CANCELLED) << "active entry " << n;
        EXPECT_TRUE(seen.insert(n).second) << "entry " << n << " on two lists";
    }
    return ls;
}

static std::string ItemText(HWND hwndList, int iItem, int iSubItem)
{
    char szText[260] = "";
    LVITEMA lvi;
    ZeroMemory(&lvi, sizeof(lvi));
    lvi.iSubItem = iSubItem;
    lvi.pszText = szText;
    lvi.cchTextMax = sizeof(szText);
    SendMessageA(hwndList, LVM_GETITEMTEXTA, (WPARAM)iItem, (LPARAM)&lvi);
    return szText;
}

std::vector<Row> ListRows(Queue *pq)
{
    // Rows follow the entry messages, so those still waiting are handled before the rows are
    // counted.
    PumpTestMessages();
    std::vector<Row> aRows;
    int cItems = (int)SendMessageA(pq->hwndList, LVM_GETITEMCOUNT, 0, 0);
    for (int i = 0; i < cItems; i++) {
        LVITEMA lvi;
        ZeroMemory(&lvi, sizeof(lvi));
        lvi.mask = LVIF_IMAGE;
        lvi.iItem = i;
        // An owner-data list asks for the image through WM_NOTIFY, which TestMainWndProc answers
        // from the live queues; pq must still be one of them.
        SendMessageA(pq->hwndList, LVM_GETITEMA, 0, (LPARAM)&lvi);
        /* An owner-data list has no item data: the queue knows each row's
         * entry. */
        aRows.push_back({ ItemText(pq->hwndList, i, 0), ItemText(pq->hwndList, i, 1),
                          ItemText(pq->hwndList, i, 2), ItemText(pq->hwndList, i, 3),
                          lvi.iImage, (LPARAM)pq->EntryOfRow(i) });
    }
    return aRows;
}
