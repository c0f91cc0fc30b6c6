// Calls on the bus: the routing of a message to the object's member or property, its run on a
// worker or in the main thread's turns, and its reply.

#include "ComServerPrivate.h"

#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>

// Dispatch takes each incoming message on the bus thread, finds the target object under Lock and
// settles there what can be refused without running the object's code. What remains is packed as a
// body and given to Run, directly for methods or through DispatchProperties for Get, GetAll and
// Set. Run executes it on a pool worker or in the main thread's turns, turns a thrown exception
// into an error reply, and sends the answer unless the member deferred it. The message, the object
// and the caller's slot travel with the task, so they outlive Dispatch and are let go where the
// work ends.
QDBusMessage ComErrorReply(const QDBusMessage &Call, HRESULT Code, const QString &Text)
{
    return Call.createErrorReply(ComErrorName, HResultText(Code) + QStringLiteral(": ") + Text);
}

// The reply for the exception being handled: a code of its own travels as it is, anything
// else as E_UNEXPECTED with the exception's text.
QDBusMessage CurrentErrorReply(const QDBusMessage &Call)
{
    // Rethrows the exception in flight to sort it by type, so this may be called only from inside
    // a catch block; with no exception active the bare throw ends the program. Handlers are tried
    // in order, so EOleSysError comes first: a wider one would lose its ErrorCode.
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
QVariant AsDBusType(const QVariant &Value, const QString &Type)
{
    // The type inside a QVariant decides the signature sent on the bus. A member that gives a
    // qlonglong 5 for a result declared "u" would send an "x"; converted here it goes out as the
    // uint 5. Types not listed below pass through unchanged.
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

// Empty for a type that the bus library cannot marshal, which then matches no declared property
// type, so that a Set with it is refused.
static QString SignatureOf(const QVariant &Value)
{
    const char *s = QDBusMetaType::typeToSignature(Value.metaType());
    return s ? QString::fromLatin1(s) : QString();
}

// The returned pointer may be dropped on any thread: its deleter does not destroy the message
// there but passes it through two queued calls, first to BusObject's thread and then to
// BusContext's.
TComServerPrivate::TMessage TComServerPrivate::KeepMessage(const QDBusMessage &Message)
{
    return TMessage(new QDBusMessage(Message), [this](const QDBusMessage *Held) {
        std::unique_ptr<const QDBusMessage> message(Held);
        // With either end gone there is nowhere to pass the message on to, and the unique_ptr
        // destroys it right here.
        if (!BusObject || !BusContext)
            return;
        // Behind whatever the bus thread is handling now (the event that brought the call
        // goes when it has been handled), then on to the connection's thread.
        QMetaObject::invokeMethod(
            BusObject,
            [this, message = std::shared_ptr<const QDBusMessage>(std::move(message))]() mutable {
                // Tested again because BusContext may have gone while this call was waiting in the
                // queue.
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
    // A caller that set the no-reply flag gets nothing, neither a result nor an error; refusals go
    // through here too, so they keep to the same rule.
    if (Call.isReplyRequired())
        Bus.send(Reply);
}

// The model decides how Run executes a call: tmSingle on the main thread, tmApartment on a worker
// under the object's FApartment lock, tmFree on a worker with no lock. A missing class or an
// unrecognised model name counts as tmFree.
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

void TComServerPrivate::Drop(std::vector<std::shared_ptr<TComObject>> &Dropped)
{
    // Destruction may wait for locks of the program (a channel leaves its list), so it runs on
    // a worker, never on the bus thread.
    for (std::shared_ptr<TComObject> &o : Dropped)
        Pool.start([o = std::move(o)]() mutable { o.reset(); });
    // The pointers were moved into the tasks, so only null entries are left; removing them keeps a
    // list that is used again from starting tasks for nothing.
    Dropped.clear();
}

// Returns false only for messages left to the bus library to answer. Once the delayed reply is set
// below, the library sends no reply of its own, so each later path returns true and the answer is
// up to this code.
bool TComServerPrivate::Dispatch(const QDBusMessage &Message)
{
    if (Message.type() != QDBusMessage::MethodCallMessage)
        return false;
    const QString iface = Message.interface();
    const QString member = Message.member();
    // Introspection (from introspect()) and pings are answered by the bus library.
    if (iface == QLatin1String("org.freedesktop.DBus.Introspectable") ||
        iface == QLatin1String("org.freedesktop.DBus.Peer") ||
        (iface.isEmpty() &&
         (member == QLatin1String("Introspect") || member == QLatin1String("Ping") ||
          member == QLatin1String("GetMachineId"))))
        return false;
    Message.setDelayedReply(true);
    // The work may run long after this function has returned, so it is given this kept copy and
    // not the reference Message.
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
        // Reference counting is done here, under Lock and on the bus thread, and never reaches
        // Run. AddRef and Release are also taken when the call names no interface, before any
        // member of the object is looked up.
        if (iface == UnknownInterface ||
            (iface.isEmpty() &&
             (member == QLatin1String("AddRef") || member == QLatin1String("Release")))) {
            References(Message, it.value(), dropped);
            // Erasing the entry ends only the table's hold. Calls still running or queued carry
            // their own shared_ptr, so the object lives until the last of them lets go, while new
            // calls to the path get UnknownObject.
            if (it->Total <= 0) {
                it->Object->FReleased = true;
                Objects.erase(it);
            }
        } else {
            // The copy holds the object, so a Release handled on behalf of another call cannot
            // destroy it once Lock is given up.
            entry = it.value();
        }
    }
    // entry stays empty when the call was a reference call, which has been dealt with above. Drop
    // runs only now, outside Lock.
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
            // Null when Run has moved the object into its task, and then there is nothing to let
            // go. letGo is declared after entry, so it is destroyed first, while the pointer it
            // refers to still exists.
            if (Object)
                held.push_back(std::move(Object));
            D.Drop(held);
        }
    } letGo{*this, entry.Object};
    // Tested after the reference calls, so that clients can still release what they hold while the
    // server is stopping.
    if (Server.FCallsRefused) {
        Send(Message,
             ComErrorReply(Message, CO_E_SERVER_STOPPING, QStringLiteral("Serwer kończy pracę")));
        return true;
    }
    const TModel model = ModelOf(entry.CoClass);
    // An empty slot means that the call is to be refused. For a method the refusal waits until the
    // member has been found and its signature checked, because Refuse is given the binding and the
    // declared results.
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
    // A call may leave out its interface; the first interface in the object's list that has the
    // member then takes it. Every name in the list must be known to Library, as the result of
    // FindInterface is used without a test.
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
    // The match is exact, with no conversion: a member declared to take "is" refuses "us". A
    // handler can therefore rely on the number and types of its arguments.
    if (Message.signature() != info->InSignature()) {
        Send(Message,
             Message.createErrorReply(QDBusError::InvalidArgs,
                                      QStringLiteral("%1 takes (%2), not (%3)")
                                          .arg(member, info->InSignature(), Message.signature())));
        return true;
    }
    const TComInterfaceBinding::TMethod handler =
        binding ? binding->Methods.value(member) : TComInterfaceBinding::TMethod();
    // The member is declared in the library but the object's class binds no handler to it, which
    // is told apart from a member that does not exist.
    if (!handler) {
        Send(Message, ComErrorReply(Message, E_NOTIMPL, QStringLiteral("Nie zaimplementowano")));
        return true;
    }
    const QList<TComArgument> outs = info->Out;
    if (!slot) {
        Refuse(Message, binding, outs, *entry.Object);
        return true;
    }
    // Taken before entry.Object is moved away. The plain pointer stays valid in the body because
    // Run's task holds the object until the body has returned.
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
    // Two declared results and one given value make an E_UNEXPECTED reply, since both Run and a
    // deferred reply's Finish call this where exceptions are caught. The check also keeps the
    // index below within Values.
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

void TComServerPrivate::Run(TMessage Message, std::shared_ptr<TComObject> Object, TModel Model,
                            TCallSlotPtr Slot, QList<TComArgument> Outs, TBody Body)
{
    // Copied out first, because Slot is moved into the task before the choice of thread below
    // needs the caller.
    TCallerPtr caller = Slot ? Slot->Caller : nullptr;
    std::function<void()> work = [this, Message = std::move(Message), Object = std::move(Object),
                                  Model, Slot = std::move(Slot), Outs, Body]() mutable {
        // A main-thread call waits for its turn: one whose client has left the bus meanwhile
        // is of use to nobody, and it goes without running.
        if (Model == tmSingle && Slot && Slot->Caller && Slot->Caller->Gone)
            return;
        QDBusMessage reply;
        TComCall call(Message->arguments(), Message->service());
        // The captures by reference hold only while this task runs, so a member must defer before
        // it returns. Defer copies the message, object and slot into the reply object, which keeps
        // them after the task has reset its own.
        call.FDefer = [this, &Message, &Outs, &Object, &Slot, Model]() -> TComDeferredPtr {
            return Defer(Message, Outs, Object, Slot, Model);
        };
        try {
            // Calls to one tmApartment object run one at a time, a second one waiting on its
            // worker. The lock is given up at the end of the try block, before the reply is sent.
            std::unique_lock<std::mutex> guard(Object->FApartment, std::defer_lock);
            if (Model == tmApartment)
                guard.lock();
            // An empty list is still an answer, a reply without values as for Set; only nullopt
            // means that the body has left the answer to a deferred reply.
            if (const std::optional<QVariantList> results = Body(call))
                reply = Message->createReply(*results);
        } catch (...) {
            reply = CurrentErrorReply(*Message);
        }
        // A deferred call is answered by its reply object, also when the member failed after
        // handing it on.
        if (!call.Deferred())
            Send(*Message, reply);
        // The slot is kept until the reply has been sent. After a deferral the reply object has
        // its own share, so the slot stays taken until that reply goes.
        Slot.reset();
        // The call's hold on the object ends here, where the call ran: a released object whose
        // last call this was is destroyed now (a main-thread object on the main thread).
        Object.reset();
    };
    // A main-thread object's member runs between the thread's events in its client's turn, and
    // no worker waits for it: a member that waits for the user lets other clients' calls run
    // meanwhile (ComTurns.h).
    if (Model == tmSingle && caller)
        Turns.PostInTurn(caller, std::move(work));
    else if (Model == tmSingle)
        Turns.PostToMainThread(std::move(work));
    else
        Pool.start(std::move(work));
}

// Names, signatures and access are checked here on the bus thread; only the getter or setter
// itself goes to Run, under the same threading rules as a method. On an early return Entry still
// holds the object, and Dispatch's letGo passes it to a worker.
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
        // Gathered as copies, so that the task needs nothing from Entry later. A property that is
        // not readable or has no getter is left out of the answer, whereas a Get for it fails with
        // AccessDenied.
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
                // A getter that throws fails the whole GetAll: Run answers with its error and the
                // values read so far are lost.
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
                // Get is declared to return a variant, so the value is wrapped in QDBusVariant;
                // without it a bare "i" would be sent where the client expects "v".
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
    // The message's signature "ssv" says nothing of what the variant holds, so the type inside is
    // compared here. A property of type "i" refuses a "u", even when the number would fit.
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
