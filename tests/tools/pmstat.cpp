/*
 * pmstat.exe - one snapshot of the running print manager's resources, for
 * the soak tests: the process is found by its main window's class.
 *
 *   pmstat
 *
 * prints one line
 *
 *   pid=N handles=N workingset=N private=N
 *
 * (memory in bytes).  Exit code 2 when no print manager window exists, 3
 * when its process cannot be queried.
 *
 * Wine answers GetProcessHandleCount for another process with 0 and leaves
 * the private byte count of GetProcessMemoryInfo at 0, so the handles are
 * counted in the system's handle table and the private memory is the sum
 * of the process's committed private regions.
 */
#include <windows.h>
#include <psapi.h>
#include <stdio.h>
#include <stdlib.h>

#define SYSTEM_HANDLE_INFORMATION_CLASS 16
#define STATUS_INFO_LENGTH_MISMATCH     ((LONG)0xC0000004)

typedef struct tagHANDLEENTRY {
    ULONG  dwOwnerPid;
    BYTE   bObjectType;
    BYTE   bFlags;
    USHORT wHandle;
    PVOID  pObject;
    ULONG  dwAccess;
} HANDLEENTRY;

typedef struct tagSYSHANDLES {
    ULONG       cHandles;
    HANDLEENTRY aEntry[1];
} SYSHANDLES;

typedef LONG (WINAPI *PFNQUERYSYSINFO)(ULONG, PVOID, ULONG, PULONG);

/* Handles the process holds, or -1 when the table cannot be read. */
static long CountHandles(DWORD dwPid)
{
    PFNQUERYSYSINFO pfn = (PFNQUERYSYSINFO)(void (*)(void))
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation");
    if (pfn == NULL)
        return -1;
    ULONG cb = 1 << 16;
    for (;;) {
        SYSHANDLES *pt = (SYSHANDLES *)malloc(cb);
        if (pt == NULL)
            return -1;
        ULONG cbNeeded = 0;
        LONG st = pfn(SYSTEM_HANDLE_INFORMATION_CLASS, pt, cb, &cbNeeded);
        if (st == STATUS_INFO_LENGTH_MISMATCH) {
            free(pt);
            cb = cbNeeded > cb ? cbNeeded + 4096 : cb * 2;
            continue;
        }
        long n = -1;
        if (st >= 0) {
            n = 0;
            for (ULONG i = 0; i < pt->cHandles; i++)
                n += pt->aEntry[i].dwOwnerPid == dwPid;
        }
        free(pt);
        return n;
    }
}

static unsigned long PrivateBytes(HANDLE hProcess)
{
    unsigned long cb = 0;
    BYTE *p = NULL;
    MEMORY_BASIC_INFORMATION mbi;
    while (VirtualQueryEx(hProcess, p, &mbi, sizeof(mbi)) == sizeof(mbi)) {
        if (mbi.State == MEM_COMMIT && mbi.Type == MEM_PRIVATE)
            cb += (unsigned long)mbi.RegionSize;
        BYTE *pNext = (BYTE *)mbi.BaseAddress + mbi.RegionSize;
        if (pNext <= p)
            break;
        p = pNext;
    }
    return cb;
}

int main(void)
{
    HWND hwnd = FindWindowA("ORV Print Manager", NULL);
    if (hwnd == NULL) {
        fprintf(stderr, "pmstat: no print manager window\n");
        return 2;
    }
    DWORD dwPid = 0;
    GetWindowThreadProcessId(hwnd, &dwPid);
    HANDLE hProcess = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, dwPid);
    if (hProcess == NULL) {
        fprintf(stderr, "pmstat: cannot open process %lu (error %lu)\n", dwPid, GetLastError());
        return 3;
    }
    long cHandles = CountHandles(dwPid);
    if (cHandles < 0) {
        fprintf(stderr, "pmstat: the handle table cannot be read\n");
        CloseHandle(hProcess);
        return 3;
    }
    PROCESS_MEMORY_COUNTERS pmc;
    ZeroMemory(&pmc, sizeof(pmc));
    pmc.cb = sizeof(pmc);
    if (!GetProcessMemoryInfo(hProcess, &pmc, sizeof(pmc))) {
        fprintf(stderr, "pmstat: GetProcessMemoryInfo failed (error %lu)\n", GetLastError());
        CloseHandle(hProcess);
        return 3;
    }
    printf("pid=%lu handles=%ld workingset=%lu private=%lu\n", dwPid, cHandles,
           (unsigned long)pmc.WorkingSetSize, PrivateBytes(hProcess));
    fflush(stdout);
    CloseHandle(hProcess);
    return 0;
}
