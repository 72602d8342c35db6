/*
 * orvlib_test.h - helpers of the support library's in-process tests: a
 * receiving window of class "OrvDiag" on a thread of its own, a guard that
 * saves and restores the diagnostic filter values, and scratch directories.
 */
#ifndef ORVLIB_TEST_H
#define ORVLIB_TEST_H

#include <windows.h>
#include <string>
#include <vector>

/* One WM_COPYDATA as the receiver saw it. */
struct DiagMsg {
    ULONG_PTR   dwData;
    DWORD       cbData;
    std::string bytes;      /* all cbData bytes, the terminating zero included */
    std::string Text() const { return std::string(bytes.c_str()); }
};

/* A window of class "OrvDiag" run by a thread of its own, as the viewer
 * would be: the sender's SendMessageTimeout crosses threads.  With a stall,
 * every WM_COPYDATA keeps the receiver busy that many milliseconds. */
class DiagReceiver {
    friend bool RegisterDiagReceiverClass();
public:
    explicit DiagReceiver(DWORD dwStallMs = 0);
    ~DiagReceiver();
    DiagReceiver(const DiagReceiver &) = delete;
    DiagReceiver &operator=(const DiagReceiver &) = delete;

    HWND Window() const { return m_hwnd; }
    std::vector<DiagMsg> Messages();
    std::vector<std::string> Texts();
    void Clear();
    void SetStall(DWORD dwStallMs) { m_dwStall = dwStallMs; }

private:
    static const ULONG_PTR kWarmTag = 0x5741524D;      /* never the library's tag */
    static DWORD WINAPI ThreadProc(LPVOID pv);
    static LRESULT CALLBACK WndProc(HWND, UINT, WPARAM, LPARAM);

    HANDLE           m_hThread = NULL;
    HANDLE           m_hReady = NULL;
    HWND             m_hwnd = NULL;
    volatile DWORD   m_dwStall;
    CRITICAL_SECTION m_cs;
    std::vector<DiagMsg> m_msgs;
};

/* Registers the class "OrvDiag" of the receivers once for the run (any test
 * that needs a window of that class uses it); false, with a test failure,
 * when the class cannot be registered or exists with another procedure. */
bool RegisterDiagReceiverClass();

/* Saves "Diagnostic" and "DiagnosticApps" of the family's key, lets a test
 * set or remove them, and puts back what was there. */
class DiagSettings {
public:
    DiagSettings();
    ~DiagSettings();
    void Set(DWORD dwTypes, DWORD dwApps);
    void Remove();

private:
    struct Saved { bool fExists; DWORD dw; };
    Saved m_types, m_apps;
};

/* The family's key below HKEY_CURRENT_USER, as the library should use it. */
#define TEST_ORV32_KEY "Software\\Orvel Label Printer\\ORV32"

/* A new empty directory below %TEMP%, removed with its files at the end. */
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const std::string &Path() const { return m_path; }   /* with trailing '\' */
    std::string Sub(const char *pszName) const { return m_path + pszName; }
    /* A directory below this one, with trailing '\'. */
    std::string MakeSubdir(const char *pszName);

private:
    std::string m_path;
};

/* Directory of a module (the program with NULL), with trailing '\'. */
std::string ModuleDir(HMODULE hModule);
std::string ModulePath(HMODULE hModule);
/* The program's file name without its extension, upper case. */
std::string ProgramName();
/* Milliseconds on a monotonic clock. */
double NowMs();

#endif
