#pragma once
// A list of text lines shared between the threads that produce log lines and the main thread
// that shows them.

#include <QStringList>
#include <mutex>

class TThreadStringList {
public:
    TThreadStringList() = default;
    TThreadStringList(const TThreadStringList &) = delete;
    TThreadStringList &operator=(const TThreadStringList &) = delete;
    ~TThreadStringList();

    void Add(const QString &S);
    // Takes the lock and hands out the lines; the caller may read, change and clear them and
    // must call UnlockList on the same thread when done. A thread that holds the list may add
    // to it.
    QStringList *LockList();
    void UnlockList();

private:
    std::recursive_mutex FLock;
    QStringList FList;
};
