/*
 * log_test.cpp - which messages reach ORVDIAG1.LOG, the record written in
 * text mode, and the move to ORVDIAG2.LOG once the log passes 20000 bytes.
 */
#include <string.h>
#include <string>
#include <gtest/gtest.h>
#include "viewer_fixture.h"

class LogTest : public ViewerTest {
protected:
    void SetUp() override
    {
        ViewerTest::SetUp();
        StartViewer();
        strLog = szLogPath;
        strArchive = szArchivePath;
    }

    std::string strLog, strArchive;
};

struct LoggedCase {
    const char *pszMessage;
    bool fLogged;
};

static const LoggedCase aLoggedCases[] = {
    { "ORVPM [ERROR] pi.nSize = 565 (s/b 566)\n",   true },
    { "ORVPM [FATAL] no queue\n",                   true },
    { "[ERROR] bracket at the start\n",             true },
    { "late bracket: [FATAL]\n",                    true },
    { "ORVPM [ERRORS] five letters match\n",        true },
    { "ORVPM [error] lower case\n",                 false },
    { "ORVPM [WARNING] then [ERROR] later\n",       false },
    { "ORVPM [INFO] started\n",                     false },
    { "ORVPM ERROR without bracket\n",              false },
    { "ORVPM [ERRO",                                false },
};

/* "Log all messages" logs every message that arrives, whatever its type. */
TEST_F(LogTest, FatalAndErrorMessagesAreLoggedOrEveryMessageWithLogAll)
{
    for (int fAll = 0; fAll <= 1; fAll++) {
        fLogAll = fAll;
        for (const LoggedCase &c : aLoggedCases) {
            DeleteFileA(strLog.c_str());
            AddText(c.pszMessage, (int)strlen(c.pszMessage) + 1);
            bool fExpected = fAll ? true : c.fLogged;
            EXPECT_EQ(FileExists(strLog), fExpected)
                << (fAll ? "log all: " : "") << c.pszMessage;
        }
    }
    /* Shown in every case. */
    EXPECT_NE(ClientText().find("ORVPM ERROR without bracket"), std::string::npos);
}

TEST_F(LogTest, RecordHoldsTimeAndTextInTextMode)
{
    char szText[DIAG_BUFFER_SIZE];
    DBStrCpy(szText, sizeof(szText), "Open failed\n", 13, NULL);
    SYSTEMTIME st = {};
    st.wYear = 2024; st.wMonth = 2; st.wDay = 3; st.wHour = 9; st.wMinute = 5;
    LogMessage(szText, &st);
    EXPECT_EQ(ReadFileBytes(strLog), "2024-02-03 09:05 Open failed\r\r\n\r\n");

    /* A second record is appended. */
    st.wMonth = 12; st.wDay = 31; st.wHour = 23; st.wMinute = 59;
    LogMessage("A\r\nB", &st);
    EXPECT_EQ(ReadFileBytes(strLog),
              "2024-02-03 09:05 Open failed\r\r\n\r\n2024-12-31 23:59 A\r\r\nB\r\n");
}

struct RotationCase {
    int cbLogAfter;         /* size of ORVDIAG1.LOG once the record is in */
    bool fArchiveBefore;    /* an older ORVDIAG2.LOG exists */
    bool fRotates;
};

static const RotationCase aRotationCases[] = {
    { 20000, true,  false },
    { 20001, true,  true  },
    { 20001, false, true  },
    { 25000, true,  true  },
};

TEST_F(LogTest, LogPast20000BytesBecomesTheArchive)
{
    SYSTEMTIME st = {};
    st.wYear = 2024; st.wMonth = 2; st.wDay = 3; st.wHour = 9; st.wMinute = 5;
    const std::string strRecord = "2024-02-03 09:05 ORVPM [ERROR] x\r\n";
    for (const RotationCase &c : aRotationCases) {
        std::string strOld(c.cbLogAfter - strRecord.size(), 'o');
        WriteFileBytes(strLog, strOld);
        if (c.fArchiveBefore)
            WriteFileBytes(strArchive, "older archive");
        else
            DeleteFileA(strArchive.c_str());

        LogMessage("ORVPM [ERROR] x", &st);

        /* The record that crosses the limit is still in the moved log. */
        std::string strAfter = strOld + strRecord;
        if (c.fRotates) {
            EXPECT_FALSE(FileExists(strLog)) << c.cbLogAfter;
            EXPECT_EQ(ReadFileBytes(strArchive), strAfter) << c.cbLogAfter;
        } else {
            EXPECT_EQ(ReadFileBytes(strLog), strAfter) << c.cbLogAfter;
            EXPECT_EQ(ReadFileBytes(strArchive), "older archive") << c.cbLogAfter;
        }
    }

    /* After a move the next record starts a new log. */
    LogMessage("ORVPM [ERROR] x", &st);
    EXPECT_EQ(ReadFileBytes(strLog), strRecord);
}

TEST_F(LogTest, ALogThatCannotBeOpenedLeavesTheMessageShown)
{
    ASSERT_TRUE(SetFilePaths((strDir + "no such dir\\orvdiag.exe").c_str()));
    const char szMessage[] = "ORVPM [FATAL] shown anyway\n";
    AddText(szMessage, sizeof(szMessage));
    EXPECT_EQ(ClientText(), "ORVPM [FATAL] shown anyway\r\n");
}
