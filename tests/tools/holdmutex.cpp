/*
 * holdmutex.exe - holds a named mutex for a test until told to let go, as
 * a program holds it while it works (a client starting the print manager,
 * an installer writing its files).
 *
 *   holdmutex NAME
 *
 * takes the mutex, prints "held" and keeps it until its input ends (or
 * sends a line); exit code 2 when the mutex cannot be made or taken.
 */
#include <windows.h>
#include <stdio.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: holdmutex NAME\n");
        return 2;
    }
    HANDLE hMutex = CreateMutexA(NULL, FALSE, argv[1]);
    if (hMutex == NULL || WaitForSingleObject(hMutex, 30000) == WAIT_TIMEOUT) {
        fprintf(stderr, "holdmutex: cannot take %s (error %lu)\n", argv[1], GetLastError());
        return 2;
    }
    printf("held\n");
    fflush(stdout);
    char szLine[16];
    DWORD cbRead = 0;
    ReadFile(GetStdHandle(STD_INPUT_HANDLE), szLine, sizeof(szLine), &cbRead, NULL);
    ReleaseMutex(hMutex);
    CloseHandle(hMutex);
    hMutex = NULL;
    return 0;
}
