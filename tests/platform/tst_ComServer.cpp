/*
 * Exercises a COM-style object server over D-Bus, with the server and most of its clients in one
 * process on a private bus. A type library in XML describes the classes, two C++ classes bind
 * handlers to its interfaces, and the tests create objects through the factory path, call them and
 * compare replies, error codes and the count of live objects. Objects of one class are called on
 * threads other than the test's; those of the other must run on the main thread, so their callers
 * have to keep handling events. Globals under two mutexes let tests hold calls open and read the
 * order of steps. The server starts once for all tests, and the one that makes it refuse calls
 * runs last.
 */
#include "com/ComClient.h"
#include "com/ComServer.h"
#include "support/GdbusRun.h"
#include "support/OutsideTools.h"
#include "support/PrivateBus.h"

#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>

static const QString Service = QStringLiteral("pl.kolmar.Orvix.Probe");
static const QString Factory = QStringLiteral("/pl/kolmar/Orvix/Probe");
static const QString IBase = QStringLiteral("pl.kolmar.Orvix.Probe.IBase");
static const QString IProbe = QStringLiteral("pl.kolmar.Orvix.Probe.IProbe");
static const QString ISolo = QStringLiteral("pl.kolmar.Orvix.Probe.ISolo");

// The contract that the bindings below have to match by name and type. Probe and Solo get a
// factory in initTestCase; Reserved is declared but gets none, which creation() relies on for its
// last row. IProbe inherits IBase, so a Probe object answers on both. Solo alone carries a
// ThreadingModel, which is what mainThreadObject is about.
static const char ProbeLibrary[] = R"(<node name="/pl/kolmar/Orvix/Probe">
  <interface name="pl.kolmar.Orvix.ClassFactory">
    <annotation name="pl.kolmar.Orvix.Library" value="Probe"/>
    <annotation name="pl.kolmar.Orvix.LIBID" value="{0A1B2C3D-0000-4000-8000-0000000000FF}"/>
    <annotation name="pl.kolmar.Orvix.Service" value="pl.kolmar.Orvix.Probe"/>
    <annotation name="pl.kolmar.Orvix.CoClass.Probe.CLSID" value="{0A1B2C3D-0000-4000-8000-00000000000A}"/>
    <annotation name="pl.kolmar.Orvix.CoClass.Probe.Interface" value="pl.kolmar.Orvix.Probe.IProbe"/>
    <annotation name="pl.kolmar.Orvix.CoClass.Reserved.CLSID" value="{0A1B2C3D-0000-4000-8000-00000000000B}"/>
    <annotation name="pl.kolmar.Orvix.CoClass.Reserved.Interface" value="pl.kolmar.Orvix.Probe.IBase"/>
    <annotation name="pl.kolmar.Orvix.CoClass.Solo.CLSID" value="{0A1B2C3D-0000-4000-8000-00000000000C}"/>
    <annotation name="pl.kolmar.Orvix.CoClass.Solo.Interface" value="pl.kolmar.Orvix.Probe.ISolo"/>
    <annotation name="pl.kolmar.Orvix.CoClass.Solo.ThreadingModel" value="Single"/>
    <method name="CreateInstance">
      <arg name="coclass" type="s" direction="in"/>
      <arg name="path" type="o" direction="out"/>
    </method>
  </interface>
  <interface name="pl.kolmar.Orvix.IUnknown">
    <method name="AddRef"/>
    <method name="Release"/>
  </interface>
  <interface name="pl.kolmar.Orvix.Probe.IBase">
    <method name="Echo">
      <annotation name="pl.kolmar.Orvix.DispId" value="201"/>
      <arg name="Text" type="s" direction="in"/>
      <arg name="Text" type="s" direction="out"/>
      <arg name="Value" type="u" direction="out"/>
    </method>
    <method name="Fail">
      <arg name="Code" type="u" direction="in"/>
      <arg name="Text" type="s" direction="in"/>
    </method>
    <method name="Block">
      <arg name="Value" type="i" direction="out"/>
    </method>
    <property name="Name" type="s" access="read"/>
    <property name="Level" type="i" access="readwrite"/>
  </interface>
  <interface name="pl.kolmar.Orvix.Probe.IProbe">
    <annotation name="pl.kolmar.Orvix.Inherits" value="pl.kolmar.Orvix.Probe.IBase"/>
    <property name="Data" type="ay" access="readwrite"/>
  </interface>
  <interface name="pl.kolmar.Orvix.Probe.ISolo">
    <method name="Nest">
      <arg name="Value" type="b" direction="out"/>
    </method>
    <method name="Ping">
      <arg name="Value" type="b" direction="out"/>
    </method>
    <property name="Mark" type="s" access="write"/>
    <property name="Depth" type="i" access="read"/>
  </interface>
</node>
)";

// Block calls wait here until the test opens the gate.
static std::mutex GateLock;
// Signalled in both directions: by Block when it has raised Blocked, and by a test when it has
// opened the gate. As both kinds of waiter share it, wake-ups use notify_all and waits have a
// predicate.
static std::condition_variable GateChanged;
// Read and written under GateLock. It stays open after a test, so a test that wants calls to hang
// has to shut it before it sends them.
static bool GateOpen = false;
// Number of Block calls now waiting, under GateLock. It falls back to 0 when they end, so the next
// test can count from zero.
static int Blocked = 0;

// The class whose members may overlap: several calls can be inside one object at once, on threads
// other than the test's.
class TProbe : public TComObject {
public:
    // The bindings are static: built at the first call and shared by all instances. That is why
    // the handlers capture nothing and take the object as a parameter.
    QList<const TComInterfaceBinding *> Bindings() const override
    {
        static const TComBinding<TProbe> base =
            TComBinding<TProbe>(IBase)
                .Method(QStringLiteral("Echo"),
                        [](TProbe &, TComCall &c) {
                            // The results go out in the order the library declares them, Text then
                            // Value, which gives the reply its signature "su".
                            c.Out(c.In<QString>());
                            c.Out(0u);
                        })
                .Method(QStringLiteral("Fail"),
                        [](TProbe &, TComCall &c) {
                            const HRESULT code = c.In<HRESULT>();
                            const QString text = c.In<QString>();
                            // Code 0 stands for a failure that brings no code of its own: a plain
                            // C++ exception, which the client is expected to see as 0x8000FFFF.
                            if (code == 0)
                                throw std::runtime_error(text.toStdString());
                            throw EOleSysError(text, code);
                        })
                .Method(QStringLiteral("Block"),
                        [](TProbe &, TComCall &c) {
                            std::unique_lock<std::mutex> guard(GateLock);
                            // The answer is fixed before the wait: 1 for the first call to arrive,
                            // 2 for a second one while the first still waits.
                            c.Out(++Blocked);
                            GateChanged.notify_all();
                            // Waiting gives GateLock back, so a second Block call can enter and be
                            // counted, and the test can take the lock to open the gate. The
                            // predicate sends a waiter back to sleep when it was woken merely by
                            // another Block's arrival.
                            GateChanged.wait(guard, [] { return GateOpen; });
                            // The wait has taken the lock again, so the count is still changed
                            // under it.
                            --Blocked;
                        })
                .Property(QStringLiteral("Name"), &TProbe::GetName)
                .Property(QStringLiteral("Level"), &TProbe::GetLevel, &TProbe::SetLevel);
        static const TComBinding<TProbe> probe = TComBinding<TProbe>(IProbe).Property(
            QStringLiteral("Data"), &TProbe::GetData, &TProbe::SetData);
        return {&base, &probe};
    }
    QString GetName() { return QStringLiteral("sonda"); }
    int GetLevel() { return FLevel; }
    void SetLevel(int Value)
    {
        // Thrown before the assignment, so a refused value leaves the old one: with Level at 7,
        // setting -1 fails and Level still reads 7.
        if (Value < 0)
            throw EOleSysError(QStringLiteral("- przekroczenie czasu"), 0x80000200u);
        FLevel = Value;
    }
    QByteArray GetData() { return FData; }
    void SetData(const QByteArray &Value) { FData = Value; }

private:
    // Atomic because calls on one object can run at the same time, so a read of Level may meet a
    // write.
    std::atomic<int> FLevel{0};
    QByteArray FData;
};

// What the main-thread objects did, in order, and which of those steps ran on another thread.
static std::mutex SoloLock;
// Filled by SoloStep under SoloLock. Tests clear it before they begin, as the steps of earlier
// objects would otherwise be compared too.
static QStringList SoloSteps;
// Steps that ran anywhere but on the application's thread. The tests expect it to stay empty.
static QStringList SoloOffMain;
// How deep the members of main-thread objects are nested in each other.
static int SoloDepth = 0;
// Until when Nest keeps its own event loop running.
static std::function<bool()> NestUntil;

// Records a step and checks its thread. It needs a living QCoreApplication, whose thread counts as
// the main one.
static void SoloStep(const QString &Step)
{
    std::lock_guard<std::mutex> guard(SoloLock);
    SoloSteps.append(Step);
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
        SoloOffMain.append(Step);
}

// The class whose whole life belongs to the main thread. Construction, initialization, each member
// and destruction record a step, so a test can check both their order and their thread.
class TSolo : public TComObject {
public:
    TSolo() { SoloStep(QStringLiteral("create")); }
    // Recorded because destruction, too, has to happen on the main thread, even when it is caused
    // by a client that vanished or by the server's stop.
    ~TSolo() override { SoloStep(QStringLiteral("destroy")); }
    void Initialize() override { SoloStep(QStringLiteral("initialize")); }
    QList<const TComInterfaceBinding *> Bindings() const override
    {
        static const TComBinding<TSolo> solo =
            TComBinding<TSolo>(ISolo)
                .Method(QStringLiteral("Nest"),
                        [](TSolo &, TComCall &c) {
                            // Recorded on entry, before the loop runs, so a Ping served inside the
                            // loop comes after Nest in the list.
                            SoloStep(QStringLiteral("Nest"));
                            // As a modal window would: the thread's events go on meanwhile.
                            ++SoloDepth;
                            // It waits for the user, as a box does: other clients' calls run.
                            const TComUserWait wait;
                            QEventLoop loop;
                            QTimer poll;
                            // A limit for the case that the awaited call is never served: the loop
                            // then ends after 60 s and Nest answers false, rather than hanging the
                            // test run.
                            const QDeadlineTimer deadline(60000);
                            QObject::connect(&poll, &QTimer::timeout, [&] {
                                // An empty std::function throws when called, so NestUntil is
                                // tested first; with none set, the deadline alone ends the loop.
                                if ((NestUntil && NestUntil()) || deadline.hasExpired())
                                    loop.quit();
                            });
                            // The condition is polled every 5 ms, as nothing signals its change.
                            // The timer's events also keep the loop waking up when no call
                            // arrives.
                            poll.start(5);
                            loop.exec();
                            --SoloDepth;
                            // Asked again after the loop, to tell the two ways out apart: true if
                            // the condition was met, false if the time ran out.
                            c.Out(NestUntil && NestUntil());
                        })
                .Method(QStringLiteral("Ping"),
                        [](TSolo &, TComCall &c) {
                            SoloStep(QStringLiteral("Ping"));
                            // True only when Ping runs inside Nest's loop, since Nest raises
                            // SoloDepth just for that time.
                            c.Out(SoloDepth > 0);
                        })
                .Property(QStringLiteral("Mark"), &TSolo::SetMark)
                .Property(QStringLiteral("Depth"), &TSolo::GetDepth);
        return {&solo};
    }
    // The value is part of the step, so setting "x" is recorded as "Mark=x" and the test can see
    // that the argument arrived.
    void SetMark(const QString &Value) { SoloStep(QStringLiteral("Mark=") + Value); }
    int GetDepth()
    {
        SoloStep(QStringLiteral("Depth"));
        return SoloDepth;
    }
};

// Call answered while this thread keeps handling its events, as the members of a main-thread
// object need: a blocking call would wait for ever.
static QDBusMessage Served(const QDBusMessage &Call,
                           QDBusConnection Bus = QDBusConnection::sessionBus())
{
    // The connection is taken by value, but a QDBusConnection is a handle: the copy sends over the
    // same connection.
    QDBusPendingCall pending = Bus.asyncCall(Call, 60000);
    // qWaitFor processes events while it waits, and that is what lets the main-thread object run
    // its member and the reply come in.
    if (!QTest::qWaitFor([&pending] { return pending.isFinished(); }, 60000))
        return QDBusMessage::createError(QDBusError::Timeout, QStringLiteral("no reply"));
    return pending.reply();
}

// Builds the message without sending it, so the caller can choose between Served, which waits for
// the answer, and asyncCall, which leaves it pending.
static QDBusMessage SoloCall(const QString &Path, const QString &Interface, const QString &Member,
                             const QVariantList &Args = {})
{
    QDBusMessage m = QDBusMessage::createMethodCall(Service, Path, Interface, Member);
    m.setArguments(Args);
    return m;
}

// Creates an object through the factory while events go on. A failed creation gives an empty path,
// as an error reply holds no object path to cast.
static QString CreateServed(const QString &CoClass,
                            QDBusConnection Bus = QDBusConnection::sessionBus())
{
    const QDBusMessage reply =
        Served(SoloCall(Factory, QStringLiteral("pl.kolmar.Orvix.ClassFactory"),
                        QStringLiteral("CreateInstance"), {CoClass}),
               Bus);
    return qdbus_cast<QDBusObjectPath>(reply.arguments().value(0)).path();
}

// Qt Test runs the slots in the order they are declared, and they share one server. Several tests
// compare the total number of objects, so each has to leave none behind for the next.
class tst_ComServer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void typeLibraryFaults_data();
    void typeLibraryFaults();
    void creation_data();
    void creation();
    void membersAndProperties();
    void failuresOnTheBus_data();
    void failuresOnTheBus();
    void independentClient();
    void references();
    void clientThatLeaves_data();
    void clientThatLeaves();
    void slowMemberHoldsUpNoOther();
    void mainThreadObject();
    void mainThreadObjectEnds_data();
    void mainThreadObjectEnds();
    void lastRelease();
    void activationFile_data();
    void activationFile();
    void clientErrors_data();
    void clientErrors();
    // Must stay the last test: after its RefuseCalls the server takes no more creations or member
    // calls, and the test does not undo that.
    void orderlyEnd();

private:
    // Throws EOleException when the factory refuses, so tests of refusals catch it. For a class of
    // the main thread use CreateServed.
    QString Create(const QString &CoClass = QStringLiteral("Probe"))
    {
        return ComCreateInstance(QDBusConnection::sessionBus(), Service, Factory, CoClass);
    }
    // Sends a call and returns the reply as it came, errors included, for tests that look at error
    // names and texts. It blocks without handling events, so a member of a main-thread object
    // would not get to run: those go through Served.
    QDBusMessage Call(const QString &Path, const QString &Interface, const QString &Member,
                      const QVariantList &Args = {},
                      QDBusConnection Bus = QDBusConnection::sessionBus())
    {
        QDBusMessage m = QDBusMessage::createMethodCall(Service, Path, Interface, Member);
        m.setArguments(Args);
        return Bus.call(m, QDBus::Block, 60000);
    }
    TPrivateBus FBus;
};

// The order matters. QDBusConnection::sessionBus() connects once and is then kept, so the private
// bus has to be in place as the session bus before its first use. The library and the factories
// are set before Start makes the server reachable.
void tst_ComServer::initTestCase()
{
    QVERIFY2(FBus.Start(), qPrintable(FBus.Error));
    FBus.UseAsSessionBus();
    ComServer().LoadTypeLibrary(ProbeLibrary);
    ComServer().RegisterClass(QStringLiteral("Probe"), [] { return std::make_shared<TProbe>(); });
    ComServer().RegisterClass(QStringLiteral("Solo"), [] { return std::make_shared<TSolo>(); });
    QString error;
    // The server gets a connection of its own, apart from sessionBus(). Calls between the two
    // therefore travel over the bus, as they would between two programs.
    QVERIFY2(ComServer().Start(FBus.Connect(QStringLiteral("server")), &error), qPrintable(error));
    QVERIFY(QDBusConnection::sessionBus().isConnected());
}

// After the stop no object may be left, whatever the tests before it did.
void tst_ComServer::cleanupTestCase()
{
    ComServer().Stop();
    QCOMPARE(ComServer().ObjectCount(), 0);
}

void tst_ComServer::typeLibraryFaults_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::newRow("no xml") << QByteArray("<node><interface");
    // Well-formed XML, but without the annotations that make it a type library.
    QTest::newRow("no library") << QByteArray(R"(<node name="/a"><interface name="x.y"/></node>)");
    // Class C names x.Missing as its interface, and the XML declares no such interface.
    QTest::newRow("class without interface") << QByteArray(
        R"(<node name="/a"><interface name="x.F">
        <annotation name="pl.kolmar.Orvix.Library" value="L"/>
        <annotation name="pl.kolmar.Orvix.Service" value="x.L"/>
        <annotation name="pl.kolmar.Orvix.CoClass.C.CLSID" value="{1}"/>
        <annotation name="pl.kolmar.Orvix.CoClass.C.Interface" value="x.Missing"/>
        </interface></node>)");
    // x.I inherits from x.J, which is not declared either. No class uses x.I, so the fault has to
    // be found from the interface alone.
    QTest::newRow("unknown base") << QByteArray(
        R"(<node name="/a"><interface name="x.F">
        <annotation name="pl.kolmar.Orvix.Library" value="L"/>
        <annotation name="pl.kolmar.Orvix.Service" value="x.L"/></interface>
        <interface name="x.I"><annotation name="pl.kolmar.Orvix.Inherits" value="x.J"/></interface>
        </node>)");
}

void tst_ComServer::typeLibraryFaults()
{
    QFETCH(QByteArray, xml);
    // The constructor itself must throw: a faulty library must not yield an object that fails
    // later.
    QVERIFY_THROWS_EXCEPTION(ETypeLibraryError, TComTypeLibrary{xml});
}

// The forms in which a class may be asked for: its name, its CLSID in braces, or library and class
// joined by a dot, the last two in either case of letters. A failure of 0 means that the creation
// succeeds.
void tst_ComServer::creation_data()
{
    QTest::addColumn<QString>("coclass");
    QTest::addColumn<uint>("failure");
    QTest::newRow("name") << "Probe" << 0u;
    QTest::newRow("clsid") << "{0A1B2C3D-0000-4000-8000-00000000000A}" << 0u;
    QTest::newRow("clsid in small letters") << "{0a1b2c3d-0000-4000-8000-00000000000a}" << 0u;
    QTest::newRow("program identifier") << "Probe.Probe" << 0u;
    QTest::newRow("program identifier in other letters") << "PROBE.probe" << 0u;
    QTest::newRow("program identifier of another library") << "Other.Probe" << 0x800401F3u;
    QTest::newRow("clsid without braces") << "0A1B2C3D-0000-4000-8000-00000000000A" << 0x800401F3u;
    QTest::newRow("unknown class") << "Nothing" << 0x800401F3u;
    // The library knows this class, but initTestCase registered no factory for it. That is told
    // apart from an unknown name by a different code.
    QTest::newRow("class without factory") << "Reserved" << 0x80040154u;
}

// One body for both outcomes: rows that succeed go through the try block to its end, rows that
// fail land in the catch.
void tst_ComServer::creation()
{
    QFETCH(QString, coclass);
    QFETCH(uint, failure);
    try {
        const QString path = Create(coclass);
        // Fails the row when a creation went through that should have been refused.
        QVERIFY(failure == 0);
        QVERIFY2(path.startsWith(Factory + QStringLiteral("/Probe_")), qPrintable(path));
        QCOMPARE(ComServer().ObjectCount(), 1);
        QCOMPARE(Call(path, QStringLiteral("pl.kolmar.Orvix.IUnknown"), QStringLiteral("Release"))
                     .type(),
                 QDBusMessage::ReplyMessage);
        // Polled, so the test does not depend on the object being gone by the moment the reply to
        // Release arrives.
        QTRY_COMPARE(ComServer().ObjectCount(), 0);
    } catch (const EOleException &e) {
        // Also catches a refusal in a row that should succeed, since its expected code is 0.
        QCOMPARE(e.ErrorCode, failure);
    }
}

void tst_ComServer::membersAndProperties()
{
    TComObjectReference probe(QDBusConnection::sessionBus(), Service, Create());
    const QDBusMessage echo = probe.Call(IBase, QStringLiteral("Echo"), {QStringLiteral("zażółć")});
    // Non-ASCII letters check that text survives the way there and back.
    QCOMPARE(echo.signature(), QStringLiteral("su"));
    QCOMPARE(echo.arguments().value(0).toString(), QStringLiteral("zażółć"));
    // The interface may be left out: the member is found among the object's interfaces.
    QCOMPARE(probe.Call(QString(), QStringLiteral("Echo"), {QStringLiteral("a")})
                 .arguments()
                 .value(0)
                 .toString(),
             QStringLiteral("a"));

    QCOMPARE(probe.GetProperty(IBase, QStringLiteral("Name")).toString(), QStringLiteral("sonda"));
    probe.SetProperty(IBase, QStringLiteral("Level"), 7);
    QCOMPARE(probe.GetProperty(IBase, QStringLiteral("Level")).toInt(), 7);
    // The length is given because the data starts with a zero byte, at which a plain C string
    // would end.
    probe.SetProperty(IProbe, QStringLiteral("Data"), QByteArray("\x00\x01\xFF", 3));
    QCOMPARE(probe.GetProperty(IProbe, QStringLiteral("Data")).toByteArray(),
             QByteArray("\x00\x01\xFF", 3));

    // A setter's own failure reaches the client with its code and text; the value stays.
    try {
        probe.SetProperty(IBase, QStringLiteral("Level"), -1);
        QFAIL("the setter's failure was lost");
    } catch (const EOleException &e) {
        QCOMPARE(e.ErrorCode, 0x80000200u);
        QCOMPARE(e.Message, QStringLiteral("- przekroczenie czasu"));
    }
    QCOMPARE(probe.GetProperty(IBase, QStringLiteral("Level")).toInt(), 7);

    // With no interface named, the properties of both are expected; with IBase named, Data drops
    // out, as it belongs to IProbe. The keys of a QVariantMap come sorted, so the lists are in
    // alphabetical order, not in the library's.
    const QDBusMessage all = probe.Call(QStringLiteral("org.freedesktop.DBus.Properties"),
                                        QStringLiteral("GetAll"), {QString()});
    const QVariantMap values = qdbus_cast<QVariantMap>(all.arguments().value(0));
    QCOMPARE(values.keys(), (QStringList{"Data", "Level", "Name"}));
    const QDBusMessage base = probe.Call(QStringLiteral("org.freedesktop.DBus.Properties"),
                                         QStringLiteral("GetAll"), {IBase});
    QCOMPARE(qdbus_cast<QVariantMap>(base.arguments().value(0)).keys(),
             (QStringList{"Level", "Name"}));
}

// Each row is a call and the D-Bus error it must give. An empty message means that the text is not
// compared, just the error's name.
void tst_ComServer::failuresOnTheBus_data()
{
    QTest::addColumn<QString>("interface");
    QTest::addColumn<QString>("member");
    QTest::addColumn<QVariantList>("args");
    QTest::addColumn<QString>("errorName");
    QTest::addColumn<QString>("message");
    const QString props = QStringLiteral("org.freedesktop.DBus.Properties");
    // The bus error has no field for a code, so code and text travel together: 0x80000200 and "-
    // czas" become "0x80000200: - czas". clientErrors checks the way back.
    QTest::newRow("own code") << IBase << "Fail" << QVariantList{0x80000200u, "- czas"}
                              << "pl.kolmar.Orvix.Error"
                              << "0x80000200: - czas";
    // Code 0 makes Fail throw a plain exception, which is reported under the general code
    // 0x8000FFFF.
    QTest::newRow("exception without code")
        << IBase << "Fail" << QVariantList{0u, "zepsute"} << "pl.kolmar.Orvix.Error"
        << "0x8000FFFF: zepsute";
    QTest::newRow("wrong arguments")
        << IBase << "Echo" << QVariantList{5} << "org.freedesktop.DBus.Error.InvalidArgs"
        << "";
    QTest::newRow("unknown member")
        << IBase << "Nothing" << QVariantList{} << "org.freedesktop.DBus.Error.UnknownMethod"
        << "";
    // Although IProbe inherits IBase, Echo is found only under the interface that declares it when
    // the call names one.
    QTest::newRow("member of another interface")
        << IProbe << "Echo" << QVariantList{"a"} << "org.freedesktop.DBus.Error.UnknownMethod"
        << "";
    QTest::newRow("unknown interface")
        << "x.y.Z"
        << "Echo" << QVariantList{"a"} << "org.freedesktop.DBus.Error.UnknownInterface"
        << "";
    // Set takes its value as a D-Bus variant, hence the QDBusVariant around the string. Name is
    // bound with a getter alone.
    QTest::newRow("read-only property")
        << props << "Set"
        << QVariantList{IBase, "Name", QVariant::fromValue(QDBusVariant(QStringLiteral("x")))}
        << "org.freedesktop.DBus.Error.PropertyReadOnly"
        << "";
    QTest::newRow("property of wrong type")
        << props << "Set"
        << QVariantList{IBase, "Level", QVariant::fromValue(QDBusVariant(QStringLiteral("x")))}
        << "org.freedesktop.DBus.Error.InvalidArgs"
        << "";
    QTest::newRow("unknown property") << props << "Get" << QVariantList{IBase, "Nothing"}
                                      << "org.freedesktop.DBus.Error.UnknownProperty"
                                      << "";
}

// Uses the raw Call and not probe.Call, which would turn the error into an exception and hide the
// name compared here. The reference keeps the object alive during the call.
void tst_ComServer::failuresOnTheBus()
{
    QFETCH(QString, interface);
    QFETCH(QString, member);
    QFETCH(QVariantList, args);
    QFETCH(QString, errorName);
    QFETCH(QString, message);
    TComObjectReference probe(QDBusConnection::sessionBus(), Service, Create());
    const QDBusMessage reply = Call(probe.Path, interface, member, args);
    QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
    QCOMPARE(reply.errorName(), errorName);
    if (!message.isEmpty())
        QCOMPARE(reply.errorMessage(), message);
}

void tst_ComServer::independentClient()
{
    // gdbus knows nothing of this code: creation, a call, properties and introspection as
    // any D-Bus client sees them.
    const QStringList dest = {QStringLiteral("--session"), QStringLiteral("--dest"), Service};
    TComObjectReference probe(QDBusConnection::sessionBus(), Service, Create());
    const QStringList object = dest + QStringList{QStringLiteral("--object-path"), probe.Path};
    // The reply is printed in GVariant text form: the tuple of Echo's two results, with the type
    // written out for the unsigned one.
    const TGdbus echo =
        Gdbus(QStringList{"call"} + object + QStringList{"--method", IBase + ".Echo", "Orvix"});
    QCOMPARE(echo.Text, QStringLiteral("('Orvix', uint32 0)"));
    QVERIFY(echo.Ok);
    // The angle brackets make a variant and int32 sets its type, which matches the type "i" of
    // Level. The value is then read back through the other client.
    const TGdbus set = Gdbus(QStringList{"call"} + object +
                             QStringList{"--method", "org.freedesktop.DBus.Properties.Set", IBase,
                                         "Level", "<int32 42>"});
    QVERIFY2(set.Ok, qPrintable(set.Text));
    QCOMPARE(probe.GetProperty(IBase, QStringLiteral("Level")).toInt(), 42);
    const TGdbus failure = Gdbus(QStringList{"call"} + object +
                                 QStringList{"--method", IBase + ".Fail", "0x80000201", "zajęty"});
    QVERIFY(!failure.Ok);
    QVERIFY2(failure.Text.contains(QStringLiteral("pl.kolmar.Orvix.Error: 0x80000201: zajęty")),
             qPrintable(failure.Text));

    const TGdbus introspected = Gdbus(QStringList{"introspect", "--xml"} + object);
    QVERIFY2(introspected.Ok, qPrintable(introspected.Text));
    const QString &xml = introspected.Text;
    // The inherited interface and the annotations have to be in the introspection too, not just
    // the object's own interface.
    for (const QString &part : {IProbe, IBase, QStringLiteral("pl.kolmar.Orvix.IUnknown"),
                                QStringLiteral("pl.kolmar.Orvix.DispId")})
        QVERIFY2(xml.contains(part), qPrintable(part));
    const QString factory =
        Gdbus(QStringList{"introspect", "--xml"} + dest + QStringList{"--object-path", Factory})
            .Text;
    QVERIFY(factory.contains(QStringLiteral("pl.kolmar.Orvix.ClassFactory")));
    // A path is a capability: the factory lists none.
    QVERIFY2(!factory.contains(QStringLiteral("<node name=")), qPrintable(factory));
}

// References are counted per client, and a connection counts as one. Here the creator goes 1, 2,
// 1, 0 while the other client holds one from its AddRef on, so the object outlives its creator's
// last Release and ends with the other's.
void tst_ComServer::references()
{
    const QString path = Create();
    const QString unknown = QStringLiteral("pl.kolmar.Orvix.IUnknown");
    QDBusConnection other = FBus.Connect(QStringLiteral("other"));
    // Another client cannot release what it does not hold, but may take a reference of its own.
    QCOMPARE(Call(path, unknown, QStringLiteral("Release"), {}, other).errorName(),
             QStringLiteral("pl.kolmar.Orvix.Error"));
    QCOMPARE(Call(path, unknown, QStringLiteral("AddRef"), {}, other).type(),
             QDBusMessage::ReplyMessage);
    QCOMPARE(Call(path, unknown, QStringLiteral("AddRef")).type(), QDBusMessage::ReplyMessage);
    QCOMPARE(Call(path, unknown, QStringLiteral("Release")).type(), QDBusMessage::ReplyMessage);
    QCOMPARE(Call(path, unknown, QStringLiteral("Release")).type(), QDBusMessage::ReplyMessage);
    // The caller holds no reference any more, yet is served: a call needs the path, not a
    // reference.
    QCOMPARE(Call(path, IBase, QStringLiteral("Echo"), {QStringLiteral("x")}).type(),
             QDBusMessage::ReplyMessage);
    QCOMPARE(ComServer().ObjectCount(), 1);
    QCOMPARE(Call(path, unknown, QStringLiteral("Release"), {}, other).type(),
             QDBusMessage::ReplyMessage);
    QTRY_COMPARE(ComServer().ObjectCount(), 0);
    // The path is gone with the object; the client's wrapper reports it as disconnected.
    try {
        TComObjectReference(QDBusConnection::sessionBus(), Service, path)
            .Call(IBase, QStringLiteral("Echo"), {QStringLiteral("x")});
        QFAIL("a released object answered");
    } catch (const EOleSysError &e) {
        QCOMPARE(e.ErrorCode, RPC_E_DISCONNECTED);
    }
}

// The two ways a client can go without a Release: an ordinary exit and a SIGKILL, which leaves it
// no chance to say goodbye.
void tst_ComServer::clientThatLeaves_data()
{
    QTest::addColumn<bool>("kill");
    QTest::newRow("ends") << false;
    QTest::newRow("killed") << true;
}

void tst_ComServer::clientThatLeaves()
{
    QFETCH(bool, kill);
    // The counts below are totals for the server, so nothing may be left over from earlier tests.
    QCOMPARE(ComServer().ObjectCount(), 0);
    QProcess client;
    if (kill) {
        // This program again, as a client that holds its object until it is killed.
        client.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold")});
        QVERIFY(client.waitForStarted(30000));
        // Output can arrive in pieces, so the loop waits for a whole line. The client prints it
        // after its creation has succeeded, which is why the object is sure to exist when it is
        // counted.
        while (!client.canReadLine())
            QVERIFY(client.waitForReadyRead(60000));
        QVERIFY(client.readLine().startsWith(Factory.toUtf8()));
        QCOMPARE(ComServer().ObjectCount(), 1);
        ::kill(static_cast<pid_t>(client.processId()), SIGKILL);
    } else {
        QVERIFY_OUTSIDE_TOOLS({QStringLiteral("gdbus")});
        // gdbus creates an object and exits at once. The count is not compared with 1 here, as the
        // object may already be gone by the time the test looks.
        client.start(QStringLiteral("gdbus"),
                     {"call", "--session", "--dest", Service, "--object-path", Factory, "--method",
                      "pl.kolmar.Orvix.ClassFactory.CreateInstance", "Probe"});
    }
    QVERIFY(client.waitForFinished(60000));
    // No Release was sent, so the count can fall only because the server noticed that the client
    // had left the bus.
    QTRY_COMPARE_WITH_TIMEOUT(ComServer().ObjectCount(), 0, 60000);
}

// Two calls hang in one object while others must be answered. The steps depend on their order:
// shut the gate, send, wait until both are inside, call others, open.
void tst_ComServer::slowMemberHoldsUpNoOther()
{
    TComObjectReference a(QDBusConnection::sessionBus(), Service, Create());
    TComObjectReference b(QDBusConnection::sessionBus(), Service, Create());
    {
        std::lock_guard<std::mutex> guard(GateLock);
        // Must come before the calls are sent: with the gate open, Block would return at once and
        // the count might never be seen at 2.
        GateOpen = false;
    }
    QDBusMessage block =
        QDBusMessage::createMethodCall(Service, a.Path, IBase, QStringLiteral("Block"));
    QDBusPendingCall first = QDBusConnection::sessionBus().asyncCall(block, 60000);
    QDBusPendingCall second = QDBusConnection::sessionBus().asyncCall(block, 60000);
    {
        std::unique_lock<std::mutex> guard(GateLock);
        // Two calls have to be inside the same object at once. If the server ran them one after
        // the other, the count would stop at 1 and this wait would time out.
        QVERIFY(GateChanged.wait_for(guard, std::chrono::seconds(60), [] { return Blocked == 2; }));
    }
    // Both calls wait on one object; another object, and the same one, still answer.
    QCOMPARE(b.Call(IBase, QStringLiteral("Echo"), {QStringLiteral("b")}).arguments().value(0),
             QVariant(QStringLiteral("b")));
    QCOMPARE(a.GetProperty(IBase, QStringLiteral("Name")).toString(), QStringLiteral("sonda"));
    // Shows that the answers above came while both calls were still waiting, and not after them.
    QVERIFY(!first.isFinished() && !second.isFinished());
    {
        std::lock_guard<std::mutex> guard(GateLock);
        // Changed under the lock, so that a Block call cannot miss it between testing the gate and
        // going to sleep.
        GateOpen = true;
    }
    GateChanged.notify_all();
    first.waitForFinished();
    second.waitForFinished();
    QVERIFY(!first.isError() && !second.isError());
}

void tst_ComServer::mainThreadObject()
{
    // A write-only property is served by its setter alone.
    QCOMPARE(ComServer().MissingBindings(QStringLiteral("Solo"), TSolo()), QStringList());
    {
        // Cleared after the check above, because its temporary TSolo has already recorded a
        // creation and a destruction.
        std::lock_guard<std::mutex> guard(SoloLock);
        SoloSteps.clear();
        SoloOffMain.clear();
    }
    const QString path = CreateServed(QStringLiteral("Probe.Solo"));
    QVERIFY2(path.startsWith(Factory + QStringLiteral("/Solo_")), qPrintable(path));

    // Another client's call arrives while the first runs a loop that waits for the user, and
    // is answered there.
    QDBusPendingCall nest =
        QDBusConnection::sessionBus().asyncCall(SoloCall(path, ISolo, QStringLiteral("Nest")));
    // A second connection makes this another client, which is the case that TComUserWait in Nest
    // is there for.
    QDBusPendingCall ping = FBus.Connect(QStringLiteral("solo-other"))
                                .asyncCall(SoloCall(path, ISolo, QStringLiteral("Ping")));
    // Set after the calls are sent but in time: Nest runs on this thread, so it cannot begin
    // before qWaitFor below handles events.
    NestUntil = [&ping] { return ping.isFinished(); };
    QVERIFY(QTest::qWaitFor([&nest] { return nest.isFinished(); }, 60000));
    // The function refers to the local ping, so it must not outlive this test.
    NestUntil = nullptr;
    // Ping answered true, so it ran inside Nest's loop. Nest's own true says that it ended for
    // that reply and not for its deadline.
    QCOMPARE(ping.reply().arguments(), QVariantList{true});
    QCOMPARE(nest.reply().arguments(), QVariantList{true});

    const QString props = QStringLiteral("org.freedesktop.DBus.Properties");
    QCOMPARE(Served(SoloCall(path, props, QStringLiteral("Set"),
                             {ISolo, QStringLiteral("Mark"),
                              QVariant::fromValue(QDBusVariant(QStringLiteral("x")))}))
                 .type(),
             QDBusMessage::ReplyMessage);
    // Mark has no getter, so reading it is refused before any code of the object runs: the list of
    // steps below has no entry for it.
    QCOMPARE(Served(SoloCall(path, props, QStringLiteral("Get"), {ISolo, QStringLiteral("Mark")}))
                 .errorName(),
             QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
    const QDBusMessage depth =
        Served(SoloCall(path, props, QStringLiteral("Get"), {ISolo, QStringLiteral("Depth")}));
    // Get wraps its result in a variant, which is unpacked here. The depth is 0 again, as Nest has
    // returned.
    QCOMPARE(qdbus_cast<QDBusVariant>(depth.arguments().value(0)).variant(), QVariant(0));

    QCOMPARE(Served(SoloCall(path, QStringLiteral("pl.kolmar.Orvix.IUnknown"),
                             QStringLiteral("Release")))
                 .type(),
             QDBusMessage::ReplyMessage);
    // The polling also handles events, which the main thread needs to destroy the object.
    QTRY_COMPARE(ComServer().ObjectCount(), 0);
    std::lock_guard<std::mutex> guard(SoloLock);
    // The whole life in order; Ping stands after Nest because it was served within it.
    QCOMPARE(SoloSteps,
             (QStringList{"create", "initialize", "Nest", "Ping", "Mark=x", "Depth", "destroy"}));
    QCOMPARE(SoloOffMain, QStringList());
}

// Two ends without a Release: the client's connection closes, or the server is stopped under a
// client that still holds the object.
void tst_ComServer::mainThreadObjectEnds_data()
{
    QTest::addColumn<bool>("clientLeaves");
    QTest::newRow("client leaves the bus") << true;
    QTest::newRow("server stops") << false;
}

void tst_ComServer::mainThreadObjectEnds()
{
    QFETCH(bool, clientLeaves);
    {
        std::lock_guard<std::mutex> guard(SoloLock);
        SoloSteps.clear();
        SoloOffMain.clear();
    }
    const QString client = QStringLiteral("solo-client");
    // Created over a connection of its own, which can be closed without harm to the session bus
    // that the other tests use.
    QVERIFY(!CreateServed(QStringLiteral("Solo"), FBus.Connect(client)).isEmpty());
    QCOMPARE(ComServer().ObjectCount(), 1);
    if (clientLeaves) {
        QDBusConnection::disconnectFromBus(client);
    } else {
        ComServer().Stop();
        QDBusConnection::disconnectFromBus(client);
        QString error;
        // The later tests need a running server, so it is started again, over a connection with a
        // new name.
        QVERIFY2(ComServer().Start(FBus.Connect(QStringLiteral("server-again")), &error),
                 qPrintable(error));
    }
    QTRY_COMPARE_WITH_TIMEOUT(ComServer().ObjectCount(), 0, 60000);
    std::lock_guard<std::mutex> guard(SoloLock);
    // Exactly one destruction is expected, with no Release from the client and on the main thread.
    QCOMPARE(SoloSteps, (QStringList{"create", "initialize", "destroy"}));
    QCOMPARE(SoloOffMain, QStringList());
}

// The handler must be called when the last object goes, not before, and also after a creation that
// failed. Start mode and handler belong to the shared server, so both are put back at the end.
void tst_ComServer::lastRelease()
{
    int calls = 0;
    ComServer().OnLastRelease = [&calls](bool &Shutdown) {
        ++calls;
        // The answer goes back through the reference: no shutdown, as the tests after this one
        // still need the program.
        Shutdown = false;
    };
    ComServer().SetStartMode(smAutomation);
    const QString first = Create();
    const QString second = Create();
    Call(first, QStringLiteral("pl.kolmar.Orvix.IUnknown"), QStringLiteral("Release"));
    QTRY_COMPARE(ComServer().ObjectCount(), 1);
    // Looked at once the count has settled at 1: one object is still held, so this was not the
    // last release.
    QCOMPARE(calls, 0);
    Call(second, QStringLiteral("pl.kolmar.Orvix.IUnknown"), QStringLiteral("Release"));
    QTRY_COMPARE(calls, 1);
    // A server that the bus started for a creation that failed holds nothing: it ends as well.
    QVERIFY_THROWS_EXCEPTION(EOleException, Create(QStringLiteral("Nothing")));
    // The failed creation made no object, so the count never left 0, and still the handler is
    // called a second time.
    QTRY_COMPARE(calls, 2);
    ComServer().SetStartMode(smStandalone);
    // The handler holds a reference to the local calls, so it has to be taken away before this
    // function returns.
    ComServer().OnLastRelease = nullptr;
}

void tst_ComServer::activationFile_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("exec");
    QTest::newRow("plain") << "/opt/orvix/bin/portiva"
                           << "Exec=/opt/orvix/bin/portiva EMBEDDING";
    // Without the C++ escapes the line reads Exec="/opt/my \"orvix\"/portiva" EMBEDDING: a path
    // with a blank is put in quotes, and a quote inside it gets a backslash.
    QTest::newRow("blank and quote") << "/opt/my \"orvix\"/portiva"
                                     << "Exec=\"/opt/my \\\"orvix\\\"/portiva\" EMBEDDING";
}

void tst_ComServer::activationFile()
{
    QFETCH(QString, program);
    QFETCH(QString, exec);
    // A server object of its own, which is never started: its start modes leave the shared server
    // as it is.
    TComServer server;
    server.LoadTypeLibrary(ProbeLibrary);
    const QString file = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                         QStringLiteral("/dbus-1/services/pl.kolmar.Orvix.Probe.service");
    QCOMPARE(server.ServiceFileName(), file);
    server.ProcessCommandLine({QStringLiteral("/regserver")}, program);
    QCOMPARE(server.StartMode(), smRegServer);
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The empty last element means that the file ends with a newline.
    QCOMPARE(QString::fromUtf8(f.readAll()).split(QLatin1Char('\n')),
             (QStringList{"[D-BUS Service]", "Name=pl.kolmar.Orvix.Probe", exec, ""}));
    // Another prefix and other capitals than in the first switch: both forms have to be
    // understood.
    server.ProcessCommandLine({QStringLiteral("-UnRegServer")}, program);
    QCOMPARE(server.StartMode(), smUnregServer);
    QVERIFY(!QFile::exists(file));
    // The same word that the Exec line passes, so a program the bus has started from that file
    // knows it is there for automation.
    server.ProcessCommandLine({QStringLiteral("EMBEDDING")}, program);
    QCOMPARE(server.StartMode(), smAutomation);
}

// Maps the names of D-Bus errors to what the client code throws. fromServer tells a failure raised
// by a member, which becomes EOleException, from one of the connection, which becomes
// EOleSysError.
void tst_ComServer::clientErrors_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("fromServer");
    QTest::addColumn<uint>("code");
    QTest::addColumn<QString>("text");
    // The code is taken from the front of the message and the rest is the text: "0x80000200: -
    // przekroczenie" gives 0x80000200 and "- przekroczenie".
    QTest::newRow("member's failure")
        << "pl.kolmar.Orvix.Error"
        << "0x80000200: - przekroczenie" << true << 0x80000200u << "- przekroczenie";
    // With no code in front, the whole message is the text and the code is the general one.
    QTest::newRow("member's failure without code") << "pl.kolmar.Orvix.Error"
                                                   << "zepsute" << true << 0x8000FFFFu << "zepsute";
    QTest::newRow("no server") << "org.freedesktop.DBus.Error.ServiceUnknown"
                               << "brak" << false << 0x800706BAu << "brak";
    QTest::newRow("object gone") << "org.freedesktop.DBus.Error.UnknownObject"
                                 << "brak" << false << 0x80010108u << "brak";
    QTest::newRow("no reply") << "org.freedesktop.DBus.Error.NoReply"
                              << "brak" << false << 0x800706BEu << "brak";
}

void tst_ComServer::clientErrors()
{
    QFETCH(QString, name);
    QFETCH(QString, message);
    QFETCH(bool, fromServer);
    QFETCH(uint, code);
    QFETCH(QString, text);
    // The reply is made on the spot, so errors that are hard to provoke can be checked without a
    // server.
    const QDBusMessage reply = QDBusMessage::createError(name, message);
    try {
        ComCheck(reply);
        QFAIL("no exception");
    } catch (const EOleException &e) {
        QVERIFY(fromServer);
        QCOMPARE(e.ErrorCode, code);
        QCOMPARE(e.Message, text);
    } catch (const EOleSysError &e) {
        QVERIFY(!fromServer);
        QCOMPARE(e.ErrorCode, code);
        QCOMPARE(e.Message, text);
    }
    // These checks do not depend on the row, so they run in one of them. A connection is given for
    // the local machine, whatever the case of its name, and refused for another one.
    if (QTest::currentDataTag() == QLatin1String("no server")) {
        QVERIFY_THROWS_EXCEPTION(EOleSysError, ComConnection(QStringLiteral("stacja-7")));
        QVERIFY(ComConnection(QStringLiteral("LOCALHOST")).isConnected());
    }
}

// A shutdown step by step: refuse new work, let references go, wait for the call under way. Both
// objects are created first, as no creation gets through afterwards.
void tst_ComServer::orderlyEnd()
{
    TComObjectReference a(QDBusConnection::sessionBus(), Service, Create());
    const QString b = Create();
    {
        std::lock_guard<std::mutex> guard(GateLock);
        GateOpen = false;
    }
    QDBusPendingCall running = QDBusConnection::sessionBus().asyncCall(
        QDBusMessage::createMethodCall(Service, a.Path, IBase, QStringLiteral("Block")), 60000);
    {
        std::unique_lock<std::mutex> guard(GateLock);
        // The call has to be inside Block before the server starts refusing, or it would be
        // refused itself and there would be nothing to wait for.
        QVERIFY(GateChanged.wait_for(guard, std::chrono::seconds(60), [] { return Blocked == 1; }));
    }
    ComServer().RefuseCalls();
    // No new member call and no creation; a reference may still go.
    const QString stopping = HResultText(CO_E_SERVER_STOPPING);
    const QDBusMessage echo = Call(a.Path, IBase, QStringLiteral("Echo"), {QStringLiteral("x")});
    QCOMPARE(echo.type(), QDBusMessage::ErrorMessage);
    // Compares just the start, so the message may go on after the text of the code.
    QVERIFY2(echo.errorMessage().startsWith(stopping), qPrintable(echo.errorMessage()));
    // Sent by hand and not through Create, which would throw, so that the error reply itself can
    // be read.
    QDBusMessage create = QDBusMessage::createMethodCall(
        Service, Factory, QStringLiteral("pl.kolmar.Orvix.ClassFactory"),
        QStringLiteral("CreateInstance"));
    create << QStringLiteral("Probe");
    const QDBusMessage created = QDBusConnection::sessionBus().call(create, QDBus::Block, 60000);
    QCOMPARE(created.type(), QDBusMessage::ErrorMessage);
    QVERIFY2(created.errorMessage().startsWith(stopping), qPrintable(created.errorMessage()));
    // Clients must still be able to let go of their objects while the server is stopping.
    QCOMPARE(Call(b, QStringLiteral("pl.kolmar.Orvix.IUnknown"), QStringLiteral("Release")).type(),
             QDBusMessage::ReplyMessage);
    // The call under way cannot end while the gate is shut: the wait gives up.
    QVERIFY(!ComServer().WaitCalls(200));
    QVERIFY(!running.isFinished());
    {
        std::lock_guard<std::mutex> guard(GateLock);
        GateOpen = true;
    }
    GateChanged.notify_all();
    // True this time: with the gate open the last call ends. Its client still gets a proper
    // answer, as it was accepted before the refusal.
    QVERIFY(ComServer().WaitCalls(60000));
    running.waitForFinished();
    QVERIFY(!running.isError());
}

// Written out in place of Qt Test's macro because the program has a second role: with --hold it is
// the client that clientThatLeaves starts and kills.
int main(int argc, char *argv[])
{
    if (argc == 2 && qstrcmp(argv[1], "--hold") == 0) {
        QCoreApplication app(argc, argv);
        const QString path =
            ComCreateInstance(QDBusConnection::sessionBus(), Service, Factory, "Probe");
        std::printf("%s\n", qPrintable(path));
        // Output to a pipe is buffered, so without the flush the line would stay here and the
        // parent would wait for it in vain.
        std::fflush(stdout);
        // Keeps the process, and with it the bus connection that holds the object, alive until it
        // is killed.
        return app.exec();
    }
    QCoreApplication app(argc, argv);
    tst_ComServer test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ComServer.moc"
