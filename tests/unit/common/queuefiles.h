/*
 * queuefiles.h - a temporary directory of the test program's own for the
 * print manager's queue files: TMP and TEMP point at it while it lives, and
 * it goes, with the queue files in it, when it ends.
 */
#ifndef QUEUEFILES_H
#define QUEUEFILES_H

#include <windows.h>
#include <string>

class QueueFileDir {
public:
    explicit QueueFileDir(const char *pszTag);
    ~QueueFileDir();
    QueueFileDir(const QueueFileDir &) = delete;
    QueueFileDir &operator=(const QueueFileDir &) = delete;

    const std::string &Path() const { return m_strDir; }    /* no trailing backslash */
    std::string QueueFile(int nSlot) const;

private:
    std::string m_strDir;
    char        m_szOldTmp[MAX_PATH];
    char        m_szOldTemp[MAX_PATH];
};

#endif /* QUEUEFILES_H */
