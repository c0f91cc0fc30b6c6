// What one client may do: the texts and arrays it may send, the calls it may have under way and
// what a call beyond them is answered. The objects it may hold are counted at their creation
// (ComObjects.cpp).

#include "ComServerPrivate.h"

#include <QDBusVariant>

#include <algorithm>

// Whether every text and array among the arguments, also inside variants, keeps to the limits.
static bool WithinLimits(const QVariant &Value)
{
    const QMetaType type = Value.metaType();
    if (type == QMetaType::fromType<QString>())
        return Value.toString().size() <= TComServer::MaxTextLength;
    if (type == QMetaType::fromType<QByteArray>())
        return Value.toByteArray().size() <= TComServer::MaxArrayLength;
    // A variant is unwrapped and checked again, so nesting does not get a long text past the
    // limit.
    if (type == QMetaType::fromType<QDBusVariant>())
        return WithinLimits(qvariant_cast<QDBusVariant>(Value).variant());
    if (type == QMetaType::fromType<QStringList>()) {
        const QStringList list = Value.toStringList();
        // A list is held to both limits: its number of entries, and the length of each text in it.
        return list.size() <= TComServer::MaxArrayLength &&
               std::all_of(list.begin(), list.end(), [](const QString &Text) {
                   return Text.size() <= TComServer::MaxTextLength;
               });
    }
    return true;
}

bool WithinLimits(const QVariantList &Arguments)
{
    // A call without arguments passes.
    return std::all_of(Arguments.begin(), Arguments.end(),
                       [](const QVariant &Value) { return WithinLimits(Value); });
}

// Finds the client's record or makes it on the client's first call. Only that first call queues
// Watch, which runs later from the event loop of BusObject's thread. This method takes no lock
// itself, while Serves reads the same map under Lock.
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
    // Counted first, then compared: with MaxCallsPerClient already under way, the next call
    // exceeds the limit, takes its count back and gets null instead of a slot.
    if (++Caller->InFlight > TComServer::MaxCallsPerClient) {
        --Caller->InFlight;
        return nullptr;
    }
    return std::make_shared<TCallSlot>(Caller);
}

// Answers a call over the limit without running the method itself. A member with an entry in
// Refusals gets an ordinary reply built from the out values that routine sets; without a binding
// or an entry, the client gets the error set by SetCallLimitError.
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
            // An exception from the refusal routine becomes the reply, so the client is still
            // answered once.
            reply = CurrentErrorReply(Message);
        }
    }
    Send(Message, reply);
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
