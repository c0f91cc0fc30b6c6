// Replies handed on (TComCall::Defer): whoever finishes the work sends them, once; those that
// nobody will finish fail.

#include "ComServerPrivate.h"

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

TComDeferredPtr TComServerPrivate::Defer(const TMessage &Message, const QList<TComArgument> &Outs,
                                         const std::shared_ptr<TComObject> &Object,
                                         const TCallSlotPtr &Slot, TModel Model)
{
    auto reply = std::make_shared<TComDeferredReply>(*this, Message, Outs, Object, Slot);
    if (Model == tmSingle && Slot && Slot->Caller)
        reply->KeepTurnUntilSent(Slot->Caller.get());
    {
        const std::lock_guard<std::mutex> guard(DeferredLock);
        // Pruned once it has doubled since: a deferral costs no scan of the others.
        if (DeferredReplies.size() >= 2 * DeferredPruned) {
            std::erase_if(DeferredReplies, [](const auto &Reply) { return Reply.expired(); });
            DeferredPruned = std::max<std::size_t>(DeferredReplies.size(), 16);
        }
        DeferredReplies.push_back(reply);
    }
    return reply;
}

void TComServerPrivate::FailDeferredOf(const TCaller *Caller,
                                       std::vector<std::shared_ptr<TComObject>> &Dropped)
{
    std::vector<std::shared_ptr<TComDeferredReply>> replies;
    {
        const std::lock_guard<std::mutex> deferred(DeferredLock);
        for (const auto &reply : DeferredReplies)
            if (auto held = reply.lock(); held && held->Of(Caller))
                replies.push_back(std::move(held));
    }
    for (const auto &reply : replies)
        if (auto object =
                reply->Fail(RPC_E_DISCONNECTED, QStringLiteral("The caller has left the bus")))
            Dropped.push_back(std::move(object));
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
