// The server as the program sees it: its library and classes, its start on the bus and its
// stop, and the work the program hands to the main thread's turns. The rest is in the files
// that ComServer.h names.

#include "ComServerPrivate.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDebug>
#include <QThread>

#include <algorithm>

TComServer::TComServer() : D(std::make_unique<TComServerPrivate>(*this))
{}

TComServer::~TComServer()
{
    Stop();
}

void TComServer::LoadTypeLibrary(const QByteArray &Xml)
{
    D->Library = std::make_unique<TComTypeLibrary>(Xml);
}

const TComTypeLibrary &TComServer::TypeLibrary() const
{
    if (!D->Library)
        throw ETypeLibraryError(QStringLiteral("The server has no type library"));
    return *D->Library;
}

void TComServer::RegisterClass(const QString &CoClass, TCreator Creator)
{
    const TComCoClassInfo *info = TypeLibrary().FindCoClass(CoClass);
    if (!info)
        throw ETypeLibraryError(QStringLiteral("The library has no class %1").arg(CoClass));
    D->Creators.insert(info->Name, std::move(Creator));
}

QStringList TComServer::MissingBindings(const QString &CoClass, const TComObject &Object) const
{
    QStringList missing;
    const TComCoClassInfo *coclass = TypeLibrary().FindCoClass(CoClass);
    if (!coclass)
        return {CoClass};
    const QList<const TComInterfaceBinding *> bindings = Object.Bindings();
    for (const QString &name : TypeLibrary().InterfacesOf(*coclass)) {
        const TComInterfaceBinding *binding = nullptr;
        for (const TComInterfaceBinding *b : bindings)
            if (b->Interface == name)
                binding = b;
        const TComInterfaceInfo *info = TypeLibrary().FindInterface(name);
        for (const TComMethodInfo &m : info->Methods)
            if (!binding || !binding->Methods.contains(m.Name))
                missing.append(name + QLatin1Char('.') + m.Name);
        for (const TComPropertyInfo &p : info->Properties)
            if (!binding || (p.Readable && !binding->Getters.contains(p.Name)) ||
                (p.Writable && !binding->Setters.contains(p.Name)))
                missing.append(name + QLatin1Char('.') + p.Name);
    }
    return missing;
}

bool TComServer::Start(const QDBusConnection &Connection, QString *Error)
{
    auto fail = [Error](const QString &Text) {
        if (Error)
            *Error = Text;
        return false;
    };
    if (!D->Library)
        return fail(QStringLiteral("The server has no type library"));
    if (D->BusObject)
        return fail(QStringLiteral("The server runs already"));
    if (!Connection.isConnected())
        return fail(Connection.lastError().message());
    D->Bus = Connection;
    // The bus's own interface object belongs to the connection and lives on its thread.
    D->BusContext = D->Bus.interface();
    D->Pool.setMaxThreadCount(MaxWorkers);
    D->Pool.setExpiryTimeout(30000);
    D->Thread = new QThread;
    D->Thread->setObjectName(QStringLiteral("ComBus"));
    D->Thread->start();
    D->BusObject = new TComBusObject(*D);
    D->BusObject->moveToThread(D->Thread);
    // Registration gives the object helpers of the bus library: they must live on its thread.
    bool served = false;
    QMetaObject::invokeMethod(
        D->BusObject,
        [this, &served]() {
            D->Watcher = new QDBusServiceWatcher(D->BusObject);
            D->Watcher->setConnection(D->Bus);
            D->Watcher->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
            QObject::connect(D->Watcher, &QDBusServiceWatcher::serviceUnregistered, D->BusObject,
                             [this](const QString &Client) { D->ClientGone(Client); });
            served = D->Bus.registerVirtualObject(D->Library->FactoryPath, D->BusObject,
                                                  QDBusConnection::SubPath);
        },
        Qt::BlockingQueuedConnection);
    QString error;
    if (!served)
        error = QStringLiteral("Cannot serve %1: %2")
                    .arg(D->Library->FactoryPath, D->Bus.lastError().message());
    else
        error = OwnService(D->Bus, D->Library->Service);
    if (!error.isEmpty()) {
        Stop();
        return fail(error);
    }
    return true;
}

bool TComServer::Stop(int Ms)
{
    if (!D->BusObject)
        return true;
    QMetaObject::invokeMethod(
        D->BusObject,
        [this]() {
            D->Bus.unregisterObject(D->Library->FactoryPath, QDBusConnection::UnregisterTree);
        },
        Qt::BlockingQueuedConnection);
    std::vector<std::shared_ptr<TComObject>> held;
    {
        std::lock_guard<std::mutex> guard(D->Lock);
        for (const TComServerPrivate::TEntry &e : std::as_const(D->Objects)) {
            e.Object->FReleased = true;
            held.push_back(e.Object);
        }
        D->Objects.clear();
        D->ClientPaths.clear();
        for (const TComServerPrivate::TCallerPtr &c : std::as_const(D->Callers))
            c->Gone = true;
        D->Callers.clear();
    }
    D->Drop(held);
    // A destructor may wait for the main thread (a window that must see its last notices), and
    // main-thread objects end there: keep serving its events while the workers end.
    const bool mainThread = TComTurns::IsMainThread();
    const QDeadlineTimer deadline(Ms);
    while (!D->Pool.waitForDone(mainThread ? 20 : (deadline.isForever() ? -1 : 20)) ||
           D->DeferredCount > 0 || D->Turns.Pending() > 0) {
        if (deadline.hasExpired()) {
            // What is left runs on, and the workers with it: the name goes, the rest with the
            // process.
            D->Bus.unregisterService(D->Library->Service);
            return false;
        }
        if (mainThread)
            QCoreApplication::processEvents();
        else
            QThread::msleep(10);
    }
    // The name goes last: until then a start of the program finds this one, which refuses its
    // calls, rather than a name that the bus would start another program for while this one
    // still holds its single-instance lock.
    D->Bus.unregisterService(D->Library->Service);
    // The last holds of calls pass the bus thread on their way to the connection's.
    QMetaObject::invokeMethod(
        D->BusObject, [] {}, Qt::BlockingQueuedConnection);
    D->Thread->quit();
    D->Thread->wait();
    delete D->BusObject;
    D->BusObject = nullptr;
    D->Watcher = nullptr;
    D->Watched.clear();
    delete D->Thread;
    D->Thread = nullptr;
    D->Bus = QDBusConnection(QString());
    D->BusContext = nullptr;
    FShuttingDown = false;
    FCallsRefused = false;
    return true;
}

void TComServer::RunInTurn(std::function<void()> Work)
{
    D->Turns.PostInTurn(nullptr, [Work = std::move(Work)] {
        try {
            Work();
        } catch (const std::exception &e) {
            qWarning().noquote() << "Work handed to the main thread failed:" << e.what();
        } catch (...) {
            qWarning().noquote() << "Work handed to the main thread failed";
        }
    });
}

void TComServer::RefuseCalls()
{
    FShuttingDown = true;
    FCallsRefused = true;
}

bool TComServer::WaitCalls(int Ms)
{
    const QDeadlineTimer deadline(Ms);
    // A call that the bus thread let in just before the refusal may not have reached a worker
    // yet: once the bus thread has handled everything before this point, it has.
    if (D->BusObject && QThread::currentThread() != D->Thread)
        QMetaObject::invokeMethod(
            D->BusObject, [] {}, Qt::BlockingQueuedConnection);
    const bool mainThread = TComTurns::IsMainThread();
    for (;;) {
        const int left =
            deadline.isForever() ? -1 : int(std::max<qint64>(0, deadline.remainingTime()));
        // A call may wait for the main thread (a notice sent to a window, a member of a
        // main-thread object): keep serving it.
        const bool elsewhere = D->DeferredCount > 0 || D->Turns.Pending() > 0;
        const int step = mainThread || elsewhere ? (left < 0 ? 20 : std::min(left, 20)) : left;
        const bool idle = D->Pool.waitForDone(step);
        if (idle && D->DeferredCount == 0 && D->Turns.Pending() == 0)
            return true;
        if (deadline.hasExpired())
            return false;
        if (mainThread)
            QCoreApplication::processEvents();
        // Nothing left on the workers: what remains ends elsewhere, without a wait to block on.
        if (idle)
            QThread::msleep(2);
    }
}

bool TComServer::Running() const
{
    return D->BusObject != nullptr;
}

QDBusConnection TComServer::Connection() const
{
    return D->Bus;
}

TComUserWait::TComUserWait() : TUserWait(ComServer().Turns())
{}

TComNoCalls::TComNoCalls() : TNoCalls(ComServer().Turns())
{}

TComTurns &TComServer::Turns()
{
    return D->Turns;
}

TComServer &ComServer()
{
    // Never destroyed: objects may still go on workers while the program ends; the program
    // stops the server itself.
    static TComServer *server = new TComServer;
    return *server;
}
