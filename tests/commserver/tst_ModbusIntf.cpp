/*
 * Runs the Modbus channel classes against a server and a client that live in this one process,
 * joined by a private bus. initTestCase has to start the bus, register the classes and start the
 * server before a channel can be created by name. Many tests then call a channel through the bus
 * while reaching the object behind it through a static pointer, to script replies and look at the
 * frames sent; others build the channel objects directly. The list returned by ListCOM(), with its
 * diagnostic counters and window registrations, is shared by the tests, so one that registers a
 * window takes it off again at its end. Releases and notices arrive with a delay, hence the
 * polling QTRY checks.
 */
#include "InfoIntf.h"
#include "ModbusIntf.h"
#include "ModbusOnCOMIntf.h"
#include "ModbusOnModemObj.h"
#include "ModbusOnTCPIntf.h"
#include "Portiva_TLB.h"
#include "com/ComClient.h"
#include "support/MessageSink.h"
#include "support/OutsideTools.h"
#include "support/PrivateBus.h"
#include "support/PseudoTerminal.h"
#include "support/ScriptedHayesModem.h"
#include "support/ScriptedModbus.h"
#include "support/SimulatedRelay.h"

#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>

static const QString CustomInterface = QStringLiteral("pl.kolmar.Orvix.Portiva.IDCOMCustomModbus");

// A scripted line that tells when it is freed.
class TWatchedScript : public TScriptedModbus {
public:
    // The allocator may hand a new line the address of one freed earlier, so the constructor takes
    // its own address out of the set; otherwise Freed would report a living line as gone.
    TWatchedScript(TModbusDiagnostic *Diagnostic, const QString &Name)
        : TScriptedModbus(Diagnostic, Name)
    {
        std::lock_guard<std::mutex> guard(FreedLock);
        FreedLists.erase(&LogLines);
    }
    // Puts the address of LogLines on record before the base destructor runs, so a notice seen
    // after this point counts as late.
    ~TWatchedScript() override
    {
        std::lock_guard<std::mutex> guard(FreedLock);
        FreedLists.insert(&LogLines);
    }
    // Compares addresses only and never follows the pointer, so it can be asked about a line that
    // no longer exists.
    static bool Freed(const void *Lines)
    {
        std::lock_guard<std::mutex> guard(FreedLock);
        return FreedLists.count(Lines) > 0;
    }
    // Lines are created, dropped and asked about on different threads, so each access to the set
    // takes this lock.
    static inline std::mutex FreedLock;
    static inline std::set<const void *> FreedLists;
};

// A channel on a scripted line, served as the TCP class of the library so that the bus reaches
// it; only the members common to every channel are bound.
class TDCOMScripted : public TDCOMCustomModbus {
public:
    // The cast holds because CreatePort below puts nothing but a TWatchedScript behind Port.
    TWatchedScript &Script() { return static_cast<TWatchedScript &>(*Port); }
    // The channel that created its port last. It does not own the channel, so a test reads it
    // straight after Scripted() and uses it only while its client pointer keeps the channel alive.
    // Atomic because the server side writes it and the test reads it.
    static inline std::atomic<TDCOMScripted *> Last{nullptr};

protected:
    // Records the channel, then gives the list a scripted line that reports to the list's own
    // diagnostic counters, as a real line would.
    TModbusPort CreatePort(const QString &Name) override
    {
        Last = this;
        return ListCOM()->OwnPort(new TWatchedScript(&ListCOM()->Diagnostic, Name));
    }
    QString DefaultPortName() const override { return QStringLiteral("SCRIPT"); }
};

// A channel on a dial-up line through a scripted modem, whose far end is a simulated relay.
class TDCOMDialUp : public TDCOMCustomModbus {
public:
    // The order of these members matters: Modem is built from Terminal, so Terminal must come
    // first, and on destruction Modem goes before the terminal and the relay it works with.
    TSimulatedRelay Relay{TRelayFraming::RTU};
    TPseudoTerminal Terminal;
    TScriptedHayesModem Modem{Terminal};

    // Valid because CreatePort makes a TModbusOnModem; gives the test access to the connection
    // state.
    TModbusOnModem &Line() { return static_cast<TModbusOnModem &>(*Port); }

protected:
    TModbusPort CreatePort(const QString &) override
    {
        // The far end is wired and object 1 filled before the port exists, so an answer is ready
        // as soon as the line is up. The relay holds 12 34, which GetObject later returns as 34
        // 12.
        Modem.OpenFarEnd(Relay.DevicePath());
        Relay.SetObject(1, QByteArray::fromHex("1234"));
        auto *port = new TModbusOnModem(&ListCOM()->Diagnostic);
        port->Comm->SetBackend(Modem.MakeBackend());
        port->SetDeviceName(Terminal.SlavePath());
        port->SetDialNumber(QStringLiteral("123"));
        return ListCOM()->OwnPort(port);
    }
    QString DefaultPortName() const override { return QStringLiteral("COM1"); }
};

// Takes ints so that values above 127, such as 0xEE, can be written in braces without a narrowing
// error; each is then cut to one byte.
static QByteArray Bytes(std::initializer_list<int> Values)
{
    QByteArray b;
    for (int v : Values)
        b.append(char(v));
    return b;
}

class tst_ModbusIntf : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void typeLibrary();
    void everyMemberBound();
    void sizeNeverPastTheArray_data();
    void sizeNeverPastTheArray();
    void sendFrameRefusesValuesOutOfRange();
    void propertiesByIndex_data();
    void propertiesByIndex();
    void propertiesInOneCall();
    void errorTextAndObjectParameters();
    void portMutexTimeout();
    void countsAndNotices();
    void channelPortByDescription();
    void sharedPortByDevice();
    void idlePortClosed();
    void diagnosticNoticesNeverDangle();
    void portFreedAfterItsNotices();
    void modemStateReported();
    void clientTimeoutsClamped();

private:
    // A channel on a scripted line, through the bus.
    static IDCOMModbusOnTCPPtr Scripted() { return CoDCOMModbusOnTCP::Create(); }
    // Outlives every test, as the server's connection and the clients created in the tests run
    // over it.
    TPrivateBus FBus;
};

// The steps depend on each other: the private bus has to run and stand in as the session bus
// before the server connects to it, and the type library and class factories are in place before
// the server starts taking calls. DCOMModbusOnTCP is registered with the scripted class, so a
// client asking for the TCP class gets a line without a network.
void tst_ModbusIntf::initTestCase()
{
    QVERIFY2(FBus.Start(), qPrintable(FBus.Error));
    FBus.UseAsSessionBus();
    ComServer().LoadTypeLibrary(PortivaTypeLibrary());
    ComServer().RegisterClass(QStringLiteral("DCOMModbusOnTCP"),
                              [] { return std::make_shared<TDCOMScripted>(); });
    ComServer().RegisterClass(QStringLiteral("DCOMInfoKV"),
                              [] { return std::make_shared<TDCOMInfoKV>(); });
    QString error;
    QVERIFY2(ComServer().Start(FBus.Connect(QStringLiteral("server")), &error), qPrintable(error));
}

// The server stops first, since the channels it serves work with the list that is freed next.
void tst_ModbusIntf::cleanupTestCase()
{
    ComServer().Stop();
    FreeListCOM();
}

void tst_ModbusIntf::typeLibrary()
{
    // The library is well-formed XML to an outside parser too.
    QVERIFY_OUTSIDE_TOOLS({QStringLiteral("xmllint")});
    QProcess lint;
    lint.start(
        QStringLiteral("xmllint"),
        {QStringLiteral("--noout"), QStringLiteral(ORVIX_SOURCE_DIR "/commserver/Portiva.xml")});
    QVERIFY(lint.waitForFinished(60000));
    QCOMPARE(lint.exitCode(), 0);

    // From here on the test pins the identifiers and signatures that clients are built against; a
    // change in the library that moves one of them breaks existing clients.
    const TComTypeLibrary &library = ComServer().TypeLibrary();
    QCOMPARE(library.LIBID, QStringLiteral("{AAFAC66E-7E5C-4837-A895-82108779DE79}"));
    QCOMPARE(library.Service, QStringLiteral("pl.kolmar.Orvix.Portiva"));
    QCOMPARE(library.FactoryPath, QStringLiteral("/pl/kolmar/Orvix/Portiva"));
    const QList<QPair<QString, QString>> classes = {{"DCOMModbusOnCOM", CLASS_DCOMModbusOnCOM},
                                                    {"DCOMModbusOnTCP", CLASS_DCOMModbusOnTCP},
                                                    {"DCOMModbusOnModem", CLASS_DCOMModbusOnModem},
                                                    {"DCOMInfoKV", CLASS_DCOMInfoKV}};
    for (const auto &c : classes)
        QCOMPARE(library.FindCoClass(c.first)->CLSID, c.second);
    QCOMPARE(library.FindCoClass("DCOMInfoKV")->ThreadingModel, QStringLiteral("Apartment"));
    // The order counts: the class's own interface first, then the ones it builds on, down to the
    // one common to all channels.
    QCOMPARE(library.InterfacesOf(*library.FindCoClass("DCOMModbusOnModem")),
             (QStringList{"pl.kolmar.Orvix.Portiva.IDCOMModbusOnModem",
                          "pl.kolmar.Orvix.Portiva.IDCOMModbusOnCOM", CustomInterface}));
    const TComInterfaceInfo *custom = library.FindInterface(CustomInterface);
    QCOMPARE(custom->IID, QString::fromLatin1(IID_IDCOMCustomModbus));
    const TComMethodInfo *get = custom->FindMethod(QStringLiteral("GetObject"));
    QCOMPARE(get->DispId, 215);
    // Bus type codes: s is a string, i a 32-bit integer, ay a byte array, u an unsigned 32-bit
    // integer. Data and size go in and come back, so "ayi" appears in both signatures, and the
    // closing u of the reply is the result code.
    QCOMPARE(get->InSignature(), QStringLiteral("siiayii"));
    QCOMPARE(get->OutSignature(), QStringLiteral("ayiu"));
    // Address and function are in-out as well, so two more integers precede the data, the size and
    // the result.
    QCOMPARE(custom->FindMethod(QStringLiteral("SendFrameModbus"))->OutSignature(),
             QStringLiteral("iiayiu"));
    QCOMPARE(custom->FindProperty(QStringLiteral("TypeInterface"))->Enum,
             QStringLiteral("TypeInterface"));
    QCOMPARE(library.Enums.value(QStringLiteral("TypeProperty")).size(), 19);
}

// Checks the real TCP class, not the registered scripted one, which binds only the members common
// to every channel. An empty list means that each member the library declares has a binding.
void tst_ModbusIntf::everyMemberBound()
{
    TDCOMModbusOnTCP tcp;
    QCOMPARE(ComServer().MissingBindings(QStringLiteral("DCOMModbusOnTCP"), tcp), QStringList());
    TDCOMInfoKV info;
    QCOMPARE(ComServer().MissingBindings(QStringLiteral("DCOMInfoKV"), info), QStringList());
}

// Each row gives a size and an array, the reply to script, and then the expected result, size,
// array and number of frames sent. The last column tells refusals made before sending (0) from
// those made after the reply came in (1).
void tst_ModbusIntf::sizeNeverPastTheArray_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<uint>("value");
    QTest::addColumn<int>("sizeAfter");
    QTest::addColumn<QByteArray>("dataAfter");
    QTest::addColumn<int>("sent");
    // GetObject: the capacity is Size, which the array must hold; a reply beyond it is 22.
    QTest::newRow("get, size beyond the array")
        << "GetObject" << 100 << Bytes({9, 9, 9, 9}) << Bytes({0x12, 0x34}) << 0x8000FFFFu << 100
        << Bytes({9, 9, 9, 9}) << 0;
    // The object's bytes 12 34 come back in reverse order as 34 12. Size drops from the capacity 4
    // to the 2 bytes received, and the rest of the array keeps its 9s.
    QTest::newRow("get, size within the array")
        << "GetObject" << 4 << Bytes({9, 9, 9, 9}) << Bytes({0x12, 0x34}) << 0u << 2
        << Bytes({0x34, 0x12, 9, 9}) << 1;
    // Four bytes cannot fit a capacity of 2, so the code is 0x80000016, whose low part 0x16 is 22.
    // The request did go out, but neither size nor array is touched.
    QTest::newRow("get, reply beyond the array")
        << "GetObject" << 2 << Bytes({9, 9}) << Bytes({1, 2, 3, 4}) << 0x80000016u << 2
        << Bytes({9, 9}) << 1;
    // The others send Size bytes: more than the array holds fails before anything goes out.
    QTest::newRow("set, size beyond the array")
        << "SetObject" << 5 << Bytes({1, 2, 3, 4}) << QByteArray() << 0x8000FFFFu << 5
        << Bytes({1, 2, 3, 4}) << 0;
    QTest::newRow("pdu, size beyond the array") << "PDU" << 5 << Bytes({1, 2, 3, 4}) << QByteArray()
                                                << 0x8000FFFFu << 5 << Bytes({1, 2, 3, 4}) << 0;
    QTest::newRow("frame, size beyond the array")
        << "SendFrameModbus" << 0x10005 << Bytes({1, 2, 3, 4}) << QByteArray() << 0x8000FFFFu
        << 0x10005 << Bytes({1, 2, 3, 4}) << 0;
    // Here the scripted reply is 5 bytes, the byte count 4 and the four bytes it announces,
    // against a capacity of 2.
    QTest::newRow("pdu, reply beyond the array")
        << "PDU" << 2 << Bytes({0, 1}) << Bytes({4, 1, 2, 3, 4}) << 0x80000016u << 2
        << Bytes({0, 1}) << 1;
    QTest::newRow("frame, reply beyond the array")
        << "SendFrameModbus" << 2 << Bytes({0, 1}) << Bytes({4, 1, 2, 3, 4}) << 0x80000016u << 2
        << Bytes({0, 1}) << 1;
}

// Runs one row against a fresh channel. Size and data are passed as in-out arguments, so the
// comparisons afterwards show what the caller is left with, on failure as well as on success.
void tst_ModbusIntf::sizeNeverPastTheArray()
{
    QFETCH(QString, member);
    QFETCH(int, size);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, reply);
    QFETCH(uint, value);
    QFETCH(int, sizeAfter);
    QFETCH(QByteArray, dataAfter);
    QFETCH(int, sent);
    IDCOMModbusOnTCPPtr channel = Scripted();
    TWatchedScript &script = TDCOMScripted::Last.load()->Script();
    // GetObject takes its answer from a scripted object, the other members from a raw PDU. Rows
    // without a reply script nothing, as they must fail before the line is used.
    if (member == QLatin1String("GetObject"))
        script.ReplyObject(1, reply);
    else if (!reply.isEmpty())
        script.ReplyPDU(reply);
    HRESULT result = 0;
    if (member == QLatin1String("GetObject")) {
        result = channel->GetObject(QStringLiteral("test"), 1, 1, data, size, 1);
    } else if (member == QLatin1String("SetObject")) {
        result = channel->SetObject(QStringLiteral("test"), 1, 16, data, size, 1);
    } else if (member == QLatin1String("PDU")) {
        result = channel->PDU(QStringLiteral("test"), 1, 3, data, size, 1);
    } else {
        // Named variables are needed here because SendFrameModbus writes address and function
        // back.
        int address = 1, function = 3;
        result = channel->SendFrameModbus(address, function, data, size);
    }
    QCOMPARE(result, value);
    QCOMPARE(size, sizeAfter);
    QCOMPARE(data, dataAfter);
    QCOMPARE(script.Sent.size(), sent);
}

// 0x101 and 0x103 have the low bytes 1 and 3, so cutting them to a byte would give exactly the
// valid request sent afterwards. The refused call must leave the scripted reply unused, since the
// valid call relies on it.
void tst_ModbusIntf::sendFrameRefusesValuesOutOfRange()
{
    IDCOMModbusOnTCPPtr channel = Scripted();
    TWatchedScript &script = TDCOMScripted::Last.load()->Script();
    script.ReplyPDU(Bytes({2, 0x00, 0x2A}));
    int address = 0x101, function = 0x103, size = 4;
    // Size is 4 but the array holds 6 bytes; the two 0xEE mark the part that must be neither sent
    // nor overwritten.
    QByteArray data = Bytes({0, 0, 0, 1, 0xEE, 0xEE});
    // Never masked into another address or function: refused, nothing sent.
    QCOMPARE(channel->SendFrameModbus(address, function, data, size), 0x8000FFFFu);
    QCOMPARE(script.Sent.size(), 0);
    QCOMPARE(address, 0x101);
    QCOMPARE(function, 0x103);
    address = 1;
    function = 3;
    QCOMPARE(channel->SendFrameModbus(address, function, data, size), 0u);
    // One byte of address, one of function, then the first 4 data bytes. value(0) yields an empty
    // array if nothing was sent, so the test fails here instead of reading past the list.
    QCOMPARE(script.Sent.value(0), Bytes({1, 3, 0, 0, 0, 1}));
    QCOMPARE(address, 1);
    QCOMPARE(function, 3);
    QCOMPARE(size, 3);
    // The 3 reply bytes replace the first 3; the 1 at index 3 is left from the request, which is
    // why size has to be read to know where the reply ends.
    QCOMPARE(data, Bytes({2, 0x00, 0x2A, 1, 0xEE, 0xEE}));
    // An exception response comes back as its code, the one byte of the reply.
    script.ReplyException(2);
    // The call before left size at 3, which would send a shorter request.
    size = 4;
    QCOMPARE(channel->SendFrameModbus(address, function, data, size), 0x80000280u);
    QCOMPARE(size, 1);
    QCOMPARE(data.at(0), char(2));
}

// Rows cover both ends, 0 and 19, where key, description and items are empty, and a choice of
// indexes between them.
void tst_ModbusIntf::propertiesByIndex_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("items");
    QTest::addColumn<int>("style");
    QTest::newRow("0") << 0 << ""
                       << ""
                       << "" << 0;
    QTest::newRow("server name") << 1 << "Host"
                                 << "Nazwa serwera DCOM"
                                 << "stacja-2" << 0;
    QTest::newRow("type") << 2 << "Type"
                          << "Typ interfejsu"
                          << "RS232/RS485,MODEM,TCP/IP" << 2;
    // The value contains a space, so it comes back in quotes in the list of items, while
    // "stacja-2" above does not.
    QTest::newRow("name") << 3 << "Name"
                          << ""
                          << "\"Linia A\"" << 1;
    QTest::newRow("timeout") << 11 << "Timeout"
                             << "Timeout protokołu"
                             << "" << 0;
    // Shares the key "Timeout" with index 11; only the index and the description tell the two
    // apart.
    QTest::newRow("tcp timeout") << 14 << "Timeout"
                                 << "Timeout TCP/IP"
                                 << "" << 0;
    QTest::newRow("auto-disconnect") << 18 << "AutoDisconnect"
                                     << "Rozłącz nieużywany po"
                                     << "" << 0;
    QTest::newRow("19") << 19 << ""
                        << ""
                        << "" << 0;
}

// Sets the two text properties first so that rows 1 and 3 have known values to find, whatever row
// is running.
void tst_ModbusIntf::propertiesByIndex()
{
    QFETCH(int, index);
    QFETCH(QString, key);
    QFETCH(QString, description);
    QFETCH(QString, items);
    QFETCH(int, style);
    IDCOMModbusOnTCPPtr channel = Scripted();
    channel->SetProperty(1, QStringLiteral("stacja-2"), 0);
    channel->SetProperty(3, QStringLiteral("Linia A"), 0);
    QCOMPARE(channel->Get_ServerName(), QStringLiteral("stacja-2"));
    QCOMPARE(channel->GetPropertyName(index), key);
    QCOMPARE(channel->GetPropertyDescription(index), description);
    // Start values that no row expects, so a call that leaves the list or the style unwritten
    // fails the comparison.
    QString list = QStringLiteral("x");
    int item = -1, s = -1;
    channel->GetProperty(index, list, item, s);
    QCOMPARE(list, items);
    QCOMPARE(s, style);
}

// Reads indexes 0 to 19 in one call, then each by itself, and compares position by position; the
// list of indexes starts at 0 without gaps, so an index is also its place in the answers.
void tst_ModbusIntf::propertiesInOneCall()
{
    // What one call answers for several properties is what each answers alone; a call set
    // with one index out of range, or with lists of other lengths, sets none of them.
    IDCOMModbusOnTCPPtr channel = Scripted();
    channel->SetProperties({1, 3}, {"stacja-3", "Linia B"}, {0, 0});
    QCOMPARE(channel->Get_ServerName(), QStringLiteral("stacja-3"));
    QCOMPARE(channel->Get_InterfaceName(), QStringLiteral("Linia B"));
    QList<int> indexes;
    for (int i = 0; i <= 19; ++i)
        indexes.append(i);
    QStringList names, lists;
    QList<int> items, styles;
    channel->GetProperties(indexes, names, lists, items, styles);
    // Checked before the loop, which indexes the answer by position.
    QCOMPARE(names.size(), indexes.size());
    for (const int index : std::as_const(indexes)) {
        QString list;
        int item = -1, style = -1;
        channel->GetProperty(index, list, item, style);
        QCOMPARE(names[index], channel->GetPropertyName(index));
        QCOMPARE(lists[index], list);
        QCOMPARE(items[index], item);
        QCOMPARE(styles[index], style);
    }
    // Index 3 is valid and comes first, so setting values one by one before checking the rest
    // would already have changed the name to "Inna". The last comparison of the test shows it is
    // still "Linia B".
    QVERIFY_THROWS_EXCEPTION(EOleException,
                             channel->SetProperties({3, 256}, {"Inna", "x"}, {0, 0}));
    // Two indexes but one name: the mismatch has to be found before the first value is applied.
    QVERIFY_THROWS_EXCEPTION(EOleException, channel->SetProperties({3, 12}, {"Inna"}, {0, 0}));
    QVERIFY_THROWS_EXCEPTION(EOleException,
                             channel->GetProperties({3, -1}, names, lists, items, styles));
    QCOMPARE(channel->Get_InterfaceName(), QStringLiteral("Linia B"));
}

void tst_ModbusIntf::errorTextAndObjectParameters()
{
    IDCOMModbusOnTCPPtr channel = Scripted();
    QCOMPARE(channel->GetErrorText(0x80000200u),
             QStringLiteral("- przekroczenie czasu dostępu do interfejsu"));
    QCOMPARE(channel->GetErrorText(0), QString());
    int kind = -1, length = -1;
    // The return value tells a known ident from an unknown one: 4 is known and fills in its kind,
    // 291 yields false without raising an error.
    QVERIFY(channel->ObjectParameters(4, kind, length));
    QCOMPARE(kind, int(typ_TT));
    QVERIFY(!channel->ObjectParameters(291, kind, length));
    try {
        // 65536 is the first value past 16 bits and would become ident 0 if cut down, so it must
        // raise an error, unlike an ident that is merely unknown.
        channel->ObjectParameters(65536, kind, length);
        QFAIL("an ident beyond 16 bits was taken");
    } catch (const EOleException &e) {
        QCOMPARE(e.ErrorCode, 0x8000FFFFu);
    }
    // A property index is one byte: beyond it nothing is masked into another index.
    for (const int index : {256, 257, -1}) {
        QString list;
        int item = 0, style = 0;
        try {
            channel->GetProperty(index, list, item, style);
            QFAIL("a property index beyond one byte was taken");
        } catch (const EOleException &e) {
            QCOMPARE(e.ErrorCode, 0x8000FFFFu);
        }
    }
}

void tst_ModbusIntf::portMutexTimeout()
{
    IDCOMModbusOnTCPPtr channel = Scripted();
    TWatchedScript &script = TDCOMScripted::Last.load()->Script();
    // No waiting at all, so each blocked call below gives up at once.
    script.MutexWait = 0;
    // Another request holds the port for longer than the wait.
    std::unique_lock<std::recursive_timed_mutex> held(script.PortMutex);
    // The test thread holds the mutex from here. It is recursive and would let this same thread in
    // again, so the calls are blocked only because they are served on another thread.
    QByteArray data(4, 0);
    int size = 4;
    // A request reports the timeout as its return value, while the members below, which have no
    // result code for the client, raise it as an exception.
    QCOMPARE(channel->GetObject(QStringLiteral("test"), 1, 1, data, size, 3), 0x80000200u);
    QCOMPARE(script.Sent.size(), 0);
    // Open, Close and a setter that closes the line fail as members.
    for (int member = 0; member < 3; ++member) {
        try {
            if (member == 0)
                channel->Open();
            else if (member == 1)
                channel->Close();
            else
                channel->SetProperty(piTCP_Address, QStringLiteral("127.0.0.1"), 0);
            QFAIL("a member went ahead without the port mutex");
        } catch (const EOleException &e) {
            QCOMPARE(e.ErrorCode, 0x80000200u);
            QCOMPARE(e.Message, QStringLiteral("- przekroczenie czasu dostępu do interfejsu"));
        }
    }
    // With the mutex free the same channel works again: a timeout leaves nothing behind that
    // blocks the next request.
    held.unlock();
    script.ReplyObject(1, Bytes({5, 6}));
    QCOMPARE(channel->GetObject(QStringLiteral("test"), 1, 1, data, size, 3), 0u);
}

void tst_ModbusIntf::countsAndNotices()
{
    // Not registered with the list anywhere, unlike the sinks in other tests; it is to receive the
    // change notices as just another window of the program.
    TMessageSink window(true);
    IDCOMInfoKVPtr info = CoDCOMInfoKV::Create();
    // Channels of earlier tests may still be on their way out, so counts are compared with this
    // starting value.
    const int before = info->Get_IntfCount();
    const void *lines = nullptr;
    {
        IDCOMModbusOnTCPPtr a = Scripted();
        // Only the address is kept; after the block it serves as a key for Freed and is not
        // followed.
        lines = &TDCOMScripted::Last.load()->Script().LogLines;
        IDCOMModbusOnTCPPtr b = Scripted();
        QCOMPARE(info->Get_IntfCount(), before + 2);
        // Only shared serial ports count as ports.
        QCOMPARE(info->Get_COMCount(), 0);
    }
    // The client pointers are gone at once, but the server learns of it over the bus, so the count
    // is polled. Two channels joining and leaving make the 4 notices expected below.
    QTRY_COMPARE(info->Get_IntfCount(), before);
    // A released channel's own port goes with it.
    QTRY_VERIFY(TWatchedScript::Freed(lines));
    // Every join and leave tells every window of the program.
    QTRY_VERIFY(window.Count(WM_LIST_CHANGED) >= 4);
}

void tst_ModbusIntf::channelPortByDescription()
{
    // The diagnostic window reaches the port that carries a channel's requests by the
    // channel's description, in any letter case.
    auto serial = std::make_shared<TDCOMModbusOnCOM>();
    // This channel is built directly, without the bus, so Initialize has to be called here before
    // it is used.
    serial->Initialize();
    serial->Set_DeviceName(QStringLiteral("ttyDIAG"));
    IDCOMModbusOnTCPPtr scripted = Scripted();
    const TModbusPort script = TDCOMScripted::Last.load()->Port;
    const int ports = ListCOM()->PortCount();
    // The first lookup creates the shared port for the device, hence one more in PortCount. It is
    // a different object from the channel's own Port, which holds the settings but does not carry
    // the requests.
    const TModbusPort shared = ListCOM()->FindChannelPort(QStringLiteral("TTYdiag"));
    QVERIFY(shared);
    QVERIFY(shared != serial->Port);
    QCOMPARE(ListCOM()->PortCount(), ports + 1);
    // A second lookup with other letter case finds the same port and adds none.
    QCOMPARE(ListCOM()->FindChannelPort(QStringLiteral("ttydiag")), shared);
    QCOMPARE(ListCOM()->PortCount(), ports + 1);
    // A scripted channel has no shared port, so the lookup returns the channel's own.
    QCOMPARE(ListCOM()->FindChannelPort(QStringLiteral("script")), script);
    QVERIFY(!ListCOM()->FindChannelPort(QStringLiteral("COM99")));
}

void tst_ModbusIntf::sharedPortByDevice()
{
    // Serial channels share the port object of the device they open, whatever its spelling;
    // names of no device compare exactly.
    TPseudoTerminal first, second;
    QTemporaryDir dir;
    // Two links whose names differ only in case lead to two different devices, so a comparison
    // that ignores case would join lines that must stay apart.
    QVERIFY(QFile::link(first.SlavePath(), dir.filePath(QStringLiteral("Line"))));
    QVERIFY(QFile::link(second.SlavePath(), dir.filePath(QStringLiteral("line"))));
    // The channel dies when the lambda returns, but the port it found is returned as an owning
    // pointer. Holding target and other keeps those ports alive, so a later equal pointer means
    // the same port and not a reused address.
    auto portOf = [](const QString &Name) {
        auto channel = std::make_shared<TDCOMModbusOnCOM>();
        channel->Initialize();
        channel->Set_DeviceName(Name);
        return ListCOM()->GetPort(channel->Port, false);
    };
    const TModbusPort target = portOf(first.SlavePath());
    QCOMPARE(portOf(dir.filePath(QStringLiteral("Line"))), target);
    const TModbusPort other = portOf(dir.filePath(QStringLiteral("line")));
    QVERIFY(other != target);
    QCOMPARE(portOf(second.SlavePath()), other);
    // Neither file exists, so there is no device to resolve and the names themselves are compared,
    // case included. Both results live until the end of the statement, so the addresses cannot
    // coincide.
    QVERIFY(portOf(dir.filePath(QStringLiteral("absent"))) !=
            portOf(dir.filePath(QStringLiteral("ABSENT"))));
    // A COM name and the device path it stands for must lead to one port, or two channels would
    // open the same line twice.
    QCOMPARE(portOf(QStringLiteral("COM1")), portOf(QStringLiteral("/dev/ttyS0")));
}

// Closing an idle port takes three things together: auto-close switched on, the idle time used up,
// and the port mutex free. The test first withholds the last of them, then lets it go.
void tst_ModbusIntf::idlePortClosed()
{
    TMessageSink diagnostics;
    ListCOM()->SetDiagnosticWindow(diagnostics.Handle);
    IDCOMModbusOnTCPPtr channel = Scripted();
    TWatchedScript &script = TDCOMScripted::Last.load()->Script();
    channel->Set_AutoClose(true);
    channel->Open();
    QVERIFY(channel->IsOpen());
    {
        // Not while a request holds the port (on another thread: the mutex is recursive).
        std::promise<void> taken, done;
        std::thread request([&] {
            std::lock_guard<std::recursive_timed_mutex> held(script.PortMutex);
            // Signalled only once the mutex is held, so the pass below cannot run before the port
            // is busy.
            taken.set_value();
            done.get_future().wait();
        });
        taken.get_future().wait();
        // The limit drops to 0 only while the port is held; set earlier, it could let a pass close
        // the line before the test looks.
        channel->Set_TimeAutoClose(0);
        ListCOM()->Update();
        // Kept in a variable and checked after the join: a failing QVERIFY returns at once, and
        // destroying a thread that has not been joined ends the program.
        const bool open = script.IsOpen();
        done.set_value();
        request.join();
        QVERIFY(open);
    }
    QTRY_VERIFY(!channel->IsOpen());
    // Every pass tells the diagnostic window, with the list as the sender.
    QTRY_VERIFY(diagnostics.Count(WM_DIAGNOSTIC_CHANGED) > 0);
    QCOMPARE(diagnostics.Received.last().WParam, reinterpret_cast<WPARAM>(ListCOM()));
    ListCOM()->SetDiagnosticWindow(0);
}

// Every notice carries a pointer to its sender, read only when the message is handled. That
// pointer must therefore be the list or its Diagnostic member, which outlast the entries, and not
// an entry that Clear may have removed.
void tst_ModbusIntf::diagnosticNoticesNeverDangle()
{
    TMessageSink diagnostics;
    ListCOM()->SetDiagnosticWindow(diagnostics.Handle);
    // A new interface and a new address announce themselves; the entry that announced the
    // address may be cleared away before the window looks.
    ListCOM()->Diagnostic.GetCounters(QStringLiteral("COM9"), 7, true);
    ListCOM()->Diagnostic.Clear();
    QTRY_VERIFY(diagnostics.Count(WM_DIAGNOSTIC_CHANGED) >= 2);
    // Unregistered before the walk, so the list sends nothing more to a window that is about to
    // go.
    ListCOM()->SetDiagnosticWindow(0);
    for (const TMessage &m : diagnostics.Received)
        QVERIFY(m.WParam == reinterpret_cast<WPARAM>(ListCOM()) ||
                m.WParam == reinterpret_cast<WPARAM>(&ListCOM()->Diagnostic));
}

void tst_ModbusIntf::portFreedAfterItsNotices()
{
    // The log window's thread has not started its loop yet: the notices wait in its queue.
    QThread windowThread;
    // On the heap because it moves to another thread and has to be deleted after that thread has
    // ended.
    auto *log = new TMessageSink;
    // Log notices that arrive after their port has been freed.
    std::atomic<int> lateNotices{0};
    // Set before the move, while this thread alone uses the sink. It runs later on the window's
    // thread, hence the atomic counter, and compares the address in WParam with those of freed
    // lines without following it.
    log->OnMessage = [&lateNotices](const TMessage &m) {
        if (m.Msg == WM_LOG_NOTICE && TWatchedScript::Freed(reinterpret_cast<void *>(m.WParam)))
            ++lateNotices;
    };
    log->moveToThread(&windowThread);
    ListCOM()->SetLogWindow(log->Handle, WM_LOG_NOTICE);
    TModbusPort port = ListCOM()->OwnPort(new TWatchedScript(&ListCOM()->Diagnostic, "SCRIPT"));
    port->SetLogNotify(log->Handle, WM_LOG_NOTICE);
    port->Log(QStringLiteral("Q:01 16 00 01"));
    port->Log(QStringLiteral("R:01 16 00 01"));
    // The last user lets the port go on a thread of its own; it must not be freed while
    // notices that point at its lines are still queued.
    auto dropped = std::async(std::launch::async, [p = std::move(port)]() mutable { p.reset(); });
    // Half a second without completion shows that the release is waiting for the queue; had it
    // finished, the port would have been freed with notices still pending.
    const bool freedAtOnce =
        dropped.wait_for(std::chrono::milliseconds(500)) == std::future_status::ready;
    // Starting the loop delivers the two notices, and that in turn lets the release finish.
    windowThread.start();
    dropped.wait();
    windowThread.quit();
    windowThread.wait();
    ListCOM()->SetLogWindow(0, 0);
    // Checks come after the thread has stopped and the window is unregistered, since a failing
    // check returns early and a QThread must not be destroyed while it runs.
    QVERIFY(!freedAtOnce);
    QCOMPARE(log->Count(WM_LOG_NOTICE), 2);
    QCOMPARE(lateNotices.load(), 0);
    delete log;
}

// Follows one line from closed through connected to closed again and expects one
// WM_MODEM_CONNECTED for each change. The second channel never dials, so it must add no notice.
void tst_ModbusIntf::modemStateReported()
{
    TMessageSink busy;
    ListCOM()->SetBusyWindow(busy.Handle, WM_BUSY_BEGIN, WM_BUSY_END);
    auto idle = std::make_shared<TDCOMDialUp>();
    auto dialled = std::make_shared<TDCOMDialUp>();
    idle->Initialize();
    dialled->Initialize();
    // A request on a closed modem line starts the dial; it goes out once the line is up, or
    // finds it still closed when it got to the port before the dial did.
    QByteArray data(2, 0);
    int size = 2;
    const HRESULT first = dialled->GetObject(QStringLiteral("test"), 1, 1, data, size, 1);
    QVERIFY2(first == 0 || first == 0x80000100u, qPrintable(QString::number(first, 16)));
    QTRY_VERIFY_WITH_TIMEOUT(dialled->Line().Connected(), 30000);
    // The first call may have changed size, so the capacity is set again.
    size = 2;
    QCOMPARE(dialled->GetObject(QStringLiteral("test"), 1, 1, data, size, 1), 0u);
    QCOMPARE(data, QByteArray::fromHex("3412"));
    QVERIFY(!idle->IsOpen());
    // Two passes in a row must give one notice: a state is reported when it changes, not on each
    // pass.
    ListCOM()->Update();
    ListCOM()->Update();
    QTRY_COMPARE(busy.Count(WM_MODEM_CONNECTED), 1);
    QCOMPARE(busy.Received.last().LParam, LPARAM(1));
    QCOMPARE(dialled->Close(), 0u);
    ListCOM()->Update();
    QTRY_COMPARE(busy.Count(WM_MODEM_CONNECTED), 2);
    // Searched from the end because notices of other kinds may have arrived after it. LParam was 1
    // for the line coming up and is 0 for it going down.
    const auto last = std::find_if(busy.Received.rbegin(), busy.Received.rend(),
                                   [](const TMessage &m) { return m.Msg == WM_MODEM_CONNECTED; });
    QCOMPARE(last->LParam, LPARAM(0));
    ListCOM()->SetBusyWindow(0, 0, 0);
}

// Values out of range are accepted and moved to the nearest limit instead of being refused: -5
// becomes 0 and 2000000000, which still fits a 32-bit integer, becomes MaxTimeAutoClose.
void tst_ModbusIntf::clientTimeoutsClamped()
{
    IDCOMModbusOnTCPPtr channel = Scripted();
    channel->Set_TimeAutoClose(-5);
    QCOMPARE(channel->Get_TimeAutoClose(), 0);
    channel->Set_TimeAutoClose(2000000000);
    QCOMPARE(channel->Get_TimeAutoClose(), MaxTimeAutoClose);
}

// Runs with an event loop but without a display; the sinks need only the loop to receive their
// messages.
QTEST_GUILESS_MAIN(tst_ModbusIntf)
#include "tst_ModbusIntf.moc"
