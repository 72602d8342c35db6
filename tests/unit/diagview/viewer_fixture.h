/*
 * viewer_fixture.h - a viewer inside the test process: its files in a
 * scratch directory of the test's own, its two registry values saved and
 * restored, its windows created and cleaned up per test.
 */
#ifndef VIEWER_FIXTURE_H
#define VIEWER_FIXTURE_H

#include <string>
#include <gtest/gtest.h>
#include "diagview.h"

class ViewerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /* Reads the settings as a start does and creates the two windows. */
    void StartViewer();
    /* Cleanup, and the quit message it posts taken from the queue so that
     * a later modal loop in this thread does not end at once. */
    void StopViewer();

    std::wstring strDir;    /* scratch directory, with a final backslash */

private:
    BOOL fHadDiag = FALSE, fHadApps = FALSE;
    DWORD dwDiag = 0, dwApps = 0;
};

/* Registry value under the family's ORV32 key; -1 when missing. */
long ReadRegNumber(const char *pszValue);
void WriteRegNumber(const char *pszValue, DWORD dw);
void DeleteRegValue(const char *pszValue);

/* Whole content of a file, or "<missing>". */
std::string ReadFileBytes(const std::wstring &strPath);
void WriteFileBytes(const std::wstring &strPath, const std::string &strData);
bool FileExists(const std::wstring &strPath);
/* The ANSI form of a wide text, for failure messages. */
std::string Ansi(const std::wstring &str);
std::string ClientText();
int IniInt(const char *pszKey);     /* -1 when missing */

#endif /* VIEWER_FIXTURE_H */
