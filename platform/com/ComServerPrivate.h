#pragma once
// What the parts of the object server share (ComServer.h): the server's state and the calls
// between its files. Nothing outside platform/com includes it.

#include "ComServer.h"

#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVirtualObject>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <QThreadPool>

#include <optional>
#include <vector>

inline const QString ComErrorName = QStringLiteral("pl.kolmar.Orvix.Error");
inline const QString FactoryInterface = QStringLiteral("pl.kolmar.Orvix.ClassFactory");
inline const QString UnknownInterface = QStringLiteral("pl.kolmar.Orvix.IUnknown");
inline const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
inline const QString BusService = QStringLiteral("org.freedesktop.DBus");

inline constexpr HRESULT CO_E_CLASSSTRING = 0x800401F3u;
inline constexpr HRESULT E_NOTIMPL = 0x80004001u;
inline constexpr HRESULT E_OUTOFMEMORY = 0x8007000Eu;

// An error reply that carries Code and Text as the client wrappers read them back.
QDBusMessage ComErrorReply(const QDBusMessage &Call, HRESULT Code, const QString &Text);
// The reply for the exception being handled: a code of its own travels as it is, anything
// else as E_UNEXPECTED with the exception's text.
QDBusMessage CurrentErrorReply(const QDBusMessage &Call);
// A value as the library declares it, whatever integer or string type the member gave.
QVariant AsDBusType(const QVariant &Value, const QString &Type);
// Whether every text and array among the arguments, also inside variants, keeps to the limits.
bool WithinLimits(const QVariantList &Arguments);
// Takes Service on Bus (ComActivation.cpp); the reason when it cannot.
QString OwnService(QDBusConnection &Bus, const QString &Service);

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

    // ComDispatch.cpp.
    bool Dispatch(const QDBusMessage &Message);
    // A call as the server keeps it while it is answered. The bus library counts the bytes of
    // the messages it has received that are still held and stops reading the connection while
    // they exceed its limit (63 MiB); the message whose end brings them under starts it again,
    // but only when that end comes on the connection's own thread: anywhere else the restart
    // is lost and the connection is never read again. Every hold of a call therefore ends
    // there, after the event that brought the call to the bus thread has gone too.
    using TMessage = std::shared_ptr<const QDBusMessage>;
    TMessage KeepMessage(const QDBusMessage &Message);
    void Send(const QDBusMessage &Call, const QDBusMessage &Reply);
    static QVariantList Results(const QString &Member, const QList<TComArgument> &Outs,
                                const QVariantList &Values);
    void DispatchProperties(const TMessage &Held, TEntry &Entry, TModel Model, TCallSlotPtr Slot);
    // Runs Body on a worker, or on the main thread in the caller's turn for a main-thread
    // object, and sends its reply unless the member handed it on.
    using TBody = std::function<std::optional<QVariantList>(TComCall &Call)>;
    void Run(TMessage Message, std::shared_ptr<TComObject> Object, TModel Model, TCallSlotPtr Slot,
             QList<TComArgument> Outs, TBody Body);
    // Lets the objects go on workers: never on the bus thread.
    void Drop(std::vector<std::shared_ptr<TComObject>> &Objects);

    // ComObjects.cpp.
    void DispatchFactory(const TMessage &Held);
    // Caller's creation under way counts against its objects (Creating) until the object is
    // listed, and the object from then on.
    void CreateInstance(const QDBusMessage &Message, TCaller &Caller);
    void References(const QDBusMessage &Message, TEntry &Entry,
                    std::vector<std::shared_ptr<TComObject>> &Dropped);
    // Object as the server holds it: whoever lets go of the last hold, on whatever thread, the
    // object itself is destroyed on the main thread.
    std::shared_ptr<TComObject> DestroyedOnMainThread(std::shared_ptr<TComObject> Object);
    QString Introspect(const QString &Path) const;
    // Bus thread only.
    void Watch(const QString &Client);
    void ClientGone(const QString &Client);

    // ComBounds.cpp.
    // The client's record, made at its first call, which also starts watching it; under Lock.
    TCallerPtr CallerOf(const QString &Client);
    // A slot for one more call of Caller; null when it has MaxCallsPerClient under way.
    static TCallSlotPtr TakeSlot(const TCallerPtr &Caller);
    // Answers a call beyond the caller's limit: the member's refusal, or the call-limit error.
    void Refuse(const QDBusMessage &Message, const TComInterfaceBinding *Binding,
                const QList<TComArgument> &Outs, TComObject &Self);

    // ComDeferred.cpp.
    // The reply of a call whose member hands it on (TComCall::Defer); on the main thread, the
    // client's turn stays its own until the reply is sent.
    TComDeferredPtr Defer(const TMessage &Message, const QList<TComArgument> &Outs,
                          const std::shared_ptr<TComObject> &Object, const TCallSlotPtr &Slot,
                          TModel Model);
    // Fails every reply that Caller's calls handed on, and hands over the objects they held;
    // under Lock.
    void FailDeferredOf(const TCaller *Caller, std::vector<std::shared_ptr<TComObject>> &Dropped);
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
