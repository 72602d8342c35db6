/*
 * resource_test.cpp - the family's texts in ORV32.DLL and the three ways of
 * fetching them, from one thread and from several at once.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <string.h>
#include <algorithm>
#include <set>
#include <string>
#include <vector>
#include "orvlib.h"
#include "orvlib_test.h"

namespace {

// Builds the list that the text and placeholder tests loop over: 1 + 9 + 6 + 13 + 8 + 8 = 45 ids.
// An id left out here goes unchecked by both of them, so a new text in the library needs its id
// added to one of the ranges.
std::vector<UINT> AllIds()
{
    std::vector<UINT> ids = { 100 };
    for (UINT i = 3020; i <= 3028; i++) ids.push_back(i);      /* printer models */
    for (UINT i = 6400; i <= 6405; i++) ids.push_back(i);      /* menu */
    for (UINT i = 8000; i <= 8012; i++) ids.push_back(i);
    for (UINT i = 8020; i <= 8027; i++) ids.push_back(i);      /* entry statuses */
    for (UINT i = 8030; i <= 8037; i++) ids.push_back(i);      /* printer errors */
    return ids;
}

/* The texts that are formats, each with one label description or port name. */
const std::set<UINT> kFormats = { 8010, 8030, 8036, 8037 };

class Resources : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the tests share one loaded module and must
    // leave it set for the next one.
    static void SetUpTestSuite()
    {
        s_hModule = LoadLocalLibrary(0, "ORV32", "", GetModuleHandleA(NULL));
        SetResourceModule(s_hModule);
    }
    static void TearDownTestSuite()
    {
        // The module is taken back before it is freed, so that the library is not left with the
        // handle of an unloaded DLL.
        SetResourceModule(NULL);
        if (s_hModule != NULL)
            FreeLibrary(s_hModule);
        s_hModule = NULL;
    }
    static HMODULE s_hModule;
};
HMODULE Resources::s_hModule = NULL;

}  // namespace

TEST_F(Resources, EveryIdTheProgramsUseHasAText)
{
    // A failed load is told apart here from a missing text; without a module the lookups would
    // just give empty texts.
    ASSERT_NE(s_hModule, (HMODULE)NULL);
    for (UINT id : AllIds()) {
        SCOPED_TRACE(id);
        const char *psz = GetResourceString(id);
        ASSERT_NE(psz, nullptr);
        EXPECT_GT(strlen(psz), 0u);
        /* Texts go into 80-byte titles and 400-byte error texts. */
        EXPECT_LT(strlen(psz), 200u);
    }
}

TEST_F(Resources, OnlyTheFormatTextsHoldAPlaceholderAndEachExactlyOneText)
{
    for (UINT id : AllIds()) {
        SCOPED_TRACE(id);
        std::string s = GetResourceString(id);
        // Every percent sign counts, so an escaped "%%" would add two and fail. For a format, a
        // count of one together with a found "%s" proves that the only percent sign belongs to the
        // placeholder.
        size_t nPercent = 0;
        for (char c : s)
            nPercent += c == '%';
        if (kFormats.count(id)) {
            EXPECT_EQ(nPercent, 1u);
            EXPECT_NE(s.find("%s"), std::string::npos);
        } else {
            /* Shown as text or formatted without arguments (string 100). */
            EXPECT_EQ(nPercent, 0u);
        }
    }
}

TEST_F(Resources, TitleAndNamesFitTheirBuffers)
{
    // 79 characters and the terminating zero fill an 80-byte title buffer.
    EXPECT_LE(strlen(GetResourceString(8000)), 79u);    /* window title */
    for (UINT id = 3020; id <= 3028; id++)              /* display names */
        EXPECT_LE(strlen(GetResourceString(id)), 40u) << id;
    EXPECT_LE(strlen(GetResourceString(8004)), 40u);    /* fallback name */
}

TEST_F(Resources, NamesAndStatusesAreToldApart)
{
    std::set<std::string> models, statuses;
    for (UINT id = 3020; id <= 3028; id++)
        models.insert(GetResourceString(id));
    models.insert(GetResourceString(8004));
    // Nine models and the fallback name make ten; a set drops duplicates, so two equal texts would
    // lower the size.
    EXPECT_EQ(models.size(), 10u);
    for (UINT id = 8020; id <= 8027; id++)
        statuses.insert(GetResourceString(id));
    EXPECT_EQ(statuses.size(), 8u);
}

TEST_F(Resources, MenuTextsHaveOneAccessKey)
{
    for (UINT id : { 6400u, 6401u, 6402u, 6403u, 6404u, 6405u, 8002u, 8012u }) {
        std::string s = GetResourceString(id);
        // Windows takes the character after '&' in a menu text as the access key. A literal "&&"
        // would count as two here.
        EXPECT_EQ(std::count(s.begin(), s.end(), '&'), 1) << id << " " << s;
    }
}

TEST_F(Resources, ExCopiesAndCutsToTheBuffer)
{
    char sz[100];
    int cch = GetResourceStringEx(8000, sz, sizeof(sz));
    EXPECT_EQ(cch, (int)strlen(sz));
    EXPECT_STREQ(sz, GetResourceString(8000));

    // The buffer has six bytes but only five are offered: four characters, "ORV " of the title,
    // and the zero. The sixth must still be 'Z', which shows that nothing was written past the
    // given size.
    char small[6];
    memset(small, 'Z', sizeof(small));
    cch = GetResourceStringEx(8000, small, 5);
    EXPECT_EQ(cch, 4);
    EXPECT_EQ(std::string(small), std::string(GetResourceString(8000)).substr(0, 4));
    EXPECT_EQ(small[5], 'Z');

    EXPECT_EQ(GetResourceStringEx(8000, NULL, 10), 0);
    EXPECT_EQ(GetResourceStringEx(8000, sz, 0), 0);
}

TEST_F(Resources, MissingIdGivesAnEmptyTextNeverNull)
{
    const char *psz = GetResourceString(7777);
    ASSERT_NE(psz, nullptr);
    EXPECT_STREQ(psz, "");
    // Filled beforehand, so a call that returns 0 without clearing the buffer is noticed.
    char sz[10] = "keep";
    EXPECT_EQ(GetResourceStringEx(7777, sz, sizeof(sz)), 0);
    EXPECT_STREQ(sz, "");
    psz = GetFormattedResourceString(7777, "x");
    ASSERT_NE(psz, nullptr);
    EXPECT_STREQ(psz, "");
}

TEST_F(Resources, WithoutResourceModuleEveryTextIsEmpty)
{
    // The checks up to the restoring call are EXPECTs, which do not leave the test on failure. An
    // ASSERT here could return early and leave the later tests without a module.
    SetResourceModule(NULL);
    EXPECT_STREQ(GetResourceString(8000), "");
    EXPECT_STREQ(GetFormattedResourceString(8036, "LPT1"), "");
    char sz[10] = "keep";
    EXPECT_EQ(GetResourceStringEx(8000, sz, sizeof(sz)), 0);
    EXPECT_STREQ(sz, "");
    SetResourceModule(s_hModule);
    EXPECT_STRNE(GetResourceString(8000), "");
}

TEST_F(Resources, FormattedTextTakesTheArgumentsAsData)
{
    std::string f8036 = GetResourceString(8036);
    // The expected text is put together by hand: what precedes "%s", the argument, then what
    // follows, with + 2 stepping over the placeholder itself.
    std::string expected = f8036.substr(0, f8036.find("%s")) + "LPT1" +
                           f8036.substr(f8036.find("%s") + 2);
    EXPECT_EQ(std::string(GetFormattedResourceString(8036, "LPT1")), expected);

    /* A label description full of placeholders stays literal. */
    const char *pszDesc = "%s%n%x 4\"x6\" 100%";
    std::string f8010 = GetResourceString(8010);
    std::string s = GetFormattedResourceString(8010, pszDesc);
    EXPECT_EQ(s, f8010.substr(0, f8010.find("%s")) + pszDesc + f8010.substr(f8010.find("%s") + 2));

    /* String 100 is formatted without arguments. */
    EXPECT_STREQ(GetFormattedResourceString(100), GetResourceString(100));
}

TEST_F(Resources, AFewResultsCanBeHeldAtOnce)
{
    /* A caption and a text for one message box, fetched in either order. */
    const char *pszCaption = GetResourceString(8000);
    // The raw pointers are kept on purpose. If both functions shared a single buffer, the next
    // fetch of the caption would overwrite this text.
    const char *pszText = GetFormattedResourceString(8036, "COM3");
    const char *pszCaptionAgain = GetResourceString(8000);
    EXPECT_STREQ(pszCaption, "ORV Print Manager");
    EXPECT_STREQ(pszCaptionAgain, "ORV Print Manager");
    EXPECT_STREQ(pszText, "The printer port COM3 could not be opened. Check that the printer "
                          "is connected and that no other program uses the port.");
}

TEST_F(Resources, FormattedLongArgumentIsCutAndTerminated)
{
    std::string big(5000, 'd');
    std::string s = GetFormattedResourceString(8010, big.c_str());
    // More than 200 characters shows that much of the argument was kept, fewer than 5000 that it
    // was cut.
    EXPECT_GT(s.size(), 200u);
    EXPECT_LT(s.size(), 5000u);
}

namespace {
// Each thread gets an element of its own and alone writes its nBad, so no lock is needed; the test
// reads it after the threads have ended.
struct FormatArgs {
    UINT        uId;
    const char *pszTag;
    int         nRounds;
    HANDLE      hGo;
    int         nBad;
};

DWORD WINAPI FormatThread(LPVOID pv)
{
    FormatArgs *a = static_cast<FormatArgs *>(pv);
    std::string f = GetResourceString(a->uId);
    // The id must be one of a format text, since the split relies on "%s" being found.
    std::string head = f.substr(0, f.find("%s")), tail = f.substr(f.find("%s") + 2);
    WaitForSingleObject(a->hGo, INFINITE);
    char szArg[64];
    for (int i = 0; i < a->nRounds; i++) {
        // The argument differs by thread and round, such as "PORT-A-0" and then "PORT-A-1", so a
        // text left by another thread or an earlier round does not match.
        wsprintfA(szArg, "%s-%d", a->pszTag, i);
        const char *pszFormatted = GetFormattedResourceString(a->uId, szArg);
        const char *pszPlain = GetResourceString(a->uId);
        char szEx[400];
        GetResourceStringEx(a->uId, szEx, sizeof(szEx));
        /* Hold the formatted one across the two other calls, then check all. */
        if (std::string(pszFormatted) != head + szArg + tail || std::string(pszPlain) != f ||
            std::string(szEx) != f)
            a->nBad++;
        // Gives up the rest of the time slice, so that the threads interleave more.
        Sleep(0);
    }
    return 0;
}
}  // namespace

TEST_F(Resources, FormattedTextsFromSeveralThreadsAtOnceStayIntact)
{
    // Manual reset, so one SetEvent releases all four threads; an auto-reset event would let just
    // one through.
    HANDLE hGo = CreateEventA(NULL, TRUE, FALSE, NULL);
    FormatArgs args[] = {
        { 8036, "PORT-A", 4000, hGo, 0 }, { 8010, "DESC-B", 4000, hGo, 0 },
        { 8030, "DESC-C", 4000, hGo, 0 }, { 8036, "PORT-D", 4000, hGo, 0 },
    };
    const int n = sizeof(args) / sizeof(args[0]);
    HANDLE ah[n];
    for (int i = 0; i < n; i++)
        ah[i] = CreateThread(NULL, 0, FormatThread, &args[i], 0, NULL);
    SetEvent(hGo);
    ASSERT_EQ(WaitForMultipleObjects(n, ah, TRUE, 120000), WAIT_OBJECT_0);
    for (int i = 0; i < n; i++) {
        CloseHandle(ah[i]);
        EXPECT_EQ(args[i].nBad, 0) << args[i].pszTag;
    }
    CloseHandle(hGo);
}
