/*
 * cappedstore.h - a queue's storage as on a disk that fills up: no stream
 * it creates grows beyond a given size; a write past it is cut short and
 * answered STG_E_MEDIUMFULL.  Optionally a disk that takes no write over
 * bytes already written either (the header written again at the commit):
 * such a write moves nothing and is answered STG_E_WRITEFAULT.  Everything
 * else goes to the real storage.
 */
#ifndef CAPPEDSTORE_H
#define CAPPEDSTORE_H

#include <objbase.h>

/* Puts the wrapper in front of pq's storage for the life of the object. */
class CappedStore {
public:
    CappedStore(IStorage **ppIStorage, ULONG cbRoom, bool fRefuseRewrite = false);
    ~CappedStore();
private:
    IStorage **m_ppIStorage;
    IStorage *m_pReal;
    IStorage *m_pWrapper;
};

#endif
