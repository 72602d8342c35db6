/*
 * registry_test.cpp - the family's settings below HKEY_CURRENT_USER\Software
 * and machine-wide values by full path.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <string.h>
#include <string>
#include <vector>
#include <algorithm>
#include "orvlib.h"
#include "orvlib_test.h"

namespace {

/* A key of this test's own below the family's root, removed afterwards. */
class Registry : public ::testing::Test {
protected:
    void SetUp() override
    {
        char sz[128];
        wsprintfA(sz, "Orvel Label Printer\\Tests %lu", GetCurrentProcessId());
        sub = sz;
        DeleteTree(HKEY_CURRENT_USER, ("Software\\" + sub).c_str());
    }
    void TearDown() override
    {
        DeleteTree(HKEY_CURRENT_USER, ("Software\\" + sub).c_str());
    }

    static void DeleteTree(HKEY hRoot, const char *pszPath)
    {
        HKEY hKey;
        if (RegOpenKeyExA(hRoot, pszPath, 0, KEY_ALL_ACCESS, &hKey) != ERROR_SUCCESS)
            return;
        char szName[256];
        while (RegEnumKeyA(hKey, 0, szName, sizeof(szName)) == ERROR_SUCCESS)
            DeleteTree(hKey, szName);
        RegCloseKey(hKey);
        RegDeleteKeyA(hRoot, pszPath);
    }

    /* The value as the registry itself holds it. */
    static bool RawQuery(HKEY hRoot, const std::string &path, const char *pszValue,
                         DWORD *pdwType, std::string *pData)
    {
        HKEY hKey;
        if (RegOpenKeyExA(hRoot, path.c_str(), 0, KEY_QUERY_VALUE, &hKey) != ERROR_SUCCESS)
            return false;
        BYTE ab[2048];
        DWORD cb = sizeof(ab);
        LONG l = RegQueryValueExA(hKey, pszValue, NULL, pdwType, ab, &cb);
        RegCloseKey(hKey);
        if (l != ERROR_SUCCESS)
            return false;
        pData->assign((const char *)ab, cb);
        return true;
    }

    static void RawSet(HKEY hRoot, const std::string &path, const char *pszValue,
                       DWORD dwType, const void *pv, DWORD cb)
    {
        HKEY hKey;
        ASSERT_EQ(RegCreateKeyExA(hRoot, path.c_str(), 0, NULL, 0, KEY_SET_VALUE, NULL, &hKey, NULL),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(hKey, pszValue, 0, dwType, (const BYTE *)pv, cb), ERROR_SUCCESS);
        RegCloseKey(hKey);
    }

    std::string sub;
};

}  // namespace

TEST_F(Registry, NumbersRoundTripAsFourByteDwords)
{
    const DWORD values[] = { 0, 1, 3, 30, 0x7FFFFFFF, 0xFFFFFFFF };
    for (DWORD v : values) {
        SCOPED_TRACE(v);
        ASSERT_TRUE(SetTamRegValue(sub.c_str(), "Number", &v, ORV_REG_NUMBER));
        DWORD got = 0xA5A5A5A5;
        ASSERT_TRUE(GetTamRegValue(sub.c_str(), "Number", &got, sizeof(got), NULL));
        EXPECT_EQ(got, v);

        DWORD dwType = 0;
        std::string raw;
        ASSERT_TRUE(RawQuery(HKEY_CURRENT_USER, "Software\\" + sub, "Number", &dwType, &raw));
        EXPECT_EQ(dwType, (DWORD)REG_DWORD);
        ASSERT_EQ(raw.size(), 4u);
        EXPECT_EQ(memcmp(raw.data(), &v, 4), 0);
    }
}

TEST_F(Registry, TextsRoundTripAndKeysAreCreatedAsNeeded)
{
    /* Two levels that do not exist yet; each text replaces the one before,
     * a shorter one leaving nothing of the longer behind. */
    std::string deep = sub + "\\Installed Printers\\ORV 110, COM1";
    const char *apszTexts[] = {
        "4x6 thermal", "ORV 1024 USB, \\\\HOST\\Label printer", "COM1", "",
    };
    for (const char *pszText : apszTexts) {
        SCOPED_TRACE(pszText);
        ASSERT_TRUE(SetTamRegValue(deep.c_str(), "Label Type", pszText, ORV_REG_TEXT));
        char sz[80];
        memset(sz, 'Z', sizeof(sz));
        ASSERT_TRUE(GetTamRegValue(deep.c_str(), "Label Type", sz, sizeof(sz), NULL));
        EXPECT_STREQ(sz, pszText);

        DWORD dwType = 0;
        std::string raw;
        ASSERT_TRUE(RawQuery(HKEY_CURRENT_USER, "Software\\" + deep, "Label Type", &dwType, &raw));
        EXPECT_EQ(dwType, (DWORD)REG_SZ);
        EXPECT_EQ(raw, std::string(pszText, strlen(pszText) + 1));     /* with its zero */
    }
}

/* Subkeys by index, in the order the registry keeps them; past the last,
 * a key that does not exist and a name that does not fit all say no. */
TEST_F(Registry, SubkeysAreListedByIndex)
{
    std::string printers = sub + "\\Installed Printers";
    const char *apszKeys[] = { "ORV 110, COM1", "ORV 1024 USB, USB001" };
    for (const char *pszKey : apszKeys)
        ASSERT_TRUE(SetTamRegValue((printers + "\\" + pszKey).c_str(), "Label Type", "4x6",
                                   ORV_REG_TEXT));
    std::vector<std::string> names;
    char sz[64];
    for (DWORD i = 0; EnumTamRegKey(printers.c_str(), i, sz, sizeof(sz)); i++)
        names.push_back(sz);
    std::vector<std::string> want(apszKeys, apszKeys + 2);
    std::sort(names.begin(), names.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want);

    memset(sz, 'Z', sizeof(sz));
    EXPECT_FALSE(EnumTamRegKey(printers.c_str(), 2, sz, sizeof(sz)));
    EXPECT_STREQ(sz, "");
    EXPECT_FALSE(EnumTamRegKey((sub + "\\Nothing here").c_str(), 0, sz, sizeof(sz)));
    EXPECT_FALSE(EnumTamRegKey(printers.c_str(), 0, sz, 4));
    EXPECT_FALSE(EnumTamRegKey(NULL, 0, sz, sizeof(sz)));
}

TEST_F(Registry, FamilyValuesLiveBelowTheCurrentUsersSoftwareKey)
{
    DWORD v = 12345;
    ASSERT_TRUE(SetTamRegValue(sub.c_str(), "Where", &v, ORV_REG_NUMBER));
    DWORD dwType;
    std::string raw;
    EXPECT_TRUE(RawQuery(HKEY_CURRENT_USER, "Software\\" + sub, "Where", &dwType, &raw));
    EXPECT_FALSE(RawQuery(HKEY_LOCAL_MACHINE, "Software\\" + sub, "Where", &dwType, &raw));
}

TEST_F(Registry, MissingValueOrKeyReportsFailureAndLeavesTheBuffer)
{
    std::string noKey = sub + "\\No Such Key";
    for (int fKeyThere = 0; fKeyThere < 2; fKeyThere++) {
        SCOPED_TRACE(fKeyThere ? "value missing" : "key missing");
        if (fKeyThere) {
            ASSERT_TRUE(SetTamRegValue(sub.c_str(), "Something", "x", ORV_REG_TEXT));
        }
        const char *pszKey = fKeyThere ? sub.c_str() : noKey.c_str();
        DWORD dw = 77;
        char sz[80] = "keep";
        EXPECT_FALSE(GetTamRegValue(pszKey, "Nothing", &dw, sizeof(dw), NULL));
        EXPECT_FALSE(GetTamRegValue(pszKey, "Nothing", sz, sizeof(sz), NULL));
        EXPECT_EQ(dw, 77u);
        EXPECT_STREQ(sz, "keep");
    }
}

TEST_F(Registry, LongTextIsCutToTheBufferAndTerminated)
{
    std::string text;
    for (int i = 0; i < 30; i++)
        text += "0123456789";
    ASSERT_TRUE(SetTamRegValue(sub.c_str(), "Long", text.c_str(), ORV_REG_TEXT));
    const DWORD acb[] = { 1, 2, 10, 80, 299, 300 };
    for (DWORD cb : acb) {
        SCOPED_TRACE(cb);
        char sz[320];
        memset(sz, 'Z', sizeof(sz));
        ASSERT_TRUE(GetTamRegValue(sub.c_str(), "Long", sz, cb, NULL));
        EXPECT_EQ(sz[cb - 1], '\0');
        EXPECT_EQ(std::string(sz), text.substr(0, cb - 1));
        /* nothing written past the size */
        EXPECT_EQ(std::string(sz + cb, sizeof(sz) - cb), std::string(sizeof(sz) - cb, 'Z'));
    }
}

TEST_F(Registry, TextLongerThanAnyBufferOfTheFamilyIsStillRead)
{
    std::string text(3000, 'w');
    ASSERT_TRUE(SetTamRegValue(sub.c_str(), "Huge", text.c_str(), ORV_REG_TEXT));
    char sz[80];
    ASSERT_TRUE(GetTamRegValue(sub.c_str(), "Huge", sz, sizeof(sz), NULL));
    EXPECT_EQ(std::string(sz), text.substr(0, 79));
}

TEST_F(Registry, NumberNeedsFourBytes)
{
    DWORD v = 0x01020304;
    ASSERT_TRUE(SetTamRegValue(sub.c_str(), "N", &v, ORV_REG_NUMBER));
    BYTE ab[4] = { 9, 9, 9, 9 };
    EXPECT_FALSE(GetTamRegValue(sub.c_str(), "N", ab, 3, NULL));
    EXPECT_EQ(ab[0], 9);
}

/* A number is read from a number value or from a text of decimal digits
 * ("reg add" without /t writes REG_SZ): read as its raw bytes, a text "31"
 * would become 0x3133 (a "Diagnostic" filter of the wrong bits), and taken
 * as missing, a text "0" would let the print manager close itself.  Any
 * other text or kind of value is refused and the buffer left as it was. */
TEST_F(Registry, NumberIsReadFromANumberValueOrADecimalText)
{
    static const struct {
        const char *pszWhat; DWORD dwType; const char *pData; DWORD cb;
        bool fRead; DWORD dwExpected;
    } aCases[] = {
        { "text of digits",        REG_SZ,        "31",          3,  true,  31 },
        { "text zero",             REG_SZ,        "0",           2,  true,  0 },
        { "text of four bytes",    REG_SZ,        "123",         4,  true,  123 },
        { "expandable text",       REG_EXPAND_SZ, "8",           2,  true,  8 },
        { "text without its zero", REG_SZ,        "3",           1,  true,  3 },
        { "leading zeros",         REG_SZ,        "0010",        5,  true,  10 },
        { "largest number",        REG_SZ,        "4294967295",  11, true,  0xFFFFFFFF },
        { "beyond 32 bits",        REG_SZ,        "4294967296",  11, false, 0 },
        { "eleven digits",         REG_SZ,        "00000000001", 12, false, 0 },
        { "hexadecimal",           REG_SZ,        "0x10",        5,  false, 0 },
        { "negative",              REG_SZ,        "-1",          3,  false, 0 },
        { "with a blank",          REG_SZ,        "5 ",          3,  false, 0 },
        { "a word",                REG_SZ,        "ten",         4,  false, 0 },
        { "empty text",            REG_SZ,        "",            1,  false, 0 },
        { "several texts",         REG_MULTI_SZ,  "5\0\0",       3,  false, 0 },
        { "four bytes of binary",  REG_BINARY,    "\x08\0\0\0",  4,  false, 0 },
        { "a number of two bytes", REG_DWORD,     "\x08\0",       2,  false, 0 },
    };
    for (const auto &c : aCases) {
        SCOPED_TRACE(c.pszWhat);
        RawSet(HKEY_CURRENT_USER, "Software\\" + sub, "Diagnostic", c.dwType, c.pData, c.cb);
        DWORD dw = 0xDEADBEEF;
        EXPECT_EQ(GetTamRegValue(sub.c_str(), "Diagnostic", &dw, sizeof(dw), NULL) != FALSE,
                  c.fRead);
        EXPECT_EQ(dw, c.fRead ? c.dwExpected : 0xDEADBEEFu);
    }
    /* The same value as a number is read. */
    DWORD v = 31, got = 0;
    RawSet(HKEY_CURRENT_USER, "Software\\" + sub, "Diagnostic", REG_DWORD, &v, sizeof(v));
    EXPECT_TRUE(GetTamRegValue(sub.c_str(), "Diagnostic", &got, sizeof(got), NULL));
    EXPECT_EQ(got, 31u);
}

/* A value that exists but cannot be read is said, as an error message to
 * the viewer naming the value and what it holds: once however often it is
 * read, and again when it is changed to another value that cannot be read
 * either.  A value that is missing, or that is read, says nothing. */
TEST_F(Registry, AValueThatCannotBeReadIsReportedOnce)
{
    DiagSettings settings;
    settings.Set(ORV_DIAG_ERROR, ORV_APPS_DEFAULT);
    DiagReceiver rx;
    const std::string strKey = "Software\\" + sub;
    DWORD dw = 0;
    char sz[80];

    EXPECT_FALSE(GetTamRegValue(sub.c_str(), "Idle", &dw, sizeof(dw), NULL));
    RawSet(HKEY_CURRENT_USER, strKey, "Idle", REG_SZ, "12", 3);
    EXPECT_TRUE(GetTamRegValue(sub.c_str(), "Idle", &dw, sizeof(dw), NULL));
    EXPECT_TRUE(rx.Texts().empty()) << rx.Texts().front();

    RawSet(HKEY_CURRENT_USER, strKey, "Idle", REG_SZ, "ten", 4);
    for (int i = 0; i < 3; i++)
        EXPECT_FALSE(GetTamRegValue(sub.c_str(), "Idle", &dw, sizeof(dw), NULL));
    RawSet(HKEY_CURRENT_USER, strKey, "Idle", REG_BINARY, "\x05\0\0\0", 4);
    for (int i = 0; i < 3; i++)
        EXPECT_FALSE(GetTamRegValue(sub.c_str(), "Idle", &dw, sizeof(dw), NULL));
    /* A text read is not a number read: a long binary value fits no text. */
    std::string strLong(200, 'b');
    RawSet(HKEY_CURRENT_USER, strKey, "Label", REG_BINARY, strLong.data(), 200);
    EXPECT_FALSE(GetTamRegValue(sub.c_str(), "Label", sz, sizeof(sz), NULL));

    std::vector<std::string> texts = rx.Texts();
    ASSERT_EQ(texts.size(), 3u);
    const std::string strWhere = "of HKEY_CURRENT_USER\\" + strKey;
    EXPECT_NE(texts[0].find(" [ERROR] Setting \"Idle\" " + strWhere +
                            " holds the text \"ten\", which is not a number"),
              std::string::npos) << texts[0];
    EXPECT_NE(texts[1].find("Setting \"Idle\" " + strWhere + " is a REG_BINARY value of "
                            "4 bytes, which cannot be read as a number"),
              std::string::npos) << texts[1];
    EXPECT_NE(texts[2].find("Setting \"Label\" " + strWhere + " is a REG_BINARY value of "
                            "200 bytes, which cannot be read as a text"),
              std::string::npos) << texts[2];
}
TEST_F(Registry, NumberReadIntoATextBufferLeavesItTerminated)
{
    /* A value of the wrong kind, set by hand: a text reader still gets a
     * terminated text, never bytes that run on into its buffer. */
    DWORD v = 0x41414141;       /* "AAAA" */
    ASSERT_TRUE(SetTamRegValue(sub.c_str(), "Label Type", &v, ORV_REG_NUMBER));
    char sz[80];
    memset(sz, 'Z', sizeof(sz));
    GetTamRegValue(sub.c_str(), "Label Type", sz, sizeof(sz), NULL);
    EXPECT_NE(memchr(sz, '\0', sizeof(sz)), nullptr);
}

TEST_F(Registry, ANumberChangedToATextChangesItsKind)
{
    DWORD v = 5;
    ASSERT_TRUE(SetTamRegValue(sub.c_str(), "V", &v, ORV_REG_NUMBER));
    ASSERT_TRUE(SetTamRegValue(sub.c_str(), "V", "five", ORV_REG_TEXT));
    DWORD dwType;
    std::string raw;
    ASSERT_TRUE(RawQuery(HKEY_CURRENT_USER, "Software\\" + sub, "V", &dwType, &raw));
    EXPECT_EQ(dwType, (DWORD)REG_SZ);
}

TEST_F(Registry, BadArgumentsAreRefused)
{
    DWORD v = 1;
    char sz[8];
    EXPECT_FALSE(SetTamRegValue(sub.c_str(), "K", &v, 2));
    EXPECT_FALSE(SetTamRegValue(NULL, "K", &v, ORV_REG_NUMBER));
    EXPECT_FALSE(SetTamRegValue(sub.c_str(), "K", NULL, ORV_REG_NUMBER));
    EXPECT_FALSE(GetTamRegValue(NULL, "K", &v, sizeof(v), NULL));
    EXPECT_FALSE(GetTamRegValue(sub.c_str(), "K", NULL, sizeof(v), NULL));
    EXPECT_FALSE(GetTamRegValue(sub.c_str(), "K", sz, 0, NULL));
    EXPECT_FALSE(GetRegValue(NULL, "K", sz, sizeof(sz), NULL));
}

TEST_F(Registry, TheExtraArgumentIsNotRead)
{
    DWORD v = 9, got = 0;
    ASSERT_TRUE(SetTamRegValue(sub.c_str(), "X", &v, ORV_REG_NUMBER));
    EXPECT_TRUE(GetTamRegValue(sub.c_str(), "X", &got, sizeof(got), (void *)(ULONG_PTR)0x1));
    EXPECT_EQ(got, 9u);
}

TEST(RegistryMachine, GetRegValueReadsAFullPathBelowLocalMachine)
{
    /* As the serial FIFO adjustment reads "PortName": a zeroed 20-byte
     * buffer, room 19. */
    const char *pszPath = "Software\\Orvel Label Printer Tests\\Enum\\BIOS\\*PNP0501\\0C";
    HKEY hKey;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, pszPath, 0, NULL, 0, KEY_SET_VALUE, NULL,
                              &hKey, NULL), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(hKey, "PortName", 0, REG_SZ, (const BYTE *)"COM3", 5), ERROR_SUCCESS);
    DWORD dw = 0x10;
    ASSERT_EQ(RegSetValueExA(hKey, "Number", 0, REG_DWORD, (const BYTE *)&dw, 4), ERROR_SUCCESS);
    RegCloseKey(hKey);

    char sz[20];
    memset(sz, 0, sizeof(sz));
    EXPECT_TRUE(GetRegValue(pszPath, "PortName", sz, 19, 0));
    EXPECT_STREQ(sz, "COM3");
    DWORD got = 0;
    EXPECT_TRUE(GetRegValue(pszPath, "Number", &got, sizeof(got), 0));
    EXPECT_EQ(got, 0x10u);
    EXPECT_FALSE(GetRegValue(pszPath, "Missing", sz, 19, 0));
    EXPECT_FALSE(GetRegValue("Software\\Orvel Label Printer Tests\\Nowhere", "PortName", sz, 19, 0));

    /* The same path below the current user is not what it reads. */
    const char *pszUserOnly = "Software\\Orvel Label Printer Tests\\UserOnly";
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, pszUserOnly, 0, NULL, 0, KEY_SET_VALUE, NULL,
                              &hKey, NULL), ERROR_SUCCESS);
    RegSetValueExA(hKey, "PortName", 0, REG_SZ, (const BYTE *)"COM1", 5);
    RegCloseKey(hKey);
    EXPECT_FALSE(GetRegValue(pszUserOnly, "PortName", sz, 19, 0));

    RegDeleteKeyA(HKEY_CURRENT_USER, pszUserOnly);
    RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Orvel Label Printer Tests");
    const char *apszDelete[] = {
        pszPath, "Software\\Orvel Label Printer Tests\\Enum\\BIOS\\*PNP0501",
        "Software\\Orvel Label Printer Tests\\Enum\\BIOS", "Software\\Orvel Label Printer Tests\\Enum",
        "Software\\Orvel Label Printer Tests" };
    for (const char *p : apszDelete)
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, p);
}

/* Callers keep a value they read while the generation stands: it must move
 * at once when the library writes a setting, and move when the system
 * reports a change made around the library (regedit, "reg add") or a
 * deleted value, which comes soon but not within the writer's call. */
TEST_F(Registry, GenerationMovesWhenASettingMayHaveChanged)
{
    DWORD dw = 1;
    ASSERT_TRUE(SetTamRegValue(sub.c_str(), "Number", &dw, ORV_REG_NUMBER));
    /* ...and stands while nothing changes, or keeping a value would gain
     * nothing (a generation that moves at every call, as it must without
     * the thread that watches the registry, passes every check below).
     * Something else in the prefix may write below the key now and then:
     * it must stand at least once in a few looks. */
    bool fStood = false;
    for (int i = 0; i < 20 && !fStood; i++) {
        DWORD dwFirst = GetTamRegGeneration();
        Sleep(20);
        fStood = GetTamRegGeneration() == dwFirst;
    }
    EXPECT_TRUE(fStood) << "the generation moves without any change: is the watch running?";
    DWORD dwBefore = GetTamRegGeneration();
    dw = 2;
    ASSERT_TRUE(SetTamRegValue(sub.c_str(), "Number", &dw, ORV_REG_NUMBER));
    EXPECT_NE(GetTamRegGeneration(), dwBefore) << "written through the library";

    HKEY hKey;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, ("Software\\" + sub).c_str(), 0, KEY_SET_VALUE,
                            &hKey), ERROR_SUCCESS);
    struct { const char *pszWhat; bool fDelete; } aCases[] = {
        { "set around the library", false }, { "deleted around the library", true },
    };
    for (const auto &c : aCases) {
        dwBefore = GetTamRegGeneration();
        dw = 3;
        ASSERT_EQ(c.fDelete ? RegDeleteValueA(hKey, "Number")
                            : RegSetValueExA(hKey, "Number", 0, REG_DWORD, (const BYTE *)&dw,
                                             sizeof(dw)), ERROR_SUCCESS);
        DWORD t0 = GetTickCount();
        while (GetTamRegGeneration() == dwBefore && GetTickCount() - t0 < 20000)
            Sleep(10);
        EXPECT_NE(GetTamRegGeneration(), dwBefore) << c.pszWhat;
    }
    RegCloseKey(hKey);
}
