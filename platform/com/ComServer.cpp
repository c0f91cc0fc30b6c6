#include "ComServer.h"
#include "ComTurns.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

static const QString ComErrorName = QStringLiteral("pl.kolmar.Orvix.Error");
static const QString FactoryInterface = QStringLiteral("pl.kolmar.Orvix.ClassFactory");
static const QString UnknownInterface = QStringLiteral("pl.kolmar.Orvix.IUnknown");
static const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
static const QString BusService = QStringLiteral("org.freedesktop.DBus");

constexpr HRESULT CO_E_CLASSSTRING = 0x800401F3u;
constexpr HRESULT E_NOTIMPL = 0x80004001u;
constexpr HRESULT E_OUTOFMEMORY = 0x8007000Eu;

static QDBusMessage ComErrorReply(const QDBusMessage &Call, HRESULT Code, const QString &Text)
{
    return Call.createErrorReply(ComErrorName, HResultText(Code) + QStringLiteral(": ") + Text);
}

// The reply for the exception being handled: a code of its own travels as it is, anything
// else as E_UNEXPECTED with the exception's text.
static QDBusMessage CurrentErrorReply(const QDBusMessage &Call)
{
    try {
        throw;
    } catch (const EOleSysError &e) {
        return ComErrorReply(Call, e.ErrorCode, e.Message);
    } catch (const Exception &e) {
        return ComErrorReply(Call, E_UNEXPECTED, e.Message);
    } catch (const std::exception &e) {
        return ComErrorReply(Call, E_UNEXPECTED, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        return ComErrorReply(Call, E_UNEXPECTED, ComErrorMessage(E_UNEXPECTED));
    }
}

// A value as the library declares it, whatever integer or string type the member gave.
static QVariant AsDBusType(const QVariant &Value, const QString &Type)
{
    if (Type == QLatin1String("i"))
        return QVariant::fromValue<int>(Value.toInt());
    if (Type == QLatin1String("u"))
        return QVariant::fromValue<uint>(Value.toUInt());
    if (Type == QLatin1String("b"))
        return QVariant::fromValue<bool>(Value.toBool());
    if (Type == QLatin1String("s"))
        return QVariant::fromValue<QString>(Value.toString());
    if (Type == QLatin1String("ay"))
        return QVariant::fromValue<QByteArray>(Value.toByteArray());
    if (Type == QLatin1String("o") && Value.metaType() != QMetaType::fromType<QDBusObjectPath>())
        return QVariant::fromValue(QDBusObjectPath(Value.toString()));
    return Value;
}

static QString SignatureOf(const QVariant &Value)
{
    const char *s = QDBusMetaType::typeToSignature(Value.metaType());
    return s ? QString::fromLatin1(s) : QString();
}

// Whether every text and array among the arguments, also inside variants, keeps to the limits.
static bool WithinLimits(const QVariant &Value)
{
    const QMetaType type = Value.metaType();
    if (type == QMetaType::fromType<QString>())
        return Value.toString().size() <= TComServer::MaxTextLength;
    if (type == QMetaType::fromType<QByteArray>())
        return Value.toByteArray().size() <= TComServer::MaxArrayLength;
    if (type == QMetaType::fromType<QDBusVariant>())
        return WithinLimits(qvariant_cast<QDBusVariant>(Value).variant());
    if (type == QMetaType::fromType<QStringList>()) {
        const QStringList list = Value.toStringList();
        return list.size() <= TComServer::MaxArrayLength &&
               std::all_of(list.begin(), list.end(), [](const QString &Text) {
                   return Text.size() <= TComServer::MaxTextLength;
               });
    }
    return true;
}

static bool WithinLimits(const QVariantList &Arguments)
{
    return std::all_of(Arguments.begin(), Arguments.end(),
                       [](const QVariant &Value) { return WithinLimits(Value); });
}

class TComBusObject;
class TComDeferredReply;

class TComServerPrivate {
public:
    explicit TComServerPrivate(TComServer &Server) : Server(Server) {}

    // Where a class's objects run: on any worker, on any worker one call at a time, or on the
    // main thread.
    enum TModel { tmFree, tmApartment, tmSingle };
    static TModel ModelOf(const TComCoClassInfo *CoClass);

    // What the server knows of one client connection.
    struct TCaller {
        // Calls accepted and not yet answered.
        std::atomic<int> InFlight{0};
        std::atomic<bool> Gone{false};
        // Creations under way; under Lock.
        int Creating = 0;
    };
    using TCallerPtr = std::shared_ptr<TCaller>;

    // The hold of one accepted call on its caller's count; let go when the reply is sent.
    struct TCallSlot {
        TCallerPtr Caller;
        explicit TCallSlot(TCallerPtr Caller) : Caller(std::move(Caller)) {}
        TCallSlot(const TCallSlot &) = delete;
        TCallSlot &operator=(const TCallSlot &) = delete;
        ~TCallSlot()
        {
            if (Caller)
                --Caller->InFlight;
        }
    };
    using TCallSlotPtr = std::shared_ptr<TCallSlot>;

    struct TEntry {
        std::shared_ptr<TComObject> Object;
        const TComCoClassInfo *CoClass = nullptr;
        QStringList Interfaces;
        QHash<QString, const TComInterfaceBinding *> Bindings;
        QHash<QString, int> Refs;
        int Total = 0;
    };

    bool Dispatch(const QDBusMessage &Message);
    // A call as the server keeps it while it is answered. The bus library counts the bytes of
    // the messages it has received that are still held and stops reading the connection while
    // they exceed its limit (63 MiB); the message whose end brings them under starts it again,
    // but only when that end comes on the connection's own thread: anywhere else the restart
    // is lost and the connection is never read again. Every hold of a call therefore ends
    // there, after the event that brought the call to the bus thread has gone too.
    using TMessage = std::shared_ptr<const QDBusMessage>;
    TMessage KeepMessage(const QDBusMessage &Message);
    QString Introspect(const QString &Path) const;
    void Watch(const QString &Client);
    void ClientGone(const QString &Client);

    TComServer &Server;
    std::unique_ptr<TComTypeLibrary> Library;
    QHash<QString, TComServer::TCreator> Creators;
    QDBusConnection Bus{QString()};
    // An object of the bus library that lives on the connection's thread.
    QPointer<QObject> BusContext;
    QThread *Thread = nullptr;
    TComBusObject *BusObject = nullptr;
    QDBusServiceWatcher *Watcher = nullptr;
    QThreadPool Pool;

    mutable std::mutex Lock;
    QHash<QString, TEntry> Objects;
    QHash<QString, QSet<QString>> ClientPaths;
    QHash<QString, TCallerPtr> Callers;
    // Bus thread only.
    QSet<QString> Watched;
    // Deferred replies not yet sent, and each of them while it lives, so that an end that
    // cannot wait for whoever should finish them answers them itself; under DeferredLock.
    std::atomic<int> DeferredCount{0};
    std::mutex DeferredLock;
    std::vector<std::weak_ptr<TComDeferredReply>> DeferredReplies;
    std::size_t DeferredPruned = 16;
    HRESULT CallLimitCode = E_FAIL;
    QString CallLimitText;

    // The main thread's turns, which its objects' calls and the server's own work take.
    TComTurns Turns;

    // The client's record, made at its first call, which also starts watching it; under Lock.
    TCallerPtr CallerOf(const QString &Client);
    // A slot for one more call of Caller; null when it has MaxCallsPerClient under way.
    static TCallSlotPtr TakeSlot(const TCallerPtr &Caller);
    // Answers a call beyond the caller's limit: the member's refusal, or the call-limit error.
    void Refuse(const QDBusMessage &Message, const TComInterfaceBinding *Binding,
                const QList<TComArgument> &Outs, TComObject &Self);

private:
    void DispatchFactory(const TMessage &Held);
    // Caller's creation under way counts as its object from the moment the object is listed.
    void CreateInstance(const QDBusMessage &Message, TCaller &Caller);
    void References(const QDBusMessage &Message, TEntry &Entry,
                    std::vector<std::shared_ptr<TComObject>> &Dropped);
    void DispatchProperties(const TMessage &Held, TEntry &Entry, TModel Model, TCallSlotPtr Slot);
    using TBody = std::function<std::optional<QVariantList>(TComCall &Call)>;
    void Run(TMessage Message, std::shared_ptr<TComObject> Object, TModel Model, TCallSlotPtr Slot,
             QList<TComArgument> Outs, TBody Body);
    // Object as the server holds it: whoever lets go of the last hold, on whatever thread, the
    // object itself is destroyed on the main thread.
    std::shared_ptr<TComObject> DestroyedOnMainThread(std::shared_ptr<TComObject> Object);

public:
    void Send(const QDBusMessage &Call, const QDBusMessage &Reply);
    static QVariantList Results(const QString &Member, const QList<TComArgument> &Outs,
                                const QVariantList &Values);

public:
    void Drop(std::vector<std::shared_ptr<TComObject>> &Objects);
};

class TComBusObject : public QDBusVirtualObject {
public:
    explicit TComBusObject(TComServerPrivate &D) : D(D) {}
    QString introspect(const QString &Path) const override { return D.Introspect(Path); }
    bool handleMessage(const QDBusMessage &Message, const QDBusConnection &) override
    {
        return D.Dispatch(Message);
    }

private:
    TComServerPrivate &D;
};

TComServerPrivate::TMessage TComServerPrivate::KeepMessage(const QDBusMessage &Message)
{
    return TMessage(new QDBusMessage(Message), [this](const QDBusMessage *Held) {
        std::unique_ptr<const QDBusMessage> message(Held);
        if (!BusObject || !BusContext)
            return;
        // Behind whatever the bus thread is handling now (the event that brought the call
        // goes when it has been handled), then on to the connection's thread.
        QMetaObject::invokeMethod(
            BusObject,
            [this, message = std::shared_ptr<const QDBusMessage>(std::move(message))]() mutable {
                if (!BusContext)
                    return;
                QMetaObject::invokeMethod(
                    BusContext, [message = std::move(message)]() mutable { message.reset(); },
                    Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
    });
}

void TComServerPrivate::Send(const QDBusMessage &Call, const QDBusMessage &Reply)
{
    if (Call.isReplyRequired())
        Bus.send(Reply);
}

TComServerPrivate::TModel TComServerPrivate::ModelOf(const TComCoClassInfo *CoClass)
{
    if (!CoClass)
        return tmFree;
    if (CoClass->ThreadingModel == QLatin1String("Single"))
        return tmSingle;
    if (CoClass->ThreadingModel == QLatin1String("Apartment"))
        return tmApartment;
    return tmFree;
}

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

void TComServerPrivate::Drop(std::vector<std::shared_ptr<TComObject>> &Dropped)
{
    // Destruction may wait for locks of the program (a channel leaves its list), so it runs on
    // a worker, never on the bus thread.
    for (std::shared_ptr<TComObject> &o : Dropped)
        Pool.start([o = std::move(o)]() mutable { o.reset(); });
    Dropped.clear();
}

bool TComServerPrivate::Dispatch(const QDBusMessage &Message)
{
    if (Message.type() != QDBusMessage::MethodCallMessage)
        return false;
    const QString iface = Message.interface();
    const QString member = Message.member();
    // Introspection and pings are answered by the bus library from introspect().
    if (iface == QLatin1String("org.freedesktop.DBus.Introspectable") ||
        iface == QLatin1String("org.freedesktop.DBus.Peer") ||
        (iface.isEmpty() &&
         (member == QLatin1String("Introspect") || member == QLatin1String("Ping") ||
          member == QLatin1String("GetMachineId"))))
        return false;
    Message.setDelayedReply(true);
    const TMessage held = KeepMessage(Message);
    // Refused before anything else, so that an outsized argument is let go at once.
    if (!WithinLimits(Message.arguments())) {
        Send(Message, ComErrorReply(Message, E_UNEXPECTED, QStringLiteral("Range check error")));
        return true;
    }
    if (Message.path() == Library->FactoryPath) {
        DispatchFactory(held);
        return true;
    }

    TEntry entry;
    std::vector<std::shared_ptr<TComObject>> dropped;
    TCallerPtr caller;
    {
        std::lock_guard<std::mutex> guard(Lock);
        caller = CallerOf(Message.service());
        const auto it = Objects.find(Message.path());
        if (it == Objects.end()) {
            Send(Message,
                 Message.createErrorReply(QDBusError::UnknownObject,
                                          QStringLiteral("No object at %1").arg(Message.path())));
            return true;
        }
        if (iface == UnknownInterface ||
            (iface.isEmpty() &&
             (member == QLatin1String("AddRef") || member == QLatin1String("Release")))) {
            References(Message, it.value(), dropped);
            if (it->Total <= 0) {
                it->Object->FReleased = true;
                Objects.erase(it);
            }
        } else {
            entry = it.value();
        }
    }
    if (!entry.Object) {
        Drop(dropped);
        return true;
    }
    // Whatever hold on the object this thread still has at the end goes to a worker: the bus
    // thread never destroys an object.
    struct TLetGo {
        TComServerPrivate &D;
        std::shared_ptr<TComObject> &Object;
        ~TLetGo()
        {
            std::vector<std::shared_ptr<TComObject>> held;
            if (Object)
                held.push_back(std::move(Object));
            D.Drop(held);
        }
    } letGo{*this, entry.Object};
    if (Server.FCallsRefused) {
        Send(Message,
             ComErrorReply(Message, CO_E_SERVER_STOPPING, QStringLiteral("Serwer kończy pracę")));
        return true;
    }
    const TModel model = ModelOf(entry.CoClass);
    TCallSlotPtr slot = TakeSlot(caller);
    if (iface == PropertiesInterface) {
        if (!slot)
            Refuse(Message, nullptr, {}, *entry.Object);
        else
            DispatchProperties(held, entry, model, std::move(slot));
        return true;
    }

    const TComMethodInfo *info = nullptr;
    const TComInterfaceBinding *binding = nullptr;
    for (const QString &name : std::as_const(entry.Interfaces)) {
        if (!iface.isEmpty() && iface != name)
            continue;
        if ((info = Library->FindInterface(name)->FindMethod(member))) {
            binding = entry.Bindings.value(name);
            break;
        }
    }
    if (!info) {
        if (!iface.isEmpty() && !entry.Interfaces.contains(iface))
            Send(Message, Message.createErrorReply(
                              QDBusError::UnknownInterface,
                              QStringLiteral("The object has no interface %1").arg(iface)));
        else
            Send(Message, Message.createErrorReply(
                              QDBusError::UnknownMethod,
                              QStringLiteral("The object has no member %1").arg(member)));
        return true;
    }
    if (Message.signature() != info->InSignature()) {
        Send(Message,
             Message.createErrorReply(QDBusError::InvalidArgs,
                                      QStringLiteral("%1 takes (%2), not (%3)")
                                          .arg(member, info->InSignature(), Message.signature())));
        return true;
    }
    const TComInterfaceBinding::TMethod handler =
        binding ? binding->Methods.value(member) : TComInterfaceBinding::TMethod();
    if (!handler) {
        Send(Message, ComErrorReply(Message, E_NOTIMPL, QStringLiteral("Nie zaimplementowano")));
        return true;
    }
    const QList<TComArgument> outs = info->Out;
    if (!slot) {
        Refuse(Message, binding, outs, *entry.Object);
        return true;
    }
    TComObject *object = entry.Object.get();
    Run(held, std::move(entry.Object), model, std::move(slot), outs,
        [member, handler, object, outs](TComCall &Call) -> std::optional<QVariantList> {
            handler(*object, Call);
            if (Call.Deferred())
                return std::nullopt;
            return Results(member, outs, Call.Outs);
        });
    return true;
}

QVariantList TComServerPrivate::Results(const QString &Member, const QList<TComArgument> &Outs,
                                        const QVariantList &Values)
{
    if (Values.size() != Outs.size())
        throw EOleSysError(QStringLiteral("%1 gave %2 results, not %3")
                               .arg(Member)
                               .arg(Values.size())
                               .arg(Outs.size()),
                           E_UNEXPECTED);
    QVariantList results;
    for (int i = 0; i < Outs.size(); ++i)
        results.append(AsDBusType(Values[i], Outs[i].Type));
    return results;
}

TComServerPrivate::TCallerPtr TComServerPrivate::CallerOf(const QString &Client)
{
    TCallerPtr &caller = Callers[Client];
    if (!caller) {
        caller = std::make_shared<TCaller>();
        QMetaObject::invokeMethod(
            BusObject, [this, Client]() { Watch(Client); }, Qt::QueuedConnection);
    }
    return caller;
}

TComServerPrivate::TCallSlotPtr TComServerPrivate::TakeSlot(const TCallerPtr &Caller)
{
    if (++Caller->InFlight > TComServer::MaxCallsPerClient) {
        --Caller->InFlight;
        return nullptr;
    }
    return std::make_shared<TCallSlot>(Caller);
}

void TComServerPrivate::Refuse(const QDBusMessage &Message, const TComInterfaceBinding *Binding,
                               const QList<TComArgument> &Outs, TComObject &Self)
{
    const TComInterfaceBinding::TMethod refusal =
        Binding ? Binding->Refusals.value(Message.member()) : TComInterfaceBinding::TMethod();
    QDBusMessage reply = ComErrorReply(Message, CallLimitCode, CallLimitText);
    if (refusal) {
        try {
            TComCall call(Message.arguments(), Message.service());
            refusal(Self, call);
            reply = Message.createReply(Results(Message.member(), Outs, call.Outs));
        } catch (...) {
            reply = CurrentErrorReply(Message);
        }
    }
    Send(Message, reply);
}

// A deferred reply: it holds the object and the caller's slot until it is sent.
class TComDeferredReply : public TComDeferred {
public:
    TComDeferredReply(TComServerPrivate &D, TComServerPrivate::TMessage Message,
                      QList<TComArgument> Outs, std::shared_ptr<TComObject> Object,
                      TComServerPrivate::TCallSlotPtr Slot)
        : D(D), Message(std::move(Message)), Outs(std::move(Outs)), Object(std::move(Object)),
          Slot(std::move(Slot))
    {
        ++D.DeferredCount;
    }
    ~TComDeferredReply() override
    {
        if (!Done)
            Finish([](TComCall &) {
                throw EOleSysError(QStringLiteral("The call was dropped"), E_UNEXPECTED);
            });
        Object.reset();
        Slot.reset();
        --D.DeferredCount;
    }
    // The reply of a main-thread call: the caller's further calls wait for it, as they wait
    // for a call's end, so that they keep their order.
    void KeepTurnUntilSent(const TComServerPrivate::TCaller *Caller)
    {
        D.Turns.AwaitReply(Caller);
        Turn = Caller;
    }
    void Finish(const std::function<void(TComCall &Call)> &Fill) override
    {
        if (Done.exchange(true))
            return;
        QDBusMessage reply;
        try {
            TComCall call(Message->arguments(), Message->service());
            Fill(call);
            reply = Message->createReply(
                TComServerPrivate::Results(Message->member(), Outs, call.Outs));
        } catch (...) {
            reply = CurrentErrorReply(*Message);
        }
        D.Send(*Message, reply);
        if (Turn)
            D.Turns.ReplySent(Turn);
        // The caller's record lives as long as the slot.
        Slot.reset();
    }
    // A reply sent already (one failed for a caller that left, or at the end) is waited for
    // by nobody either.
    bool NobodyWaits() const override
    {
        return Done || (Slot && Slot->Caller && Slot->Caller->Gone) ||
               (Object && Object->Released());
    }
    // Fails the call with Code and hands the object over to be let go: whoever holds the
    // reply to finish it may be held by the object itself (a configuration whose channel the
    // reply waits for).
    [[nodiscard]] std::shared_ptr<TComObject> Fail(HRESULT Code, const QString &Text)
    {
        Finish([&](TComCall &) { throw EOleSysError(Text, Code); });
        return std::move(Object);
    }
    bool Of(const TComServerPrivate::TCaller *Caller) const
    {
        return Slot && Slot->Caller.get() == Caller;
    }

private:
    TComServerPrivate &D;
    TComServerPrivate::TMessage Message;
    QList<TComArgument> Outs;
    std::shared_ptr<TComObject> Object;
    TComServerPrivate::TCallSlotPtr Slot;
    const TComServerPrivate::TCaller *Turn = nullptr;
    std::atomic<bool> Done{false};
};

void TComServerPrivate::Run(TMessage Message, std::shared_ptr<TComObject> Object, TModel Model,
                            TCallSlotPtr Slot, QList<TComArgument> Outs, TBody Body)
{
    TCallerPtr caller = Slot ? Slot->Caller : nullptr;
    std::function<void()> work = [this, Message = std::move(Message), Object = std::move(Object),
                                  Model, Slot = std::move(Slot), Outs, Body]() mutable {
        // A main-thread call waits for its turn: one whose client has left the bus meanwhile
        // is of use to nobody, and it goes without running.
        if (Model == tmSingle && Slot && Slot->Caller && Slot->Caller->Gone)
            return;
        QDBusMessage reply;
        TComCall call(Message->arguments(), Message->service());
        call.FDefer = [this, &Message, &Outs, &Object, &Slot, Model]() -> TComDeferredPtr {
            auto reply = std::make_shared<TComDeferredReply>(*this, Message, Outs, Object, Slot);
            if (Model == tmSingle && Slot && Slot->Caller)
                reply->KeepTurnUntilSent(Slot->Caller.get());
            {
                const std::lock_guard<std::mutex> guard(DeferredLock);
                // Pruned once it has doubled since: a deferral costs no scan of the others.
                if (DeferredReplies.size() >= 2 * DeferredPruned) {
                    std::erase_if(DeferredReplies,
                                  [](const auto &Reply) { return Reply.expired(); });
                    DeferredPruned = std::max<std::size_t>(DeferredReplies.size(), 16);
                }
                DeferredReplies.push_back(reply);
            }
            return reply;
        };
        try {
            std::unique_lock<std::mutex> guard(Object->FApartment, std::defer_lock);
            if (Model == tmApartment)
                guard.lock();
            if (const std::optional<QVariantList> results = Body(call))
                reply = Message->createReply(*results);
        } catch (...) {
            reply = CurrentErrorReply(*Message);
        }
        // A deferred call is answered by its reply object, also when the member failed after
        // handing it on.
        if (!call.Deferred())
            Send(*Message, reply);
        Slot.reset();
        // The call's hold on the object ends here, on the worker: a released object whose
        // last call this was is destroyed now.
        Object.reset();
    };
    // A main-thread object's member runs between the thread's events and no worker waits for
    // it: a member that runs a modal loop lets the loop serve further calls meanwhile.
    if (Model == tmSingle && caller)
        Turns.PostInTurn(caller, std::move(work));
    else if (Model == tmSingle)
        Turns.PostToMainThread(std::move(work));
    else
        Pool.start(std::move(work));
}

void TComServerPrivate::References(const QDBusMessage &Message, TEntry &Entry,
                                   std::vector<std::shared_ptr<TComObject>> &Dropped)
{
    const QString client = Message.service();
    if (Message.member() == QLatin1String("AddRef") && Message.signature().isEmpty()) {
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
        std::lock_guard<std::mutex> guard(Lock);
        ++caller->Creating;
    }
    const TComCoClassInfo *coclass =
        Library->FindCoClass(Message.arguments().value(0).toString().trimmed());
    const bool single = ModelOf(coclass) == tmSingle;
    std::function<void()> create = [this, Held, caller, single, slot = std::move(slot)]() mutable {
        // Made for a client that has left, the object would be held by nobody ever after.
        if (single && caller->Gone) {
            {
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

void TComServerPrivate::CreateInstance(const QDBusMessage &Message, TCaller &Caller)
{
    QDBusMessage reply;
    bool listed = false;
    try {
        const QString name = Message.arguments().value(0).toString().trimmed();
        const TComCoClassInfo *coclass = Library->FindCoClass(name);
        if (!coclass)
            throw EOleSysError(QStringLiteral("Nieprawidłowy ciąg klasy"), CO_E_CLASSSTRING);
        const TComServer::TCreator creator = Creators.value(coclass->Name);
        if (!creator)
            throw EOleSysError(QString(), REGDB_E_CLASSNOTREG);
        std::shared_ptr<TComObject> object = creator();
        object->FCreator = Message.service();
        object->Initialize();
        if (ModelOf(coclass) == tmSingle)
            object = DestroyedOnMainThread(std::move(object));

        TEntry entry;
        entry.Object = object;
        entry.CoClass = coclass;
        entry.Interfaces = Library->InterfacesOf(*coclass);
        const QList<const TComInterfaceBinding *> bindings = object->Bindings();
        for (const TComInterfaceBinding *b : bindings)
            if (entry.Interfaces.contains(b->Interface))
                entry.Bindings.insert(b->Interface, b);
        const QString client = Message.service();
        entry.Refs.insert(client, 1);
        entry.Total = 1;
        // A path is the capability to reach the object: it cannot be guessed, and a path of an
        // earlier server never names an object of this one.
        quint64 bits[2];
        QRandomGenerator::system()->fillRange(bits);
        const QString path = Library->FactoryPath + QLatin1Char('/') + coclass->Name +
                             QLatin1Char('_') +
                             QStringLiteral("%1%2")
                                 .arg(bits[0], 16, 16, QLatin1Char('0'))
                                 .arg(bits[1], 16, 16, QLatin1Char('0'));
        object->FPath = path;
        {
            std::lock_guard<std::mutex> guard(Lock);
            Objects.insert(path, entry);
            ClientPaths[client].insert(path);
            --Caller.Creating;
            listed = true;
        }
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
    if (--Server.FPendingCreations == 0 && Server.FObjectCount == 0)
        Server.LastReleaseDue();
}

void TComServerPrivate::DispatchProperties(const TMessage &Held, TEntry &Entry, TModel Model,
                                           TCallSlotPtr Slot)
{
    const QDBusMessage &Message = *Held;
    const QString member = Message.member();
    const QVariantList args = Message.arguments();
    const QString iface = args.value(0).toString();
    if (!iface.isEmpty() && !Entry.Interfaces.contains(iface)) {
        Send(Message,
             Message.createErrorReply(QDBusError::UnknownInterface,
                                      QStringLiteral("The object has no interface %1").arg(iface)));
        return;
    }
    TComObject *object = Entry.Object.get();

    if (member == QLatin1String("GetAll") && Message.signature() == QLatin1String("s")) {
        QList<QPair<TComPropertyInfo, TComInterfaceBinding::TGetter>> getters;
        for (const QString &name : Entry.Interfaces) {
            if (!iface.isEmpty() && iface != name)
                continue;
            const TComInterfaceBinding *binding = Entry.Bindings.value(name);
            for (const TComPropertyInfo &p : Library->FindInterface(name)->Properties)
                if (p.Readable && binding && binding->Getters.contains(p.Name))
                    getters.append({p, binding->Getters.value(p.Name)});
        }
        Run(Held, std::move(Entry.Object), Model, std::move(Slot), {},
            [getters, object](TComCall &) -> std::optional<QVariantList> {
                QVariantMap values;
                for (const auto &g : getters)
                    values.insert(g.first.Name, AsDBusType(g.second(*object), g.first.Type));
                return QVariantList{QVariant::fromValue(values)};
            });
        return;
    }

    const bool get = member == QLatin1String("Get") && Message.signature() == QLatin1String("ss");
    const bool set = member == QLatin1String("Set") && Message.signature() == QLatin1String("ssv");
    if (!get && !set) {
        Send(Message, Message.createErrorReply(QDBusError::UnknownMethod,
                                               QStringLiteral("No member %1 with arguments (%2)")
                                                   .arg(member, Message.signature())));
        return;
    }
    const QString property = args.value(1).toString();
    const TComPropertyInfo *info = nullptr;
    const TComInterfaceBinding *binding = nullptr;
    for (const QString &name : Entry.Interfaces) {
        if (!iface.isEmpty() && iface != name)
            continue;
        if ((info = Library->FindInterface(name)->FindProperty(property))) {
            binding = Entry.Bindings.value(name);
            break;
        }
    }
    if (!info) {
        Send(Message, Message.createErrorReply(
                          QDBusError::UnknownProperty,
                          QStringLiteral("The object has no property %1").arg(property)));
        return;
    }
    if (get) {
        const TComInterfaceBinding::TGetter getter =
            binding ? binding->Getters.value(property) : TComInterfaceBinding::TGetter();
        if (!info->Readable || !getter) {
            Send(Message, Message.createErrorReply(
                              QDBusError::AccessDenied,
                              QStringLiteral("Property %1 cannot be read").arg(property)));
            return;
        }
        const QString type = info->Type;
        Run(Held, std::move(Entry.Object), Model, std::move(Slot), {},
            [getter, object, type](TComCall &) -> std::optional<QVariantList> {
                return QVariantList{
                    QVariant::fromValue(QDBusVariant(AsDBusType(getter(*object), type)))};
            });
        return;
    }
    const TComInterfaceBinding::TSetter setter =
        binding ? binding->Setters.value(property) : TComInterfaceBinding::TSetter();
    if (!info->Writable || !setter) {
        Send(Message,
             Message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly"),
                                      QStringLiteral("Property %1 is read-only").arg(property)));
        return;
    }
    const QVariant value = qvariant_cast<QDBusVariant>(args.value(2)).variant();
    if (SignatureOf(value) != info->Type) {
        Send(Message, Message.createErrorReply(QDBusError::InvalidArgs,
                                               QStringLiteral("Property %1 takes (%2), not (%3)")
                                                   .arg(property, info->Type, SignatureOf(value))));
        return;
    }
    Run(Held, std::move(Entry.Object), Model, std::move(Slot), {},
        [setter, object, value](TComCall &) -> std::optional<QVariantList> {
            setter(*object, value);
            return QVariantList();
        });
}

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
                         if (reply.isValid() && !reply.value())
                             ClientGone(Client);
                         Call->deleteLater();
                     });
}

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
            std::vector<std::shared_ptr<TComDeferredReply>> replies;
            {
                const std::lock_guard<std::mutex> deferred(DeferredLock);
                for (const auto &reply : DeferredReplies)
                    if (auto held = reply.lock(); held && held->Of(caller.get()))
                        replies.push_back(std::move(held));
            }
            for (const auto &reply : replies)
                if (auto object = reply->Fail(RPC_E_DISCONNECTED,
                                              QStringLiteral("The caller has left the bus")))
                    dropped.push_back(std::move(object));
        }
        for (const QString &path : paths) {
            const auto it = Objects.find(path);
            if (it == Objects.end())
                continue;
            it->Total -= it->Refs.take(Client);
            if (it->Total <= 0) {
                it->Object->FReleased = true;
                dropped.push_back(it->Object);
                Objects.erase(it);
            }
        }
    }
    Watched.remove(Client);
    Watcher->removeWatchedService(Client);
    Drop(dropped);
}

// ---------------------------------------------------------------------------------------------

TComObject::TComObject()
{
    ComServer().ObjectCreated();
}

TComObject::~TComObject()
{
    ComServer().ObjectDestroyed();
}

QString TComObject::Path() const
{
    return FPath;
}

// ---------------------------------------------------------------------------------------------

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

TStartMode StartModeOfSwitch(const QString &Argument)
{
    // The bus starts the program with the bare word, COM with a "/" or "-" in front.
    const QString name =
        Argument.startsWith(QLatin1Char('/')) || Argument.startsWith(QLatin1Char('-'))
            ? Argument.mid(1)
            : Argument;
    if (name.compare(QLatin1String("REGSERVER"), Qt::CaseInsensitive) == 0)
        return smRegServer;
    if (name.compare(QLatin1String("UNREGSERVER"), Qt::CaseInsensitive) == 0)
        return smUnregServer;
    if (name.compare(QLatin1String("AUTOMATION"), Qt::CaseInsensitive) == 0 ||
        name.compare(QLatin1String("EMBEDDING"), Qt::CaseInsensitive) == 0)
        return smAutomation;
    return smStandalone;
}

void TComServer::ProcessCommandLine(const QStringList &Arguments, const QString &ProgramPath)
{
    for (const QString &arg : Arguments) {
        switch (const TStartMode mode = StartModeOfSwitch(arg)) {
        case smRegServer:
            FStartMode = mode;
            RegisterServer(ProgramPath);
            break;
        case smUnregServer:
            FStartMode = mode;
            UnregisterServer();
            break;
        case smAutomation:
            FStartMode = mode;
            break;
        case smStandalone:
            break;
        }
    }
}

QString TComServer::ServiceFileName() const
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/dbus-1/services/") + TypeLibrary().Service + QStringLiteral(".service");
}

// The bus splits Exec like a shell: a path with anything but plain characters is quoted.
static QString ExecWord(const QString &Path)
{
    static const QString Plain =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./+-,:=@");
    if (std::all_of(Path.begin(), Path.end(), [](QChar c) { return Plain.contains(c); }))
        return Path;
    QString quoted = Path;
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('"'), QStringLiteral("\\\""))
        .replace(QLatin1Char('$'), QStringLiteral("\\$"))
        .replace(QLatin1Char('`'), QStringLiteral("\\`"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

void TComServer::RegisterServer(const QString &ProgramPath)
{
    const QString fileName = ServiceFileName();
    if (!QDir().mkpath(QFileInfo(fileName).absolutePath()))
        throw EInOutError(QStringLiteral("Cannot create the folder of %1").arg(fileName));
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw EInOutError(QStringLiteral("Cannot write %1: %2").arg(fileName, file.errorString()));
    const QString text =
        QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2 EMBEDDING\n")
            .arg(TypeLibrary().Service, ExecWord(QFileInfo(ProgramPath).absoluteFilePath()));
    file.write(text.toUtf8());
    if (!file.commit())
        throw EInOutError(QStringLiteral("Cannot write %1: %2").arg(fileName, file.errorString()));
}

void TComServer::UnregisterServer()
{
    const QString fileName = ServiceFileName();
    if (QFile::exists(fileName) && !QFile::remove(fileName))
        throw EInOutError(QStringLiteral("Cannot remove %1").arg(fileName));
}

namespace {

// Takes Service on Bus; the reason when it cannot. The bus hands the messages that waited for
// the service, the one that started the program among them, to the new owner before it
// answers: one that the bus has made longer than the bus library reads ends the connection
// there, and the answer never comes. The library's blocking call would wait for it for ever,
// the program's single-instance lock held, and every later start would find it taken: the
// request goes out on its own and the wait ends with the connection. The programs' own
// objects are reached in the process, never through the name, so the library need not know
// that the name is this connection's.
QString OwnService(QDBusConnection &Bus, const QString &Service)
{
    // A name that another connection owns is refused at once, never queued for.
    constexpr uint DoNotQueue = 4;
    constexpr uint PrimaryOwner = 1;
    constexpr uint AlreadyOwner = 4;
    QDBusMessage request = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("RequestName"));
    request << Service << DoNotQueue;
    const QDBusPendingCall pending = Bus.asyncCall(request);
    // The bus answers within a fraction of a millisecond, and every program's start waits
    // for it here: looked at often, the answer costs the start no more than it takes.
    while (!pending.isFinished()) {
        if (!Bus.isConnected())
            return QStringLiteral("Nie można przejąć nazwy %1: połączenie z magistralą sesji "
                                  "zostało zerwane")
                .arg(Service);
        QThread::usleep(200);
    }
    const QDBusMessage reply = pending.reply();
    if (reply.type() != QDBusMessage::ReplyMessage)
        return QStringLiteral("Nie można przejąć nazwy %1: %2").arg(Service, reply.errorMessage());
    const uint result = reply.arguments().value(0).toUInt();
    if (result != PrimaryOwner && result != AlreadyOwner)
        return QStringLiteral("Nie można przejąć nazwy %1: ma ją inny program").arg(Service);
    return QString();
}

} // namespace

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

void TComServer::FailDeferred(HRESULT Code, const QString &Text)
{
    std::vector<std::shared_ptr<TComDeferredReply>> replies;
    {
        const std::lock_guard<std::mutex> guard(D->DeferredLock);
        for (const auto &reply : D->DeferredReplies)
            if (auto held = reply.lock())
                replies.push_back(std::move(held));
        D->DeferredReplies.clear();
    }
    for (const auto &reply : replies)
        reply->Fail(Code, Text).reset();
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

bool TComServer::Serves(const QString &Client) const
{
    std::lock_guard<std::mutex> guard(D->Lock);
    return D->Callers.contains(Client);
}

void TComServer::SetCallLimitError(HRESULT Code, const QString &Text)
{
    D->CallLimitCode = Code;
    D->CallLimitText = Text;
}

bool TComServer::Running() const
{
    return D->BusObject != nullptr;
}

QDBusConnection TComServer::Connection() const
{
    return D->Bus;
}

void TComServer::ObjectCreated()
{
    ++FObjectCount;
    FLastReleaseDue = false;
}

void TComServer::ObjectDestroyed()
{
    if (--FObjectCount == 0)
        LastReleaseDue();
}

void TComServer::LastReleaseDue()
{
    // One notice per fall to 0, however many checks are queued by then.
    FLastReleaseDue = true;
    if (QCoreApplication::instance())
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [this]() { CheckLastRelease(); }, Qt::QueuedConnection);
}

void TComServer::CheckLastRelease()
{
    if (!FLastReleaseDue.exchange(false))
        return;
    if (FStartMode != smAutomation || FShuttingDown || !Running() || FObjectCount != 0 ||
        FPendingCreations != 0)
        return;
    // Decided before the program hears of it, so that the program never ends for a server
    // that goes on: a creation that comes from here on is refused (its client asks the next
    // server), one that came first keeps this server running.
    FShuttingDown = true;
    if (FObjectCount != 0 || FPendingCreations != 0) {
        FShuttingDown = false;
        return;
    }
    bool shutdown = true;
    if (OnLastRelease)
        OnLastRelease(shutdown);
    if (!shutdown) {
        FShuttingDown = false;
        return;
    }
    // Without the name, the next client's request starts a new server instead of reaching
    // this one as it ends.
    D->Bus.unregisterService(D->Library->Service);
    QCoreApplication::processEvents();
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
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
