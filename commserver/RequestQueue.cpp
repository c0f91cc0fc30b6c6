/*
 * Runs jobs one at a time per queue, in the order posted, while different queues run side by side
 * on pooled threads. Post starts a runner only when the queue has none, and Drain then takes jobs
 * until the queue is empty. Jobs posted behind a runner are also registered with one shared expiry
 * thread, which calls Expire once a deadline has passed. Drain and Expire both remove a job under
 * the queue's lock before calling it, so each job is called once: with false from its turn, with
 * true when its wait ran out.
 */
#include "RequestQueue.h"

#include <QThreadPool>

#include <algorithm>
#include <thread>
#include <vector>

// The runners of all queues: one thread per port that has work, kept a while for the next.
static QThreadPool &Runners()
{
    static QThreadPool *pool = [] {
        // A draining queue occupies one thread, so beyond 4096 busy queues a further one waits for
        // a free thread. Idle threads end after 30 seconds.
        auto *p = new QThreadPool;
        p->setMaxThreadCount(4096);
        p->setExpiryTimeout(30000);
        return p;
    }();
    return *pool;
}

// One thread that answers the jobs whose wait has run out, for every queue.
class TRequestExpiry {
public:
    static TRequestExpiry &Instance()
    {
        // Never destroyed: queues may post while the program ends.
        static TRequestExpiry *expiry = new TRequestExpiry;
        return *expiry;
    }
    void Watch(const std::shared_ptr<TRequestQueue> &Queue, TRequestQueue::TClock::time_point Due)
    {
        std::lock_guard<std::mutex> guard(FLock);
        FQueues.push_back({Queue, Due});
        // Only a deadline earlier than the one being slept on needs to wake the thread.
        if (Due < FNext) {
            FNext = Due;
            FWake.notify_one();
        }
    }

private:
    struct TWatched {
        // Weak, so that a pending deadline does not keep a queue alive that its owners have
        // dropped.
        std::weak_ptr<TRequestQueue> Queue;
        TRequestQueue::TClock::time_point Due;
    };
    TRequestExpiry()
    {
        std::thread([this] { Execute(); }).detach();
    }
    void Execute()
    {
        std::unique_lock<std::mutex> guard(FLock);
        for (;;) {
            FWake.wait_until(guard, FNext);
            const auto now = TRequestQueue::TClock::now();
            if (now < FNext)
                continue;
            std::vector<TWatched> due;
            auto next = TRequestQueue::TClock::time_point::max();
            for (auto it = FQueues.begin(); it != FQueues.end();) {
                if (it->Due <= now) {
                    due.push_back(std::move(*it));
                    it = FQueues.erase(it);
                } else {
                    next = std::min(next, it->Due);
                    ++it;
                }
            }
            // Stored before unlocking: a Watch call during the unlocked stretch can then lower it
            // without being overwritten. The lock must be free there because Watch takes it too.
            FNext = next;
            guard.unlock();
            for (TWatched &w : due) {
                if (const std::shared_ptr<TRequestQueue> queue = w.Queue.lock()) {
                    const auto left = queue->Expire(now);
                    if (left != TRequestQueue::TClock::time_point::max())
                        Watch(queue, left);
                }
            }
            guard.lock();
        }
    }
    std::mutex FLock;
    std::condition_variable FWake;
    std::vector<TWatched> FQueues;
    TRequestQueue::TClock::time_point FNext = TRequestQueue::TClock::time_point::max();
};

std::shared_ptr<TRequestQueue> TRequestQueue::Create()
{
    // Post calls shared_from_this, which needs a queue already owned by a shared_ptr.
    return std::shared_ptr<TRequestQueue>(new TRequestQueue);
}

void TRequestQueue::Post(TClock::time_point Deadline, TJob Job)
{
    bool start = false;
    {
        std::lock_guard<std::mutex> guard(FLock);
        FJobs.push_back({Deadline, std::move(Job)});
        start = !FRunning;
        FRunning = true;
    }
    // A job behind a running one may wait past its deadline.
    if (!start)
        TRequestExpiry::Instance().Watch(shared_from_this(), Deadline);
    if (start)
        Runners().start([self = shared_from_this()] { self->Drain(); });
}

int TRequestQueue::Waiting()
{
    // The job being run is not counted, as Drain removes it first.
    std::lock_guard<std::mutex> guard(FLock);
    return static_cast<int>(FJobs.size());
}

void TRequestQueue::Drain()
{
    for (;;) {
        TEntry entry;
        {
            std::lock_guard<std::mutex> guard(FLock);
            if (FJobs.empty()) {
                // Cleared under the same lock as the empty check, so a concurrent Post either
                // leaves its job to this runner or starts a new one.
                FRunning = false;
                return;
            }
            entry = std::move(FJobs.front());
            FJobs.pop_front();
        }
        try {
            entry.Job(false);
        } catch (...) {
            // A job answers its own call; nothing of it may stop the queue.
        }
    }
}

TRequestQueue::TClock::time_point TRequestQueue::Expire(TClock::time_point Now)
{
    // With deadlines at 5 s and 8 s and Now at 6 s, the first job is called with true and 8 s is
    // returned to be watched next.
    std::vector<TEntry> expired;
    auto next = TClock::time_point::max();
    {
        std::lock_guard<std::mutex> guard(FLock);
        for (auto it = FJobs.begin(); it != FJobs.end();) {
            if (it->Deadline <= Now) {
                expired.push_back(std::move(*it));
                it = FJobs.erase(it);
            } else {
                next = std::min(next, it->Deadline);
                ++it;
            }
        }
    }
    // Called without the lock, so a job may post to this queue again.
    for (TEntry &e : expired) {
        try {
            e.Job(true);
        } catch (...) {
        }
    }
    return next;
}
