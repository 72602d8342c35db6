/*
 * devwatch_test.cpp - a write on a busy parallel printer as Wine treats it
 * on Linux's lp (a device that says it can be written and refuses each
 * write): the system retries the write inside the call, keeping the
 * writing thread busy, until the printer takes the data or the handle the
 * write was issued on is closed.  The fake device below does just that.
 * A watched write must come back within its bound with the count of what
 * moved, try again while the bound allows, go on by itself once the
 * printer takes data, and leave a write that waits quietly (a FIFO
 * printer's) alone.
 */
#include "harness.h"
#include "devices.h"
#include "ports/devio.h"

namespace {

const DWORD kHangLimit = 30000;
const NTSTATUS kInvalidHandle = (NTSTATUS)0xC0000008L;

struct BusyDevice {
    static volatile LONG s_fBusy;       /* the printer refuses data */
    static volatile LONG s_fQuiet;      /* a write waits without retrying */
    static volatile LONG s_fUnwoken;    /* a waiting write is never woken */
    static DWORD s_cbBeforeBusy;        /* taken by the first write first */
    static int s_nWrites;
    static int s_nEndedByClose;
    static std::vector<HANDLE> s_ahUsed;
    static std::string s_strGot;
    static IO_STATUS_BLOCK *s_piosbQuiet;
    static HANDLE s_hQuiet;

    static NTSTATUS NTAPI Write(HANDLE h, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK piosb, PVOID pv,
                                ULONG cb, PLARGE_INTEGER, PULONG)
    {
        s_nWrites++;
        s_ahUsed.push_back(h);
        const char *pch = (const char *)pv;
        if (s_fUnwoken && s_fBusy) {
            /* As lp: not polled, so the write waits until cancelled. */
            s_piosbQuiet = piosb;
            return STATUS_PENDING;
        }
        if (s_fQuiet) {
            /* As a FIFO that is full: pending, no work until it drains. */
            s_piosbQuiet = piosb;
            return STATUS_PENDING;
        }
        DWORD cbMoved = s_cbBeforeBusy < cb ? s_cbBeforeBusy : cb;
        s_strGot.append(pch, cbMoved);
        s_cbBeforeBusy -= cbMoved;
        if (cbMoved == cb) {
            piosb->Status = 0;
            piosb->Information = cb;
            return 0;
        }
        /* Refused: retried in the call, busily, as long as h is open. */
        DWORD dwFlags;
        while (s_fBusy && GetHandleInformation(h, &dwFlags))
            for (volatile int i = 0; i < 20000; i++) {
            }
        if (!s_fBusy) {
            s_strGot.append(pch + cbMoved, cb - cbMoved);
            piosb->Information = cb;
            piosb->Status = 0;
        } else {
            s_nEndedByClose++;
            piosb->Information = cbMoved;
            piosb->Status = kInvalidHandle;
        }
        return STATUS_PENDING;
    }
    static BOOL WINAPI Cancel(HANDLE)
    {
        if (s_piosbQuiet != NULL) {
            s_piosbQuiet->Information = 0;
            s_piosbQuiet->Status = (NTSTATUS)0xC0000120L;   /* STATUS_CANCELLED */
            s_piosbQuiet = NULL;
        }
        return TRUE;
    }
};
volatile LONG BusyDevice::s_fBusy;
volatile LONG BusyDevice::s_fQuiet;
volatile LONG BusyDevice::s_fUnwoken;
DWORD BusyDevice::s_cbBeforeBusy;
int BusyDevice::s_nWrites;
int BusyDevice::s_nEndedByClose;
std::vector<HANDLE> BusyDevice::s_ahUsed;
std::string BusyDevice::s_strGot;
IO_STATUS_BLOCK *BusyDevice::s_piosbQuiet;
HANDLE BusyDevice::s_hQuiet;

class DevWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearRecords();
        DevIoFree(DevIoCreate(NULL, NULL));     /* the real calls are loaded */
        m_saved = g_devioCalls;
        g_devioCalls.pfnNtWriteFile = BusyDevice::Write;
        BusyDevice::s_fBusy = TRUE;
        BusyDevice::s_fQuiet = FALSE;
        BusyDevice::s_fUnwoken = FALSE;
        BusyDevice::s_cbBeforeBusy = 0;
        BusyDevice::s_nWrites = 0;
        BusyDevice::s_nEndedByClose = 0;
        BusyDevice::s_ahUsed.clear();
        BusyDevice::s_strGot.clear();
        BusyDevice::s_piosbQuiet = NULL;
        m_hDevice = CreateEventA(NULL, TRUE, FALSE, NULL);
        m_hevStop = CreateEventA(NULL, TRUE, FALSE, NULL);
        m_pdio = DevIoCreate(m_hevStop, NULL);
        ASSERT_NE(m_pdio, nullptr);
        ASSERT_TRUE(DevIoWatchWrites(m_pdio, m_hDevice));
        BusyDevice::s_hQuiet = m_hDevice;
    }
    void TearDown() override
    {
        DevIoFree(m_pdio);
        m_pdio = NULL;
        CloseHandle(m_hevStop);
        m_hevStop = NULL;
        CloseHandle(m_hDevice);
        m_hDevice = NULL;
        g_devioCalls = m_saved;
    }
    DEVIOCALLS m_saved;
    HANDLE m_hDevice = NULL;
    HANDLE m_hevStop = NULL;
    DEVIO *m_pdio = NULL;
};

typedef DevIoWriteCall WatchedWrite;

/* The printer takes data again (only so that a write the watch never ends
 * lets the test end). */
void ReleaseBusy(void *)
{
    BusyDevice::s_fBusy = FALSE;
    if (BusyDevice::s_piosbQuiet != NULL)
        BusyDevice::s_piosbQuiet->Status = 0;
}

/* Set once the test's thread has seen `*pn` reach n (or after dwLimit). */
struct Later {
    volatile LONG *pf;
    const int *pn;
    int n;
    LONG lValue;
    HANDLE hev;             /* or set this event instead */
};

DWORD WINAPI LaterThread(LPVOID pv)
{
    Later *pl = (Later *)pv;
    for (int i = 0; i < 3000 && *(volatile const int *)pl->pn < pl->n; i++)
        Sleep(10);
    if (pl->hev != NULL)
        SetEvent(pl->hev);
    else
        InterlockedExchange(pl->pf, pl->lValue);
    return 0;
}

/* The write, with a thread of the test doing its part meanwhile. */
bool RunBeside(LPTHREAD_START_ROUTINE pfn, void *pv, WatchedWrite *pw)
{
    HANDLE hThread = CreateThread(NULL, 0, pfn, pv, 0, NULL);
    bool f = ReturnsWithin(kHangLimit, WatchedWrite::Run, pw, ReleaseBusy);
    WaitForSingleObject(hThread, INFINITE);
    CloseHandle(hThread);
    return f;
}

} // namespace

/* The printer stays busy: each try is ended by the watch, through a handle
 * of its own (the port's stays open), and tried again after a pause while
 * the bound allows; the call then reports success with what moved, as a
 * write cut at its bound does.  Table: nothing moved, or part of the piece
 * before the printer went busy. */
TEST_F(DevWatchTest, BusyPrinterWriteEndsWithWhatMovedAndIsTriedAgain)
{
    struct { const char *pszWhich; DWORD cbBefore; } aCases[] = {
        { "refused from the first byte", 0 },
        { "40 bytes taken, then busy", 40 },
    };
    for (const auto &c : aCases) {
        SCOPED_TRACE(c.pszWhich);
        BusyDevice::s_fBusy = TRUE;
        BusyDevice::s_cbBeforeBusy = c.cbBefore;
        BusyDevice::s_nWrites = 0;
        BusyDevice::s_nEndedByClose = 0;
        BusyDevice::s_ahUsed.clear();
        BusyDevice::s_strGot.clear();
        WatchedWrite write = { m_pdio, m_hDevice, Pattern(100, 3), DEVIO_PROBE_PAUSE + 1500,
                               FALSE, 99, 0 };
        ASSERT_TRUE(ReturnsWithin(kHangLimit, WatchedWrite::Run, &write, ReleaseBusy))
            << "the write was not ended";
        EXPECT_TRUE(write.f);
        EXPECT_EQ(write.cb, c.cbBefore);
        EXPECT_EQ(BusyDevice::s_strGot, write.str.substr(0, c.cbBefore));
        /* Moved something: no second try (the caller goes on from there). */
        if (c.cbBefore == 0)
            EXPECT_GE(BusyDevice::s_nWrites, 2);
        else
            EXPECT_EQ(BusyDevice::s_nWrites, 1);
        EXPECT_EQ(BusyDevice::s_nEndedByClose, BusyDevice::s_nWrites);
        for (HANDLE h : BusyDevice::s_ahUsed)
            EXPECT_NE(h, m_hDevice);
        DWORD dwFlags;
        EXPECT_TRUE(GetHandleInformation(m_hDevice, &dwFlags)) << "the port's handle was closed";
    }
}

/* Watches live on threads that outlive them: with several ports open at
 * once each watch must have a thread of its own, and a watch made after
 * another was freed (its thread parked) must still end a busy write.
 * The fixture's watch stays open beside the others throughout. */
TEST_F(DevWatchTest, EveryOpenPortsBusyWriteIsEndedWhileOthersAreWatched)
{
    const int kPorts = 5;   /* more than the threads kept parked */
    HANDLE ahDevice[kPorts];
    DEVIO *apdio[kPorts];
    for (int i = 0; i < kPorts; i++) {
        ahDevice[i] = CreateEventA(NULL, TRUE, FALSE, NULL);
        apdio[i] = DevIoCreate(NULL, NULL);
        ASSERT_NE(apdio[i], nullptr);
        ASSERT_TRUE(DevIoWatchWrites(apdio[i], ahDevice[i]));
    }
    /* One freed and made again: its new watch takes a parked thread. */
    DevIoFree(apdio[2]);
    apdio[2] = DevIoCreate(NULL, NULL);
    ASSERT_NE(apdio[2], nullptr);
    ASSERT_TRUE(DevIoWatchWrites(apdio[2], ahDevice[2]));
    for (int i = kPorts; i-- > 0;) {
        SCOPED_TRACE(i);
        BusyDevice::s_fBusy = TRUE;
        BusyDevice::s_nEndedByClose = 0;
        WatchedWrite write = { apdio[i], ahDevice[i], Pattern(100, 9), 1000, FALSE, 99, 0 };
        ASSERT_TRUE(ReturnsWithin(kHangLimit, WatchedWrite::Run, &write, ReleaseBusy))
            << "the write was not ended";
        EXPECT_TRUE(write.f);
        EXPECT_EQ(write.cb, 0u);
        EXPECT_GE(BusyDevice::s_nEndedByClose, 1);
    }
    for (int i = 0; i < kPorts; i++) {
        DevIoFree(apdio[i]);
        CloseHandle(ahDevice[i]);
    }
}

/* The printer takes data again while the write is being tried: the piece
 * arrives whole, once, and the call reports all of it. */
TEST_F(DevWatchTest, BusyPrinterThatBecomesReadyGetsThePieceWholeOnce)
{
    Later later = { &BusyDevice::s_fBusy, &BusyDevice::s_nEndedByClose, 1, FALSE, NULL };
    WatchedWrite write = { m_pdio, m_hDevice, Pattern(100, 4), 10000, FALSE, 99, 0 };
    ASSERT_TRUE(RunBeside(LaterThread, &later, &write));
    EXPECT_TRUE(write.f);
    EXPECT_EQ(write.cb, 100u);
    EXPECT_TRUE(BusyDevice::s_strGot == write.str) << BusyDevice::s_strGot.size() << " bytes";
    EXPECT_GE(BusyDevice::s_nEndedByClose, 1);
}

/* Cancel while the printer is busy: the stop ends the write (after the
 * watch has ended the try in progress) long before its bound. */
TEST_F(DevWatchTest, StopEndsABusyPrinterWrite)
{
    Later later = { NULL, &BusyDevice::s_nEndedByClose, 1, 0, m_hevStop };
    WatchedWrite write = { m_pdio, m_hDevice, Pattern(100, 5), 600000, FALSE, 99, 0 };
    ASSERT_TRUE(RunBeside(LaterThread, &later, &write))
        << "the stop did not end the write";
    EXPECT_TRUE(write.f);
    EXPECT_EQ(write.cb, 0u);
    EXPECT_TRUE(BusyDevice::s_strGot.empty());
}

/* A write that waits without work (a full FIFO that is read again later)
 * is not the watch's: it completes on its own handle, whole, untouched. */
TEST_F(DevWatchTest, QuietPendingWriteIsLeftAlone)
{
    BusyDevice::s_fQuiet = TRUE;
    WatchedWrite write = { m_pdio, m_hDevice, Pattern(100, 6), 10000, FALSE, 99, 0 };
    struct Drain {
        static DWORD WINAPI Run(LPVOID)
        {
            for (int i = 0; i < 3000 && BusyDevice::s_piosbQuiet == NULL; i++)
                Sleep(10);
            Sleep(300);     /* a while pending, so the watch looks at it */
            if (BusyDevice::s_piosbQuiet != NULL) {
                BusyDevice::s_piosbQuiet->Information = 100;
                BusyDevice::s_piosbQuiet->Status = 0;
                SetEvent(BusyDevice::s_hQuiet);
            }
            return 0;
        }
    };
    ASSERT_TRUE(RunBeside(Drain::Run, NULL, &write));
    EXPECT_TRUE(write.f);
    EXPECT_EQ(write.cb, 100u);
    EXPECT_EQ(BusyDevice::s_nWrites, 1);
    EXPECT_EQ(BusyDevice::s_nEndedByClose, 0);
}

/* Linux's lp as Wine treats it (the system cannot poll the device): a
 * write that waits is never woken, not even once the printer is ready, so
 * only a new try finds that out.  The write must not wait out its bound:
 * it is cancelled and tried again until the printer takes the piece, which
 * then arrives whole, once. */
TEST_F(DevWatchTest, WriteTheSystemNeverWakesIsTriedAgainSoon)
{
    g_devioCalls.pfnCancelIo = BusyDevice::Cancel;
    BusyDevice::s_fUnwoken = TRUE;
    Later later = { &BusyDevice::s_fBusy, &BusyDevice::s_nWrites, 3, FALSE, NULL };
    WatchedWrite write = { m_pdio, m_hDevice, Pattern(100, 7), 600000, FALSE, 99, 0 };
    ASSERT_TRUE(RunBeside(LaterThread, &later, &write))
        << "the write waited for its bound: " << BusyDevice::s_nWrites << " tries";
    EXPECT_TRUE(write.f);
    EXPECT_EQ(write.cb, 100u);
    EXPECT_TRUE(BusyDevice::s_strGot == write.str) << BusyDevice::s_strGot.size() << " bytes";
    EXPECT_GE(BusyDevice::s_nWrites, 4);
    EXPECT_EQ(BusyDevice::s_nEndedByClose, 0);
}
