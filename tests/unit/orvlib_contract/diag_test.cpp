/*
 * diag_test.cpp - composition, filtering and delivery of diagnostic
 * messages inside one process (the cross-process cases, with program names
 * of their own, are system tests).
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <algorithm>
#include <set>
#include <string>
#include <vector>
#include "orvlib.h"
#include "orvlib_test.h"

namespace {

const DWORD kAllTypes = 0x1F;
const DWORD kAllApps  = ORV_APPS_OTHER | ORV_APPS_ORVWIN | ORV_APPS_ORVPM | ORV_APPS_ORVTAK;

/* One message of each of the five functions, each text naming its function. */
void SendOneOfEach()
{
    DebugMessage("trace %d\n", 1);
    DiagDebug("debug %d\n", 2);
    DiagInfo("info %d\n", 3);
    DiagError("error %d\n", 4);
    DiagFatal("fatal %d\n", 5);
}

std::string Prefix(const char *pszType)
{
    return ProgramName() + " [" + pszType + "] ";
}

std::vector<std::string> AllFive()
{
    return { Prefix("DEBUG") + "trace 1\n", Prefix("DEBUG") + "debug 2\n",
             Prefix("INFO") + "info 3\n", Prefix("ERROR") + "error 4\n",
             Prefix("FATAL") + "fatal 5\n" };
}

class Diag : public ::testing::Test {
protected:
    DiagSettings settings;      /* restores the filter values afterwards */
};

}  // namespace

TEST_F(Diag, ComposesProgramTypeAndTextAsOneZeroTerminatedCopyData)
{
    DiagReceiver rx;
    settings.Set(kAllTypes, kAllApps);
    DiagError("pi.nSize = %d (s/b %d)\n", 565, 566);

    std::vector<DiagMsg> msgs = rx.Messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].dwData, (ULONG_PTR)0x5254);
    std::string expected = Prefix("ERROR") + "pi.nSize = 565 (s/b 566)\n";
    EXPECT_EQ(msgs[0].Text(), expected);
    /* cbData covers the text and its terminating zero, nothing more. */
    EXPECT_EQ(msgs[0].cbData, expected.size() + 1);
    ASSERT_FALSE(msgs[0].bytes.empty());
    EXPECT_EQ(msgs[0].bytes.back(), '\0');
}

TEST_F(Diag, EachFunctionCarriesItsType)
{
    DiagReceiver rx;
    settings.Set(kAllTypes, kAllApps);
    SendOneOfEach();    /* DiagFatal returns, too */
    EXPECT_EQ(rx.Texts(), AllFive());
}

TEST_F(Diag, EachTypeBitAloneDecidesForItsType)
{
    DiagReceiver rx;
    const std::vector<std::string> all = AllFive();
    struct { DWORD dwTypes; std::vector<std::string> expected; } cases[] = {
        /* one bit lets only its type through... */
        { ORV_DIAG_FATAL,   { all[4] } },
        { ORV_DIAG_ERROR,   { all[3] } },
        { ORV_DIAG_WARNING, { } },          /* none of the five is a warning */
        { ORV_DIAG_INFO,    { all[2] } },
        { ORV_DIAG_DEBUG,   { all[0], all[1] } },   /* trace counts as debug */
        { 0,                { } },
        /* ...and all but one hold back only that type */
        { kAllTypes & ~ORV_DIAG_FATAL, { all[0], all[1], all[2], all[3] } },
        { kAllTypes & ~ORV_DIAG_ERROR, { all[0], all[1], all[2], all[4] } },
        { kAllTypes & ~ORV_DIAG_INFO,  { all[0], all[1], all[3], all[4] } },
        { kAllTypes & ~ORV_DIAG_DEBUG, { all[2], all[3], all[4] } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dwTypes);
        rx.Clear();
        settings.Set(c.dwTypes, kAllApps);
        SendOneOfEach();
        EXPECT_EQ(rx.Texts(), c.expected);
    }
}

TEST_F(Diag, ProgramBitsDecideForThisProgramAsAnOtherApplication)
{
    /* This test program is none of the three named ones: bit 1 decides. */
    DiagReceiver rx;
    struct { DWORD dwApps; bool fPasses; } cases[] = {
        { ORV_APPS_OTHER, true },
        { kAllApps, true },
        { ORV_APPS_ORVWIN | ORV_APPS_ORVPM | ORV_APPS_ORVTAK, false },
        { ORV_APPS_ORVPM, false },
        { 0, false },
        { kAllApps | ORV_APPS_DISABLE_ALL, false },     /* bit 0 disables all */
        { ORV_APPS_DISABLE_ALL, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dwApps);
        rx.Clear();
        settings.Set(kAllTypes, c.dwApps);
        SendOneOfEach();
        EXPECT_EQ(rx.Texts().size(), c.fPasses ? 5u : 0u);
    }
}

TEST_F(Diag, MissingValuesPassFatalAndErrorFromEveryProgram)
{
    /* The defaults the viewer writes at its first start: 3 and 30. */
    DiagReceiver rx;
    settings.Remove();
    SendOneOfEach();
    const std::vector<std::string> all = AllFive();
    EXPECT_EQ(rx.Texts(), (std::vector<std::string>{ all[3], all[4] }));
}

TEST_F(Diag, ChangedFilterTakesEffectAtTheNextMessage)
{
    DiagReceiver rx;
    settings.Set(0, kAllApps);
    DiagError("first\n");
    settings.Set(ORV_DIAG_ERROR, kAllApps);
    DiagError("second\n");
    settings.Set(ORV_DIAG_ERROR, ORV_APPS_DISABLE_ALL | kAllApps);
    DiagError("third\n");
    EXPECT_EQ(rx.Texts(), (std::vector<std::string>{ Prefix("ERROR") + "second\n" }));
}

TEST_F(Diag, ArgumentsNeverBecomeAFormat)
{
    DiagReceiver rx;
    settings.Set(kAllTypes, kAllApps);
    const char *pszData = "job %s%s%n%x%d 100%";
    DiagError("name %s\n", pszData);
    DiagInfo("%s", pszData);
    EXPECT_EQ(rx.Texts(), (std::vector<std::string>{
        Prefix("ERROR") + "name job %s%s%n%x%d 100%\n",
        Prefix("INFO") + "job %s%s%n%x%d 100%" }));
}

TEST_F(Diag, PlaceholdersOfTheFamilyFormat)
{
    DiagReceiver rx;
    settings.Set(kAllTypes, kAllApps);
    DebugMessage("byte %02X word %04x id %08X n %d s %s c %c u %u\n",
                 0x4A, 0xBEEF, 0x12AB, -7, "LPT1", 'Q', 4000000000u);
    EXPECT_EQ(rx.Texts(), (std::vector<std::string>{
        Prefix("DEBUG") + "byte 4A word beef id 000012AB n -7 s LPT1 c Q u 4000000000\n" }));
}

TEST_F(Diag, LongMessageIsCutAndStaysTerminated)
{
    DiagReceiver rx;
    settings.Set(kAllTypes, kAllApps);
    std::string big(5000, 'x');
    DiagError("%s|end\n", big.c_str());

    std::vector<DiagMsg> msgs = rx.Messages();
    ASSERT_EQ(msgs.size(), 1u);
    const std::string text = msgs[0].Text();
    EXPECT_EQ(text.size(), (size_t)ORV_DIAG_MAX_TEXT - 1);
    EXPECT_EQ(text.compare(0, Prefix("ERROR").size(), Prefix("ERROR")), 0);
    EXPECT_EQ(text.find_first_not_of('x', Prefix("ERROR").size()), std::string::npos);
    EXPECT_EQ(msgs[0].cbData, text.size() + 1);
    EXPECT_EQ(msgs[0].bytes.back(), '\0');
}

TEST_F(Diag, NullFormatAndEmptyTextAreHarmless)
{
    DiagReceiver rx;
    settings.Set(kAllTypes, kAllApps);
    DiagError(NULL);
    DiagError("");
    EXPECT_EQ(rx.Texts(), (std::vector<std::string>{ Prefix("ERROR") }));
}

TEST_F(Diag, WithoutViewerCallsReturnAtOnce)
{
    ASSERT_EQ(FindWindowA(ORV_DIAG_CLASS, NULL), (HWND)NULL);
    settings.Set(kAllTypes, kAllApps);
    double t0 = NowMs();
    for (int i = 0; i < 50; i++)
        SendOneOfEach();
    /* Far below one time-out per call (some hundred of them), on any load. */
    EXPECT_LT(NowMs() - t0, 20.0 * ORV_DIAG_SEND_TIMEOUT);
}

TEST_F(Diag, HungViewerCostsOneBoundedWaitNotOnePerMessage)
{
    settings.Set(kAllTypes, kAllApps);
    {
        /* Bounds that hold on a loaded machine: load only lengthens the
         * waits, and each bound is far from what the fault would cost. */
        DiagReceiver rx(8000);          /* each message keeps it busy 8 s */
        double t0 = NowMs();
        DiagError("one\n");
        double tFirst = NowMs() - t0;
        /* The first message waits for the viewer, but not for its 8 s... */
        EXPECT_GE(tFirst, ORV_DIAG_SEND_TIMEOUT - 100.0);
        EXPECT_LT(tFirst, 5000.0);
        /* ...and while it stays hung, later ones do not wait again: 20
         * waits would take 10 s; the back-off may end once meanwhile. */
        double t1 = NowMs();
        for (int i = 0; i < 20; i++)
            DiagError("more %d\n", i);
        EXPECT_LT(NowMs() - t1, 5.0 * ORV_DIAG_SEND_TIMEOUT);
        EXPECT_EQ(rx.Messages().size(), 1u);
        rx.SetStall(0);
    }   /* the receiver ends after its 8 s */

    /* A new viewer is served at once. */
    DiagReceiver rx2;
    DiagError("to the new viewer\n");
    EXPECT_EQ(rx2.Texts(), (std::vector<std::string>{ Prefix("ERROR") + "to the new viewer\n" }));
}

namespace {
std::vector<std::string> s_ownThreadTexts;

LRESULT CALLBACK OwnThreadViewerProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (uMsg == WM_COPYDATA) {
        const COPYDATASTRUCT *pcds = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
        s_ownThreadTexts.emplace_back(static_cast<const char *>(pcds->lpData));
        return TRUE;
    }
    return DefWindowProcA(hwnd, uMsg, wParam, lParam);
}

DWORD WINAPI ErrorFromWorker(LPVOID)
{
    DiagError("from a worker\n");
    return 0;
}
}  // namespace

/* A viewer window of the caller's own thread is called directly, so a
 * time-out that another thread met on it (the window's thread was busy, as
 * a program's main thread is while its workers report) must not silence the
 * messages of the window's own thread. */
TEST_F(Diag, TimeOutOfAnotherThreadDoesNotSilenceTheWindowsOwnThread)
{
    settings.Set(kAllTypes, kAllApps);
    ASSERT_TRUE(RegisterDiagReceiverClass());
    HWND hwnd = CreateWindowExA(0, ORV_DIAG_CLASS, "", WS_POPUP, 0, 0, 1, 1,
                                NULL, NULL, GetModuleHandleA(NULL), NULL);
    ASSERT_NE(hwnd, (HWND)NULL);
    SetWindowLongPtrA(hwnd, GWLP_WNDPROC, (LONG_PTR)OwnThreadViewerProc);
    s_ownThreadTexts.clear();

    /* This thread does not pump while the worker's message waits on it. */
    HANDLE hThread = CreateThread(NULL, 0, ErrorFromWorker, NULL, 0, NULL);
    ASSERT_NE(hThread, (HANDLE)NULL);
    EXPECT_EQ(WaitForSingleObject(hThread, 5000), WAIT_OBJECT_0);
    CloseHandle(hThread);

    DiagError("own thread\n");
    EXPECT_NE(std::find(s_ownThreadTexts.begin(), s_ownThreadTexts.end(),
                        Prefix("ERROR") + "own thread\n"), s_ownThreadTexts.end());
    DestroyWindow(hwnd);
    MSG msg;
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE))
        DispatchMessageA(&msg);
}

TEST_F(Diag, ViewerThatRecoversGetsMessagesAgain)
{
    settings.Set(kAllTypes, kAllApps);
    DiagReceiver rx(1500);
    DiagError("slow\n");                /* times out: the viewer counts as hung */
    rx.SetStall(0);
    /* Once the viewer is free and the back-off over, a message arrives
     * again: tried until one does, however long the machine takes. */
    bool fBack = false;
    for (int i = 0; i < 120 && !fBack; i++) {
        DiagError("back %d\n", i);
        for (const std::string &t : rx.Texts())
            fBack = fBack || t.find("] back ") != std::string::npos;
        if (!fBack)
            Sleep(250);
    }
    EXPECT_TRUE(fBack);
}

namespace {
struct SenderArgs { int nThread; int nCount; HANDLE hGo; };

DWORD WINAPI SenderThread(LPVOID pv)
{
    SenderArgs *a = static_cast<SenderArgs *>(pv);
    WaitForSingleObject(a->hGo, INFINITE);
    char szPayload[200];
    for (int i = 0; i < a->nCount; i++) {
        /* A payload that differs per thread and message, long enough that
         * a shared buffer would show. */
        for (int k = 0; k < 150; k++)
            szPayload[k] = (char)('a' + (a->nThread * 7 + i + k) % 26);
        szPayload[150] = '\0';
        switch (i % 3) {
        case 0: DiagError("t%d m%d %s\n", a->nThread, i, szPayload); break;
        case 1: DiagInfo("t%d m%d %s\n", a->nThread, i, szPayload); break;
        default: DebugMessage("t%d m%d %s\n", a->nThread, i, szPayload); break;
        }
    }
    return 0;
}
}  // namespace

TEST_F(Diag, ManyThreadsAtOnceEachMessageIntact)
{
    DiagReceiver rx;
    settings.Set(kAllTypes, kAllApps);
    const int kThreads = 6, kCount = 100;
    HANDLE hGo = CreateEventA(NULL, TRUE, FALSE, NULL);
    SenderArgs args[kThreads];
    HANDLE ah[kThreads];
    for (int t = 0; t < kThreads; t++) {
        args[t] = { t, kCount, hGo };
        ah[t] = CreateThread(NULL, 0, SenderThread, &args[t], 0, NULL);
    }
    SetEvent(hGo);
    ASSERT_EQ(WaitForMultipleObjects(kThreads, ah, TRUE, 60000), WAIT_OBJECT_0);
    for (HANDLE h : ah)
        CloseHandle(h);
    CloseHandle(hGo);

    std::multiset<std::string> expected, got;
    for (int t = 0; t < kThreads; t++) {
        for (int i = 0; i < kCount; i++) {
            char szPayload[200];
            for (int k = 0; k < 150; k++)
                szPayload[k] = (char)('a' + (t * 7 + i + k) % 26);
            szPayload[150] = '\0';
            const char *pszType = i % 3 == 0 ? "ERROR" : i % 3 == 1 ? "INFO" : "DEBUG";
            expected.insert(Prefix(pszType) + "t" + std::to_string(t) + " m" +
                            std::to_string(i) + " " + szPayload + "\n");
        }
    }
    for (const std::string &s : rx.Texts())
        got.insert(s);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

TEST_F(Diag, ModuleLoadPathNamesModuleAndVersion)
{
    DiagReceiver rx;
    settings.Set(ORV_DIAG_INFO, kAllApps);
    HINSTANCE hInst = GetModuleHandleA(NULL);
    DiagShowModuleLoadPathEx(hInst, 1, "4.55.244.00");
    DiagShowModuleLoadPathEx(hInst, 0, "4.55.244.00");
    std::vector<std::string> texts = rx.Texts();
    ASSERT_EQ(texts.size(), 2u);
    for (const std::string &t : texts) {
        EXPECT_EQ(t.compare(0, Prefix("INFO").size(), Prefix("INFO")), 0) << t;
        EXPECT_NE(t.find(ModulePath(hInst)), std::string::npos) << t;
        EXPECT_NE(t.find("4.55.244.00"), std::string::npos) << t;
    }
    EXPECT_NE(texts[0], texts[1]);      /* start and end are told apart */
}
