/*
 * cappedstore.h - a queue's storage as on a disk that fills up: no stream
 * it creates grows beyond a given size; a write past it is cut short and
 * answered STG_E_MEDIUMFULL.  Everything else goes to the
 * real storage.
 */
#ifndef CAPPEDSTORE_H
#define CAPPEDSTORE_H

#include <objbase.h>

/* Puts the wrapper in front of pq's storage for the life of the object. */
class CappedStore {
public:
    CappedStore(IStorage **ppIStorage, ULONG cbRoom);
    ~CappedStore();
private:
    IStorage **m_ppIStorage;
    IStorage *m_pReal;
    IStorage *m_pWrapper;
};

#endif
