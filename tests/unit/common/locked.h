/*
 * locked.h - a copy of what another thread may change, taken under the
 * critical section that guards it.
 */
#ifndef LOCKED_H
#define LOCKED_H

#include <windows.h>

template <class T>
T LockedCopy(CRITICAL_SECTION *pcs, const T &t)
{
    EnterCriticalSection(pcs);
    T copy = t;
    LeaveCriticalSection(pcs);
    return copy;
}

#endif /* LOCKED_H */
