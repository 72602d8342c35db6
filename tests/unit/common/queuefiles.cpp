/*
 * queuefiles.cpp - the test programs' own directory for queue files.
 */
#include "queuefiles.h"
#include "orvpm.h"

// Saves TMP and TEMP before pointing both at the new directory, since the destructor restores them
// from these copies.
QueueFileDir::QueueFileDir(const char *pszTag)
{
    char szTemp[MAX_PATH];
    GetTempPathA(sizeof(szTemp), szTemp);
    // GetTempPathA ends its path with a backslash, so the tag follows directly; the process id
    // keeps programs running at once apart.
    m_strDir = std::string(szTemp) + pszTag + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(m_strDir.c_str(), NULL);
    if (!GetEnvironmentVariableA("TMP", m_szOldTmp, sizeof(m_szOldTmp)))
        m_szOldTmp[0] = '\0';
    if (!GetEnvironmentVariableA("TEMP", m_szOldTemp, sizeof(m_szOldTemp)))
        m_szOldTemp[0] = '\0';
    SetEnvironmentVariableA("TMP", m_strDir.c_str());
    SetEnvironmentVariableA("TEMP", m_strDir.c_str());
}

QueueFileDir::~QueueFileDir()
{
    // The files go first: RemoveDirectoryA only removes an empty directory.
    for (int i = 0; i < MAX_QUEUES; i++)
        DeleteFileA(QueueFile(i).c_str());
    RemoveDirectoryA(m_strDir.c_str());
    // An empty copy means there was no value; NULL removes the variable again.
    SetEnvironmentVariableA("TMP", m_szOldTmp[0] ? m_szOldTmp : NULL);
    SetEnvironmentVariableA("TEMP", m_szOldTemp[0] ? m_szOldTemp : NULL);
}

std::string QueueFileDir::QueueFile(int nSlot) const
{
    return m_strDir + "\\QUEUE" + std::to_string(nSlot) + ".ORV";
}
