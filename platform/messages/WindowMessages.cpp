#include "messages/WindowMessages.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace {

struct WindowEntry {
    QObject *receiver = nullptr;
    TMessageHandler handler;
    bool topLevel = false;
    // Cleared when the handle goes; a message already queued then finds it false and is
    // dropped instead of reaching a receiver that no longer expects it.
    std::atomic<bool> alive{true};
};

using EntryPtr = std::shared_ptr<WindowEntry>;

// The receiver pointer in an entry may only be used while this lock is held: the receiver's
// destructor takes it too (to remove the handle), so holding it keeps the object alive.
// Handlers never run and no caller ever blocks while it is held.
std::mutex registryLock;
std::unordered_map<HWND, EntryPtr> &Windows()
{
    static std::unordered_map<HWND, EntryPtr> windows;
    return windows;
}

// Handles only grow, so a handle kept by a thread after its window went can never reach
// a window registered later. They stay positive 32-bit numbers, since some callers pass a
// handle on as a 32-bit integer.
std::atomic<HWND> lastHandle{0};

HWND NextHandle()
{
    HWND handle = ++lastHandle;
    if (handle > 0x7FFFFFFF)
        qFatal("AllocateHWnd: window handles exhausted");
    return handle;
}

EntryPtr FindLocked(HWND handle)
{
    if (handle == 0 || handle == INVALID_HWND)
        return nullptr;
    auto &windows = Windows();
    auto it = windows.find(handle);
    return it == windows.end() ? nullptr : it->second;
}

void Deliver(const EntryPtr &entry, TMessage &message)
{
    if (entry->alive.load())
        entry->handler(message);
}

// Caller holds registryLock.
bool PostLocked(const EntryPtr &entry, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Qt removes the queued call when the receiver is destroyed before it is delivered.
    return QMetaObject::invokeMethod(
        entry->receiver,
        [entry, msg, wParam, lParam] {
            TMessage message{msg, wParam, lParam, 0};
            Deliver(entry, message);
        },
        Qt::QueuedConnection);
}

// The waiting side of a cross-thread send.
struct SendState {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    LRESULT result = 0;
};

// Travels inside the queued call. When the call is thrown away undelivered (the receiver was
// destroyed first, or its thread discarded the event), the last copy's destructor still wakes
// the sender, which then gets 0 instead of waiting forever.
class SendTicket {
public:
    explicit SendTicket(std::shared_ptr<SendState> state) : m_state(std::move(state)) {}
    SendTicket(const SendTicket &) = delete;
    SendTicket &operator=(const SendTicket &) = delete;
    ~SendTicket() { Finish(0); }

    void Finish(LRESULT result)
    {
        std::lock_guard guard(m_state->lock);
        if (m_state->done)
            return;
        m_state->result = result;
        m_state->done = true;
        m_state->finished.notify_all();
    }

private:
    std::shared_ptr<SendState> m_state;
};

} // namespace

HWND AllocateHWnd(QObject *receiver, TMessageHandler handler, bool topLevel)
{
    if (!receiver || !handler)
        return 0;
    auto entry = std::make_shared<WindowEntry>();
    entry->receiver = receiver;
    entry->handler = std::move(handler);
    entry->topLevel = topLevel;
    const HWND handle = NextHandle();
    {
        std::lock_guard guard(registryLock);
        Windows().emplace(handle, entry);
    }
    // Direct connection: runs inside the receiver's destructor, on whatever thread destroys
    // it, before the object's memory goes.
    QObject::connect(receiver, &QObject::destroyed, [handle] { DeallocateHWnd(handle); });
    return handle;
}

void DeallocateHWnd(HWND handle)
{
    EntryPtr entry;
    {
        std::lock_guard guard(registryLock);
        auto &windows = Windows();
        auto it = windows.find(handle);
        if (it == windows.end())
            return;
        entry = std::move(it->second);
        windows.erase(it);
        entry->alive = false;
        entry->receiver = nullptr;
    }
    // The handler may own objects whose destruction posts messages again; release it
    // outside the lock (queued calls that still hold the entry release it later).
}

bool IsWindow(HWND handle)
{
    std::lock_guard guard(registryLock);
    return FindLocked(handle) != nullptr;
}

bool PostMessage(HWND handle, UINT msg, WPARAM wParam, LPARAM lParam)
{
    std::lock_guard guard(registryLock);
    const EntryPtr entry = FindLocked(handle);
    return entry && PostLocked(entry, msg, wParam, lParam);
}

LRESULT SendMessage(HWND handle, UINT msg, WPARAM wParam, LPARAM lParam)
{
    auto state = std::make_shared<SendState>();
    EntryPtr entry;
    {
        std::lock_guard guard(registryLock);
        entry = FindLocked(handle);
        if (!entry)
            return 0;
        if (entry->receiver->thread() != QThread::currentThread()) {
            auto ticket = std::make_shared<SendTicket>(state);
            const bool queued = QMetaObject::invokeMethod(
                entry->receiver,
                [entry, ticket, msg, wParam, lParam] {
                    TMessage message{msg, wParam, lParam, 0};
                    Deliver(entry, message);
                    ticket->Finish(message.Result);
                },
                Qt::QueuedConnection);
            if (!queued)
                return 0;
            entry.reset();
        }
    }
    if (entry) {
        // The receiver's own thread: the handler runs at once, as a direct call.
        TMessage message{msg, wParam, lParam, 0};
        Deliver(entry, message);
        return message.Result;
    }
    std::unique_lock wait(state->lock);
    state->finished.wait(wait, [&] { return state->done; });
    return state->result;
}

void BroadcastToTopLevel(UINT msg, WPARAM wParam, LPARAM lParam)
{
    std::lock_guard guard(registryLock);
    for (const auto &[handle, entry] : Windows()) {
        if (entry->topLevel)
            PostLocked(entry, msg, wParam, lParam);
    }
}
