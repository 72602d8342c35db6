/*
 * harness.h - what the spooler tests share: a stand-in main window and a
 * diagnostic window on a thread of their own (so that a worker's sent
 * message is always answered, even while the test thread destroys a
 * spooler), a fake port that records every call, and message-box helpers.
 */
#ifndef SPOOL_TEST_HARNESS_H
#define SPOOL_TEST_HARNESS_H

#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <vector>
#include "queue/queue.h"
#include "spool/spooler.h"
#include "ports/printer.h"
#include "ports/factory.h"
#include "shell/shell.h"
#include "diagcapture.h"

/* ---- diagnostics and main-window messages ---------------------------- */
void ClearRecords();                            /* diagnostics and cancels */
int  CancelCount(Queue *pq);                    /* WM_CANCEL_PRINTING posted */

/* Pumps the test thread's messages until the condition holds. */
bool WaitUntil(const std::function<bool()> &fnDone, DWORD dwTimeout);

/* Far above what a copy takes on a loaded machine: only a hang reaches it. */
#define PRINT_TIMEOUT   20000

/* ---- the fake port --------------------------------------------------- */
struct FakeEvent { std::string strWhat; DWORD cb; DWORD dwTick; };

struct FakeSettings {
    BOOL  fOpenFails = FALSE;
    DWORD dwOpenError = 0;
    BOOL  fCheckFails = FALSE;
    DWORD dwWriteDelay = 0;         /* ms slept in every Write */
    DWORD cbMaxAccept = 0xFFFFFFFF; /* most bytes one Write takes */
    int   nRefuseEvery = 0;         /* every n-th Write fails (0: none) */
    BOOL  fFirstDeleteHangs = FALSE; /* the first port object's destructor never returns */
    DWORD dwNothingDelay = 0;       /* ms a Write that sends nothing takes */
    HANDLE hevCheckGate = NULL;     /* CheckPrinter waits for it (NULL: no wait) */
    DWORD dwWriteError = ERROR_NOT_READY; /* why a failing Write failed (GetLastError) */
};

/* What every Write does from now on (FakePorts::SetWriteMode). */
enum FakeWriteMode { FAKE_WRITE_OK, FAKE_WRITE_FAILS, FAKE_WRITE_NOTHING,
                     FAKE_WRITE_GATED };   /* held until the gate opens, then takes all */

/* Settings whose every Write takes dwDelay ms (a copy in the middle of
 * being written for a while). */
FakeSettings WritesTaking(DWORD dwDelay);

/* Installs the fake as the port factory for the life of the object. */
class FakePorts {
public:
    explicit FakePorts(const FakeSettings &fs = FakeSettings());
    ~FakePorts();
    std::vector<FakeEvent> Events();
    std::vector<std::string> Names();       /* event names only */
    int Count(const std::string &strWhat);
    std::string Data();                     /* every byte written, abort excluded */
    std::vector<PortConfig> Configs();
    int Live();                             /* port objects not yet deleted */
    /* Bytes the printer sends back: later Reads return them, in order. */
    void Feed(const std::string &strBytes);
    void SetWriteMode(FakeWriteMode wm);
    /* What every Write does once the printer's next bytes have been read:
     * the spooler then holds them and has not yet looked at them. */
    void SetWriteModeAfterRead(FakeWriteMode wm);
    /* The gate FAKE_WRITE_GATED writes wait for (a manual-reset event). */
    void SetWriteGate(HANDLE hevGate);
    void SetCheckFails(BOOL fFails);
    /* The spooler's error status each AbortLabel saw (the port ends the
     * abort by it). */
    std::vector<DWORD> AbortErrorStatus();
    /* Waits until nWrites pieces have been taken. */
    bool WaitWrites(int nWrites);
};

/* ---- ports on their own ---------------------------------------------- */
/* A port's settings as the spooler hands them to the factory: printer type
 * 1, no events, the baud rate given (0: none). */
PortConfig TestPortConfig(const char *pszName, int nPortType, DWORD *pdwErrorStatus,
                          DWORD dwBaud = 0);

/* ---- queues ---------------------------------------------------------- */
/* A created queue on a port the fake serves, its label type forgotten. */
Queue *MakeQueue(const char *pszPort = "LPT9", int nPrinterType = 1);
void DestroyQueue(Queue *pq);
int Submit(Queue *pq, const std::string &strData, DWORD nCopies,
           const char *pszLabel = "TESTLABEL", DWORD dwBaud = 9600, DWORD dwHandshake = 0);
QUEUEENTRY EntryOf(Queue *pq, int nEntry);

/* How the user (or the program) ends what a queue prints: Cancel Printing,
 * Clear Queue, or the queue going away. */
enum EndWay { END_BY_CANCEL, END_BY_CLEAR, END_BY_STOP };
std::string EndWayName(const ::testing::TestParamInfo<EndWay> &info);

/* A test that makes one queue with a spooler and destroys it afterwards,
 * whatever the test's outcome. */
class QueueOwnerTest : public ::testing::Test {
protected:
    void SetUp() override { ClearRecords(); }
    void TearDown() override { Drop(); }
    Queue *Make(const char *pszPort = "LPT9", int nType = 1)
    {
        m_pq = MakeQueue(pszPort, nType);
        return m_pq;
    }
    void Drop()
    {
        if (m_pq != NULL)
            DestroyQueue(m_pq);
        m_pq = NULL;
    }
    bool WaitPrinted(int nEntry, DWORD dwTimeout = PRINT_TIMEOUT)
    {
        return WaitUntil([&] { return EntryOf(m_pq, nEntry).wStatus == QE_PRINTED; }, dwTimeout);
    }
    /* Ends the queue's printing that way (END_BY_STOP destroys the queue). */
    void End(EndWay way)
    {
        if (way == END_BY_CANCEL)
            m_pq->CancelPrinting();
        else if (way == END_BY_CLEAR)
            m_pq->ClearQueue();
        else
            Drop();
    }
    Queue *m_pq = NULL;
};

/* One queue per way of ending its printing. */
class EndWayTest : public QueueOwnerTest, public ::testing::WithParamInterface<EndWay> {};

/* ---- the queue's error box ------------------------------------------- */
bool BoxShown(Queue *pq);
/* Waits until the queue's error box shows. */
bool WaitBoxShown(Queue *pq);
std::string ErrorBoxText(Queue *pq);

/* ---- message boxes ---------------------------------------------------- */
HWND FindBox(const char *pszCaption, DWORD dwTimeout);
std::string BoxText(HWND hwndBox);
void CloseBox(HWND hwndBox);

/* Answers every box with the caption from a thread of its own (but
 * hwndSkip: the queue's error box, which has the same caption). */
class BoxAnswerer {
public:
    explicit BoxAnswerer(const std::string &strCaption, HWND hwndSkip = NULL);
    ~BoxAnswerer();
    std::vector<std::string> Texts();
private:
    static DWORD WINAPI Run(LPVOID pv);
    std::string m_strCaption;
    HWND m_hwndSkip;
    std::vector<std::string> m_astrTexts;
    CRITICAL_SECTION m_cs;
    volatile BOOL m_fStop;
    HANDLE m_hThread;
};

std::string DisplayName(Queue *pq);
std::string Pattern(size_t cb, int nSeed);

#endif
