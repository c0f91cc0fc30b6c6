#pragma once
// The main thread's turns: which work may start there now. The main thread serves one work at a
// time (a member of a main-thread object, its creation, its destruction, a hand-over from
// another thread): each runs to its end before the next starts, whatever event loop it spins
// meanwhile (a wait form's paint, a window brought to the front), except inside a loop that
// waits for the user (TUserWait: a box, the editor, a dialog), where the work of other clients
// may start as it may between the thread's events. A no-calls section (TNoCalls) starts none at
// all, also outside every work and inside a loop that waits for the user.
//
// Work waiting for the main thread is taken from the clients in turn: each client's in the order
// it came, and only once the client's work before it has ended and, where its member handed the
// reply on (AwaitReply), that reply has been sent, so that one client's calls never run inside one
// another and keep their order, and a client that queues many holds up another by one call of its
// own at most. The server's own work (a hand-over, the destruction of an object) is queued as that
// of a client of its own, which waits for no end and no reply: when its turn comes, every work of
// its own queued by then runs, one after the other, and what it queues meanwhile waits for its
// next turn behind the other clients; it is held up by nothing but the rule above. A client's
// release of a main-thread object queues its destruction there: taken one a turn, those of many
// clients would outgrow the turns, and a hand-over queued behind them would wait a turn for each.
//
// Work is posted, and replies are sent, from any thread; the loops and sections are opened on
// the main thread (elsewhere they do nothing). Without an application there is no main loop to post
// to and nothing else runs: the work runs at once.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

class TComTurns {
public:
    // Whose work it is: a client's record, which the queue holds while the work waits; null for
    // the server's own work.
    using TClient = std::shared_ptr<const void>;

    TComTurns() = default;
    TComTurns(const TComTurns &) = delete;
    TComTurns &operator=(const TComTurns &) = delete;

    // Whether the caller runs on the main thread (false without an application).
    static bool IsMainThread();

    // Runs Work on the main thread between its other events, outside the turns.
    void PostToMainThread(std::function<void()> Work);
    // Runs Work of Client on the main thread in its turn.
    void PostInTurn(const TClient &Client, std::function<void()> Work);
    // The running work of Client has handed its reply on: the client's next work waits for
    // ReplySent as well as for this work's end. Any thread.
    void AwaitReply(const void *Client);
    void ReplySent(const void *Client);
    // Work posted (in turn or not) and not yet done.
    int Pending() const { return FPending; }

    // A loop that waits for the user, opened around it on the main thread inside a work: while
    // it runs, other work may start in it. Outside every work it changes nothing: whatever is
    // queued may start there anyway.
    class TUserWait {
    public:
        explicit TUserWait(TComTurns &Turns);
        ~TUserWait();
        TUserWait(const TUserWait &) = delete;
        TUserWait &operator=(const TUserWait &) = delete;

    private:
        TComTurns &FTurns;
        int *FUserWaits = nullptr;
    };

    // While it lives, no work starts on the main thread, whatever loop runs there.
    class TNoCalls {
    public:
        explicit TNoCalls(TComTurns &Turns);
        ~TNoCalls();
        TNoCalls(const TNoCalls &) = delete;
        TNoCalls &operator=(const TNoCalls &) = delete;

    private:
        TComTurns &FTurns;
        bool FHeld = false;
    };

private:
    struct TWork {
        TClient Client;
        std::function<void()> Work;
    };
    // One work while it runs on the main thread, with the loops that wait for the user open in
    // it.
    struct TRun {
        int UserWaits = 0;
    };

    // Runs the next work in turn where one may start now; nothing otherwise. It is asked once
    // per work queued, and again whenever a work ends, a reply is sent, a loop that waits for the
    // user opens or a no-calls section ends, so that a work held up is asked for once
    // more when what held it up goes.
    void RunNext();
    void AskForNext();
    bool Queued();
    bool MayStart() const
    {
        return FNoCalls == 0 && (FRuns.empty() || FRuns.back()->UserWaits > 0);
    }
    // A work of Client starts, or its reply is still to come; and its end: the client's next
    // work may take its turn once none is left. Under FLock.
    void Started(const void *Client) { ++FUnanswered[Client]; }
    void Ended(const void *Client);

    std::atomic<int> FPending{0};
    // The work waiting, by client, and the clients in the order of their turns.
    std::mutex FLock;
    std::unordered_map<const void *, std::deque<TWork>> FQueues;
    std::deque<const void *> FTurns;
    // The server's works still to run in its turn under way, of those queued when it came.
    // Under FLock.
    std::size_t FServerLeft = 0;
    // The works of each client that have started and whose reply has not been sent, running or
    // handed on: a client takes no turn while it has one, and when the last is answered the
    // client queues up behind those who came meanwhile. Under FLock.
    std::unordered_map<const void *, int> FUnanswered;
    // Main thread only. The works running there, innermost last: they nest only where the
    // innermost one waits for the user; and the no-calls sections open.
    std::vector<TRun *> FRuns;
    int FNoCalls = 0;
};
