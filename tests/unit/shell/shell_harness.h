/*
 * shell_harness.h - what the shell tests share: the real main window made
 * by the program's own start-up, a diagnostic window that records what the support
 * library reports, a private temporary directory for the queue files, and
 * print request records placed so that any read beyond them faults.
 */
#ifndef SHELL_TEST_HARNESS_H
#define SHELL_TEST_HARNESS_H

#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <vector>
#include "shell/shell.h"
#include "queue/queue.h"
#include "spool/spooler.h"
#include "diagcapture.h"

void PumpTest(DWORD dwMillis = 0);
/* Serves this thread's windows until fnDone holds or dwTimeout ms pass;
 * whether it held. */
bool PumpUntil(const std::function<bool()> &fnDone, DWORD dwTimeout = 10000);

/* A request record: head plus label data. */
std::vector<BYTE> MakeRecord(const char *pszPort, int nType, const std::string &strData,
                             int nCopies = 1, const char *pszJob = "job");
inline PRINTREQUEST *Rec(std::vector<BYTE> &v) { return (PRINTREQUEST *)v.data(); }

/* cb bytes that end exactly at an inaccessible page: reading or writing
 * one byte beyond them faults. */
class GuardedBuffer {
public:
    GuardedBuffer(const void *pData, size_t cb);
    ~GuardedBuffer();
    BYTE *Data() { return m_pb; }
private:
    BYTE *m_pBase;
    BYTE *m_pb;
};

/* Finds a visible dialog box with this caption that has the given button
 * and presses it; waits up to dwTimeout ms.  Safe from any thread. */
BOOL AnswerBox(const char *pszCaption, int nButton, DWORD dwTimeout);
HWND FindBox(const char *pszCaption, int nButton);

/* Runs a client on a thread of its own while this thread serves (pumps its
 * messages), until the client ends or dwTimeout ms have passed; the
 * thread's exit code (STILL_ACTIVE when it has not ended). */
DWORD RunServed(LPTHREAD_START_ROUTINE pfn, void *pv, DWORD dwTimeout);

/* A DDE client of the print manager's service and topic, made and used on
 * one thread, with the item its pokes go to. */
class DdeClient {
public:
    explicit DdeClient(const char *pszPokeItem);
    ~DdeClient();
    DdeClient(const DdeClient &) = delete;
    DdeClient &operator=(const DdeClient &) = delete;
    bool Started() const { return idInst != 0; }
    HCONV Connect() const;
    /* True when the poke is acknowledged. */
    BOOL Poke(HCONV hconv, const std::vector<BYTE> &vRecord) const;
    DWORD idInst = 0;
    HSZ hszService = NULL, hszTopic = NULL, hszItem = NULL;
};

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override { CreateMain(); }
    void TearDown() override { DestroyAll(); }
    void CreateMain();
    void DestroyAll();
    /* Queue for the pair, made through FindQueue, without a spooler: no
     * test prints to a device. */
    Queue *QuietQueue(const char *pszPort, int nType);
    /* Gives a quiet queue a spooler whose workers have ended at once: the
     * test sets what the I/O thread would hold (nCurrentEntry,
     * fCopyInHand), and nothing is ever printed. */
    Spooler *HaltedSpooler(Queue *pq);
    int CountQueues();
    HWND m_hwnd = NULL;
    /* What the program's start-up left, before the harness showed the
     * window normally. */
    BOOL m_fStarted = FALSE;
    BOOL m_fStartedIconic = FALSE;
    BOOL m_fStartedVisible = FALSE;
    BOOL m_fStartedLocked = FALSE;
};

/* A job for the pair through the program's intake, accepted. */
void SubmitJob(const char *pszPort, int nType, const char *pszData);

struct BOXCALL;

/* The main window with queues of its own. */
class MainWndTest : public ShellTest {
protected:
    /* A new main window with its two quiet queues, COM1 (type 1) and LPT1
     * (type 2), and one job on the busy one, whose entry is given the
     * status and the copies left.  Returns the busy queue. */
    Queue *RestartWithTwoQueues(bool fBusyCom, int nStatus, WORD wCopiesLeft, Queue **ppqOther);
    /* The window hidden to the tray, then a worker thread that asks its
     * message box (BoxThread); the test waits for the thread and closes
     * it and pbc->hevDone. */
    HANDLE HideAndStartWorkerBox(BOXCALL *pbc);
    /* A beat of the idle check, as a queue's WM_QUEUE_ACTIVITY brings it. */
    void IdleBeat(Queue *pq)
    {
        PumpTest();
        SendMessageA(m_hwnd, WM_QUEUE_ACTIVITY, 1, (LPARAM)pq);
        PumpTest();
    }
};

/* A second queue's states, with whether it has work that closing must not
 * drop without a word: a job waits for the printer (the port not open
 * yet), behind the label-change box, or prints; a port still open after
 * the last copy counts too. */
struct WorkCase {
    const char *pszWhat;
    int   nStatus;      /* the busy queue's entry */
    WORD  wCopiesLeft;
    DWORD dwActivity;
    BOOL  fWork;
};
static const WorkCase s_aWorkCases[] = {
    { "entry waiting, port not open yet",   QE_QUEUED,      1, 0,           TRUE },
    { "entry behind the label-change box",  QE_LABELCHANGE, 1, 0,           TRUE },
    { "printing",                           QE_PRINTING,    1, QA_PRINTING, TRUE },
    { "printed, port still open",           QE_PRINTED,     0, QA_PRINTING, TRUE },
    { "printed",                            QE_PRINTED,     0, 0,           FALSE },
    { "cancelled",                          QE_CANCELLED,   1, 0,           FALSE },
};

#endif
