#include "qxThreadStringList.h"

TThreadStringList::~TThreadStringList()
{
    // A consumer still draining the list finishes before the lines go.
    std::lock_guard<std::recursive_mutex> guard(FLock);
    FList.clear();
}

void TThreadStringList::Add(const QString &S)
{
    std::lock_guard<std::recursive_mutex> guard(FLock);
    FList.append(S);
}

QStringList *TThreadStringList::LockList()
{
    FLock.lock();
    return &FList;
}

void TThreadStringList::UnlockList()
{
    FLock.unlock();
}
