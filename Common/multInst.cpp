#include "multInst.h"

#include "ForceWindow.h"
#include "instance/InstanceLock.h"

#include <QCoreApplication>

namespace {

struct TInstanceState {
    TInstanceLock Lock;
    // Owned by the guard, not by this static: a program that ends through exit() (its guard
    // never destroyed) must not tear a Qt object down after Qt's own statics are gone. The
    // socket file it leaves is removed by the next first instance.
    TInstanceWakeServer *Server = nullptr;
    bool First = true;
    bool Active = false;
    std::function<void()> Wake;
};

TInstanceState &State()
{
    static TInstanceState state;
    return state;
}

} // namespace

TInstanceGuard::TInstanceGuard(const QString &InstanceName)
{
    TInstanceState &state = State();
    Q_ASSERT_X(!state.Active, "TInstanceGuard", "one guard per process");
    state.Active = true;
    // The instance of this session: another session of the user runs its own.
    const QString name = SessionInstanceName(InstanceName, SessionBusId());
    switch (state.Lock.Acquire(name)) {
    case ilHeld:
        state.First = false;
        PostInstanceWake(name);
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
        return;
    case ilFailed:
        // Without the lock the socket may be a live instance's: leave it, run unwakeable.
        state.First = true;
        return;
    case ilAcquired:
        state.First = true;
        break;
    }
    state.Server = new TInstanceWakeServer;
    if (!state.Server->Listen(name)) {
        delete state.Server;
        state.Server = nullptr;
        return;
    }
    QObject::connect(state.Server, &TInstanceWakeServer::WakeRequested, [] {
        if (const std::function<void()> wake = State().Wake)
            wake();
        else
            RestoreApplication();
    });
}

TInstanceGuard::~TInstanceGuard()
{
    TInstanceState &state = State();
    // The socket file goes with the server, while the lock still keeps other starts off it.
    delete state.Server;
    state.Server = nullptr;
    state.Lock.Release();
    state.Active = false;
}

bool FirstInstance()
{
    return State().First;
}

void SetInstanceWakeHandler(std::function<void()> Handler)
{
    State().Wake = std::move(Handler);
}
