#include "ChannelKeeper.h"

#include "com/ComClient.h"
#include "com/ComServer.h"

#include "Portiva_TLB.h"

#include "qxWaitUnit.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QScopeGuard>
#include <QThreadPool>

#include <QDeadlineTimer>
#include <QTimer>
#include <algorithm>
#include <condition_variable>
#include <exception>

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

struct TChannelKeeperAccess {
    // True for the one caller that may hand Job over.
    static bool TakeHandOver(TChannelJob &Job) { return !Job.FHandedOver.exchange(true); }
};

namespace {

// Each host's jobs that wait for it to answer.
struct THost {
    std::deque<TChannelJobPtr> Waiting;
    // A thread reaches the host now; the jobs that come meanwhile wait for its answer.
    bool Reaching = false;
};

struct TKeeper {
    std::mutex Lock;
    // By host name in lower case; under Lock.
    std::map<QString, THost> Hosts;
    // Every job not yet handed over, for the end to answer; under Lock.
    std::vector<std::weak_ptr<TChannelJob>> Jobs;
    bool Stopped = false;
    QThreadPool Pool;
    // Main thread only.
    std::vector<std::pair<std::weak_ptr<void>, std::function<void()>>> Watches;
    // Those who wait for an attempt on a host, by host name in lower case; under Lock.
    std::map<QString, std::vector<std::function<void(bool)>>> Tries;
    QTimer *WatchTimer = nullptr;
    // The hosts pinged, by host name in lower case; main thread only.
    struct TPing {
        bool InFlight = false;
        QDeadlineTimer Next;
        int Answers = 0;
    };
    std::map<QString, TPing> Pings;
    // The works queued for each channel, the first one under way; under Lock. A channel's entry
    // goes once its last work has ended.
    std::map<const void *, std::deque<std::function<void()>>> InOrder;

    TKeeper()
    {
        // Threads wait only for hosts that have answered, or for one host each that has not.
        Pool.setMaxThreadCount(32);
        Pool.setExpiryTimeout(30000);
    }
};

// Never destroyed: a thread still under way when the program ends must find it.
TKeeper &Keeper()
{
    static TKeeper *keeper = new TKeeper;
    return *keeper;
}

void HandOver(const TChannelJobPtr &Job, bool Ended)
{
    if (!TChannelKeeperAccess::TakeHandOver(*Job))
        return;
    try {
        Job->HandOver(Ended);
    } catch (const std::exception &e) {
        qWarning().noquote() << "A channel made in the background could not be handed over:"
                             << e.what();
    } catch (...) {
        qWarning().noquote() << "A channel made in the background could not be handed over";
    }
}

void Forget(const TChannelJob *Job)
{
    TKeeper &keeper = Keeper();
    const std::lock_guard<std::mutex> guard(keeper.Lock);
    std::erase_if(keeper.Jobs, [Job](const std::weak_ptr<TChannelJob> &Held) {
        const TChannelJobPtr job = Held.lock();
        return !job || job.get() == Job;
    });
}

// On a thread of the keeper; whether the host answered.
bool Make(const TChannelJobPtr &Job, bool Reach)
{
    if (Job->Abandoned()) {
        Forget(Job.get());
        return Reach;
    }
    bool answered = Reach;
    try {
        answered = Job->Make(Reach);
    } catch (const std::exception &e) {
        qWarning().noquote() << "A channel could not be made:" << e.what();
    } catch (...) {
        qWarning().noquote() << "A channel could not be made";
    }
    ComServer().RunInTurn([Job] {
        Forget(Job.get());
        HandOver(Job, false);
    });
    return answered;
}

// On a thread of the keeper: Work, whose failure is only logged.
void RunLogged(const std::function<void()> &Work)
{
    try {
        Work();
    } catch (const std::exception &e) {
        qWarning().noquote() << "A call on a channel of another host failed:" << e.what();
    } catch (...) {
        qWarning().noquote() << "A call on a channel of another host failed";
    }
}

// On a thread of the keeper: the works of Key's channel, one after the other, until none is
// left. The work under way stays at the queue's head, so that one queued meanwhile waits for
// it; the last one ended takes the queue with it.
void RunChannelWorks(const void *Key)
{
    TKeeper &keeper = Keeper();
    for (;;) {
        std::function<void()> work;
        {
            const std::lock_guard<std::mutex> guard(keeper.Lock);
            const auto found = keeper.InOrder.find(Key);
            if (found == keeper.InOrder.end())
                return;
            work = found->second.front();
        }
        RunLogged(work);
        // What ends here holds the channel, which is let go outside the lock.
        std::function<void()> ended;
        std::deque<std::function<void()>> dropped;
        {
            const std::lock_guard<std::mutex> guard(keeper.Lock);
            const auto found = keeper.InOrder.find(Key);
            if (found == keeper.InOrder.end())
                return;
            ended = std::move(found->second.front());
            found->second.pop_front();
            if (!found->second.empty() && !keeper.Stopped)
                continue;
            dropped = std::move(found->second);
            keeper.InOrder.erase(found);
        }
        return;
    }
}

// A ping every few seconds, and its time-out: a host whose connection stays silent is found
// within their sum and a watch's second, well within 15 s.
constexpr int PingSpacing = 4000;
constexpr int PingTimeout = 5000;

// On a thread of the keeper: whether Host and its communication server answer (true when no
// connection to it is open); a silent connection is ended.
bool HostAnswers(const QString &Host)
{
    return ComCheckHost(Host, QString::fromLatin1(PortivaService),
                        QString::fromLatin1(PortivaFactoryPath), PingTimeout);
}

// On a thread of the keeper: one wait for the host, that of its first job, for every job of it.
void Reach(const QString &Key)
{
    TKeeper &keeper = Keeper();
    TChannelJobPtr first;
    {
        const std::lock_guard<std::mutex> guard(keeper.Lock);
        THost &host = keeper.Hosts[Key];
        std::erase_if(host.Waiting, [](const TChannelJobPtr &Job) { return Job->Abandoned(); });
        if (host.Waiting.empty() || keeper.Stopped) {
            host.Reaching = false;
            // A host nobody waits for keeps no entry: a program that runs for days meets many.
            if (host.Waiting.empty())
                keeper.Hosts.erase(Key);
            return;
        }
        first = std::move(host.Waiting.front());
        host.Waiting.pop_front();
    }
    const bool answered = Make(first, true);
    first.reset();
    std::deque<TChannelJobPtr> jobs;
    const std::lock_guard<std::mutex> guard(keeper.Lock);
    if (const auto host = keeper.Hosts.find(Key); host != keeper.Hosts.end()) {
        jobs.swap(host->second.Waiting);
        keeper.Hosts.erase(host);
    }
    if (keeper.Stopped)
        return;
    for (TChannelJobPtr &job : jobs)
        keeper.Pool.start([job = std::move(job), answered] { Make(job, answered); });
}

} // namespace

namespace ChannelKeeper {

void Start(TChannelJobPtr Job)
{
    TKeeper &keeper = Keeper();
    const QString key = Job->Host().toLower();
    {
        const std::lock_guard<std::mutex> guard(keeper.Lock);
        if (!keeper.Stopped) {
            std::erase_if(keeper.Jobs, [](const auto &Held) { return Held.expired(); });
            keeper.Jobs.push_back(Job);
            THost &entry = keeper.Hosts[key];
            entry.Waiting.push_back(std::move(Job));
            if (!entry.Reaching) {
                entry.Reaching = true;
                keeper.Pool.start([key] { Reach(key); });
            }
            return;
        }
    }
    HandOver(Job, true);
}

bool RunInBackground(std::function<void()> Work)
{
    TKeeper &keeper = Keeper();
    const std::lock_guard<std::mutex> guard(keeper.Lock);
    if (keeper.Stopped)
        return false;
    keeper.Pool.start([Work = std::move(Work)] { RunLogged(Work); });
    return true;
}

bool RunInOrder(const std::shared_ptr<void> &Channel, std::function<void()> Work)
{
    TKeeper &keeper = Keeper();
    const void *key = Channel.get();
    const std::lock_guard<std::mutex> guard(keeper.Lock);
    if (keeper.Stopped)
        return false;
    // The work holds the channel: its key stays its own while the queue holds it.
    std::deque<std::function<void()>> &queue = keeper.InOrder[key];
    queue.push_back([Channel, Work = std::move(Work)] { Work(); });
    if (queue.size() == 1)
        keeper.Pool.start([key] { RunChannelWorks(key); });
    return true;
}

void RunTogether(int Count, const std::function<void(int)> &Work)
{
    if (Count <= 0)
        return;
    // Shared with threads that may begin after the caller has returned: those find no index
    // left and touch nothing else.
    struct TShared {
        std::mutex Lock;
        std::condition_variable Ended;
        int Count = 0;
        int Next = 0;
        int Running = 0;
        bool Failed = false;
        std::vector<std::exception_ptr> Failures;
    };
    const auto shared = std::make_shared<TShared>();
    shared->Count = Count;
    shared->Failures.resize(std::size_t(Count));
    const auto run = [shared, &Work] {
        for (;;) {
            int index = 0;
            {
                const std::lock_guard<std::mutex> guard(shared->Lock);
                if (shared->Next >= shared->Count || shared->Failed)
                    return;
                index = shared->Next++;
                ++shared->Running;
            }
            std::exception_ptr failure;
            try {
                Work(index);
            } catch (...) {
                failure = std::current_exception();
            }
            const std::lock_guard<std::mutex> guard(shared->Lock);
            if (failure) {
                shared->Failures[std::size_t(index)] = failure;
                shared->Failed = true;
            }
            if (--shared->Running == 0)
                shared->Ended.notify_all();
        }
    };
    TKeeper &keeper = Keeper();
    {
        const std::lock_guard<std::mutex> guard(keeper.Lock);
        const int helpers = std::min(Count, keeper.Pool.maxThreadCount()) - 1;
        for (int i = 0; i < helpers && !keeper.Stopped; ++i)
            // Ahead of the channels queued for hosts: its caller waits for it.
            keeper.Pool.start([run] { run(); }, 1);
    }
    run();
    std::unique_lock<std::mutex> lock(shared->Lock);
    shared->Ended.wait(lock, [&] { return shared->Running == 0; });
    for (const std::exception_ptr &failure : shared->Failures)
        if (failure)
            std::rethrow_exception(failure);
}

bool WaitInBackground(std::function<void()> Work)
{
    const auto done = std::make_shared<std::atomic<bool>>(false);
    const auto wake = std::make_shared<QEventLoop>();
    if (!RunInBackground([Work = std::move(Work), done] {
            const auto ended = qScopeGuard([&] { *done = true; });
            Work();
        }))
        return false;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, wake.get(), [&] {
        if (*done || Keeper().Stopped || QCoreApplication::closingDown())
            wake->quit();
    });
    look.start(20);
    // A wait inside a longer one (identification's reads) leaves its form up for the whole.
    const bool shown = WaitShown();
    if (!shown)
        ShowWait(true);
    const auto hidden = qScopeGuard([shown] {
        if (!shown)
            ShowWait(false);
    });
    // The user's clicks wait for the end; paints and other clients' calls do not.
    wake->exec(QEventLoop::ExcludeUserInputEvents);
    return *done;
}

bool Stop()
{
    TKeeper &keeper = Keeper();
    std::vector<TChannelJobPtr> jobs;
    std::vector<std::function<void()>> dropped;
    {
        const std::lock_guard<std::mutex> guard(keeper.Lock);
        keeper.Stopped = true;
        for (const auto &held : keeper.Jobs)
            if (TChannelJobPtr job = held.lock())
                jobs.push_back(std::move(job));
        keeper.Jobs.clear();
        for (auto &[key, host] : keeper.Hosts)
            host.Waiting.clear();
        keeper.Pool.clear();
        // A channel's works not begun are dropped, after the lock; the one under way ends by
        // itself.
        for (auto &[key, queue] : keeper.InOrder)
            while (queue.size() > 1) {
                dropped.push_back(std::move(queue.back()));
                queue.pop_back();
            }
    }
    dropped.clear();
    for (const TChannelJobPtr &job : jobs)
        HandOver(job, true);
    jobs.clear();
    // Probes and transports end: whatever a thread waits for there fails now.
    ComStopReachingHosts();
    return keeper.Pool.waitForDone(500);
}

void TryHost(const QString &Host, std::function<void(bool Answered)> Then)
{
    TKeeper &keeper = Keeper();
    const QString key = Host.toLower();
    const std::lock_guard<std::mutex> guard(keeper.Lock);
    if (keeper.Stopped)
        return;
    std::vector<std::function<void(bool)>> &waiting = keeper.Tries[key];
    waiting.push_back(std::move(Then));
    if (waiting.size() > 1)
        return;
    keeper.Pool.start([key, Host] {
        bool answered = false;
        // Held until those who asked have been told: they make their channels on it.
        auto share = std::make_shared<std::optional<TComConnectionShare>>();
        try {
            share->emplace(ComConnectionShare(Host));
            // A bus that answers with its server stopped would have the channel made there
            // wait for the server.
            answered = HostAnswers(Host);
        } catch (const std::exception &) {
        }
        TKeeper &keeper = Keeper();
        std::vector<std::function<void(bool)>> told;
        {
            const std::lock_guard<std::mutex> guard(keeper.Lock);
            told = std::move(keeper.Tries[key]);
            keeper.Tries.erase(key);
        }
        ComServer().RunInTurn([told = std::move(told), answered, share] {
            for (const auto &then : told)
                then(answered);
        });
    });
}

void KeepAlive(const QString &Host)
{
    TKeeper &keeper = Keeper();
    TKeeper::TPing &ping = keeper.Pings[Host.toLower()];
    if (ping.InFlight || !ping.Next.hasExpired())
        return;
    const std::lock_guard<std::mutex> guard(keeper.Lock);
    if (keeper.Stopped)
        return;
    ping.InFlight = true;
    ping.Next = QDeadlineTimer(PingSpacing);
    keeper.Pool.start([Host] {
        const bool answered = HostAnswers(Host);
        if (!answered)
            qWarning().noquote() << "The host" << Host
                                 << "does not answer: its connection is ended";
        ComServer().RunInTurn([key = Host.toLower(), answered] {
            TKeeper::TPing &ping = Keeper().Pings[key];
            ping.InFlight = false;
            if (answered)
                ++ping.Answers;
        });
    });
}

int HostAnswerCount(const QString &Host)
{
    const auto found = Keeper().Pings.find(Host.toLower());
    return found == Keeper().Pings.end() ? 0 : found->second.Answers;
}

void Watch(const std::shared_ptr<void> &Token, std::function<void()> Check)
{
    TKeeper &keeper = Keeper();
    keeper.Watches.emplace_back(Token, std::move(Check));
    if (keeper.WatchTimer || !QCoreApplication::instance())
        return;
    keeper.WatchTimer = new QTimer(QCoreApplication::instance());
    QObject::connect(keeper.WatchTimer, &QTimer::timeout, [] {
        TKeeper &keeper = Keeper();
        std::erase_if(keeper.Watches, [](const auto &Entry) { return Entry.first.expired(); });
        if (keeper.Watches.empty() || keeper.Stopped)
            return;
        ComServer().RunInTurn([] {
            TKeeper &keeper = Keeper();
            // A check may watch anew, or let its token go.
            const auto watches = keeper.Watches;
            for (const auto &[token, check] : watches)
                if (!token.expired() && !keeper.Stopped)
                    check();
        });
    });
    keeper.WatchTimer->start(1000);
}

int JobsHeld()
{
    TKeeper &keeper = Keeper();
    const std::lock_guard<std::mutex> guard(keeper.Lock);
    std::erase_if(keeper.Jobs, [](const auto &Held) { return Held.expired(); });
    return int(keeper.Jobs.size());
}

void SetThreads(int Count)
{
    Keeper().Pool.setMaxThreadCount(std::max(Count, 1));
}

} // namespace ChannelKeeper
