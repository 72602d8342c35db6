/*
 * diagcapture.cpp - the recording stand-in for the viewer's window.
 */
#include "diagcapture.h"
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include "orvlib.h"
#include "locked.h"

/* Made before main, so that records can be read or cleared before any
 * window exists. */
static struct CaptureLock {
    CRITICAL_SECTION cs;
    CaptureLock() { InitializeCriticalSection(&cs); }
    ~CaptureLock() { DeleteCriticalSection(&cs); }
} s_lock;

static std::vector<std::string> s_astrDiag;
/* Every text since the running test began, whatever the test cleared: shown
 * after a failed test, so that its log has the diagnostics beside the
 * failure. */
static std::vector<std::string> s_astrTestDiag;
#define TEST_DIAG_SHOWN 120

/* The text is read within cbData only, as the viewer reads it. */
static LRESULT CALLBACK DiagCaptureWndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (uMsg == WM_COPYDATA) {
        const COPYDATASTRUCT *pcds = (const COPYDATASTRUCT *)lParam;
        if (pcds->dwData == ORV_DIAG_TAG && pcds->lpData != NULL) {
            const char *psz = (const char *)pcds->lpData;
            std::string s(psz, strnlen(psz, pcds->cbData));
            EnterCriticalSection(&s_lock.cs);
            s_astrDiag.push_back(s);
            s_astrTestDiag.push_back(s);
            LeaveCriticalSection(&s_lock.cs);
            /* A fatal text is followed by the process's end, before any
             * listener could show it: it goes to the output at once. */
            if (s.find(" [FATAL] ") != std::string::npos) {
                printf("%s%s", s.c_str(), !s.empty() && s.back() == '\n' ? "" : "\n");
                fflush(stdout);
            }
        }
        return TRUE;
    }
    return DefWindowProcA(hwnd, uMsg, wParam, lParam);
}

HWND CreateDiagCapture(HINSTANCE hInstance)
{
    WNDCLASSA wc;
    if (!GetClassInfoA(hInstance, ORV_DIAG_CLASS, &wc)) {
        ZeroMemory(&wc, sizeof(wc));
        wc.lpfnWndProc = DiagCaptureWndProc;
        wc.hInstance = hInstance;
        wc.lpszClassName = ORV_DIAG_CLASS;
        RegisterClassA(&wc);
    }
    return CreateWindowExA(0, ORV_DIAG_CLASS, "", WS_POPUP, 0, 0, 10, 10,
                           NULL, NULL, hInstance, NULL);
}

std::vector<std::string> DiagLines()
{
    return LockedCopy(&s_lock.cs, s_astrDiag);
}

int DiagCount(const std::string &strText)
{
    int n = 0;
    for (const std::string &s : DiagLines())
        if (s.find(strText) != std::string::npos)
            n++;
    return n;
}

BOOL DiagContains(const char *pszText)
{
    return DiagCount(pszText) > 0;
}

std::string DiagDump()
{
    std::string s = "\n--- diagnostics ---\n";
    for (const std::string &strLine : DiagLines())
        s += strLine;
    return s;
}

void ClearDiag()
{
    EnterCriticalSection(&s_lock.cs);
    s_astrDiag.clear();
    LeaveCriticalSection(&s_lock.cs);
}

class DiagOfFailedTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &) override
    {
        EnterCriticalSection(&s_lock.cs);
        s_astrTestDiag.clear();
        LeaveCriticalSection(&s_lock.cs);
    }
    void OnTestEnd(const ::testing::TestInfo &info) override
    {
        if (!info.result()->Failed())
            return;
        std::vector<std::string> v = LockedCopy(&s_lock.cs, s_astrTestDiag);
        size_t iFirst = v.size() > TEST_DIAG_SHOWN ? v.size() - TEST_DIAG_SHOWN : 0;
        printf("--- diagnostics of %s.%s: %u, the last %u shown ---\n", info.test_suite_name(),
               info.name(), (unsigned)v.size(), (unsigned)(v.size() - iFirst));
        for (size_t i = iFirst; i < v.size(); i++) {
            const std::string &str = v[i];
            printf("    %s%s", str.c_str(), !str.empty() && str.back() == '\n' ? "" : "\n");
        }
        printf("--- end of diagnostics ---\n");
        fflush(stdout);
    }
};

/* Registered before main: the test binaries use GoogleTest's own main. */
static struct DiagListenerRegistration {
    DiagListenerRegistration()
    {
        ::testing::UnitTest::GetInstance()->listeners().Append(new DiagOfFailedTest);
    }
} s_diagListener;
