// The objects of the server: their creation by the class factory, the references each client
// holds, the clients that leave the bus, and what introspection shows.

#include "ComServerPrivate.h"

#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QRandomGenerator>

// Refusals are answered right here; a creation that passes every check is handed to the main
// thread's turns or to a worker, and CreateInstance sends its reply from there.
void TComServerPrivate::DispatchFactory(const TMessage &Held)
{
    const QDBusMessage &Message = *Held;
    const QString iface = Message.interface();
    const QString member = Message.member();
    if (iface == PropertiesInterface) {
        if (member == QLatin1String("GetAll"))
            Send(Message, Message.createReply(QVariant::fromValue(QVariantMap())));
        else
            Send(Message,
                 Message.createErrorReply(QDBusError::UnknownProperty,
                                          QStringLiteral("The factory has no properties")));
        return;
    }
    // D-Bus lets a call leave its interface out, so an empty one is accepted and the member name
    // alone decides.
    if ((!iface.isEmpty() && iface != FactoryInterface) ||
        member != QLatin1String("CreateInstance")) {
        Send(Message,
             Message.createErrorReply(QDBusError::UnknownMethod,
                                      QStringLiteral("The factory has no member %1").arg(member)));
        return;
    }
    if (Message.signature() != QLatin1String("s")) {
        Send(Message, Message.createErrorReply(QDBusError::InvalidArgs,
                                               QStringLiteral("CreateInstance takes (s)")));
        return;
    }
    TCallerPtr caller;
    {
        std::lock_guard<std::mutex> guard(Lock);
        caller = CallerOf(Message.service());
        // Objects still being made count like listed ones, since they will need a place too: with
        // a limit of 10, 7 paths and 3 creations refuse the next call. ClientPaths holds a set of
        // paths, so several references to one object count once.
        if (ClientPaths.value(Message.service()).size() + caller->Creating >=
            Server.MaxObjectsPerClient()) {
            Send(Message, ComErrorReply(Message, E_OUTOFMEMORY, ComErrorMessage(E_OUTOFMEMORY)));
            return;
        }
    }
    TCallSlotPtr slot = TakeSlot(caller);
    if (!slot) {
        Send(Message, ComErrorReply(Message, CallLimitCode, CallLimitText));
        return;
    }
    // Paired with the end of the server: either it sees this creation coming, or this sees it
    // ending.
    ++Server.FPendingCreations;
    if (Server.FShuttingDown) {
        --Server.FPendingCreations;
        Send(Message,
             ComErrorReply(Message, CO_E_SERVER_STOPPING, QStringLiteral("Serwer kończy pracę")));
        return;
    }
    {
        // Raised only after the last refusal, so none of the early returns above has to take it
        // back.
        std::lock_guard<std::mutex> guard(Lock);
        ++caller->Creating;
    }
    // An unknown name gives null here and is still passed on: CreateInstance looks the class up
    // again and turns the null into the error reply.
    const TComCoClassInfo *coclass =
        Library->FindCoClass(Message.arguments().value(0).toString().trimmed());
    const bool single = ModelOf(coclass) == tmSingle;
    // The closure keeps the message, the caller and the slot until the creation has its turn, long
    // after this function has returned. The slot is given up only once CreateInstance is through,
    // so a queued creation counts against the caller's limit too.
    std::function<void()> create = [this, Held, caller, single, slot = std::move(slot)]() mutable {
        // Made for a client that has left, the object would be held by nobody ever after.
        if (single && caller->Gone) {
            {
                // CreateInstance will not run, so both counts raised for it are lowered here,
                // Creating under Lock as everywhere else.
                std::lock_guard<std::mutex> guard(Lock);
                --caller->Creating;
            }
            if (--Server.FPendingCreations == 0 && Server.FObjectCount == 0)
                Server.LastReleaseDue();
            return;
        }
        CreateInstance(*Held, *caller);
        slot.reset();
    };
    if (single)
        Turns.PostInTurn(caller, std::move(create));
    else
        Pool.start(std::move(create));
}

// Makes the object, lists it with one reference for the calling client and replies with its path.
// An exception on the way becomes an error reply instead. DispatchFactory has raised
// Caller.Creating and FPendingCreations beforehand, and this method must lower each of them once,
// whatever the outcome.
void TComServerPrivate::CreateInstance(const QDBusMessage &Message, TCaller &Caller)
{
    QDBusMessage reply;
    // Tells the code after the catch whether Creating was already lowered together with the
    // listing.
    bool listed = false;
    try {
        const QString name = Message.arguments().value(0).toString().trimmed();
        const TComCoClassInfo *coclass = Library->FindCoClass(name);
        if (!coclass)
            throw EOleSysError(QStringLiteral("Nieprawidłowy ciąg klasy"), CO_E_CLASSSTRING);
        // Looked up by the library's spelling of the name, the key under which RegisterClass
        // stored it, not by the client's text. A class that is in the library but has no creator
        // is reported as not registered.
        const TComServer::TCreator creator = Creators.value(coclass->Name);
        if (!creator)
            throw EOleSysError(QString(), REGDB_E_CLASSNOTREG);
        std::shared_ptr<TComObject> object = creator();
        // Set before Initialize, so that the object can already tell there who asked for it.
        object->FCreator = Message.service();
        object->Initialize();
        // Wrapped only after Initialize: if that throws, the plain pointer lets the object go
        // right here, which for tmSingle is already the main thread.
        if (ModelOf(coclass) == tmSingle)
            object = DestroyedOnMainThread(std::move(object));

        TEntry entry;
        entry.Object = object;
        entry.CoClass = coclass;
        entry.Interfaces = Library->InterfacesOf(*coclass);
        const QList<const TComInterfaceBinding *> bindings = object->Bindings();
        // Bindings to interfaces that the library does not list for this class are left out, so
        // they are not reachable through the entry.
        for (const TComInterfaceBinding *b : bindings)
            if (entry.Interfaces.contains(b->Interface))
                entry.Bindings.insert(b->Interface, b);
        const QString client = Message.service();
        // Total is the sum of all counts in Refs; AddRef, Release and ClientGone must change both
        // together.
        entry.Refs.insert(client, 1);
        entry.Total = 1;
        // A path is the capability to reach the object: it cannot be guessed, and a path of an
        // earlier server never names an object of this one.
        quint64 bits[2];
        QRandomGenerator::system()->fillRange(bits);
        // Each half is padded to 16 digits, so the suffix has 32 at all times: 1 and 42 give
        // 0000000000000001000000000000002a.
        const QString path = Library->FactoryPath + QLatin1Char('/') + coclass->Name +
                             QLatin1Char('_') +
                             QStringLiteral("%1%2")
                                 .arg(bits[0], 16, 16, QLatin1Char('0'))
                                 .arg(bits[1], 16, 16, QLatin1Char('0'));
        object->FPath = path;
        {
            // Under one lock the object passes from Creating to ClientPaths, so the limit check in
            // DispatchFactory sees it once, neither twice nor not at all.
            std::lock_guard<std::mutex> guard(Lock);
            Objects.insert(path, entry);
            ClientPaths[client].insert(path);
            --Caller.Creating;
            listed = true;
        }
        // This may run on a worker or the main thread, while Watch uses Watched and Watcher
        // without a lock; it is therefore queued to the bus object's thread.
        QMetaObject::invokeMethod(
            BusObject, [this, client]() { Watch(client); }, Qt::QueuedConnection);
        reply = Message.createReply(QVariant::fromValue(QDBusObjectPath(path)));
    } catch (...) {
        reply = CurrentErrorReply(Message);
    }
    if (!listed) {
        std::lock_guard<std::mutex> guard(Lock);
        --Caller.Creating;
    }
    Send(Message, reply);
    // Lowered last, after the listing and the reply, so the count stays above 0 for as long as a
    // creation is under way.
    if (--Server.FPendingCreations == 0 && Server.FObjectCount == 0)
        Server.LastReleaseDue();
}

// Returns a second shared pointer with a count of its own, whose deleter holds the original one.
// When the last outer copy goes, on whatever thread, the deleter ignores the raw pointer it is
// given and drops the original on the main thread, at once or as a posted turn.
std::shared_ptr<TComObject>
TComServerPrivate::DestroyedOnMainThread(std::shared_ptr<TComObject> Object)
{
    TComObject *object = Object.get();
    return std::shared_ptr<TComObject>(object, [this, Object](TComObject *) mutable {
        if (TComTurns::IsMainThread()) {
            Object.reset();
            return;
        }
        // As a call: never inside a running call but where that waits for the user.
        Turns.PostInTurn(nullptr, [Object = std::move(Object)]() mutable { Object.reset(); });
    });
}

// Takes no lock itself although it changes ClientPaths and the entry, so the caller must hold
// Lock. An object without references is only put into Dropped, which keeps it alive past this
// call; its entry is not erased from Objects here.
void TComServerPrivate::References(const QDBusMessage &Message, TEntry &Entry,
                                   std::vector<std::shared_ptr<TComObject>> &Dropped)
{
    const QString client = Message.service();
    if (Message.member() == QLatin1String("AddRef") && Message.signature().isEmpty()) {
        // A client without a count yet starts from 0 here, so one that got the path from another
        // client can become a holder; that is why it is watched as well.
        ++Entry.Refs[client];
        ++Entry.Total;
        ClientPaths[client].insert(Message.path());
        Send(Message, Message.createReply());
        QMetaObject::invokeMethod(
            BusObject, [this, client]() { Watch(client); }, Qt::QueuedConnection);
        return;
    }
    if (Message.member() == QLatin1String("Release") && Message.signature().isEmpty()) {
        // A client releases only what it holds: another client's references are not its own.
        const auto it = Entry.Refs.find(client);
        if (it == Entry.Refs.end()) {
            Send(Message,
                 ComErrorReply(Message, E_UNEXPECTED,
                               QStringLiteral("The caller holds no reference to this object")));
            return;
        }
        --Entry.Total;
        // If A holds 2 and B holds 1, Total is 3. After two releases by A its entry and path are
        // gone, but Total is 1 and the object stays for B.
        if (--it.value() == 0) {
            Entry.Refs.erase(it);
            ClientPaths[client].remove(Message.path());
        }
        if (Entry.Total <= 0)
            Dropped.push_back(Entry.Object);
        Send(Message, Message.createReply());
        return;
    }
    Send(Message, Message.createErrorReply(QDBusError::UnknownMethod,
                                           QStringLiteral("No member %1 with arguments (%2)")
                                               .arg(Message.member(), Message.signature())));
}

// A path that names no object gives an empty text rather than an error. The factory's branch reads
// only the library and so goes without Lock.
QString TComServerPrivate::Introspect(const QString &Path) const
{
    QString xml;
    if (Path == Library->FactoryPath) {
        if (const TComInterfaceInfo *i = Library->FindInterface(FactoryInterface))
            xml += i->Xml;
        // No objects: a client reaches only those whose paths it was given.
        return xml;
    }
    std::lock_guard<std::mutex> guard(Lock);
    const auto it = Objects.find(Path);
    if (it == Objects.cend())
        return xml;
    for (const QString &name : it->Interfaces)
        xml += Library->FindInterface(name)->Xml;
    if (const TComInterfaceInfo *i = Library->FindInterface(UnknownInterface))
        xml += i->Xml;
    return xml;
}

// Must run on the bus object's thread, which is where Watched and Watcher are used. Repeated calls
// for a client end at the first check, so each new reference may simply ask for a watch.
void TComServerPrivate::Watch(const QString &Client)
{
    if (Client.isEmpty() || Watched.contains(Client))
        return;
    Watched.insert(Client);
    Watcher->addWatchedService(Client);
    // A client that left before the watch began is missed by it: ask whether it is still there.
    QDBusMessage ask =
        QDBusMessage::createMethodCall(BusService, QStringLiteral("/org/freedesktop/DBus"),
                                       BusService, QStringLiteral("NameHasOwner"));
    ask << Client;
    auto *pending = new QDBusPendingCallWatcher(Bus.asyncCall(ask), BusObject);
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, BusObject,
                     [this, Client](QDBusPendingCallWatcher *Call) {
                         const QDBusPendingReply<bool> reply = *Call;
                         // Only a valid answer of false counts as gone; if the question itself
                         // fails, the watch stays in place. Should the watcher report the same
                         // client too, the second ClientGone finds nothing left to take.
                         if (reply.isValid() && !reply.value())
                             ClientGone(Client);
                         Call->deleteLater();
                     });
}

// Gives back all that a departed client held. The objects are collected under Lock but dropped
// after it is freed: the mutex is not recursive, and a destructor that came back for it would
// block forever.
void TComServerPrivate::ClientGone(const QString &Client)
{
    std::vector<std::shared_ptr<TComObject>> dropped;
    {
        std::lock_guard<std::mutex> guard(Lock);
        const QSet<QString> paths = ClientPaths.take(Client);
        // Work still queued for it is not waited for by anybody, nor what its calls handed on:
        // the objects they hold go, with whatever was being made for them alone.
        if (const TCallerPtr caller = Callers.take(Client)) {
            caller->Gone = true;
            FailDeferredOf(caller.get(), dropped);
        }
        for (const QString &path : paths) {
            const auto it = Objects.find(path);
            if (it == Objects.end())
                continue;
            // Takes all of the client's references at once: with 2 of its own and 1 of another
            // client, Total goes from 3 to 1 and the object stays.
            it->Total -= it->Refs.take(Client);
            if (it->Total <= 0) {
                it->Object->FReleased = true;
                dropped.push_back(it->Object);
                // Erasing is possible inside the loop because it walks the client's own set of
                // paths, not Objects.
                Objects.erase(it);
            }
        }
    }
    Watched.remove(Client);
    Watcher->removeWatchedService(Client);
    Drop(dropped);
}

// Paired with the destructor even when a derived constructor or Initialize throws, since this base
// part is complete by then and is destroyed.
TComObject::TComObject()
{
    ComServer().ObjectCreated();
}

TComObject::~TComObject()
{
    ComServer().ObjectDestroyed();
}

// Empty in the constructor and in Initialize: CreateInstance sets the path only afterwards, just
// before the object is listed.
QString TComObject::Path() const
{
    return FPath;
}
