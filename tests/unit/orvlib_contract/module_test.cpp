/*
 * module_test.cpp - loading a module only from beside the program, the
 * program's path, the build check and the window registrations.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <string.h>
#include <string>
#include "orvlib.h"
#include "orvlib_test.h"
#include "orvversion.h"

namespace {

HINSTANCE Exe() { return GetModuleHandleA(NULL); }

std::string Upper(std::string s)
{
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 'a' + 'A');
    return s;
}

/* ORV32.DLL as built, the model of a module to copy about. */
std::string Orv32() { return ModuleDir(NULL) + "ORV32.DLL"; }

/* A copy of ORV32.DLL loaded as HOST.DLL from the folder dir (with trailing
 * '\'), a module that lives elsewhere than the program. */
HMODULE LoadHostIn(const std::string &dir)
{
    if (!CopyFileA(Orv32().c_str(), (dir + "HOST.DLL").c_str(), FALSE))
        return NULL;
    return LoadLibraryExA((dir + "HOST.DLL").c_str(), NULL, 0);
}

}  // namespace

TEST(LoadLocalLibrary, LoadsTheResourceModuleFromBesideTheProgram)
{
    HMODULE h = LoadLocalLibrary(0, "ORV32", "", Exe());
    ASSERT_NE(h, (HMODULE)NULL);
    EXPECT_EQ(Upper(ModulePath(h)), Upper(ModuleDir(NULL) + "ORV32.DLL"));
    HMODULE h2 = LoadLocalLibrary(0, "orv32.dll", "", Exe());   /* with its extension */
    EXPECT_EQ(h2, h);
    FreeLibrary(h2);
    FreeLibrary(h);
}

TEST(LoadLocalLibrary, RefusesSystemModulesThatAreNotBesideTheProgram)
{
    /* All are found through the search path; kernel32 and version (through
     * the support library) are even loaded already. */
    ASSERT_NE(GetModuleHandleA("KERNEL32.DLL"), (HMODULE)NULL);
    ASSERT_NE(GetModuleHandleA("VERSION.DLL"), (HMODULE)NULL);
    const char *apsz[] = { "KERNEL32", "version", "version.dll", "shell32", "comctl32.dll" };
    for (const char *psz : apsz) {
        SCOPED_TRACE(psz);
        HMODULE h = LoadLocalLibrary(0, psz, "", Exe());
        EXPECT_EQ(h, (HMODULE)NULL);
        if (h) FreeLibrary(h);
    }
    EXPECT_EQ(GetModuleHandleA("shell32.dll"), (HMODULE)NULL);
}

TEST(LoadLocalLibrary, RefusesAModuleOnlyInTheCurrentDirectoryOrOnThePath)
{
    ScratchDir dir;
    ASSERT_TRUE(CopyFileA(Orv32().c_str(), dir.Sub("ORVCWD.DLL").c_str(), FALSE));

    char szOldCwd[MAX_PATH];
    GetCurrentDirectoryA(sizeof(szOldCwd), szOldCwd);
    char szOldPath[32768];
    DWORD cchPath = GetEnvironmentVariableA("PATH", szOldPath, sizeof(szOldPath));
    ASSERT_TRUE(SetCurrentDirectoryA(dir.Path().c_str()));
    SetEnvironmentVariableA("PATH", (dir.Path() + ";" + std::string(szOldPath, cchPath)).c_str());
    /* The loader itself would find it... */
    HMODULE hPlain = LoadLibraryExA("ORVCWD.DLL", NULL, LOAD_LIBRARY_AS_DATAFILE);
    EXPECT_NE(hPlain, (HMODULE)NULL);
    if (hPlain) FreeLibrary(hPlain);
    /* ...the support library does not. */
    HMODULE h = LoadLocalLibrary(0, "ORVCWD", "", Exe());
    SetCurrentDirectoryA(szOldCwd);
    SetEnvironmentVariableA("PATH", std::string(szOldPath, cchPath).c_str());
    EXPECT_EQ(h, (HMODULE)NULL);
    if (h) FreeLibrary(h);
}

TEST(LoadLocalLibrary, LooksBesideTheGivenModule)
{
    /* A module loaded from another folder: its neighbour is found there. */
    ScratchDir dir;
    std::string other = dir.MakeSubdir("other");
    ASSERT_TRUE(CopyFileA(Orv32().c_str(), (other + "ORVSIDE.DLL").c_str(), FALSE));
    HMODULE hHost = LoadHostIn(other);
    ASSERT_NE(hHost, (HMODULE)NULL);

    HMODULE h = LoadLocalLibrary(0, "ORVSIDE", "", hHost);
    ASSERT_NE(h, (HMODULE)NULL);
    EXPECT_EQ(Upper(ModulePath(h)), Upper(other + "ORVSIDE.DLL"));
    /* Not beside the program. */
    EXPECT_EQ(LoadLocalLibrary(0, "ORVSIDE", "", Exe()), (HMODULE)NULL);
    FreeLibrary(h);
    FreeLibrary(hHost);
}

TEST(LoadLocalLibrary, RefusesNamesThatLeadElsewhere)
{
    /* The full path of the very module beside the program is a path too, and
     * so is a name relative to the current directory of the program's drive. */
    const std::string full = Orv32();
    const std::string driveRelative = ModuleDir(NULL).substr(0, 2) + "ORV32";
    struct { const char *pszName; const char *pszSubdir; } cases[] = {
        { NULL, "" }, { "", "" }, { ".", "" }, { "..", "" },
        { "..\\bin\\ORV32", "" }, { "../bin/ORV32", "" }, { "bin\\ORV32", "" },
        { ".\\ORV32", "" }, { "C:ORV32", "" }, { driveRelative.c_str(), "" },
        { "Z:\\ORV32.DLL", "" }, { "\\\\server\\share\\ORV32.DLL", "" },
        { full.c_str(), "" },
        /* A subdirectory is reserved: only "" is taken. */
        { "ORV32", "res" }, { "ORV32", "." }, { "ORV32", "sub" },
        /* A missing module. */
        { "NOSUCHMODULE", "" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.pszName ? c.pszName : "(null)") + " in '" + c.pszSubdir + "'");
        HMODULE h = LoadLocalLibrary(0, c.pszName, c.pszSubdir, Exe());
        EXPECT_EQ(h, (HMODULE)NULL);
        if (h) FreeLibrary(h);
    }
}

TEST(LoadLocalLibrary, RefusesADirectoryOfThatName)
{
    ScratchDir dir;
    std::string other = dir.MakeSubdir("other");
    CreateDirectoryA((other + "FOLDER.DLL").c_str(), NULL);
    HMODULE hHost = LoadHostIn(other);
    ASSERT_NE(hHost, (HMODULE)NULL);
    EXPECT_EQ(LoadLocalLibrary(0, "FOLDER", "", hHost), (HMODULE)NULL);
    FreeLibrary(hHost);
}

TEST(GetExePath, IsTheProgramsDirectoryWithTrailingBackslash)
{
    const char *psz = GetExePath(Exe());
    ASSERT_NE(psz, nullptr);
    EXPECT_EQ(std::string(psz), ModuleDir(NULL));
    EXPECT_EQ(std::string(psz).back(), '\\');
}

TEST(CheckModuleBuild, SupportLibraryHasABuildInsideTheFamilysRange)
{
    EXPECT_TRUE(CheckModuleBuild("ORVLIB.DLL", 228, 9999, 0));
    EXPECT_TRUE(CheckModuleBuild("orvlib.dll", 228, 9999, 0));
}

TEST(CheckModuleBuild, BuildIsTheThirdPartOfTheFileVersion)
{
    /* The library's file version is the family's: 4.55.244.0 unless a
     * build of another version was asked for. */
    const int nBuild = ORV_VERSION_BUILD;
    struct { int nLow, nHigh; BOOL fOk; } cases[] = {
        { nBuild, nBuild, TRUE },
        { nBuild + 1, 9999, FALSE },
        { 0, nBuild - 1, FALSE },
        { 9999, 228, FALSE },
        { ORV_VERSION_MAJOR, ORV_VERSION_MINOR, FALSE },   /* not the build */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.nLow) + ".." + std::to_string(c.nHigh));
        EXPECT_EQ(CheckModuleBuild("ORVLIB.DLL", c.nLow, c.nHigh, 0), c.fOk);
    }
}

TEST(CheckModuleBuild, ModuleBesideTheProgramThatIsNotLoaded)
{
    ASSERT_EQ(GetModuleHandleA("ORV32.DLL"), (HMODULE)NULL);
    EXPECT_TRUE(CheckModuleBuild("ORV32.DLL", ORV_VERSION_BUILD, ORV_VERSION_BUILD, 0));
    EXPECT_EQ(GetModuleHandleA("ORV32.DLL"), (HMODULE)NULL);
}

TEST(CheckModuleBuild, MissingOrUnversionedModuleFails)
{
    EXPECT_FALSE(CheckModuleBuild("NOSUCH.DLL", 0, 65535, 0));
    EXPECT_FALSE(CheckModuleBuild(NULL, 0, 65535, 0));
    EXPECT_FALSE(CheckModuleBuild("..\\bin\\NOSUCH.DLL", 0, 65535, 0));
    /* The test program has no version resource. */
    std::string exe = ModulePath(NULL);
    EXPECT_FALSE(CheckModuleBuild(exe.substr(exe.rfind('\\') + 1).c_str(), 0, 65535, 0));
}

namespace {
struct BoxWatch {
    HANDLE hStop;
    std::string text;
    bool fSeen;
};

BOOL CALLBACK CollectText(HWND hwnd, LPARAM lParam)
{
    char sz[512];
    if (GetWindowTextA(hwnd, sz, sizeof(sz)) > 0)
        reinterpret_cast<BoxWatch *>(lParam)->text += std::string(sz) + "\n";
    return TRUE;
}

/* Finds the build check's message box, keeps its texts and presses OK. */
DWORD WINAPI AnswerBox(LPVOID pv)
{
    BoxWatch *w = static_cast<BoxWatch *>(pv);
    for (int i = 0; i < 200 && WaitForSingleObject(w->hStop, 0) == WAIT_TIMEOUT; i++) {
        HWND hwnd = FindWindowA("#32770", "ORV");
        if (hwnd != NULL && IsWindowVisible(hwnd)) {
            EnumChildWindows(hwnd, CollectText, (LPARAM)w);
            w->fSeen = true;
            PostMessageA(hwnd, WM_COMMAND, IDOK, 0);
            return 0;
        }
        Sleep(50);
    }
    return 0;
}
}  // namespace

TEST(CheckModuleBuild, ReportedFailureShowsABoxAndAFatalMessage)
{
    DiagSettings settings;
    settings.Set(0x1F, 0x1E);
    DiagReceiver rx;
    BoxWatch w = { CreateEventA(NULL, TRUE, FALSE, NULL), "", false };
    HANDLE hThread = CreateThread(NULL, 0, AnswerBox, &w, 0, NULL);
    BOOL fOk = CheckModuleBuild("ORVLIB.DLL", 300, 400, 1);
    SetEvent(w.hStop);
    WaitForSingleObject(hThread, 15000);
    CloseHandle(hThread);
    CloseHandle(w.hStop);

    EXPECT_FALSE(fOk);
    EXPECT_TRUE(w.fSeen);
    EXPECT_NE(w.text.find("244"), std::string::npos) << w.text;
    EXPECT_NE(w.text.find("300"), std::string::npos) << w.text;
    std::vector<std::string> texts = rx.Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("[FATAL]"), std::string::npos) << texts[0];
    EXPECT_NE(texts[0].find("244"), std::string::npos) << texts[0];
}

TEST(CheckModuleBuild, SuccessShowsNothing)
{
    DiagSettings settings;
    settings.Set(0x1F, 0x1E);
    DiagReceiver rx;
    EXPECT_TRUE(CheckModuleBuild("ORVLIB.DLL", 228, 9999, 1));
    EXPECT_EQ(FindWindowA("#32770", "ORV"), (HWND)NULL);
    EXPECT_TRUE(rx.Texts().empty());
}

TEST(WindowRegistration, AcceptsWindowsAndNull)
{
    HWND hwnd = CreateWindowExA(0, "STATIC", "main", WS_OVERLAPPED, 0, 0, 10, 10, NULL, NULL,
                                Exe(), NULL);
    ASSERT_NE(hwnd, (HWND)NULL);
    SetNotifyWindow(hwnd);
    SetMessageWindow(hwnd);
    SetMainWindow(hwnd);
    DestroyWindow(hwnd);
    SetNotifyWindow(NULL);
    SetMessageWindow(NULL);
    SetMainWindow(NULL);
}
