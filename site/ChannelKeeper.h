#pragma once
// The keeper of the channels that the configurations' interfaces on other hosts need: it makes
// them off the main thread and hands them over. Its rule, which the rest of the site manager
// keeps with it:
//
// - Nothing on the main thread waits for another host. A channel there is made on the
//   keeper's threads (one pool for the program: a configuration's channels made or read side
//   by side run there too, RunTogether), be it for a configuration read, a lost connection or
//   the editor's change of type, and what the windows show of it and what a save writes is
//   what was read of it there (the interface's known values), never asked of the host on the
//   main thread. Only a client's call that needs the host itself (Get) waits, in that client's
//   turn alone.
// - What is sent to a channel there that nobody waits for (a rename, a setting the editor
//   changed, the release of a channel replaced) goes in the order it was made: each channel's
//   works run one at a time (RunInOrder), holding a thread only while some are queued.
// - What is known of such a channel follows what others set on it: after each answer of its
//   host's keep-alive, each channel there reads its settings back in one batch, one read at a
//   time, after what was sent to it before; a read asked for before the user's latest change
//   is not taken. A host that does not answer the keep-alive is not read.
// - Waiting for a host costs one wait per host, not a thread per channel: the first job of a
//   host reaches it, the others of that host wait in the keeper's queue holding no thread, and
//   are made side by side once it has answered, or made here at once when it did not.
// - What a thread has made is handed to the main thread in the call server's own turn, as a
//   call runs (TComServer::RunInTurn): never inside another call, a box or the wait form's
//   loop. The hand-over asks nothing of the channel and lets no exception out: a failure is
//   the interface's state, shown in the list.
// - A channel handed over is watched: once its host's connection has dropped (its ssh ended,
//   or went silent past its keep-alives), its interface is told, in the call server's turn, and
//   has it made again as a new job. One that stands in here for a host that did not answer
//   has the host tried again in the background, the attempts spaced out (TryHost: one attempt
//   a host at a time, for all who ask), and is made there again once the host answers. A host
//   whose connection stays up but says nothing (its server or its ssh stopped) is found by a
//   ping every few seconds (KeepAlive), and its connection ended.
// - A job that nobody needs any more (its interface gone: a configuration read anew, a client
//   that left the bus) is not begun; one under way is let go when it ends.
// - The program's end (Stop) hands over every job not yet handed over at once, as ended, so
//   that whoever waits for one is answered; it ends the transports of the hosts, so that calls
//   in flight there fail at once, and gives the threads half a second at most.

#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class TChannelJob {
public:
    virtual ~TChannelJob() = default;
    // The host the channel is made on, as the interface names it.
    virtual QString Host() const = 0;
    // On a thread of the keeper: makes the channel and reads what is to be known of it; on
    // this machine at once, without trying the host, when Reach is false (the host's first job
    // found it unreachable). True when the host answered.
    virtual bool Make(bool Reach) = 0;
    // On the main thread in the call server's turn once Make has ended; at once and with
    // Ended when the program ends first. Once for each job.
    virtual void HandOver(bool Ended) = 0;
    // Nobody needs the channel any more: it is not made, or not handed over.
    virtual bool Abandoned() const = 0;

private:
    friend struct TChannelKeeperAccess;
    std::atomic<bool> FHandedOver{false};
};
using TChannelJobPtr = std::shared_ptr<TChannelJob>;

namespace ChannelKeeper {

// Queues Job behind the others of its host; on the main thread.
void Start(TChannelJobPtr Job);
// Work on a thread of the keeper, for a call on another host's channel that nobody waits for;
// dropped once the program ends, and then false.
bool RunInBackground(std::function<void()> Work);
// As RunInBackground, but after every work queued before for the same Channel (a rename, a
// setting the editor changed, a read of its settings): each channel's works run one at a time
// in their order, on a thread only while some are queued. On any thread.
bool RunInOrder(const std::shared_ptr<void> &Channel, std::function<void()> Work);
// Work (0) to Work (Count - 1) side by side on the keeper's threads and the caller's own, which
// waits for all without serving its events. After a failure no further index is begun; the
// failure of the lowest index is raised once every index begun has ended. An index is never
// left to a thread that has not begun: the caller does what the threads do not get to.
void RunTogether(int Count, const std::function<void(int)> &Work);
// Work on a thread of the keeper, while the main thread goes on serving its events (the wait
// form shown); returns once it has ended, false when the program ended first. Outside calls
// only: other clients' calls may run meanwhile, and the caller looks again at what it works on.
bool WaitInBackground(std::function<void()> Work);
// Tries to reach Host on a thread of the keeper, one attempt a host at a time for all who ask;
// Then runs on the main thread in the call server's turn with whether it answered.
void TryHost(const QString &Host, std::function<void(bool Answered)> Then);
// On the main thread, as often as wished while a channel on Host is in use: every few seconds
// the host's connection and its communication server are asked from a thread of the keeper;
// one that stays silent has its connection ended, so that its channels are lost as when its
// ssh ends, and made again.
void KeepAlive(const QString &Host);
// How many times Host and its communication server have answered KeepAlive's look: once it has
// grown, the channels there may read their settings back, one batch each. Main thread only.
int HostAnswerCount(const QString &Host);
// Runs Check on the main thread in the call server's turn every second while Token lives.
void Watch(const std::shared_ptr<void> &Token, std::function<void()> Check);
// The program ends: see the rule above. On the main thread. False when threads of the keeper
// still run after half a second (a call that its transport's end has not failed yet): the
// process is then ended without waiting for them.
bool Stop();
// Jobs queued or under way, handed over or not: what the keeper still holds.
int JobsHeld();
// How many threads the keeper runs at once (32 unless set), for channels made and for
// RunTogether's works; a program that serves no bus and whose threads would only contend for
// one core (the fuzz targets) sets 1, and RunTogether then works on its caller alone.
void SetThreads(int Count);

} // namespace ChannelKeeper
