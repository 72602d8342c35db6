/*
 * splitkeys.cpp - the split keys of a queue file's directory.
 *
 * The platform's compound-file directory is a binary tree that it never
 * rebalances, and entry streams arrive in increasing name order: left to
 * itself the tree becomes a chain as long as the queue, and every new or
 * opened stream walks it with small file reads.  So before an entry's
 * stream is made, the split keys above it are made first, as empty
 * storages, in the order of a balanced tree: one key between each ten
 * entry numbers and the next ten ("000:" sorts between "0009" and "0010";
 * the directory compares names by length, then by character), the keys
 * laid out as the implicit balanced tree over 1..1023 (four-digit names)
 * or 1..8191 (five-digit names, from entry 10000).  Each entry's stream
 * then hangs at most ten levels below that tree, whatever the length of
 * the queue.  The entries keep their stream names; a reader that lists
 * the file's streams sees only them (the keys are storages and empty).
 */
#include <stdio.h>
#include "queue/splitkeys.h"

int SplitKeysToMake(int nEntry, const BYTE *abMade, int anKeys[SPLIT_KEY_DEPTH])
{
    int nDecade = nEntry / 10;
    int nRoot, nLow, nHigh;
    if (nEntry < 10000) {
        nRoot = 512;  nLow = 1;    nHigh = 999;
    } else {
        nRoot = 4096; nLow = 1001; nHigh = 6553;
    }
    /* Key k lies between the entries of decade k-1 and those of decade k. */
    int nKeys = 0;
    int nKey = nRoot;
    for (int nStep = nRoot / 2; ; nStep /= 2) {
        if (nKey >= nLow && nKey <= nHigh && !(abMade[nKey / 8] & (1 << (nKey % 8))))
            anKeys[nKeys++] = nKey;
        if (nStep == 0)
            break;
        nKey = nDecade < nKey ? nKey - nStep : nKey + nStep;
    }
    return nKeys;
}

void SplitKeyName(int nEntry, int nKey, WCHAR wszName[12])
{
    char szName[12];
    snprintf(szName, sizeof(szName), nEntry < 10000 ? "%03d:" : "%04d:", nKey - 1);
    MultiByteToWideChar(CP_ACP, 0, szName, -1, wszName, 12);
}
