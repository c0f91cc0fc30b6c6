#include "ComTurns.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QScopeGuard>
#include <QThread>

bool TComTurns::IsMainThread()
{
    return QCoreApplication::instance() &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

void TComTurns::PostToMainThread(std::function<void()> Work)
{
    if (!QCoreApplication::instance()) {
        Work();
        return;
    }
    ++FPending;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this, Work = std::move(Work)]() {
            const auto done = qScopeGuard([this] { --FPending; });
            // A modal loop that Work runs sees only what is posted after this point, so calls
            // already queued behind this one would wait for its end: wake the thread's loop once
            // more, so that they are served in the modal loop too.
            if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance())
                dispatcher->wakeUp();
            Work();
        },
        Qt::QueuedConnection);
}

void TComTurns::PostInTurn(const TClient &Client, std::function<void()> Work)
{
    if (!QCoreApplication::instance()) {
        Work();
        return;
    }
    ++FPending;
    {
        const std::lock_guard<std::mutex> guard(FLock);
        std::deque<TWork> &queue = FQueues[Client.get()];
        if (queue.empty() && FUnanswered.count(Client.get()) == 0)
            FTurns.push_back(Client.get());
        queue.push_back({Client, std::move(Work)});
    }
    AskForNext();
}

void TComTurns::AwaitReply(const void *Client)
{
    const std::lock_guard<std::mutex> guard(FLock);
    Started(Client);
}

void TComTurns::ReplySent(const void *Client)
{
    {
        const std::lock_guard<std::mutex> guard(FLock);
        Ended(Client);
    }
    AskForNext();
}

void TComTurns::AskForNext()
{
    if (QCoreApplication *application = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            application, [this] { RunNext(); }, Qt::QueuedConnection);
}

bool TComTurns::Queued()
{
    const std::lock_guard<std::mutex> guard(FLock);
    return !FTurns.empty();
}

void TComTurns::RunNext()
{
    // Whatever loop the running work spins (a wait form's paint, a window brought forward),
    // the next work waits for its end unless it waits for the user; its end asks again.
    if (!MayStart())
        return;
    TWork next;
    {
        const std::lock_guard<std::mutex> guard(FLock);
        // Asked for more often than there is work: a work that an earlier ask started is gone.
        if (FTurns.empty())
            return;
        const void *client = FTurns.front();
        FTurns.pop_front();
        const auto queue = FQueues.find(client);
        if (!client && FServerLeft == 0)
            FServerLeft = queue->second.size();
        next = std::move(queue->second.front());
        queue->second.pop_front();
        // The server's own work has no order to keep: its turn goes on while works queued by
        // its start are left. A client waits for its work's end.
        if (client)
            Started(client);
        else if (--FServerLeft > 0)
            FTurns.push_front(client);
        else if (!queue->second.empty())
            FTurns.push_back(client);
        if (queue->second.empty())
            FQueues.erase(queue);
    }
    const void *client = next.Client.get();
    TRun run;
    FRuns.push_back(&run);
    const auto ended = qScopeGuard([&] {
        // What the work holds (its object, its message) goes while it still counts as running.
        next = TWork();
        FRuns.pop_back();
        if (client) {
            const std::lock_guard<std::mutex> guard(FLock);
            Ended(client);
        }
        --FPending;
        if (Queued())
            AskForNext();
    });
    next.Work();
}

void TComTurns::Ended(const void *Client)
{
    if (--FUnanswered[Client] != 0)
        return;
    FUnanswered.erase(Client);
    if (FQueues.count(Client) != 0)
        FTurns.push_back(Client);
}

TComTurns::TUserWait::TUserWait(TComTurns &Turns) : FTurns(Turns)
{
    if (!IsMainThread() || FTurns.FRuns.empty())
        return;
    FUserWaits = &FTurns.FRuns.back()->UserWaits;
    ++*FUserWaits;
    // Work that came while the work ran was asked for in vain: the loop about to run takes it.
    if (FTurns.Queued())
        FTurns.AskForNext();
}

TComTurns::TUserWait::~TUserWait()
{
    if (FUserWaits)
        --*FUserWaits;
}

TComTurns::TNoCalls::TNoCalls(TComTurns &Turns) : FTurns(Turns)
{
    if (!IsMainThread())
        return;
    ++FTurns.FNoCalls;
    FHeld = true;
}

TComTurns::TNoCalls::~TNoCalls()
{
    if (FHeld && --FTurns.FNoCalls == 0 && FTurns.Queued())
        FTurns.AskForNext();
}
