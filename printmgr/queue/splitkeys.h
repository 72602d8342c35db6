/*
 * splitkeys.h - the empty storages that keep a queue file's directory tree
 * shallow (splitkeys.cpp); the queue store and the benchmark's store floor
 * both make them.
 */
#ifndef SPLITKEYS_H
#define SPLITKEYS_H

#include <windows.h>

#define SPLIT_KEYS_MAX      6554    /* key numbers are below this */
#define SPLIT_KEY_DEPTH     16      /* more keys than lie above any entry */

/* The split keys above entry nEntry that abMade (one bit a key number, set
 * once the key is made) does not mark yet, into anKeys in the order they
 * are to be made; their count. */
int SplitKeysToMake(int nEntry, const BYTE *abMade, int anKeys[SPLIT_KEY_DEPTH]);

/* The storage name of key nKey above entry nEntry. */
void SplitKeyName(int nEntry, int nKey, WCHAR wszName[12]);

#endif /* SPLITKEYS_H */
