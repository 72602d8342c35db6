/*
 * ddepoke.exe - pokes arbitrary bytes to the print manager's DDE service
 * "OrvPrint", topic "PrintLabel", for the intake fuzzing tests.
 *
 *   ddepoke FILE           every record of FILE, in order, on one conversation
 *   ddepoke --raw FILE     the whole of FILE as one poke
 *   ddepoke --request ITEM one request (CF_TEXT) for ITEM on a conversation
 *                          of its own; the answer is printed as it came
 *   ddepoke --post CLASS N a bare WM_DDE_POKE of N bytes of global memory,
 *                          posted to the top-level window of class CLASS
 *                          outside any conversation; then reports whether
 *                          the window still answers: "answers", or "gone"
 *                          with exit code 4
 *
 * FILE holds records framed as a 32-bit little-endian length followed by
 * that many bytes.  Each poke is reported on one line:
 *
 *   <index> ack            acknowledged
 *   <index> fail 0xNNNN    not acknowledged (the DDEML error)
 *
 * A lost conversation (the print manager ended or stopped answering) is
 * connected again once before the next poke; when that fails the rest are
 * reported as "<index> noconn".  Exit code: 0 all acknowledged, 1 bad
 * input, 2 the service was not there at the start, 3 some poke failed.
 */
#include <windows.h>
#include <ddeml.h>
#include <dde.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Generous: the print manager writes every job to a compound file before
 * it acknowledges, and the machine may be loaded. */
#define POKE_TIMEOUT 30000

static HDDEDATA CALLBACK ClientCallback(UINT uType, UINT uFmt, HCONV hconv, HSZ hsz1,
                                        HSZ hsz2, HDDEDATA hData, ULONG_PTR dw1, ULONG_PTR dw2)
{
    return (HDDEDATA)0;
}

static BYTE *ReadWholeFile(const char *pszFile, DWORD *pcb)
{
    HANDLE hFile = CreateFileA(pszFile, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, NULL);
    if (hFile == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "ddepoke: cannot open %s (error %lu)\n", pszFile, GetLastError());
        return NULL;
    }
    DWORD cb = GetFileSize(hFile, NULL);
    BYTE *pb = (BYTE *)malloc(cb + 1);
    DWORD cbRead = 0;
    if (pb == NULL || cb == INVALID_FILE_SIZE ||
        !ReadFile(hFile, pb, cb, &cbRead, NULL) || cbRead != cb) {
        fprintf(stderr, "ddepoke: cannot read %s\n", pszFile);
        free(pb);
        CloseHandle(hFile);
        return NULL;
    }
    CloseHandle(hFile);
    *pcb = cb;
    return pb;
}

typedef struct tagCLIENT {
    DWORD idInst;
    HSZ   hszService;
    HSZ   hszTopic;
    HSZ   hszItem;
    HCONV hconv;
} CLIENT;

static BOOL Connect(CLIENT *pc)
{
    if (pc->hconv != NULL)
        return TRUE;
    pc->hconv = DdeConnect(pc->idInst, pc->hszService, pc->hszTopic, NULL);
    return pc->hconv != NULL;
}

static void Disconnect(CLIENT *pc)
{
    if (pc->hconv != NULL)
        DdeDisconnect(pc->hconv);
    pc->hconv = NULL;
}

/* 0 acknowledged, else the DDEML error (0 never is one). */
static UINT Poke(CLIENT *pc, BYTE *pb, DWORD cb)
{
    DWORD dwResult = 0;
    /* DDEML takes no empty buffer from a NULL pointer; a zero-length poke
     * still needs an address. */
    static BYTE bDummy;
    HDDEDATA h = DdeClientTransaction(pb != NULL ? pb : &bDummy, cb, pc->hconv, pc->hszItem,
                                      CF_TEXT, XTYP_POKE, POKE_TIMEOUT, &dwResult);
    if (h != NULL)
        return 0;
    UINT uErr = DdeGetLastError(pc->idInst);
    return uErr != 0 ? uErr : 0xFFFF;
}

/* Exit code 0 answered, 2 no service, 3 no answer. */
static int Request(const char *pszItem)
{
    DWORD idInst = 0;
    if (DdeInitializeA(&idInst, ClientCallback, APPCMD_CLIENTONLY, 0) != DMLERR_NO_ERROR)
        return 3;
    HSZ hszService = DdeCreateStringHandleA(idInst, "OrvPrint", CP_WINANSI);
    HSZ hszTopic = DdeCreateStringHandleA(idInst, "PrintLabel", CP_WINANSI);
    HSZ hszItem = DdeCreateStringHandleA(idInst, pszItem, CP_WINANSI);
    int nExit = 2;
    HCONV hconv = DdeConnect(idInst, hszService, hszTopic, NULL);
    if (hconv != NULL) {
        DWORD dwResult = 0;
        HDDEDATA h = DdeClientTransaction(NULL, 0, hconv, hszItem, CF_TEXT, XTYP_REQUEST,
                                          POKE_TIMEOUT, &dwResult);
        nExit = 3;
        if (h != NULL) {
            static char s_szText[16384];
            DWORD cb = DdeGetData(h, (BYTE *)s_szText, sizeof(s_szText) - 1, 0);
            s_szText[cb < sizeof(s_szText) ? cb : sizeof(s_szText) - 1] = '\0';
            DdeFreeDataHandle(h);
            printf("%s\n", s_szText);
            nExit = 0;
        }
        DdeDisconnect(hconv);
    }
    fflush(stdout);
    DdeFreeStringHandle(idInst, hszItem);
    DdeFreeStringHandle(idInst, hszTopic);
    DdeFreeStringHandle(idInst, hszService);
    DdeUninitialize(idInst);
    return nExit;
}

/* The message a DDE client posts for a poke, without DDEML: the receiver's
 * DDE layer (and under Wine its message code, which copies the data across)
 * gets it whoever sent it and whatever it holds. */
static int PostPoke(const char *pszClass, const char *pszBytes)
{
    HWND hwnd = FindWindowA(pszClass, NULL);
    if (hwnd == NULL) {
        fprintf(stderr, "ddepoke: no window of class %s\n", pszClass);
        return 2;
    }
    DWORD cb = (DWORD)strtoul(pszBytes, NULL, 10);
    HGLOBAL hMem = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE | GMEM_ZEROINIT,
                               sizeof(DDEPOKE) + cb);
    DDEPOKE *pPoke = hMem != NULL ? (DDEPOKE *)GlobalLock(hMem) : NULL;
    if (pPoke == NULL) {
        fprintf(stderr, "ddepoke: no memory for %lu bytes\n", (unsigned long)cb);
        return 1;
    }
    pPoke->fRelease = 1;
    pPoke->cfFormat = CF_TEXT;
    GlobalUnlock(hMem);
    /* The partner named in wParam: a window of our own. */
    HWND hwndOwn = CreateWindowA("STATIC", "ddepoke", 0, 0, 0, 0, 0, NULL, NULL, NULL, NULL);
    ATOM aItem = GlobalAddAtomA("Label");
    LPARAM lParam = PackDDElParam(WM_DDE_POKE, (UINT_PTR)hMem, aItem);
    if (!PostMessageA(hwnd, WM_DDE_POKE, (WPARAM)hwndOwn, lParam)) {
        fprintf(stderr, "ddepoke: the poke could not be posted (error %lu)\n", GetLastError());
        FreeDDElParam(WM_DDE_POKE, lParam);
        GlobalDeleteAtom(aItem);
        GlobalFree(hMem);
        DestroyWindow(hwndOwn);
        return 3;
    }
    printf("posted %lu bytes\n", (unsigned long)cb);
    /* A sent message is handled inside the receiver's next GetMessage,
     * before that returns a posted one.  The poke is the only message
     * posted, so the first send's GetMessage goes on to take it, and every
     * later send is answered only if the receiver called GetMessage again
     * after that: its loop survived the poke. */
    int nExit = 0;
    for (int i = 0; i < 4 && nExit == 0; i++) {
        DWORD_PTR dwResult = 0;
        if (!SendMessageTimeoutA(hwnd, WM_NULL, 0, 0, SMTO_NORMAL, 60000, &dwResult))
            nExit = 4;
    }
    printf("%s\n", nExit == 0 ? "answers" : "gone");
    fflush(stdout);
    DestroyWindow(hwndOwn);
    return nExit;
}

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "--request") == 0)
        return Request(argv[2]);
    if (argc == 4 && strcmp(argv[1], "--post") == 0)
        return PostPoke(argv[2], argv[3]);
    BOOL fRaw = FALSE;
    const char *pszFile = NULL;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--raw") == 0)
            fRaw = TRUE;
        else
            pszFile = argv[i];
    }
    if (pszFile == NULL) {
        fprintf(stderr, "usage: ddepoke [--raw] FILE\n");
        return 1;
    }
    DWORD cbFile = 0;
    BYTE *pbFile = ReadWholeFile(pszFile, &cbFile);
    if (pbFile == NULL)
        return 1;

    CLIENT c;
    ZeroMemory(&c, sizeof(c));
    if (DdeInitializeA(&c.idInst, ClientCallback, APPCMD_CLIENTONLY, 0) != DMLERR_NO_ERROR) {
        fprintf(stderr, "ddepoke: DDE could not be initialised\n");
        free(pbFile);
        return 3;
    }
    c.hszService = DdeCreateStringHandleA(c.idInst, "OrvPrint", CP_WINANSI);
    c.hszTopic = DdeCreateStringHandleA(c.idInst, "PrintLabel", CP_WINANSI);
    c.hszItem = DdeCreateStringHandleA(c.idInst, "Label", CP_WINANSI);

    int nExit = 0;
    if (!Connect(&c)) {
        fprintf(stderr, "ddepoke: no DDE service OrvPrint\n");
        nExit = 2;
    } else {
        DWORD ofs = 0;
        for (int nIndex = 0; ofs < cbFile || (fRaw && nIndex == 0); nIndex++) {
            BYTE *pb;
            DWORD cb;
            if (fRaw) {
                pb = pbFile;
                cb = cbFile;
                ofs = cbFile;
            } else {
                if (cbFile - ofs < 4) {
                    fprintf(stderr, "ddepoke: truncated frame at byte %lu\n", ofs);
                    nExit = 1;
                    break;
                }
                memcpy(&cb, pbFile + ofs, 4);
                ofs += 4;
                if (cb > cbFile - ofs) {
                    fprintf(stderr, "ddepoke: frame %d runs past the end\n", nIndex);
                    nExit = 1;
                    break;
                }
                pb = pbFile + ofs;
                ofs += cb;
            }
            if (!Connect(&c)) {
                printf("%d noconn\n", nIndex);
                nExit = 3;
                continue;
            }
            UINT uErr = Poke(&c, pb, cb);
            if (uErr == 0) {
                printf("%d ack\n", nIndex);
            } else {
                printf("%d fail 0x%04X\n", nIndex, uErr);
                nExit = 3;
                /* A conversation that timed out or died is of no more use. */
                Disconnect(&c);
            }
        }
        Disconnect(&c);
    }
    fflush(stdout);
    DdeFreeStringHandle(c.idInst, c.hszItem);
    DdeFreeStringHandle(c.idInst, c.hszTopic);
    DdeFreeStringHandle(c.idInst, c.hszService);
    DdeUninitialize(c.idInst);
    free(pbFile);
    return nExit;
}
