#pragma once
// The program's object server on the session bus. It owns the library's bus name, serves the
// class factory and every object it made, counts references per client (a client that leaves
// the bus loses them all), and hands every member call to a worker, which replies when the
// member is done, or hands the reply on (TComCall::Defer) to whoever finishes the work: a slow
// call never holds up another. Objects of a "Single" class live on the main thread instead:
// their creation, members, properties and destruction take the main thread's turns
// (ComTurns.h), one at a time, between its other events; those of a client that has left the
// bus are dropped. Every client is bounded: the texts and arrays it may send, the objects it
// may hold and the calls it may have under way. A program that the bus started ends when its
// last object goes.
//
// Each of the server's jobs has a file of its own: ComDispatch.cpp (a call's way to its member
// or property, on a worker or in the main thread's turns, and its reply), ComObjects.cpp (the
// class factory, references, clients that leave the bus), ComBounds.cpp (what one client may
// send and have under way), ComDeferred.cpp (replies handed on), ComActivation.cpp (start
// modes, the activation file, the bus name and the end at the last release), ComTurns.cpp (the
// main thread's turns); ComServerPrivate.h holds what they share.

#include "ComObj.h"
#include "ComTurns.h"
#include "ComTypeLibrary.h"

#include <QDBusConnection>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

class TComObject;
class TComServerPrivate;
class TComCall;

// The reply of a call whose member hands its work on (TComCall::Defer): any thread finishes it,
// once. One that goes without being finished fails the call.
class TComDeferred {
public:
    virtual ~TComDeferred() = default;
    // Sends the reply: Fill writes the out-arguments; an exception from it fails the call.
    virtual void Finish(const std::function<void(TComCall &Call)> &Fill) = 0;
    // True once the reply has been sent, the caller has left the bus or the object has been
    // released: nobody waits for the work any more.
    virtual bool NobodyWaits() const = 0;
};
using TComDeferredPtr = std::shared_ptr<TComDeferred>;

// One call's arguments: in-arguments are read in order, out-arguments are written in order.
class TComCall {
public:
    TComCall(QVariantList Arguments, QString Sender)
        : FArguments(std::move(Arguments)), FSender(std::move(Sender))
    {}
    template <class T> T In() { return qvariant_cast<T>(FArguments.value(FNext++)); }
    template <class T> void Out(const T &Value) { Outs.append(QVariant::fromValue(Value)); }
    // The caller's unique bus name.
    const QString &Sender() const { return FSender; }
    // The member returns without a reply; the reply goes when the returned object is finished.
    // Null where the call cannot wait (a refusal).
    TComDeferredPtr Defer()
    {
        if (!FDefer)
            return nullptr;
        FDeferred = true;
        return FDefer();
    }
    bool Deferred() const { return FDeferred; }
    QVariantList Outs;

private:
    friend class TComServerPrivate;
    QVariantList FArguments;
    int FNext = 0;
    QString FSender;
    std::function<TComDeferredPtr()> FDefer;
    bool FDeferred = false;
};

// The members of one interface as an object class implements them.
class TComInterfaceBinding {
public:
    using TMethod = std::function<void(TComObject &Self, TComCall &Call)>;
    using TGetter = std::function<QVariant(TComObject &Self)>;
    using TSetter = std::function<void(TComObject &Self, const QVariant &Value)>;
    explicit TComInterfaceBinding(QString Interface) : Interface(std::move(Interface)) {}
    QString Interface;
    QHash<QString, TMethod> Methods;
    // What a member answers when its caller has too many calls under way; a member without
    // one fails with the server's call-limit error.
    QHash<QString, TMethod> Refusals;
    QHash<QString, TGetter> Getters;
    QHash<QString, TSetter> Setters;
};

// Binding for members of class T.
template <class T> class TComBinding : public TComInterfaceBinding {
public:
    using TComInterfaceBinding::TComInterfaceBinding;

    TComBinding &Method(const QString &Name, std::function<void(T &, TComCall &)> Handler)
    {
        Methods.insert(Name, [Handler](TComObject &Self, TComCall &Call) {
            Handler(static_cast<T &>(Self), Call);
        });
        return *this;
    }
    // Runs on the bus thread: it only reads the arguments and writes the results.
    TComBinding &Refusal(const QString &Name, std::function<void(TComCall &)> Handler)
    {
        Refusals.insert(Name, [Handler](TComObject &, TComCall &Call) { Handler(Call); });
        return *this;
    }
    template <class V> TComBinding &Property(const QString &Name, V (T::*Get)())
    {
        Getters.insert(Name, [Get](TComObject &Self) {
            return QVariant::fromValue((static_cast<T &>(Self).*Get)());
        });
        return *this;
    }
    template <class V, class S>
    TComBinding &Property(const QString &Name, V (T::*Get)(), void (T::*Set)(S))
    {
        Property(Name, Get);
        return Property(Name, Set);
    }
    // A write-only property.
    template <class S> TComBinding &Property(const QString &Name, void (T::*Set)(S))
    {
        Setters.insert(Name, [Set](TComObject &Self, const QVariant &Value) {
            (static_cast<T &>(Self).*Set)(qvariant_cast<std::remove_cvref_t<S>>(Value));
        });
        return *this;
    }
};

// Base of every object that the server makes for its clients.
class TComObject {
public:
    // Counts as a live object of the server from here on.
    TComObject();
    TComObject(const TComObject &) = delete;
    TComObject &operator=(const TComObject &) = delete;
    virtual ~TComObject();

    // Runs once the object is made, before any client can reach it; a failure fails the
    // creation.
    virtual void Initialize() {}
    // The members of every interface that the object's class serves.
    virtual QList<const TComInterfaceBinding *> Bindings() const = 0;

    // The object's path on the bus; empty until it is served.
    QString Path() const;
    // The unique bus name of the client whose creation request made the object; empty for an
    // object made in the process. Set before Initialize.
    QString Creator() const { return FCreator; }
    // True once no client holds the object any more (it goes with its last call).
    bool Released() const { return FReleased; }

private:
    friend class TComServer;
    friend class TComServerPrivate;
    QString FPath;
    QString FCreator;
    std::atomic<bool> FReleased{false};
    // Held around every member of an object of an apartment class.
    std::mutex FApartment;
};

enum TStartMode { smStandalone, smAutomation, smRegServer, smUnregServer };

// The start mode that one command-line switch asks for: "AUTOMATION" or "EMBEDDING",
// "REGSERVER", "UNREGSERVER" (letters of either case, with "/" or "-" in front or without);
// smStandalone for any other argument.
TStartMode StartModeOfSwitch(const QString &Argument);

class TComServer {
public:
    using TCreator = std::function<std::shared_ptr<TComObject>()>;

    TComServer();
    TComServer(const TComServer &) = delete;
    TComServer &operator=(const TComServer &) = delete;
    ~TComServer();

    // The library that the server serves; raises ETypeLibraryError.
    void LoadTypeLibrary(const QByteArray &Xml);
    const TComTypeLibrary &TypeLibrary() const;
    // Objects of CoClass, a class of the library, are made by Creator.
    void RegisterClass(const QString &CoClass, TCreator Creator);
    // The members of CoClass's interfaces that Object has no binding for ("Interface.Member").
    QStringList MissingBindings(const QString &CoClass, const TComObject &Object) const;

    // Notes the start mode from the switches "AUTOMATION", "EMBEDDING", "REGSERVER" and
    // "UNREGSERVER" (letters of either case, with "/" or "-" in front or without); with the last
    // two it writes or removes the activation file of ProgramPath at once.
    void ProcessCommandLine(const QStringList &Arguments, const QString &ProgramPath);
    TStartMode StartMode() const { return FStartMode; }
    void SetStartMode(TStartMode Value) { FStartMode = Value; }
    // The activation file: $XDG_DATA_HOME/dbus-1/services/<service>.service, written
    // atomically, starting ProgramPath with "EMBEDDING". Raises EInOutError.
    void RegisterServer(const QString &ProgramPath);
    void UnregisterServer();
    QString ServiceFileName() const;

    // Serves the factory and the objects on Connection, then takes the library's bus name.
    // False, with the reason in Error, when the connection is down or the name is taken.
    bool Start(const QDBusConnection &Connection, QString *Error = nullptr);
    // Stops serving and gives the name up; objects that clients still hold are dropped and
    // calls under way are waited for, up to Ms (-1: no limit). False when some were still
    // running then: the name is given up all the same, but the server is left as it is, for
    // the process to end with it.
    bool Stop(int Ms = -1);
    // Runs Work on the main thread in the server's own turn, as a call runs: never inside a
    // running call but one that waits for the user, never inside the wait form's loop. For
    // what another thread hands to the main thread's objects. An exception from Work is
    // written to the log and goes no further.
    void RunInTurn(std::function<void()> Work);
    // The main thread's turns that the server's calls take.
    TComTurns &Turns();
    // Every reply handed on (TComCall::Defer) and not yet sent fails with Code and Text, and
    // lets its object go: the program ends, and whatever would have finished them will not.
    void FailDeferred(HRESULT Code, const QString &Text);
    // From a Start that succeeded until a Stop that found nothing left running.
    bool Running() const;
    QDBusConnection Connection() const;

    // The start of an orderly end: creations and member calls are refused from now on (the
    // client learns that the server ends), references may still be let go, and calls under
    // way go on. Until Stop.
    void RefuseCalls();
    // Waits up to Ms (-1: no limit) for the calls under way and the objects being let go; on the
    // main thread its events are handled meanwhile, so that the work posted to it ends. True
    // when nothing is left running.
    bool WaitCalls(int Ms);

    // Objects made and not yet destroyed: the log window shows it.
    int ObjectCount() const { return FObjectCount; }
    // Runs on the main thread when the object count of a server that the bus started falls to
    // 0. Shutdown comes in true; left true, the server gives its name up and the application
    // quits after its pending events. Creations are refused while it runs.
    std::function<void(bool &Shutdown)> OnLastRelease;
    // Asks again, from any thread, whether the server may end, as when its object count fell
    // to 0: for a program whose OnLastRelease declined while its own work went on.
    void LastReleaseDue();

    // Most workers a call may find busy before it waits for one.
    static constexpr int MaxWorkers = 256;
    // What one client connection may do: live objects it holds (by default; a server whose
    // clients hold many small objects sets more before Start), calls under way (queued or
    // running), and the longest text and array of any argument.
    static constexpr int DefaultMaxObjectsPerClient = 1024;
    int MaxObjectsPerClient() const { return FMaxObjectsPerClient; }
    void SetMaxObjectsPerClient(int Value) { FMaxObjectsPerClient = Value; }
    static constexpr int MaxCallsPerClient = 64;
    static constexpr int MaxTextLength = 4096;
    static constexpr int MaxArrayLength = 65536;
    // The error of a call beyond MaxCallsPerClient, for members without a refusal of their own.
    void SetCallLimitError(HRESULT Code, const QString &Text);
    // Client (a unique bus name) has called and not left the bus, as far as the server knows.
    bool Serves(const QString &Client) const;

private:
    friend class TComObject;
    friend class TComServerPrivate;
    void ObjectCreated();
    void ObjectDestroyed();
    void CheckLastRelease();

    std::unique_ptr<TComServerPrivate> D;
    TStartMode FStartMode = smStandalone;
    std::atomic<int> FObjectCount{0};
    std::atomic<int> FPendingCreations{0};
    std::atomic<bool> FLastReleaseDue{false};
    // Set once the server has decided to end: a creation that arrives then is refused, and
    // the client asks again, of the next server.
    std::atomic<bool> FShuttingDown{false};
    std::atomic<bool> FCallsRefused{false};
    std::atomic<int> FMaxObjectsPerClient{DefaultMaxObjectsPerClient};
};

// The program's one object server.
TComServer &ComServer();

// A loop that waits for the user (a box, the editor, a dialog), opened around it on the main
// thread, in the server's turns (TComTurns::TUserWait): a user's open box holds up no other
// client. A client whose own call waits here has its further calls wait for that call's end, so
// that they keep their order; the call's object stays alive meanwhile, and whatever a member
// must not do under the waiting call (read its configuration anew, open its editor a second
// time) the object refuses by its own state.
class TComUserWait : public TComTurns::TUserWait {
public:
    TComUserWait();
};

// A box shown to the user from a call on the main thread, and the loop that waits for its
// answer (TComUserWait), open for as long as the box lives. The calls of other clients that run
// meanwhile may close and free any window, the one the box is shown for among them: the box is
// made without a parent (TDialog (nullptr, Args...)), so that it stays until it is answered, and
// is freed with this.
template <class TDialog> class TComUserWaitBox {
public:
    template <class... TArgs>
    explicit TComUserWaitBox(TArgs &&...Args)
        : FDialog(new TDialog(nullptr, std::forward<TArgs>(Args)...))
    {}
    ~TComUserWaitBox() { delete FDialog.data(); }
    TComUserWaitBox(const TComUserWaitBox &) = delete;
    TComUserWaitBox &operator=(const TComUserWaitBox &) = delete;

    TDialog &operator*() const { return *FDialog; }
    TDialog *operator->() const { return FDialog.data(); }

private:
    const TComUserWait FWait;
    QPointer<TDialog> FDialog;
};

// While it lives, no call starts on the main thread (TComTurns::TNoCalls): for work of the
// program's own that lets the window system paint in the middle of an operation (the wait
// form).
class TComNoCalls : public TComTurns::TNoCalls {
public:
    TComNoCalls();
};
