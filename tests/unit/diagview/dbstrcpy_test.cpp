/*
 * dbstrcpy_test.cpp - line-end conversion: every run of CR and LF becomes
 * one CR LF, counted as one line; the source is read only within its
 * length and the destination written only within its size.
 */
#include <string.h>
#include <gtest/gtest.h>
#include "diagview.h"

struct LineEndCase {
    const char *pszSrc;
    const char *pszExpected;
    int cLines;
};

static const LineEndCase aLineEndCases[] = {
    { "A\r\n\r\nB",         "A\r\nB",           1 },
    { "A\nB",               "A\r\nB",           1 },
    { "A\rB",               "A\r\nB",           1 },
    { "A\n\r\r\n\nB\r",     "A\r\nB\r\n",       2 },
    { "\n\nA\n",            "\r\nA\r\n",        2 },
    { "no line end",        "no line end",      0 },
    { "",                   "",                 0 },
};

TEST(DBStrCpy, EveryRunOfLineEndsBecomesOneCrLf)
{
    for (const LineEndCase &c : aLineEndCases) {
        char szDst[64];
        memset(szDst, '#', sizeof(szDst));
        int cLines = -1;
        int cch = DBStrCpy(szDst, sizeof(szDst), c.pszSrc, (int)strlen(c.pszSrc) + 1, &cLines);
        EXPECT_STREQ(szDst, c.pszExpected) << "source " << testing::PrintToString(c.pszSrc);
        EXPECT_EQ(cch, (int)strlen(c.pszExpected)) << testing::PrintToString(c.pszSrc);
        EXPECT_EQ(cLines, c.cLines) << testing::PrintToString(c.pszSrc);

        /* Counting alone gives the same numbers and writes nothing. */
        int cCountLines = -1;
        EXPECT_EQ(DBStrCpy(NULL, 0, c.pszSrc, (int)strlen(c.pszSrc) + 1, &cCountLines), cch);
        EXPECT_EQ(cCountLines, c.cLines);
        EXPECT_EQ(DBStrCpy(NULL, 0, c.pszSrc, (int)strlen(c.pszSrc) + 1, NULL), cch);
    }
}

/* The length bounds the source where no zero comes first, and a zero
 * inside the length ends it. */
TEST(DBStrCpy, ReadsOnlyWithinTheSourceLength)
{
    const char achSrc[] = { 'A', '\n', 'B', 'C', 'D' };     /* no zero */
    char szDst[16];
    int cLines = 0;
    EXPECT_EQ(DBStrCpy(szDst, sizeof(szDst), achSrc, 3, &cLines), 4);
    EXPECT_STREQ(szDst, "A\r\nB");
    EXPECT_EQ(cLines, 1);

    /* A line-end run that reaches the end of the source stops there. */
    const char achEnds[] = { 'A', '\n', '\n', 'X' };
    EXPECT_EQ(DBStrCpy(szDst, sizeof(szDst), achEnds, 3, &cLines), 3);
    EXPECT_STREQ(szDst, "A\r\n");

    EXPECT_EQ(DBStrCpy(szDst, sizeof(szDst), "AB\0CD", 5, NULL), 2);
    EXPECT_STREQ(szDst, "AB");
}

struct CutCase {
    const char *pszSrc;
    int cchDst;
    const char *pszExpected;
    int cLines;
};

/* A destination of n bytes takes n - 1 characters and the zero; a line end
 * that does not fit whole is left out. */
static const CutCase aCutCases[] = {
    { "ABCDEF",   4, "ABC",       0 },
    { "AB\nC",    4, "AB",        0 },
    { "AB\nC",    5, "AB\r\n",    1 },
    { "A\nB\nC",  6, "A\r\nB",    1 },
    { "ABC",      1, "",          0 },
};

TEST(DBStrCpy, CutsALongTextToTheDestination)
{
    for (const CutCase &c : aCutCases) {
        char achDst[16];
        memset(achDst, '#', sizeof(achDst));
        int cLines = -1;
        int cch = DBStrCpy(achDst, c.cchDst, c.pszSrc, (int)strlen(c.pszSrc) + 1, &cLines);
        EXPECT_STREQ(achDst, c.pszExpected) << testing::PrintToString(c.pszSrc) << " in " << c.cchDst;
        EXPECT_EQ(cch, (int)strlen(c.pszExpected));
        EXPECT_EQ(cLines, c.cLines);
        for (int i = c.cchDst; i < (int)sizeof(achDst); i++)
            ASSERT_EQ(achDst[i], '#') << "written beyond " << c.cchDst << " bytes";
    }
}
