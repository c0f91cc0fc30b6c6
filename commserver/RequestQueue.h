#pragma once
// The requests that wait for one port object, in the order they came. A waiting request holds
// no thread: one runner at a time serves the queue, and a request whose wait for its turn runs
// out is answered at that moment, without waiting for the request ahead of it.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class TRequestQueue : public std::enable_shared_from_this<TRequestQueue> {
public:
    using TClock = std::chrono::steady_clock;
    // Runs once: Expired false on the queue's runner when the job's turn comes before its
    // deadline, Expired true (on another thread) when it does not.
    using TJob = std::function<void(bool Expired)>;

    static std::shared_ptr<TRequestQueue> Create();
    TRequestQueue(const TRequestQueue &) = delete;
    TRequestQueue &operator=(const TRequestQueue &) = delete;

    void Post(TClock::time_point Deadline, TJob Job);
    // Jobs waiting, the running one not counted.
    int Waiting();

private:
    TRequestQueue() = default;
    friend class TRequestExpiry;
    struct TEntry {
        TClock::time_point Deadline;
        TJob Job;
    };
    void Drain();
    // Answers the jobs whose deadline has passed; the earliest deadline left, or max().
    TClock::time_point Expire(TClock::time_point Now);

    std::mutex FLock;
    std::deque<TEntry> FJobs;
    bool FRunning = false;
};
