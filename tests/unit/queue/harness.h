/*
 * harness.h - what the queue tests share: a stand-in main window that hands
 * the entry messages to their queue, a diagnostic window that records what
 * the support library reports, a private temporary directory for the queue
 * files, and a fixture that makes queues without a live spooler.
 */
#ifndef QUEUE_TEST_HARNESS_H
#define QUEUE_TEST_HARNESS_H

#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "queue/queue.h"
#include "spool/spooler.h"
#include "shell/shell.h"
#include "diagcapture.h"     /* texts the viewer would get */

struct ActivityMsg { WPARAM wParam; LPARAM lParam; };

extern std::vector<ActivityMsg> g_activity;     /* WM_QUEUE_ACTIVITY seen */
extern std::vector<LPARAM>      g_cancels;      /* WM_CANCEL_PRINTING seen */
extern std::string              g_strTempDir;   /* the tests' temp directory, no trailing backslash */

void PumpTestMessages();
std::string QueueFilePath(int nSlot);

/* A spooler that never runs: zeroed memory with a semaphore of its own,
 * for the cases that count releases of hsemQueueEntries or ask which
 * entries the spooler holds.  Removed from the queue before anything could
 * destroy it as a real spooler. */
struct FakeSpooler {
    explicit FakeSpooler(Queue *pq);
    ~FakeSpooler();
    int  Released();            /* releases counted (and taken) since the last call */
    Spooler *p;
};

class QueueTest : public ::testing::Test {
protected:
    void TearDown() override;
    /* A created queue in the given slot with its spooler removed. */
    Queue *MakeQueue(const char *pszPort = "COM9", int nType = 1, int nSlot = 0);
    void DestroyQueue(Queue *pq);
    /* Destroys the spooler that ClearQueue or CancelPrinting started. */
    static void DropSpooler(Queue *pq) { delete pq->pSpooler; pq->pSpooler = NULL; }
    /* A queue object not yet created, its spooler removed at once: no
     * spooler thread may ever try a real device.  The test deletes it. */
    static Queue *BareQueue(const char *pszPort = "COM9", int nType = 1)
    {
        Queue *pq = new Queue(pszPort, nType);
        DropSpooler(pq);
        return pq;
    }
    /* One whole entry as the intake writes it. */
    int Submit(Queue *pq, const char *pszJob, DWORD nCopies, const std::string &strData = "LABEL");
    std::vector<Queue *> m_apQueues;
};

void FillHeader(LABELHEADER *plh, const char *pszJob, DWORD nCopies);

/* Walks the three lists, checking links, heads, tails and statuses; every
 * entry is on one list at most. */
struct ListsSeen { std::vector<int> free, active, done; };
ListsSeen CheckLists(Queue *pq);

/* The rows of a queue's list view. */
struct Row { std::string name, copies, status, number; int image; LPARAM entry; };
std::vector<Row> ListRows(Queue *pq);

#endif
