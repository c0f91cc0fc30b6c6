// Identification, identification writing and automatic configuration against the simulated
// relay on a pseudo-terminal and on loopback TCP, through the communication server on a bus
// of the test's own; dialogs are scripted, the error box is caught.

#include "CRCUnit.h"
#include "CommonNetUnit.h"
#include "ContainerNet.h"
#include "Identification.h"
#include "ModbusError.h"
#include "NetConfigFrm.h"
#include "Portiva_TLB.h"
#include "VORNHeaderDef.h"
#include "codepage/CodePage1250.h"
#include "commserver/PortivaTypes.h"
#include "desktop/MessageBoxFlags.h"
#include "qxWaitUnit.h"
#include "registry/Registry.h"
#include "support/EditorRows.h"
#include "support/NetSnapshot.h"
#include "support/PrivateBus.h"
#include "support/ScriptedDevices.h"
#include "support/ScriptedQuillet.h"
#include "support/SimulatedRelay.h"
#include "vcl/AppException.h"

#include <QApplication>
#include <QProcess>
#include <QtTest>

#include <cstring>

namespace {

// SetAccessSetting writes below this key, and the network gets the same key through
// SetRegistrySoftKey; the access number is found only if both agree.
const QString SoftKey = QStringLiteral("Software\\Kolmar\\Orvix\\IdentTest");

// Two digits give one byte, so "0002" is the two bytes 00 02.
QByteArray Hex(const char *Text)
{
    return QByteArray::fromHex(Text);
}

// A channel for what the server cannot be made to do: every object call goes to OnGet, whose
// answer is the call's result; it may raise as a failing call does.
class TScriptChannel : public TFakeChannel {
public:
    // The name appears as the interface field of the list rows unless a test renames the
    // interface, as OpenEditor does.
    TScriptChannel() : TFakeChannel(2) { InterfaceName = QStringLiteral("Skrypt"); }

    // Has to be set before the first read: calling an empty std::function throws.
    std::function<HRESULT(int Address, int Ident, QByteArray &Data, int &Size)> OnGet;
    // Writes answer 0 unless the test says otherwise.
    std::function<HRESULT(int Address, int Ident, QByteArray &Data, int &Size)> OnSet;
    // Entries are "address:ident", added before OnGet runs, so a read that fails or raises is
    // listed too.
    QStringList Asked;

    HRESULT GetObject(const QString &, int Address, int Ident, QByteArray &Data, int &Size,
                      int) override
    {
        Asked << QStringLiteral("%1:%2").arg(Address).arg(Ident);
        return OnGet(Address, Ident, Data, Size);
    }
    HRESULT SetObject(const QString &, int Address, int Ident, QByteArray &Data, int &Size,
                      int) override
    {
        return OnSet ? OnSet(Address, Ident, Data, Size) : 0;
    }
    QString GetIntfDescription() override { return QStringLiteral("Kanał skryptu"); }
};

// Stands for a successful read: the bytes go over the start of the array the caller supplied and
// Size becomes their count. Bytes behind them stay, so a reader has to go by Size. Returns 0 so
// that a lambda can return the call directly.
HRESULT Answer(QByteArray &Data, int &Size, const QByteArray &Bytes)
{
    Data.replace(0, Bytes.size(), Bytes);
    Size = int(Bytes.size());
    return 0;
}

// The request PDUs (function code first) the relay got for Address, in order; USER raw
// frames as they came.
QStringList Requests(const TSimulatedRelay &Relay, int Address)
{
    QStringList out;
    for (const QByteArray &f : Relay.Frames()) {
        switch (Relay.Framing()) {
        // An RTU frame is address, PDU and two CRC bytes, hence size - 3 bytes from offset 1. The
        // six bytes 01 12 00 01 and CRC give "120001".
        case TRelayFraming::RTU:
            if (std::uint8_t(f[0]) == Address)
                out << QString::fromLatin1(f.mid(1, f.size() - 3).toHex());
            break;
        // The unit address is the last byte of the seven-byte MBAP header, at offset 6, and the
        // PDU starts right behind it.
        case TRelayFraming::MBAP:
            if (std::uint8_t(f[6]) == Address)
                out << QString::fromLatin1(f.mid(7).toHex());
            break;
        // Frames that do not begin with FF or are shorter than 6 bytes are listed whole and for
        // whatever address is asked about, which is how "ff01ff" gets into the expected lists.
        // From the others come the function at offset 2 and the data from offset 5 up to, but
        // without, the last byte, so that they read like the PDUs of the other framings.
        case TRelayFraming::USER:
            if (std::uint8_t(f[0]) != 0xFF || f.size() < 6)
                out << QString::fromLatin1(f.toHex());
            else if (std::uint8_t(f[1]) == Address)
                out << QString::fromLatin1((f.mid(2, 1) + f.mid(5, f.size() - 6)).toHex());
            break;
        default:
            break;
        }
    }
    return out;
}

// Builds the 64 bytes expected in a relay after a text was written: at most 63 characters, a
// terminating zero, then the fill. "Opis" becomes 4 characters, a zero and 59 fill bytes; a text
// of 70 characters loses its last 7.
QByteArray Block(const QByteArray &Text, char Fill)
{
    QByteArray b = Text.left(63) + QByteArray(1, '\0');
    return b.leftJustified(64, Fill);
}

// Picks the relay's framing in MakeRelay. It is passed through the int column "line", so the test
// casts it back.
enum TLine { lineRTU, lineUSER, lineTCP };

// The identification objects 1280 to 1283 of every unit, empty, as a relay that has them.
void IdentificationObjects(TSimulatedRelay &Relay)
{
    for (std::uint16_t ident = 1280; ident <= 1283; ++ident)
        Relay.SetObject(ident, QByteArray());
}

// The access number of the register devices in the user's hive; empty removes it.
void SetAccessSetting(const QString &Value)
{
    TRegistry reg;
    reg.RootKey = HKEY_CURRENT_USER;
    // In a helper QVERIFY returns only from the helper; the failure is recorded, but the calling
    // test runs on.
    QVERIFY(reg.OpenKey(SoftKey, true));
    // Deleting matters as much as writing: the value outlives a test, so a row that expects no
    // setting has to remove what an earlier row left.
    if (Value.isEmpty())
        reg.DeleteValue(IdentAccessCodeValue);
    else
        reg.WriteString(IdentAccessCodeValue, Value);
}

} // namespace

Q_DECLARE_METATYPE(TRelayFault)

class tst_Identification : public QObject {
    Q_OBJECT

private:
    // Must be running before a serial or TCP channel is created, so initTestCase starts it first
    // and stops if that fails.
    TPrivateBus FBus;
    // Supplies the type names that appear in the result rows and creates a channel for each
    // interface added to a network.
    std::unique_ptr<TScriptedDeviceLibrary> FLibrary;
    // Records each box and prompt with its arguments and answers them from its fields. It is made
    // anew for each test, so neither answers nor recorded calls carry over.
    std::unique_ptr<TScriptedQuillet> FBoxes;
    // Hands one scripted channel from AddScripted to the library's creation hook, which empties it
    // again.
    std::shared_ptr<IUnknown> FNextChannel;
    // Texts of the application's error box, collected instead of being shown.
    QStringList FErrors;

    // Adds an interface that matches the relay's framing and points its channel at the relay. The
    // relay must already exist, since its port or device path is read here.
    TContainerInterface *AddLine(TContainerNet &Net, TSimulatedRelay &Relay,
                                 const QString &Name = QStringLiteral("Linia"))
    {
        TContainerInterface *intf =
            Net.AddInterface(Relay.Framing() == TRelayFraming::MBAP ? niTCP : niCOM);
        intf->SetName(Name);
        // The cast tells the two kinds of channel apart. Both get a timeout of 250 ms, which keeps
        // the rows with a silent relay short although a request is sent three times.
        if (auto tcp = std::dynamic_pointer_cast<IDCOMModbusOnTCP>(intf->Channel())) {
            tcp->Set_TCP_Host(QStringLiteral("127.0.0.1"));
            tcp->Set_TCP_Port(Relay.Port());
            tcp->Set_TCP_Timeout(250);
        } else {
            auto com = std::dynamic_pointer_cast<IDCOMModbusOnCOM>(intf->Channel());
            com->Set_DeviceName(Relay.DevicePath());
            com->Set_Timeout(250);
            // The mode has to agree with the relay's framing, or the server's frames would not be
            // understood on the other side.
            if (Relay.Framing() == TRelayFraming::USER) {
                com->Set_Mode(mmUSER);
                com->Set_BaudRate(br4800);
            } else {
                com->Set_Mode(mmRTU);
                com->Set_BaudRate(br115200);
            }
        }
        return intf;
    }
    // The channel must be stored before AddInterface, because that call runs the creation hook.
    // The hook looks at FNextChannel before it looks at the type, so niTCP here decides nothing
    // about the channel.
    TContainerInterface *AddScripted(TContainerNet &Net, std::shared_ptr<TScriptChannel> Channel)
    {
        FNextChannel = Channel;
        TContainerInterface *intf = Net.AddInterface(niTCP);
        intf->SetName(QStringLiteral("Skrypt"));
        return intf;
    }
    // With a null Interface the device stays without a line, which is how a device that cannot be
    // reached is set up. Links are kept in the order they are added, and further ones can be added
    // afterwards.
    static TContainerDevice *AddDevice(TContainerNet &Net, TContainerInterface *Interface,
                                       const QString &Name, int Address, int Code = 0)
    {
        TContainerDevice *d = Net.AddDevice(Code);
        d->SetName(Name);
        d->SetModbusAddress(Address);
        if (Interface)
            Net.AddInterfaceLink(d, Interface);
        return d;
    }
    // Filters the recorded calls by interface name and keeps their order, so [0] is the first box
    // of that kind since the record was last cleared.
    QList<TScriptedCall> CallsOf(const QString &Interface) const
    {
        QList<TScriptedCall> out;
        for (const TScriptedCall &c : FBoxes->Calls)
            if (c.Interface == Interface)
                out << c;
        return out;
    }
    // The rows of the one list box shown.
    QStringList ListRows() const
    {
        const QList<TScriptedCall> boxes = CallsOf(QStringLiteral("IInfoBox"));
        // With no box or several, the answer is a text such as "0 list boxes", so a comparison
        // with the expected rows fails and says why. A test that runs several commands must clear
        // the recorded boxes in between.
        if (boxes.size() != 1)
            return {QStringLiteral("%1 list boxes").arg(boxes.size())};
        QStringList rows = boxes[0].Args[0].toString().split(QStringLiteral("\r\n"));
        rows.removeAll(QString());
        return rows;
    }
    // Turns the row's line into a framing; anything other than TCP and USER becomes RTU.
    static std::unique_ptr<TSimulatedRelay> MakeRelay(TLine Line, QList<std::uint8_t> Addresses)
    {
        return std::make_unique<TSimulatedRelay>(Line == lineTCP    ? TRelayFraming::MBAP
                                                 : Line == lineUSER ? TRelayFraming::USER
                                                                    : TRelayFraming::RTU,
                                                 Addresses);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(FBus.StartWithPortiva(), qPrintable(FBus.Error));
        FLibrary = std::make_unique<TScriptedDeviceLibrary>();
        // The names appear behind "rozpoznany:" in the rows. "Zabezpieczenie XY" under 161 also
        // serves the other way round: a relay that reports this name ends up with code 161.
        FLibrary->Types = {{0, "Nieznane"},
                           {1, "Typ 1"},
                           {2, "Typ 2"},
                           {5, "Typ 5"},
                           {80, "Zabezpieczenie B"},
                           {128, "Typ 128"},
                           {160, "Zabezpieczenie C"},
                           {161, "Zabezpieczenie XY"},
                           {240, "Koncentrator"}};
        FLibrary->OnCreateInterface = [this](int TypeI,
                                             const QString &) -> std::shared_ptr<IUnknown> {
            // std::exchange empties the slot as it is read, so one scripted channel serves exactly
            // one interface and the next one added gets a real channel again.
            if (FNextChannel)
                return std::exchange(FNextChannel, nullptr);
            if (TypeI == niCOM)
                return CoDCOMModbusOnCOM::Create();
            if (TypeI == niTCP)
                return CoDCOMModbusOnTCP::Create();
            return nullptr;
        };
        SetApplicationErrorBox([this](const QString &Text) { FErrors << Text; });
    }
    // The handler captures this, so it has to be removed before the test object goes away.
    void cleanupTestCase() { SetApplicationErrorBox({}); }

    void init()
    {
        FBoxes = std::make_unique<TScriptedQuillet>();
        FErrors.clear();
    }
    void cleanup() { FBoxes.reset(); }

    // ---------------------------------------------------------------------------------------
    void identify_data()
    {
        // Rows read "name|interface|result|factory number". The requests are those to address 1
        // only, in the order sent, and code is device A's afterwards. A starts with 7, so an
        // expected 7 means that the failed identification left the code alone.
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("setup");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<int>("code");
        // B answers normally in each setup it is part of, so this row shows that a failure of A
        // does not stop the devices after it.
        const QString b = QStringLiteral("Pole B|Linia|rozpoznany: Typ 2|");
        for (int line : {lineRTU, lineTCP}) {
            const char *l = line == lineRTU ? "RTU" : "TCP";
            // Code 2 ends the matter with one request: the texts are not read, and the row shows
            // the number "F-1" the device already had.
            QTest::addRow("%s code 2", l)
                << line << 0 << QStringList{"Pole A|Linia|rozpoznany: Typ 2|F-1", b}
                << QStringList{"120001"} << 2;
            // Code 0 makes all four texts be read. 160500 is function 22 for object 0x0500 = 1280,
            // and 160503 the one for 1283.
            QTest::addRow("%s code 0", l)
                << line << 1
                << QStringList{"ABCDEFGHIJ|Linia|rozpoznany: Nieznane|" + QString(64, 'A'), b}
                << QStringList{"120001", "160500", "160501", "160502", "160503"} << 0;
            // Exception 1 to the object request switches to function 3. 0300010001 reads one
            // register from 1 for the type, then come four reads of 0x20 = 32 registers from 256,
            // 288, 320 and 352. The code becomes the 0x0050 = 80 held in register 1.
            QTest::addRow("%s exception 1, register 1", l)
                << line << 2 << QStringList{"Pole R|Linia|rozpoznany: Zabezpieczenie B|F123", b}
                << QStringList{"120001",     "0300010001", "0301000020",
                               "0301200020", "0301400020", "0301600020"}
                << 80;
            // Unlike exception 1, exception 2 is taken as the device's answer: its text goes into
            // the row and no register is tried.
            QTest::addRow("%s exception 2", l)
                << line << 3 << QStringList{"Pole A|Linia|- niedozwolny adres rejestru", b}
                << QStringList{"120001"} << 7;
            // On TCP the silence is the socket's timeout.
            QString timeout = QStringLiteral(u"Brak odpowiedzi urządzenia (Timeout)");
            if (line == lineTCP)
                SocketErrorText(mbeSocketBase + 60, timeout);
            // The same request appears three times, once for each attempt, before the timeout
            // becomes the row's text.
            QTest::addRow("%s silent", l) << line << 4 << QStringList{"Pole A|Linia|" + timeout, b}
                                          << QStringList{"120001", "120001", "120001"} << 7;
            // After the refusal of 1282 (0x0502), object 1283 is not asked for. The name and
            // number read before it are kept, so the row counts as recognised.
            QTest::addRow("%s refused 1282", l)
                << line << 5 << QStringList{"Nowa|Linia|rozpoznany: Nieznane|F-9", b}
                << QStringList{"120001", "160500", "160501", "160502"} << 0;
            // One register was asked for, so two data bytes are due; a reply that counts four is
            // an error of the frame's data size.
            QTest::addRow("%s register 1 byte count", l)
                << line << 6 << QStringList{"Pole A|Linia|- błąd rozmiaru pola danych ramki", b}
                << QStringList{"120001", "0300010001"} << 7;
            // Code 160 means that the relay tells its type by name, so 1284 (0x0504) is read
            // before the other texts. The name is found in the library's list and turns the code
            // into 161.
            QTest::addRow("%s named type", l)
                << line << 9 << QStringList{"Pole N|Linia|rozpoznany: Zabezpieczenie XY|SN-3", b}
                << QStringList{"120001", "160504", "160500", "160501", "160502"} << 161;
        }
        // The box splits rows at line breaks and fields at "|"; the tree and the file show
        // the stored text.
        QTest::newRow("TCP texts with | and line breaks")
            << int(lineTCP) << 10 << QStringList{"Pole  5/X|Linia|rozpoznany: Nieznane|F/1", b}
            << QStringList{"120001", "160500", "160501", "160502", "160503"} << 0;
        // On this line the first request is the raw frame ff01ff. The code 5 in its reply is taken
        // over, and the four texts are read although the code is not 0. No second device is on the
        // line, hence a single row.
        QTest::newRow("USER code 5")
            << int(lineUSER) << 7 << QStringList{"Pole 5|Linia|rozpoznany: Typ 5|"}
            << QStringList{"ff01ff", "160500", "160501", "160502", "160503"} << 5;
        // A reply with a wrong checksum is not used; the code is then asked for as object 1, and
        // its 2 gives the result.
        QTest::newRow("USER checksum wrong")
            << int(lineUSER) << 8 << QStringList{"Pole A|Linia|rozpoznany: Typ 2|F-1"}
            << QStringList{"ff01ff", "120001"} << 2;
    }

    void identify()
    {
        QFETCH(int, line);
        QFETCH(int, setup);
        QFETCH(QStringList, rows);
        QFETCH(QStringList, requests);
        QFETCH(int, code);
        auto relay = MakeRelay(TLine(line), {1, 2});
        // Replaces the relay's answer to one function of unit 1. Returning nullopt leaves a
        // request to the relay's normal handling, so unit 2 and other functions are unaffected.
        // There is one OnRequest, so a second use of onA in a setup would replace the first.
        const auto onA = [&](int Function, int Ident, QByteArray Pdu) {
            relay->OnRequest = [=](const TRelayRequest &r) -> std::optional<QByteArray> {
                if (r.Address != 1 || r.Function != Function)
                    return std::nullopt;
                // The ident is the first two bytes of the request data, high byte first; 05 02 is
                // 1282. A negative Ident matches any request of the function.
                if (Ident >= 0 && (r.PDU.size() < 2 || ((std::uint8_t(r.PDU[0]) << 8) |
                                                        std::uint8_t(r.PDU[1])) != Ident))
                    return std::nullopt;
                return Pdu;
            };
        };
        relay->SetObject(2, 1, Hex("0002"));
        switch (setup) {
        case 0:
        case 8:
            relay->SetObject(1, 1, Hex("0002"));
            break;
        case 1:
            relay->SetObject(1, 1, Hex("0000"));
            // 64 characters fill the object without a terminating zero, and all 64 are expected as
            // the factory number.
            relay->SetObject(1, 1280, QByteArray(64, 'A'));
            relay->SetObject(1, 1281, "ABCDEFGHIJ");
            // The bytes behind the zero must not get into the text: the description is expected to
            // be "Opis", without "xy".
            relay->SetObject(1, 1282, QByteArray("Opis\0xy", 7));
            relay->SetObject(1, 1283, QByteArray("Stacja\0", 7));
            break;
        case 2: {
            // 92 is function 0x12 with the top bit set, followed by exception code 1.
            onA(18, -1, Hex("9201"));
            relay->SetRegister(1, 1, 0x0050);
            // Stores a text with its first character in the low byte of each register: "F1"
            // becomes 0x3146. The shift binds tighter than the |, so only the second character
            // moves up, and an odd last character gets a zero above it.
            const auto text = [&](int Start, const QByteArray &Text) {
                for (int i = 0; i < Text.size(); i += 2)
                    relay->SetRegister(
                        1, std::uint16_t(Start + i / 2),
                        std::uint16_t(std::uint8_t(Text[i]) |
                                      (i + 1 < Text.size() ? std::uint8_t(Text[i + 1]) : 0) << 8));
                // The reader asks for 32 registers at once, so the rest must exist as well. "Pole
                // R" takes 3 registers, and 3 to 31 are set to zero.
                for (int i = (int(Text.size()) + 1) / 2; i < 32; ++i)
                    relay->SetRegister(1, std::uint16_t(Start + i), 0);
            };
            text(256, "F123");
            text(288, "Pole R");
            text(320, "Opis R");
            text(352, "Stacja R");
            break;
        }
        case 3:
            onA(18, -1, Hex("9202"));
            break;
        case 4:
            // One fault for each of the three attempts; with fewer, a later attempt would get an
            // answer and the row would not show the timeout.
            for (int i = 0; i < 3; ++i)
                relay->FailNext(TRelayFault::Silent);
            break;
        case 5:
            relay->SetObject(1, 1, Hex("0000"));
            relay->SetObject(1, 1280, "F-9");
            relay->SetObject(1, 1281, "Nowa");
            onA(22, 1282, Hex("9602"));
            break;
        case 6:
            // The register reply 03 04 counts four data bytes for the one register asked for,
            // while the exception 1 before it makes sure the register path is taken.
            relay->OnRequest = [](const TRelayRequest &r) -> std::optional<QByteArray> {
                if (r.Address != 1)
                    return std::nullopt;
                if (r.Function == 18)
                    return Hex("9201");
                if (r.Function == 3)
                    return Hex("030400500000");
                return std::nullopt;
            };
            break;
        case 9:
            relay->SetObject(1, 1, Hex("00a0"));
            relay->SetObject(1, 1284, "Zabezpieczenie XY");
            relay->SetObject(1, 1280, "SN-3");
            relay->SetObject(1, 1281, "Pole N");
            break;
        case 7:
            relay->SetDeviceCodeReply(Hex("ff010005fa"));
            relay->SetObject(1280, "");
            relay->SetObject(1281, "Pole 5");
            relay->SetObject(1282, "");
            relay->SetObject(1283, "");
            break;
        case 10:
            relay->SetObject(1, 1, Hex("0000"));
            relay->SetObject(1, 1280, "F|1");
            relay->SetObject(1, 1281, "Pole\r\n5|X");
            relay->SetObject(1, 1282, "Opis\tA");
            relay->SetObject(1, 1283, "Stacja\x7f");
            break;
        }
        // Differs from the reply of setup 7 in its last byte only, so the checksum is the sole
        // reason for rejecting it.
        if (setup == 8)
            relay->SetDeviceCodeReply(Hex("ff010005fb"));
        TContainerNet net;
        TContainerInterface *intf = AddLine(net, *relay);
        // A starts with its own code, number, description and location, so a field that was not
        // read can be told from one that was read as empty.
        TContainerDevice *a = AddDevice(net, intf, "Pole A", 1, 7);
        a->SetDeviceID("F-1");
        a->SetDescription("Stary opis");
        a->SetLocation("Stare");
        if (line != lineUSER)
            AddDevice(net, intf, "Pole B", 2, 7);
        TDeviceIdentification ident(net);
        int changed = 0;
        // Only the interface is given, so each device linked to it is identified, in the order of
        // the links.
        ident.TestConnect(nullptr, nullptr, intf, [&] { ++changed; });
        QCOMPARE(FErrors, QStringList());
        QCOMPARE(ListRows(), rows);
        QCOMPARE(CallsOf("IInfoBox")[0].Args.mid(1),
                 (QVariantList{"Urządzenie|Interfejs| |Nr fabryczny", "Test połączeń", "", 64,
                               int('|')}));
        // The callback runs once for the command and not once for each device. It also runs when a
        // device failed, as long as the list was shown.
        QCOMPARE(changed, 1);
        QCOMPARE(Requests(*relay, 1), requests);
        QCOMPARE(a->DeviceCode(), code);
        if (setup == 1) {
            QCOMPARE(a->Description(), QStringLiteral("Opis"));
            QCOMPARE(a->Location(), QStringLiteral("Stacja"));
        }
        if (setup == 2) {
            QCOMPARE(a->Description(), QStringLiteral("Opis R"));
            QCOMPARE(a->Location(), QStringLiteral("Stacja R"));
        }
        if (setup == 5 || setup == 9) {
            // The refused read ends the reads: the rest keeps its old value.
            QCOMPARE(a->Description(), QStringLiteral("Stary opis"));
            QCOMPARE(a->Location(), QStringLiteral("Stare"));
        }
        if (setup == 10) {
            // Control characters become blanks when stored, as the file writer has them.
            QCOMPARE(a->Name(), QStringLiteral("Pole  5|X"));
            QCOMPARE(a->DeviceID(), QStringLiteral("F|1"));
            QCOMPARE(a->Description(), QStringLiteral("Opis A"));
            QCOMPARE(a->Location(), QStringLiteral("Stacja "));
            // The stored name already passes the file writer's conversion unchanged, so saving and
            // loading would not alter it.
            QCOMPARE(IniLineText(a->Name()), a->Name());
        }
    }

    // ---------------------------------------------------------------------------------------
    void file_data()
    {
        // An expected error means no list and no callback. File requests read as function 22,
        // object 0x1096, four bytes of offset and two of length, low byte first: offset FFFFFFFF
        // with length 0x20 asks for the 32-byte header, 00000000 with f000 for 240 bytes from the
        // start. An empty list means that the requests are not compared.
        QTest::addColumn<int>("setup");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("fileRequests");
        QTest::newRow("records") << 0 << QString() << QStringList();
        QTest::newRow("241 bytes")
            << 1 << QString()
            << QStringList{"161096ffffffff2000", "16109600000000f000", "161096f00000000100"};
        // A header that announces no data ends the transfer; no block is asked for.
        QTest::newRow("0 bytes") << 2 << QString() << QStringList{"161096ffffffff2000"};
        // The same wrong data CRC is accepted for version 99 and rejected for version 100, which
        // marks the version from which the check applies.
        QTest::newRow("version 99, data CRC wrong") << 3 << QString() << QStringList();
        QTest::newRow("version 100, data CRC wrong") << 4 << STransferDataCRC << QStringList();
        QTest::newRow("header CRC wrong") << 5 << STransferHeaderCRC << QStringList();
        QTest::newRow("wrong echo") << 6 << STransferEchoMismatch << QStringList();
        QTest::newRow("short block") << 7 << STransferBlockSize << QStringList();
        QTest::newRow("extra bytes on the header") << 8 << STransferHeaderSize << QStringList();
        // The announced size is refused from the header alone, so no block may be requested.
        QTest::newRow("huge size") << 9 << STransferHeaderSize << QStringList{"161096ffffffff2000"};
    }

    void file()
    {
        QFETCH(int, setup);
        QFETCH(QString, error);
        QFETCH(QStringList, fileRequests);
        TSimulatedRelay relay(TRelayFraming::MBAP, {1, 2});
        relay.SetObject(2, 1, Hex("0002"));
        relay.SetObject(1, 1, Hex("00a0"));
        // Refuses object 1284 with exception 2. That refusal is what sends a device of code 160 to
        // its file instead of the type name.
        relay.OnRequest = [](const TRelayRequest &r) -> std::optional<QByteArray> {
            if (r.Function == 22 && r.PDU.startsWith(Hex("0504")))
                return Hex("9602");
            return std::nullopt;
        };
        // Later records win over earlier ones of the same number, so 0xCF00 ends as "Pole Q". The
        // empty 0xCF04 has to clear the old description, and the cut-off second 0xCF04 has to be
        // skipped, or the description would not stay empty.
        QByteArray records = FileRecord(0xCF00, "Pole P") + FileRecord(0xCF02, "xx") +
                             FileRecord(0xCF01, "SN-5") + FileRecord(0xCF03, "Zabezpieczenie XY") +
                             FileRecord(0xCF04, "") + FileRecord(0xCF05, "Rozdzielnia") +
                             FileRecord(0xCF00, "Pole Q");
        // A last record whose text would run past the data.
        records += FileRecord(0xCF04, "zbyt długi opis").left(8);
        TFileObjectOptions options;
        QByteArray file;
        switch (setup) {
        case 1:
            // 238 characters and the record's own 3 bytes make 241, one more than a block holds,
            // so the second request asks for 1 byte from offset 0xF0 = 240.
            file = MakeFileObject(FileRecord(0xCF00, QByteArray(238, 'N')));
            break;
        case 2:
            file = MakeFileObject(QByteArray());
            break;
        case 3:
        case 4:
            options.Version = setup == 3 ? 99 : 100;
            options.SpoilDataCRC = true;
            file = MakeFileObject(records, options);
            break;
        case 5:
            options.SpoilHeaderCRC = true;
            file = MakeFileObject(records, options);
            break;
        // Only the size is made wrong here. The header CRC is calculated again over the first 30
        // bytes, as otherwise the header would be refused for its checksum and the size would
        // never be looked at.
        case 9: {
            file = MakeFileObject(QByteArray());
            TFileHeader header;
            std::memcpy(&header, file.constData(), sizeof header);
            header.DataSize = 0x7FFFFFF0u;
            header.HeaderCRC = ModbusCRC16(&header, 30, 0xFFFF);
            file = QByteArray(reinterpret_cast<const char *>(&header), sizeof header);
            break;
        }
        default:
            file = MakeFileObject(records);
            break;
        }
        relay.SetFileObject(0x1096, file);
        // Device B first, then on A: the code, 1284, the header, the first block.
        const int before = setup == 6 || setup == 8 ? 3 : setup == 7 ? 4 : 0;
        // FailNext queues one fault for each coming exchange, and None lets one pass. Three pass
        // before the header and four before the first block, so a change in the order or number of
        // requests moves the fault to a different reply.
        for (int i = 0; i < before; ++i)
            relay.FailNext(TRelayFault::None);
        if (setup == 6)
            relay.FailNext(TRelayFault::WrongEcho);
        if (setup == 7)
            relay.FailNext(TRelayFault::ShortBlock);
        if (setup == 8)
            relay.FailNext(TRelayFault::ExtraBytes);
        TContainerNet net;
        TContainerInterface *intf = AddLine(net, relay);
        // B is added first so that its code request comes first; the count of exchanges let
        // through depends on it.
        TContainerDevice *b = AddDevice(net, intf, "Pole B", 2, 7);
        TContainerDevice *a = AddDevice(net, intf, "Pole A", 1, 7);
        a->SetDescription("stary");
        TDeviceIdentification ident(net);
        int changed = 0;
        // With no site, device or interface given, the whole network is identified.
        ident.TestConnect(nullptr, nullptr, nullptr, [&] { ++changed; });
        // B was done before A's file failed, and its new code stays even when the command ends
        // with an error.
        QCOMPARE(b->DeviceCode(), 2);
        if (!error.isEmpty()) {
            QCOMPARE(FErrors, QStringList{error});
            QCOMPARE(CallsOf("IInfoBox").size(), 0);
            QCOMPARE(changed, 0);
        } else {
            QCOMPARE(FErrors, QStringList());
            QCOMPARE(changed, 1);
        }
        // Picks the requests for object 0x1096 out of all those sent to unit 1, leaving out the
        // code and type name reads.
        QStringList fileAsked;
        for (const QString &r : Requests(relay, 1))
            if (r.startsWith("161096"))
                fileAsked << r;
        if (!fileRequests.isEmpty())
            QCOMPARE(fileAsked, fileRequests);
        if (setup == 0 || setup == 3) {
            QCOMPARE(ListRows(), (QStringList{"Pole B|Linia|rozpoznany: Typ 2|",
                                              "Pole Q|Linia|rozpoznany: Zabezpieczenie XY|SN-5"}));
            QCOMPARE(a->DeviceCode(), 161);
            QCOMPARE(a->Description(), QString());
            QCOMPARE(a->Location(), QStringLiteral("Rozdzielnia"));
        }
        // The name spans both blocks, so it is complete only if the second was appended at the
        // right place.
        if (setup == 1)
            QCOMPARE(a->Name(), QString(238, 'N'));
        // Without records the name ends up empty, and the code stays 160, as no type name was
        // delivered.
        if (setup == 2) {
            QCOMPARE(a->Name(), QString());
            QCOMPARE(a->DeviceCode(), 160);
        }
    }

    // "Server failure" means the call returns ModbusUnexpectedResult; in "call fails" it raises.
    // The first never reaches the error box, and it prevents the list only when it happens at the
    // device code.
    void scriptedChannel_data()
    {
        QTest::addColumn<int>("setup");
        QTest::addColumn<bool>("listShown");
        QTest::addColumn<QString>("error");
        QTest::newRow("server failure at the code") << 0 << false << QString();
        QTest::newRow("server failure in a string") << 1 << true << QString();
        QTest::newRow("call fails") << 2 << false << QStringLiteral("Serwer nie odpowiada");
        // Only a refused type object sends a named type to its file.
        QTest::newRow("server failure at the type name") << 3 << true << QString();
    }

    void scriptedChannel()
    {
        QFETCH(int, setup);
        QFETCH(bool, listShown);
        QFETCH(QString, error);
        auto channel = std::make_shared<TScriptChannel>();
        // The channel stands where the server would, so codes come low byte first: "a000" is 160,
        // which the simulated relay holds as "00a0".
        channel->OnGet = [&](int, int Ident, QByteArray &Data, int &Size) -> HRESULT {
            // Raises at the first read, so neither the list nor the callback may follow, only the
            // exception's text in the error box.
            if (setup == 2)
                throw EOleSysError(QStringLiteral("Serwer nie odpowiada"), 0x80010108u);
            if (Ident == 1)
                return setup == 0   ? ModbusUnexpectedResult
                       : setup == 3 ? Answer(Data, Size, Hex("a000"))
                                    : Answer(Data, Size, Hex("0000"));
            if (Ident == 1280)
                return Answer(Data, Size, "SN");
            return ModbusUnexpectedResult;
        };
        TContainerNet net;
        TContainerInterface *intf = AddScripted(net, channel);
        TContainerDevice *d = AddDevice(net, intf, "Stary", 1, 7);
        TDeviceIdentification ident(net);
        int changed = 0;
        ident.TestConnect(nullptr, d, nullptr, [&] { ++changed; });
        QCOMPARE(CallsOf("IInfoBox").size(), int(listShown));
        QCOMPARE(changed, int(listShown));
        QCOMPARE(FErrors, error.isEmpty() ? QStringList() : QStringList{error});
        // The number read before the failure is kept and shown, and the failing read of 1281 is
        // the last one.
        if (setup == 1) {
            QCOMPARE(ListRows(), QStringList{"Stary|Skrypt|rozpoznany: Nieznane|SN"});
            QCOMPARE(channel->Asked, (QStringList{"1:1", "1:1280", "1:1281"}));
        }
        // ModbusUnexpectedResult is no refusal by the device, so the file object is not tried: the
        // reads end with 1284, and the code stays the general dcNamedType.
        if (setup == 3) {
            QCOMPARE(ListRows(), QStringList{"Stary|Skrypt|rozpoznany: Zabezpieczenie C|"});
            QCOMPARE(channel->Asked, (QStringList{"1:1", "1:1284"}));
            QCOMPARE(d->DeviceCode(), dcNamedType);
        }
    }

    void nothingSelected()
    {
        TDeviceIdentification::ShowNothingSelected(QStringLiteral("Konfiguracja sieci"));
        QCOMPARE(CallsOf("IMessageBox").size(), 1);
        QCOMPARE(CallsOf("IMessageBox")[0].Args,
                 (QVariantList{"Nie zaznaczono żadnego elementu", "Konfiguracja sieci", 64}));
    }

    // ---------------------------------------------------------------------------------------
    void write_data()
    {
        // access is the number held by the device, registry the setting for register devices,
        // typed and confirmed the user's answer in the login box. row is the expected result line
        // and prompts the number of login boxes.
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("access");
        QTest::addColumn<QString>("registry");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("confirmed");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("row");
        QTest::addColumn<int>("prompts");
        const QString written = QStringLiteral("Pole|Linia|Zapisano identyfikację");
        const QString refused = QStringLiteral("Pole|Linia|Brak uprawnień do operacji zapisu");
        // Numbers are compared, not texts: "00042" from the device and " 42 " from the user are
        // both 42.
        QTest::newRow("text code, leading zeros")
            << 128 << QByteArray("00042\0\0\0", 8) << QString() << " 42 " << true << "Pole"
            << written << 1;
        QTest::newRow("text code, other number") << 128 << QByteArray("00042\0\0\0", 8) << QString()
                                                 << "43" << true << "Pole" << refused << 1;
        // The number typed is right, but a cancelled box still refuses the write.
        QTest::newRow("cancelled") << 128 << QByteArray("00042\0\0\0", 8) << QString() << "42"
                                   << false << "Pole" << refused << 1;
        // fffffff0 has to be read as unsigned; as a signed 32-bit value it would be -16 and never
        // match 4294967280.
        QTest::newRow("number of 32 bits")
            << 1 << Hex("fffffff0") << QString() << "4294967280" << true << "Pole" << written << 1;
        // Without the setting there is no number to compare with, so the write is refused before
        // any prompt. The typed 0 makes sure that a missing setting is not taken for the number 0.
        QTest::newRow("register device without the setting")
            << 80 << QByteArray() << QString() << "0" << true << "Pole" << refused << 0;
        QTest::newRow("register device") << 80 << QByteArray() << "7001"
                                         << "7001" << true << "AB"
                                         << "AB|Linia|Zapisano identyfikację" << 1;
        // The list shows the name in full, while the relay gets 63 characters and a zero, as Block
        // builds it.
        QTest::newRow("70 characters cut to 63")
            << 1 << Hex("00000005") << QString() << "5" << true << QString(70, 'x')
            << QString(70, 'x') + "|Linia|Zapisano identyfikację" << 1;
    }

    void write()
    {
        QFETCH(int, code);
        QFETCH(QByteArray, access);
        QFETCH(QString, registry);
        QFETCH(QString, typed);
        QFETCH(bool, confirmed);
        QFETCH(QString, name);
        QFETCH(QString, row);
        QFETCH(int, prompts);
        TSimulatedRelay relay(TRelayFraming::RTU, {1});
        relay.SetObject(1, Hex("0001"));
        // Devices from code 128 on hold their number as text in object 5, those below as a binary
        // value in object 3.
        relay.SetObject(code >= 128 ? 5 : 3, access);
        IdentificationObjects(relay);
        // Exception 1 to the code request marks the unit as a register device. The 128 registers
        // from 256 are its four texts of 32 registers each, and they have to exist to be written.
        if (code == 80) {
            relay.SetRegisterDevice(1);
            relay.OnRequest = [](const TRelayRequest &r) -> std::optional<QByteArray> {
                if (r.Function == 18)
                    return Hex("9201");
                return std::nullopt;
            };
            relay.SetRegister(1, 0x0050);
            for (int r = 256; r < 384; ++r)
                relay.SetRegister(std::uint16_t(r), 0);
        }
        // Runs in each row, with an empty string as well, so no row depends on what the one before
        // it stored.
        SetAccessSetting(registry);
        FBoxes->LoginPassword = typed;
        FBoxes->LoginResult = confirmed ? WordTrue : WordFalse;
        TContainerNet net;
        net.SetRegistrySoftKey(SoftKey);
        TContainerInterface *intf = AddLine(net, relay);
        TContainerDevice *d = AddDevice(net, intf, name, 1, code);
        d->SetDescription("Opis");
        TContainerSite *site = net.AddSite();
        site->SetName("Stacja");
        // The link supplies the location: the site's name is what gets written as the fourth text.
        net.AddSiteLink(d, site);
        TDeviceIdentification ident(net);
        ident.SaveIdentificationCommand(nullptr, d, nullptr);
        QCOMPARE(FErrors, QStringList());
        QCOMPARE(ListRows(), QStringList{row});
        QCOMPARE(CallsOf("IInfoBox")[0].Args.mid(1),
                 (QVariantList{"Urządzenie|Interfejs| ", "Zapis danych identyfikacyjnych", "", 64,
                               int('|')}));
        const QList<TScriptedCall> logins = CallsOf("ILoginDialogExt");
        QCOMPARE(logins.size(), prompts);
        if (prompts > 0) {
            QCOMPARE(logins[0].Args[0].toString(), name + "; Weryfikacja uprawnień");
            QCOMPARE(logins[0].Args[1].toString(),
                     QStringLiteral("Operacja zapisu danych identyfikacyjnych chroniona\njest "
                                    "hasłem numerycznym zakodowanym w urządzeniu"));
            QVERIFY(logins[0].Args[3].toInt() != 0);
        }
        const QStringList requests = Requests(relay, 1);
        // On a refusal neither an object write (function 0x17) nor a register write (0x10) may
        // have been sent; reading the access number is allowed.
        if (!row.endsWith("Zapisano identyfikację")) {
            for (const QString &r : requests)
                QVERIFY2(!r.startsWith("17") && !r.startsWith("10"), qPrintable(r));
            return;
        }
        // 10 0120 0020 40 is function 16 from register 288, 32 registers, 64 bytes. The two
        // characters of a register travel swapped, so "AB" goes out as 42 41 and "Opis" as 70 4f
        // 73 69, and the rest is zero rather than the 0xFF of the object writes.
        if (code == 80) {
            QByteArray expected = Hex("100120002040") + Hex("4241") + QByteArray(62, '\0');
            QVERIFY(requests.contains(QString::fromLatin1(expected.toHex())));
            expected = Hex("100140002040") + Hex("704f7369") + QByteArray(60, '\0');
            QVERIFY(requests.contains(QString::fromLatin1(expected.toHex())));
            // Read back through function 3 the text is the one written.
            QByteArray back(64, '\0');
            int size = 0;
            ident.ReadRegisters(intf, d, 288, 32,
                                std::span(reinterpret_cast<std::uint8_t *>(back.data()), 64), size);
            QCOMPARE(size, 64);
            QCOMPARE(back.left(3), QByteArray("AB\0", 3));
            // 352 is the location text; "St" is stored with S in the low byte and t in the high
            // one.
            QCOMPARE(relay.Register(1, 352), std::uint16_t(('t' << 8) | 'S'));
            return;
        }
        QCOMPARE(relay.Object(1281), Block(name.toLatin1(), '\xff'));
        QCOMPARE(relay.Object(1282), Block("Opis", '\xff'));
        QCOMPARE(relay.Object(1283), Block("Stacja", '\xff'));
        QVERIFY(requests.contains("170501" +
                                  QString::fromLatin1(Block(name.toLatin1(), '\xff').toHex())));
        for (const QString &r : requests)
            QVERIFY2(!r.startsWith("170500"), "the factory number is never written");
    }

    // A remembered number is valid for devices that hold the same number and for one command only.
    // A and B both hold 0x2A = 42, so A is asked and B is not; C holds 7 and is asked again.
    void rememberHoldsForTheNumberProved()
    {
        TSimulatedRelay relay(TRelayFraming::RTU, {1, 2, 3});
        relay.SetObject(1, Hex("0001"));
        relay.SetObject(1, 3, Hex("0000002a"));
        relay.SetObject(2, 3, Hex("0000002a"));
        relay.SetObject(3, 3, Hex("00000007"));
        IdentificationObjects(relay);
        FBoxes->LoginPassword = "42";
        FBoxes->LoginRemember = WordTrue;
        // Chooses the password by the device name at the start of the prompt's first argument,
        // since a single fixed answer could not satisfy both A and C.
        FBoxes->OnCall = [this](const TScriptedCall &Call) {
            if (Call.Interface == "ILoginDialogExt")
                FBoxes->LoginPassword = Call.Args[0].toString().startsWith("C") ? "7" : "42";
        };
        TContainerNet net;
        TContainerInterface *intf = AddLine(net, relay);
        AddDevice(net, intf, "A", 1, 1);
        AddDevice(net, intf, "B", 2, 1);
        AddDevice(net, intf, "C", 3, 1);
        TDeviceIdentification ident(net);
        for (int run = 1; run <= 2; ++run) {
            ident.SaveIdentificationCommand(nullptr, nullptr, intf);
            QStringList asked;
            for (const TScriptedCall &c : CallsOf("ILoginDialogExt"))
                asked << c.Args[0].toString().left(1);
            // The login calls are not cleared between the runs, so the second list contains the
            // first one as well. That A is asked again in run 2 shows that the remembered number
            // was dropped.
            const QStringList prompts =
                run == 1 ? QStringList{"A", "C"} : QStringList{"A", "C", "A", "C"};
            QCOMPARE(asked, prompts);
            QCOMPARE(ListRows(), (QStringList{"A|Linia|Zapisano identyfikację",
                                              "B|Linia|Zapisano identyfikację",
                                              "C|Linia|Zapisano identyfikację"}));
            // Removes only the list boxes, so that ListRows finds a single one in the next run
            // while the prompts go on adding up.
            FBoxes->Calls.removeIf(
                [](const TScriptedCall &c) { return c.Interface == "IInfoBox"; });
            QVERIFY(!ident.Remember());
        }
        QCOMPARE(relay.Object(3, 1281), Block("C", '\xff'));
    }

    // Each device is written through the first of its interfaces that answers, once for each site
    // it belongs to. The relay on the first line serves only unit 9, so device 1 gets no answer
    // there and the command must move on to the second line.
    void writeChoosesPairsAndInterfaces()
    {
        TSimulatedRelay dead(TRelayFraming::MBAP, {9});
        TSimulatedRelay live(TRelayFraming::MBAP, {1});
        live.SetObject(1, Hex("0001"));
        live.SetObject(3, Hex("00000001"));
        IdentificationObjects(live);
        FBoxes->LoginPassword = "1";
        FBoxes->LoginRemember = WordTrue;
        TContainerNet net;
        TContainerInterface *first = AddLine(net, dead, "Linia 1");
        TContainerInterface *second = AddLine(net, live, "Linia 2");
        TContainerDevice *d = AddDevice(net, first, "Pole", 1, 1);
        net.AddInterfaceLink(d, second);
        TContainerDevice *lone = AddDevice(net, nullptr, "Sam", 2, 1);
        TContainerSite *s1 = net.AddSite();
        s1->SetName("S1");
        TContainerSite *s2 = net.AddSite();
        s2->SetName("S2");
        net.AddSiteLink(d, s1);
        net.AddSiteLink(d, s2);
        TDeviceIdentification ident(net);
        // Once per site, through the second interface: the last site stays.
        ident.SaveIdentificationCommand(nullptr, d, nullptr);
        QCOMPARE(ListRows(), (QStringList{"Pole|Linia 2|Zapisano identyfikację",
                                          "Pole|Linia 2|Zapisano identyfikację"}));
        // Both sites write to the same object, in the order of their links, so the second name
        // overwrites the first.
        QCOMPARE(live.Object(1283), Block("S2", '\xff'));
        int locations = 0;
        // 170503 is a write of object 1283, the location; startsWith gives a bool that adds 0 or
        // 1.
        for (const QString &r : Requests(live, 1))
            locations += r.startsWith("170503");
        QCOMPARE(locations, 2);
        FBoxes->Calls.clear();
        ident.SaveIdentificationCommand(nullptr, lone, nullptr);
        // A device without an interface has no middle field: the row has two fields instead of
        // three.
        QCOMPARE(ListRows(), QStringList{"Sam|Brak połączenia"});
        FBoxes->Calls.clear();
        ident.SaveIdentificationCommand(nullptr, nullptr, nullptr);
        // With nothing given at all, the command still shows a list, with a single row saying so.
        QCOMPARE(ListRows(), QStringList{"Brak wskazania|Brak wskazania"});
        FBoxes->Calls.clear();
        // A site alone: its devices with that site.
        ident.SaveIdentificationCommand(s1, nullptr, nullptr);
        QCOMPARE(ListRows(), QStringList{"Pole|Linia 2|Zapisano identyfikację"});
        QCOMPARE(live.Object(1283), Block("S1", '\xff'));
    }

    // Compares two kinds of failure. A refuses the write of 1282 with an exception, which does not
    // stop the command; C falls silent, which raises and ends it with the error box and no list.
    // What was written to A and B before that stays written.
    void writeFailures()
    {
        TSimulatedRelay relay(TRelayFraming::RTU, {1, 2, 3});
        relay.SetObject(1, Hex("0001"));
        relay.SetObject(3, Hex("00000001"));
        // Only unit 1 refuses, and only object 0x0502 = 1282, so the name in 1281 has already been
        // stored when the refusal comes.
        relay.OnRequest = [](const TRelayRequest &r) -> std::optional<QByteArray> {
            if (r.Function == 23 && r.PDU.startsWith(Hex("0502")) && r.Address == 1)
                return Hex("9701");
            return std::nullopt;
        };
        FBoxes->LoginPassword = "1";
        FBoxes->LoginRemember = WordTrue;
        TContainerNet net;
        TContainerInterface *intf = AddLine(net, relay);
        AddDevice(net, intf, "A", 1, 1);
        AddDevice(net, intf, "B", 2, 1);
        AddDevice(net, intf, "C", 3, 1);
        IdentificationObjects(relay);
        // C: the code and the number answer, the first write meets silence.
        relay.OnFrame = [&](const QByteArray &Frame) {
            // Queues the silence when C's write (function 23) arrives, and not earlier, so that
            // C's code and number are still answered. Three faults cover the three attempts.
            if (std::uint8_t(Frame[0]) == 3 && std::uint8_t(Frame[1]) == 23)
                for (int i = 0; i < 3; ++i)
                    relay.FailNext(TRelayFault::Silent);
        };
        TDeviceIdentification ident(net);
        ident.SaveIdentificationCommand(nullptr, nullptr, intf);
        QCOMPARE(CallsOf("IInfoBox").size(), 0);
        QCOMPARE(FErrors.size(), 1);
        QVERIFY2(FErrors[0].contains("Timeout"), qPrintable(FErrors[0]));
        QCOMPARE(relay.Object(1, 1281), Block("A", '\xff'));
        QCOMPARE(relay.Object(2, 1281), Block("B", '\xff'));
    }

    // The server giving up on a write without a code costs that device only: its row, and the
    // next device is written.
    void writeAbortedByTheServer()
    {
        auto channel = std::make_shared<TScriptChannel>();
        // Both units hold code 1 and the number 1, low byte first as the server delivers them.
        // Other reads get exception 2.
        channel->OnGet = [](int, int Ident, QByteArray &Data, int &Size) -> HRESULT {
            if (Ident == oiDeviceCode)
                return Answer(Data, Size, Hex("0100"));
            if (Ident == oiAccessCode)
                return Answer(Data, Size, Hex("01000000"));
            return ModbusResult(ModbusExceptionCode(2));
        };
        QStringList written;
        // Writes to unit 1 end with ModbusUnexpectedResult and are not recorded, so the list holds
        // B's writes only.
        channel->OnSet = [&](int Address, int Ident, QByteArray &, int &) -> HRESULT {
            if (Address == 1)
                return ModbusUnexpectedResult;
            written << QStringLiteral("%1:%2").arg(Address).arg(Ident);
            return 0;
        };
        FBoxes->LoginPassword = "1";
        TContainerNet net;
        TContainerInterface *intf = AddScripted(net, channel);
        AddDevice(net, intf, "A", 1, 1);
        AddDevice(net, intf, "B", 2, 1);
        TDeviceIdentification ident(net);
        ident.SaveIdentificationCommand(nullptr, nullptr, intf);
        QCOMPARE(FErrors, QStringList());
        QCOMPARE(ListRows(), (QStringList{"A|Skrypt|Brak uprawnień do operacji zapisu",
                                          "B|Skrypt|Zapisano identyfikację"}));
        QCOMPARE(written, (QStringList{"2:1281", "2:1282", "2:1283"}));
    }

    // Every box and prompt of the identification commands is answered under the normal
    // cursor with the wait form hidden.
    void boxesUnderTheNormalCursor()
    {
        std::array<std::uint8_t, 32> bitmap{};
        SetAddressBit(bitmap, 5, true);
        auto channel = std::make_shared<TScriptChannel>();
        // K at address 1 answers as a concentrator, code 0x00F0 = 240, with 5 as its only device.
        // Address 3 gets exception 2 for its code, so the concentrator there counts as not
        // connected.
        channel->OnGet = [bitmap](int Address, int Ident, QByteArray &Data, int &Size) -> HRESULT {
            if (Address == 1 && Ident == oiDeviceCode)
                return Answer(Data, Size, Hex("f000"));
            if (Address == 1 && Ident == oiDeviceList)
                return Answer(Data, Size,
                              QByteArray(reinterpret_cast<const char *>(bitmap.data()), 32));
            if (Address == 5 && Ident == oiDeviceCode)
                return Answer(Data, Size, Hex("0200"));
            if (Address == 5 && Ident == oiAccessCode)
                return Answer(Data, Size, Hex("01000000"));
            return ModbusResult(ModbusExceptionCode(2));
        };
        QStringList shown;
        // Runs while a box is being answered, which is the only moment at which its cursor and the
        // wait form can be judged. The form is found among the top-level windows by its type and
        // counts only if visible.
        FBoxes->OnCall = [&](const TScriptedCall &Call) {
            bool waiting = false;
            for (QWidget *widget : QApplication::topLevelWidgets())
                waiting = waiting || (qobject_cast<TqxWaitForm *>(widget) && widget->isVisible());
            shown << QStringLiteral("%1 %2 %3")
                         .arg(Call.Interface,
                              QGuiApplication::overrideCursor() ? "hourglass" : "arrow",
                              waiting ? "wait" : "-");
        };
        FBoxes->Result = IDYES;
        FBoxes->LoginPassword = "1";
        TContainerNet net;
        TContainerInterface *intf = AddScripted(net, channel);
        TContainerDevice *k = AddDevice(net, intf, "K", 1, dcConcentrator);
        TContainerDevice *gone = AddDevice(net, intf, "Zgubiony", 3, dcConcentrator);
        TDeviceIdentification ident(net);
        ident.TestConnect(nullptr, nullptr, intf, {});
        // The concentrator that does not answer, then the one that does and replaces it by
        // the device at 5.
        ident.AutoConfigCommand(nullptr, gone, intf, {});
        ident.AutoConfigCommand(nullptr, k, intf, {});
        // The first attempt changed nothing. The second deleted the device at 3, which K does not
        // serve, and added the one at 5, so K and the new device are left.
        QCOMPARE(net.DeviceCount(), 2);
        ident.SaveIdentificationCommand(nullptr, net.Device(1), intf);
        QCOMPARE(FErrors, QStringList());
        QVERIFY(CallsOf("IInfoBox").last().Args[0].toString().contains("Zapisano"));
        // The list of the identification comes first, then the question and the failure message
        // for the silent concentrator, then the question and the list for K, and last the prompt
        // and the list of the write.
        QCOMPARE(shown,
                 (QStringList{"IInfoBox arrow -", "IMessageBox arrow -", "IMessageBox arrow -",
                              "IMessageBox arrow -", "IInfoBox arrow -", "ILoginDialogExt arrow -",
                              "IInfoBox arrow -"}));
        // The hourglass set during the commands must be taken back as often as it was set.
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    void numbersThatAreNone_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("access");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("error");
        QTest::newRow("typed") << 1 << Hex("00000001") << "4x1"
                               << QStringLiteral(u"Nieprawidłowa liczba całkowita");
        // 4294967296 is 2 to the power of 32, one more than an unsigned 32-bit number can hold; it
        // must not wrap round to 0.
        QTest::newRow("typed beyond 32 bits") << 1 << Hex("00000001") << "4294967296"
                                              << QStringLiteral(u"Nieprawidłowa liczba całkowita");
        QTest::newRow("device text") << 128 << QByteArray("12a\0", 4) << "12"
                                     << QStringLiteral(u"'12a' nie jest poprawną liczbą całkowitą");
    }

    // A number that cannot be converted, typed or read from the device, ends the command with the
    // error box: no list is shown and no write (function 0x17) is sent.
    void numbersThatAreNone()
    {
        QFETCH(int, code);
        QFETCH(QByteArray, access);
        QFETCH(QString, typed);
        QFETCH(QString, error);
        TSimulatedRelay relay(TRelayFraming::RTU, {1});
        relay.SetObject(1, Hex("0001"));
        relay.SetObject(code >= 128 ? 5 : 3, access);
        FBoxes->LoginPassword = typed;
        TContainerNet net;
        TContainerInterface *intf = AddLine(net, relay);
        TContainerDevice *d = AddDevice(net, intf, "Pole", 1, code);
        TDeviceIdentification ident(net);
        ident.SaveIdentificationCommand(nullptr, d, nullptr);
        QCOMPARE(FErrors, QStringList{error});
        QCOMPARE(CallsOf("IInfoBox").size(), 0);
        for (const QString &r : Requests(relay, 1))
            QVERIFY2(!r.startsWith("17"), qPrintable(r));
    }

    void readRegisters_data()
    {
        // An empty read column means that mbeDataLength is expected. In the good row the registers
        // 4142 and 4344 come out as "BADC", since the low byte of a register is its first
        // character.
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("capacity");
        QTest::addColumn<QByteArray>("read");
        QTest::newRow("two registers") << Hex("030441424344") << 4 << QByteArray("BADC");
        QTest::newRow("byte count of one register") << Hex("03024142") << 4 << QByteArray();
        QTest::newRow("fewer bytes than counted") << Hex("03044142") << 4 << QByteArray();
        // The reply itself is correct; two registers need 4 bytes, and the caller offers 2.
        QTest::newRow("more than the buffer") << Hex("030441424344") << 2 << QByteArray();
    }

    // Checks the length rules of ReadRegisters by letting the relay send a fixed reply to any
    // request. On an error nothing may have been written, so the buffer must still be filled with
    // 'x'.
    void readRegisters()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, capacity);
        QFETCH(QByteArray, read);
        TSimulatedRelay relay(TRelayFraming::RTU, {1});
        relay.OnRequest = [&](const TRelayRequest &) -> std::optional<QByteArray> { return reply; };
        TContainerNet net;
        TContainerInterface *intf = AddLine(net, relay);
        TContainerDevice *d = AddDevice(net, intf, "Pole", 1);
        TDeviceIdentification ident(net);
        QByteArray buffer(capacity, 'x');
        const auto span = std::span(reinterpret_cast<std::uint8_t *>(buffer.data()), capacity);
        int size = 0;
        if (read.isEmpty()) {
            try {
                ident.ReadRegisters(intf, d, 16, 2, span, size);
                QFAIL("no error");
            } catch (const EModbusError &e) {
                QCOMPARE(e.Code, mbeDataLength);
            }
            QCOMPARE(buffer, QByteArray(capacity, 'x'));
            return;
        }
        ident.ReadRegisters(intf, d, 16, 2, span, size);
        QCOMPARE(size, 4);
        QCOMPARE(buffer, read);
        // 16 is 0x0010 and the count 0x0002, both high byte first behind the function code 03.
        QCOMPARE(Requests(relay, 1), QStringList{"0300100002"});
    }

    // 126 registers are more than the 123 the Modbus standard allows in one function 16 request.
    // The range error has to come before anything is sent, so the relay must have seen no frame.
    void writeRegistersRefusesOversize()
    {
        TSimulatedRelay relay(TRelayFraming::RTU, {1});
        TContainerNet net;
        TContainerInterface *intf = AddLine(net, relay);
        TContainerDevice *d = AddDevice(net, intf, "Pole", 1);
        TDeviceIdentification ident(net);
        std::array<std::uint8_t, 252> data{};
        int size = 252;
        QVERIFY_THROWS_EXCEPTION(ERangeError, ident.WriteRegisters(intf, d, 0, 126, data, size));
        QCOMPARE(relay.Frames().size(), 0);
    }

    // A failed download empties the caller's buffer and sets the size to 0, so old content cannot
    // be mistaken for the file. The second call, with the same variables, shows that they can be
    // used again.
    void downloadLeavesNothingOnFailure()
    {
        TSimulatedRelay relay(TRelayFraming::MBAP, {1});
        TFileObjectOptions spoilt;
        spoilt.SpoilHeaderCRC = true;
        relay.SetFileObject(0x1096, MakeFileObject("abc", spoilt));
        relay.SetFileObject(0x1097, MakeFileObject("abc"));
        TContainerNet net;
        TContainerInterface *intf = AddLine(net, relay);
        TContainerDevice *d = AddDevice(net, intf, "Pole", 1);
        TDeviceIdentification ident(net);
        QByteArray buffer("stare dane");
        int size = 10;
        QVERIFY_THROWS_EXCEPTION(ETransferFileError,
                                 ident.DownloadFile(intf, d, 0x1096, buffer, size));
        QVERIFY(buffer.isEmpty());
        QCOMPARE(size, 0);
        QVERIFY(ident.DownloadFile(intf, d, 0x1097, buffer, size));
        // The header stays in front of the data: 32 bytes plus the 3 of "abc".
        QCOMPARE(size, 35);
        QCOMPARE(buffer.mid(32), QByteArray("abc"));
    }

    // ---------------------------------------------------------------------------------------
    void addressBits_data()
    {
        // The byte is address / 8 and the bit address % 8, counted from the lowest: 9 is byte 1,
        // bit 1, and 255 is byte 31, bit 7, the last in the 32 bytes. -1 in the last two columns
        // marks an address that must be refused.
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("byte");
        QTest::addColumn<int>("bit");
        QTest::newRow("0") << 0 << 0 << 0;
        QTest::newRow("9") << 9 << 1 << 1;
        QTest::newRow("31") << 31 << 3 << 7;
        QTest::newRow("255") << 255 << 31 << 7;
        QTest::newRow("-1") << -1 << -1 << -1;
        QTest::newRow("256") << 256 << -1 << -1;
    }

    void addressBits()
    {
        QFETCH(int, address);
        QFETCH(int, byte);
        QFETCH(int, bit);
        std::array<std::uint8_t, 32> bitmap{};
        // Both functions have to check the range themselves, as 256 would already be in byte 32,
        // behind the end of the bitmap.
        if (byte < 0) {
            QVERIFY_THROWS_EXCEPTION(ERangeError, TestAddressBit(bitmap, address));
            QVERIFY_THROWS_EXCEPTION(ERangeError, SetAddressBit(bitmap, address, true));
            return;
        }
        SetAddressBit(bitmap, address, true);
        std::array<std::uint8_t, 32> expected{};
        expected[std::size_t(byte)] = std::uint8_t(1 << bit);
        QCOMPARE(bitmap, expected);
        QVERIFY(TestAddressBit(bitmap, address));
        // address ^ 1 is the neighbouring bit in the same byte, 8 for 9 or 1 for 0, so testing the
        // whole byte instead of the bit would be noticed.
        QVERIFY(!TestAddressBit(bitmap, address ^ 1));
        SetAddressBit(bitmap, address, false);
        QCOMPARE(bitmap, (std::array<std::uint8_t, 32>{}));
    }

    // ---------------------------------------------------------------------------------------
    void autoConfig_data()
    {
        // setup selects the preparation, served the addresses in the concentrator's list. changed
        // is the number of times the rebuild callback runs, and error is a part of the expected
        // error text.
        QTest::addColumn<int>("setup");
        QTest::addColumn<QList<int>>("served");
        QTest::addColumn<QStringList>("devices");
        QTest::addColumn<QStringList>("siteLinks");
        QTest::addColumn<int>("changed");
        QTest::addColumn<QString>("error");
        // Devices as "name@address", the concentrator first; links as "device>site".
        QTest::newRow("5 and 9") << 0 << QList<int>{5, 9} << QStringList{"K@1", "D5@5", "N9@9"}
                                 << QStringList{} << 1 << QString();
        // D7 is not served, but it is also linked to another line, so it loses this line only and
        // keeps its site.
        QTest::newRow("7 also elsewhere")
            << 1 << QList<int>{5, 9} << QStringList{"K@1", "D5@5", "D7@7", "N9@9"}
            << QStringList{"D7>Stara"} << 1 << QString();
        // Two devices claim address 5; after the run only one is left at it, the first.
        QTest::newRow("two at 5") << 2 << QList<int>{5} << QStringList{"K@1", "D5@5"}
                                  << QStringList{} << 1 << QString();
        // Address 0 is the Modbus broadcast and 248 to 255 are reserved, so no new devices come
        // from these bits. The existing D250 is in the list and therefore stays.
        QTest::newRow("0 and 248 to 255")
            << 3 << QList<int>{0, 248, 249, 250, 251, 252, 253, 254, 255}
            << QStringList{"K@1", "D250@250"} << QStringList{} << 1 << QString();
        // The location text of a device selects its site. "Nowa" does not exist and is created,
        // while " stara " finds "Stara" despite the blanks and the small letter.
        QTest::newRow("filed by location")
            << 4 << QList<int>{5, 9} << QStringList{"K@1", "D5@5", "N9@9"}
            << QStringList{"D5>Nowa", "N9>Stara"} << 1 << QString();
        QTest::newRow("no") << 5 << QList<int>{5} << QStringList{"K@1", "D5@5", "D7@7"}
                            << QStringList{"D7>Stara"} << 0 << QString();
        QTest::newRow("no concentrator") << 6 << QList<int>{5} << QStringList{"K@1", "D5@5", "D7@7"}
                                         << QStringList{"D7>Stara"} << 0 << QString();
        // Its own address is served by the concentrator itself: no second copy of it.
        QTest::newRow("concentrator lists itself")
            << 8 << QList<int>{1, 5} << QStringList{"K@1", "D5@5"} << QStringList{} << 1
            << QString();
        // The concentrator was identified before its list was refused, and that already filed it
        // under a new site. So the callback has to run although the command ends in an error, and
        // D7 must not be deleted without a list.
        QTest::newRow("bitmap read fails")
            << 7 << QList<int>{5} << QStringList{"K@1", "D5@5", "D7@7"}
            << QStringList{"D7>Stara", "K>Główna"} << 1 << "- niedozwolny adres rejestru";
    }

    // Builds a concentrator K at address 1 with some devices, runs the command once and compares
    // the whole network afterwards: devices, site links, boxes and the number of rebuilds.
    void autoConfig()
    {
        QFETCH(int, setup);
        QFETCH(QList<int>, served);
        QFETCH(QStringList, devices);
        QFETCH(QStringList, siteLinks);
        QFETCH(int, changed);
        QFETCH(QString, error);
        TSimulatedRelay relay(TRelayFraming::MBAP, {1, 5, 7, 9, 250});
        TSimulatedRelay other(TRelayFraming::MBAP, {7});
        std::array<std::uint8_t, 32> bitmap{};
        for (int a : served)
            SetAddressBit(bitmap, a, true);
        // Every unit of code 0 with empty identification texts, then what each holds.
        relay.SetObject(1, Hex("0000"));
        IdentificationObjects(relay);
        // Object 51 is the list of served devices, 32 bytes with one bit for each address.
        relay.SetObject(1, 51, QByteArray(reinterpret_cast<const char *>(bitmap.data()), 32));
        relay.SetObject(1, 1, Hex(setup == 6 ? "0001" : "00f0"));
        if (setup == 7)
            relay.SetObject(1, 1283, UnicodeToWindows1250(u"Główna"));
        relay.SetObject(1, 1281, "K");
        for (int a : {5, 7, 9, 250})
            relay.SetObject(std::uint8_t(a), 1281, QStringLiteral("D%1").arg(a).toLatin1());
        relay.SetObject(9, 1281, "N9");
        if (setup == 4) {
            relay.SetObject(5, 1283, "Nowa");
            relay.SetObject(9, 1283, " stara ");
        }
        // Refuses object 0x0033 = 51, the device list, with exception 2, while the code and the
        // texts of unit 1 are still answered.
        if (setup == 7)
            relay.OnRequest = [](const TRelayRequest &r) -> std::optional<QByteArray> {
                if (r.Function == 22 && r.PDU.startsWith(Hex("0033")))
                    return Hex("9602");
                return std::nullopt;
            };
        if (setup == 5)
            FBoxes->Result = IDNO;
        else
            FBoxes->Result = IDYES;
        TContainerNet net;
        TContainerInterface *intf = AddLine(net, relay);
        TContainerDevice *k = AddDevice(net, intf, "K", 1, 240);
        TContainerSite *old = net.AddSite();
        old->SetName("Stara");
        if (setup == 2) {
            AddDevice(net, intf, "D5", 5);
            AddDevice(net, intf, "Y5", 5);
        } else if (setup == 3) {
            AddDevice(net, intf, "D250", 250);
        } else {
            AddDevice(net, intf, "D5", 5);
            TContainerDevice *d7 = AddDevice(net, intf, "D7", 7);
            net.AddSiteLink(d7, old);
            // The second link is what keeps D7 from being deleted.
            if (setup == 1)
                net.AddInterfaceLink(d7, AddLine(net, other, "Druga"));
        }
        // The relay has no unit 3, so the concentrator is silent. The address is put back after
        // the command, which lets the expected list name K@1 as in the other rows.
        if (setup == 6)
            k->SetModbusAddress(3);
        TDeviceIdentification ident(net);
        int rebuilt = 0;
        // No interface is given, so the command must find the concentrator's line through its
        // link.
        ident.AutoConfigCommand(nullptr, k, nullptr, [&] { ++rebuilt; });
        if (setup == 6)
            k->SetModbusAddress(1);
        QStringList got;
        for (int i = 0; i < net.DeviceCount(); ++i)
            got << QStringLiteral("%1@%2")
                       .arg(net.Device(i)->Name())
                       .arg(net.Device(i)->ModbusAddress());
        QCOMPARE(got, devices);
        QStringList links;
        for (int i = 0; i < net.SiteLinkCount(); ++i)
            links << net.GetSiteLink(i).Device->Name() + ">" + net.GetSiteLink(i).Site->Name();
        QCOMPARE(links, siteLinks);
        QCOMPARE(rebuilt, changed);
        QCOMPARE(FErrors.size(), int(!error.isEmpty()));
        if (!error.isEmpty())
            QVERIFY2(FErrors[0].contains(error), qPrintable(FErrors[0]));
        const QList<TScriptedCall> messages = CallsOf("IMessageBox");
        QVERIFY(!messages.isEmpty());
        QCOMPARE(messages[0].Args[1].toString(),
                 QStringLiteral("Automatyczna konfiguracja ustawień"));
        QCOMPARE(messages[0].Args[2].toInt(), 36);
        if (setup == 6) {
            QCOMPARE(messages.size(), 2);
            QCOMPARE(messages[1].Args, (QVariantList{"Brak połączenia z koncentratorem",
                                                     "Automatyczna konfiguracja ustawień", 16}));
        }
        const QList<TScriptedCall> lists = CallsOf("IInfoBox");
        // The list follows only a complete run; a refusal by the user, a silent concentrator or an
        // error gives none.
        QCOMPARE(lists.size(), int(changed == 1 && error.isEmpty()));
        if (!lists.isEmpty())
            QCOMPARE(lists[0].Args[3].toString(),
                     QStringLiteral("Koncentrator obsługuje następujące urządzenia:"));
        if (setup == 1) {
            // Only unlinked from this interface.
            TContainerDevice *d7 = net.Device(2);
            int index = -1;
            // The index moves on with each call: the first interface found must be "Druga", and
            // the next call must find none.
            QCOMPARE(net.NextInterfaceOfDevice(d7, ++index)->Name(), QStringLiteral("Druga"));
            QVERIFY(!net.NextInterfaceOfDevice(d7, ++index));
        }
        if (setup == 0)
            QCOMPARE(ListRows(), (QStringList{"D5|Linia|rozpoznany: Nieznane|",
                                              "N9|Linia|rozpoznany: Nieznane|"}));
        // After the list was read, unit 1 must not be asked for its code again, which would mean
        // that the concentrator was treated as one of its own devices.
        if (setup == 8) {
            QCOMPARE(ListRows(), QStringList{"D5|Linia|rozpoznany: Nieznane|"});
            const QStringList asked = Requests(relay, 1);
            QVERIFY(asked.contains("160033"));
            QVERIFY(!asked.mid(asked.indexOf("160033")).contains("120001"));
        }
    }

    // On a scripted line, concentrator "K" at 1 serving 5 only, "D7" at 7; the channel fails
    // as a dead server does once address 5 is asked. Returns the concentrator.
    TContainerDevice *ConcentratorFailingAtFive(TContainerNet &Net)
    {
        auto channel = std::make_shared<TScriptChannel>();
        std::array<std::uint8_t, 32> bitmap{};
        SetAddressBit(bitmap, 5, true);
        // The bitmap is captured by value because the channel, held by the network, goes on
        // answering after this function has returned.
        channel->OnGet = [bitmap](int Address, int Ident, QByteArray &Data, int &Size) -> HRESULT {
            if (Address == 1 && Ident == 1)
                return Answer(Data, Size, Hex("f000"));
            if (Address == 1 && Ident == 51)
                return Answer(Data, Size,
                              QByteArray(reinterpret_cast<const char *>(bitmap.data()), 32));
            // Raising, rather than returning a code, makes the whole command fail, and does so
            // only after D7 has been deleted and the new device begun.
            if (Address == 5)
                throw EOleSysError(QStringLiteral("Serwer nie odpowiada"), 0x80010108u);
            return ModbusResult(ModbusExceptionCode(2));
        };
        FBoxes->Result = IDYES;
        TContainerInterface *intf = AddScripted(Net, channel);
        TContainerDevice *k = AddDevice(Net, intf, "K", 1, dcConcentrator);
        AddDevice(Net, intf, "D7", 7);
        return k;
    }

    // The rebuild callback has to run even when the command ends in an exception after devices
    // were deleted. Here D7 is gone and a device at 5 was added before its identification failed.
    void autoConfigChannelFailsAfterDeleting()
    {
        TContainerNet net;
        TContainerDevice *k = ConcentratorFailingAtFive(net);
        // The editor's tree holds the devices its rows show, and follows them on the next
        // command: only the rebuild keeps it off the deleted one.
        std::vector<TContainerDevice *> rows;
        // Keeps plain pointers into the network, as a tree does, so rows is valid only until a
        // device is deleted and has to be filled again after that.
        const auto rebuild = [&] {
            rows.clear();
            for (int i = 0; i < net.InterfaceLinkCount(); ++i)
                rows.push_back(net.GetInterfaceLink(i).Device);
        };
        rebuild();
        QCOMPARE(rows.size(), std::size_t(2));
        TDeviceIdentification ident(net);
        ident.AutoConfigCommand(nullptr, k, net.Interface(0), rebuild);
        QCOMPARE(FErrors, QStringList{"Serwer nie odpowiada"});
        // K and the new device at 5, which stays although its texts could not be read.
        QCOMPARE(net.DeviceCount(), 2);
        QCOMPARE(net.Device(1)->ModbusAddress(), 5);
        QStringList shown;
        for (TContainerDevice *row : rows)
            shown << QStringLiteral("%1@%2").arg(row->Name()).arg(row->ModbusAddress());
        QCOMPARE(shown.size(), 2);
        QVERIFY(!shown.contains("D7@7"));
        QCOMPARE(CallsOf("IInfoBox").size(), 0);
    }

    // ---------------------------------------------------------------------------------------
    // The editor's commands take their elements from the focused row of its tree and the
    // entries above that row.

    // Two scripted lines; "Pole 1" (of code First) at 1 on both, "Pole 2" at 2 on the first;
    // "Stacja" holds both devices, "Rozdzielnia" the first. Every object read goes into the
    // journal as "<line> <address>:<ident>", every write as "<line> <address>:<ident>=<text>";
    // the identification strings are refused, so that names stay.
    std::unique_ptr<TNetConfigForm> OpenEditor(TContainerNet &Net, QStringList &Journal, int View,
                                               int First = 2)
    {
        // Returns a form that works on Net by pointer, while the channels write to Journal by
        // reference, so both must outlive the form and any use of it. First becomes the code of
        // "Pole 1", stored as the low byte of two.
        Net.SetRegistrySoftKey(SoftKey);
        TContainerInterface *lines[2];
        for (int i = 0; i < 2; ++i) {
            auto channel = std::make_shared<TScriptChannel>();
            const QString name = QStringLiteral("Linia %1").arg(i + 1);
            QByteArray code(2, '\0');
            code[0] = char(First);
            channel->OnGet = [&Journal, name, code](int Address, int Ident, QByteArray &Data,
                                                    int &Size) -> HRESULT {
                Journal << QStringLiteral("%1 %2:%3").arg(name).arg(Address).arg(Ident);
                switch (Ident) {
                case oiDeviceCode:
                    // The code returned equals the one the device already has, so identification
                    // finds nothing to change. Address 2 has code 2 on any line.
                    return Answer(Data, Size, Address == 1 ? code : Hex("0200"));
                case oiAccessCode:
                    return Answer(Data, Size, Hex("05000000"));
                // An empty list: the concentrator serves nothing, so automatic configuration
                // deletes devices that have no link but to its line.
                case oiDeviceList:
                    return Answer(Data, Size, QByteArray(32, '\0'));
                default:
                    return ModbusResult(ModbusExceptionCode(2));
                }
            };
            channel->OnSet = [&Journal, name](int Address, int Ident, QByteArray &Data,
                                              int &) -> HRESULT {
                // The written block is recorded up to its first zero, so an empty location shows
                // as "1:1283=" with nothing behind it.
                Journal << QStringLiteral("%1 %2:%3=%4")
                               .arg(name)
                               .arg(Address)
                               .arg(Ident)
                               .arg(QString::fromLatin1(Data.left(Data.indexOf('\0'))));
                return 0;
            };
            lines[i] = AddScripted(Net, channel);
            lines[i]->SetName(name);
        }
        // The order of the links decides the order in the journals below: "Linia 1" before "Linia
        // 2", and "Stacja" before "Rozdzielnia".
        TContainerDevice *first = AddDevice(Net, lines[0], "Pole 1", 1, First);
        Net.AddInterfaceLink(first, lines[1]);
        TContainerDevice *second = AddDevice(Net, lines[0], "Pole 2", 2, 2);
        TContainerSite *station = Net.AddSite();
        station->SetName("Stacja");
        TContainerSite *yard = Net.AddSite();
        yard->SetName("Rozdzielnia");
        Net.AddSiteLink(first, station);
        Net.AddSiteLink(second, station);
        Net.AddSiteLink(first, yard);
        Net.SetViewType(View);
        // The model must be set before the tree is built from it, and the view type is set on the
        // network before that as well.
        auto form = std::make_unique<TNetConfigForm>();
        form->Model = &Net;
        form->SetCaption("Orvix; Ustawienia komunikacji");
        form->UpdateViewActions();
        form->RebuildTree(nullptr, nullptr);
        return form;
    }
    // A path that does not exist fails the test and returns before the null row could be focused;
    // the calling test then runs on with the old focus.
    static void Focus(TNetConfigForm &Form, const QStringList &Path)
    {
        TElTreeItem *row = RowAt(Form.ElTree, Path);
        QVERIFY2(row, qPrintable(Path.join(u'/')));
        Form.ElTree->SetItemFocused(row);
    }
    // Every row still shows an entry of the configuration.
    static bool RowsInModel(TNetConfigForm &Form, TContainerNet &Net)
    {
        // Compares addresses only and never follows Data, so a row that still points to a deleted
        // entry is found without touching freed memory.
        for (int i = 0; i < Form.ElTree->Count(); ++i) {
            const void *data = Form.ElTree->Item(i)->Data;
            bool found = false;
            for (int d = 0; d < Net.DeviceCount() && !found; ++d)
                found = Net.Device(d) == data;
            for (int d = 0; d < Net.InterfaceCount() && !found; ++d)
                found = Net.Interface(d) == data;
            for (int d = 0; d < Net.SiteCount() && !found; ++d)
                found = Net.Site(d) == data;
            if (!found)
                return false;
        }
        return true;
    }
    // Keeps the order of the journal, so sequences can still be compared after filtering.
    static QStringList Matching(const QStringList &Journal, const QRegularExpression &Pattern)
    {
        QStringList out;
        for (const QString &entry : Journal)
            if (Pattern.match(entry).hasMatch())
                out << entry;
        return out;
    }

    void editorTestConnect_data()
    {
        // asked lists one code request for each pair of line and device, and focused is the row
        // expected after the tree was rebuilt.
        QTest::addColumn<int>("view");
        QTest::addColumn<QStringList>("path");
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<QStringList>("focused");
        const QString group = QStringLiteral("Przyłączone urządzenia:");
        QTest::newRow("interfaces: interface")
            << 0 << QStringList{"Linia 1"} << QStringList{"Linia 1 1:1", "Linia 1 2:1"}
            << QStringList{"Linia 1"};
        // A row showing a setting has no entry of its own, so the nearest entry above it is used.
        // That entry has the focus afterwards.
        QTest::newRow("interfaces: its setting")
            << 0 << QStringList{"Linia 2", ""} << QStringList{"Linia 2 1:1"}
            << QStringList{"Linia 2"};
        QTest::newRow("interfaces: its device group")
            << 0 << QStringList{"Linia 2", group} << QStringList{"Linia 2 1:1"}
            << QStringList{"Linia 2"};
        // The line is taken from above the device, so "Pole 1" is asked on "Linia 2" only, though
        // it is linked to both.
        QTest::newRow("interfaces: device")
            << 0 << QStringList{"Linia 2", group, "Pole 1"} << QStringList{"Linia 2 1:1"}
            << QStringList{"Linia 2", group, "Pole 1"};
        QTest::newRow("interfaces: device address")
            << 0 << QStringList{"Linia 1", group, "Pole 2", "Adres w sieci Modbus"}
            << QStringList{"Linia 1 2:1"} << QStringList{"Linia 1", group, "Pole 2"};
        // Nothing above the device names a line, so both of its lines are asked.
        QTest::newRow("devices: device")
            << 1 << QStringList{"Pole 1"} << QStringList{"Linia 1 1:1", "Linia 2 1:1"}
            << QStringList{"Pole 1"};
        QTest::newRow("devices: interface group")
            << 1 << QStringList{"Pole 2", "Interfejs:"} << QStringList{"Linia 1 2:1"}
            << QStringList{"Pole 2"};
        QTest::newRow("devices: interface")
            << 1 << QStringList{"Pole 1", "Interfejs:", "Linia 2"} << QStringList{"Linia 2 1:1"}
            << QStringList{"Pole 1", "Interfejs:", "Linia 2"};
        // Each device of the site on each of its lines: two requests for "Pole 1" and one for
        // "Pole 2".
        QTest::newRow("sites: site")
            << 2 << QStringList{"Stacja"}
            << QStringList{"Linia 1 1:1", "Linia 2 1:1", "Linia 1 2:1"} << QStringList{"Stacja"};
        QTest::newRow("sites: site description")
            << 2 << QStringList{"Rozdzielnia", "Opis"} << QStringList{"Linia 1 1:1", "Linia 2 1:1"}
            << QStringList{"Rozdzielnia"};
        QTest::newRow("sites: device")
            << 2 << QStringList{"Stacja", "Pole 2"} << QStringList{"Linia 1 2:1"}
            << QStringList{"Stacja", "Pole 2"};
        // The rebuilt tree finds the entry by its object and its parent's: of a device shown
        // under two sites, the row under the first.
        QTest::newRow("sites: interface")
            << 2 << QStringList{"Rozdzielnia", "Pole 1", "Interfejs:", "Linia 1"}
            << QStringList{"Linia 1 1:1"}
            << QStringList{"Stacja", "Pole 1", "Interfejs:", "Linia 1"};
        QTest::newRow("sites: interface setting")
            << 2 << QStringList{"Rozdzielnia", "Pole 1", "Interfejs:", "Linia 2", ""}
            << QStringList{"Linia 2 1:1"}
            << QStringList{"Stacja", "Pole 1", "Interfejs:", "Linia 2"};
    }

    void editorTestConnect()
    {
        QFETCH(int, view);
        QFETCH(QStringList, path);
        QFETCH(QStringList, asked);
        QFETCH(QStringList, focused);
        TContainerNet net;
        QStringList journal;
        std::unique_ptr<TNetConfigForm> form = OpenEditor(net, journal, view);
        Focus(*form, path);
        QVERIFY(form->ActionTestConnect->isEnabled());
        form->ActionTestConnect->trigger();
        QCOMPARE(FErrors, QStringList());
        // Only code requests appear, because the codes are 2 and such a device needs no further
        // reads. Each request therefore stands for one identified pair and one row of the list.
        QCOMPARE(journal, asked);
        QCOMPARE(ListRows().size(), asked.size());
        // Rebuilt around the entry the command started from, and undo offered.
        QCOMPARE(PathOf(form->ElTree->ItemFocused()), focused);
        QVERIFY(form->ActionBack->isEnabled());
    }

    void editorSaveIdentification_data()
    {
        // Only writes of 1283 are compared. The text shows the site used, and the entry is empty
        // when the command had none.
        QTest::addColumn<int>("view");
        QTest::addColumn<QStringList>("path");
        QTest::addColumn<QStringList>("written");
        const QString group = QStringLiteral("Przyłączone urządzenia:");
        // The site names written tell which device, interface and site each write had.
        QTest::newRow("interfaces: interface")
            << 0 << QStringList{"Linia 1"} << QStringList{"Linia 1 1:1283=", "Linia 1 2:1283="};
        // No site stands above the device in this view, so it is written once for each of its
        // sites, on the line above it.
        QTest::newRow("interfaces: device")
            << 0 << QStringList{"Linia 2", group, "Pole 1"}
            << QStringList{"Linia 2 1:1283=Stacja", "Linia 2 1:1283=Rozdzielnia"};
        QTest::newRow("devices: device")
            << 1 << QStringList{"Pole 2"} << QStringList{"Linia 1 2:1283=Stacja"};
        QTest::newRow("devices: interface")
            << 1 << QStringList{"Pole 1", "Interfejs:", "Linia 2"}
            << QStringList{"Linia 2 1:1283=Stacja", "Linia 2 1:1283=Rozdzielnia"};
        // Writing stops at the first line that answers, so "Pole 1" goes out on "Linia 1" only,
        // whereas identification would ask both lines.
        QTest::newRow("sites: site")
            << 2 << QStringList{"Rozdzielnia"} << QStringList{"Linia 1 1:1283=Rozdzielnia"};
        QTest::newRow("sites: device")
            << 2 << QStringList{"Stacja", "Pole 1"} << QStringList{"Linia 1 1:1283=Stacja"};
        QTest::newRow("sites: device description")
            << 2 << QStringList{"Stacja", "Pole 2", "Opis"} << QStringList{"Linia 1 2:1283=Stacja"};
        // The site and the line both come from the rows above, which leaves a single write.
        QTest::newRow("sites: interface")
            << 2 << QStringList{"Rozdzielnia", "Pole 1", "Interfejs:", "Linia 2"}
            << QStringList{"Linia 2 1:1283=Rozdzielnia"};
    }

    // The password 5 matches the number in the scripted devices, and being remembered it covers
    // all writes of the command.
    void editorSaveIdentification()
    {
        QFETCH(int, view);
        QFETCH(QStringList, path);
        QFETCH(QStringList, written);
        FBoxes->LoginPassword = "5";
        FBoxes->LoginRemember = WordTrue;
        TContainerNet net;
        QStringList journal;
        std::unique_ptr<TNetConfigForm> form = OpenEditor(net, journal, view);
        Focus(*form, path);
        // Hidden and disabled in the editor; the handler does the work all the same.
        QVERIFY(!form->ActionSaveIdentification->isVisible());
        form->ActionSaveIdentificationExecute();
        QCOMPARE(FErrors, QStringList());
        QCOMPARE(Matching(journal, QRegularExpression(":1283=")), written);
        QCOMPARE(ListRows().size(), written.size());
        // The form must not keep the remembered number for the next command.
        QVERIFY(!form->Remember);
    }

    void editorAutoConfig_data()
    {
        // questions counts the message boxes, and rebuilt tells whether undo is offered after the
        // command.
        QTest::addColumn<int>("view");
        QTest::addColumn<QStringList>("path");
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<int>("questions");
        QTest::addColumn<bool>("rebuilt");
        const QString group = QStringLiteral("Przyłączone urządzenia:");
        QTest::newRow("interfaces: concentrator")
            << 0 << QStringList{"Linia 2", group, "Pole 1"}
            << QStringList{"Linia 2 1:1", "Linia 2 1:51"} << 1 << true;
        // Of the concentrator's two lines the first that answers is used, so "Linia 2" is not
        // asked.
        QTest::newRow("devices: concentrator")
            << 1 << QStringList{"Pole 1"} << QStringList{"Linia 1 1:1", "Linia 1 1:51"} << 1
            << true;
        QTest::newRow("sites: concentrator's type")
            << 2 << QStringList{"Rozdzielnia", "Pole 1", "Typ zespołu"}
            << QStringList{"Linia 1 1:1", "Linia 1 1:51"} << 1 << true;
        // The command runs for any device row, but for a device that is no concentrator it asks
        // neither the user nor the line.
        QTest::newRow("devices: not a concentrator")
            << 1 << QStringList{"Pole 2"} << QStringList{} << 0 << true;
        QTest::newRow("interfaces: interface")
            << 0 << QStringList{"Linia 1"} << QStringList{} << 0 << false;
        QTest::newRow("sites: site") << 2 << QStringList{"Stacja"} << QStringList{} << 0 << false;
    }

    // The concentrator at address 1 answers with an empty list, so devices reachable only through
    // the line that was used are deleted.
    void editorAutoConfig()
    {
        QFETCH(int, view);
        QFETCH(QStringList, path);
        QFETCH(QStringList, asked);
        QFETCH(int, questions);
        QFETCH(bool, rebuilt);
        FBoxes->Result = IDYES;
        TContainerNet net;
        QStringList journal;
        std::unique_ptr<TNetConfigForm> form = OpenEditor(net, journal, view, dcConcentrator);
        Focus(*form, path);
        // As the user opens "Edycja", which sets the action by the focused row.
        form->ActionMainMenuBar1Popup(form->MenuEdit);
        // The action belongs to rows whose object is a device, and of these only to the
        // concentrator, which the number of questions stands for. Rows of lines and sites fail the
        // cast and disable it.
        QCOMPARE(form->ActionAutoConfig->isEnabled(),
                 bool(dynamic_cast<TContainerDevice *>(
                          TNetConfigForm::ObjectOf(form->ElTree->ItemFocused())) &&
                      questions));
        // The handler itself, since the action is enabled only on a concentrator's row.
        form->ActionAutoConfigExecute();
        QCOMPARE(FErrors, QStringList());
        QCOMPARE(Matching(journal, QRegularExpression(":(1|51)$")), asked);
        QCOMPARE(CallsOf("IMessageBox").size(), questions);
        QCOMPARE(form->ActionBack->isEnabled(), rebuilt);
        // "Pole 2" is not served on the first line: deleted, and no row shows it any more.
        const bool deleted = !asked.isEmpty() && asked[0].startsWith("Linia 1");
        // "Pole 2" is linked to "Linia 1" alone. When the concentrator was asked through "Linia
        // 2", nothing there had to go, and both devices stay.
        QCOMPARE(net.DeviceCount(), deleted ? 1 : 2);
        QVERIFY(RowsInModel(*form, net));
    }

    // The three handlers are called directly, without their actions. Each must answer with the
    // same message and leave network, lines and undo as they were.
    void editorNothingFocused()
    {
        TContainerNet net;
        QStringList journal;
        std::unique_ptr<TNetConfigForm> form = OpenEditor(net, journal, 1);
        form->ElTree->SetItemFocused(nullptr);
        const QStringList before = Snapshot(net);
        form->ActionTestConnectExecute();
        form->ActionSaveIdentificationExecute();
        form->ActionAutoConfigExecute();
        const QString message =
            QStringLiteral("Nie zaznaczono żadnego elementu|Orvix; Ustawienia komunikacji|64");
        QCOMPARE(FBoxes->MessageBoxes(), QStringList(3, message));
        QCOMPARE(journal, QStringList());
        QCOMPARE(CallsOf("IInfoBox").size(), 0);
        QCOMPARE(Snapshot(net), before);
        QVERIFY(!form->ActionBack->isEnabled());
    }

    // With an empty tree (the sites view of a configuration without sites) "Identyfikacja"
    // stays as the form made it and answers that nothing is chosen; only the menus that open
    // change it.
    void editorEmptyTree()
    {
        TContainerNet net;
        net.SetRegistrySoftKey(SoftKey);
        QStringList journal;
        std::unique_ptr<TNetConfigForm> form = OpenEditor(net, journal, 1);
        // The links go first, so no link is left that names a deleted site. The remaining sites
        // move up, which is why the index stays 0.
        while (net.SiteCount() > 0) {
            net.RemoveSiteLinks(nullptr, net.Site(0));
            net.DeleteSite(0);
        }
        form->ActionAtSite->trigger();
        QCOMPARE(form->ElTree->Count(), 0);
        QVERIFY(form->ActionTestConnect->isEnabled());
        form->ActionTestConnect->trigger();
        QCOMPARE(FBoxes->MessageBoxes(),
                 QStringList{"Nie zaznaczono żadnego elementu|Orvix; Ustawienia komunikacji|64"});
        QCOMPARE(journal, QStringList());
        // Opening the menu evaluates the focused row; as there is none, the action is disabled
        // from here until a menu is opened with a row in focus.
        form->ActionMainMenuBar1Popup(form->MenuEdit);
        QVERIFY(!form->ActionTestConnect->isEnabled());
        form->ActionAtDevice->trigger();
        Focus(*form, {"Pole 1"});
        form->ActionMainMenuBar1Popup(form->MenuEdit);
        QVERIFY(form->ActionTestConnect->isEnabled());
    }

    // A channel failing while a new device is identified, after a device was deleted: the
    // error box, and the editor's tree rebuilt without the deleted device's rows.
    void editorAutoConfigFailsAfterDeleting()
    {
        // The form holds a pointer to the network, which is declared before it and so destroyed
        // after it.
        TContainerNet net;
        net.SetRegistrySoftKey(SoftKey);
        ConcentratorFailingAtFive(net);
        net.SetViewType(0);
        TNetConfigForm form;
        form.Model = &net;
        form.UpdateViewActions();
        form.RebuildTree(nullptr, nullptr);
        const QStringList k = {"Skrypt", QStringLiteral("Przyłączone urządzenia:"), "K"};
        QVERIFY(RowAt(form.ElTree, {"Skrypt", QStringLiteral("Przyłączone urządzenia:"), "D7"}));
        Focus(form, k);
        // Opening the menu enables the action for the concentrator's row; trigger() does nothing
        // on a disabled QAction.
        form.ActionMainMenuBar1Popup(form.MenuEdit);
        form.ActionAutoConfig->trigger();
        QCOMPARE(FErrors, QStringList{"Serwer nie odpowiada"});
        QCOMPARE(CallsOf("IInfoBox").size(), 0);
        QVERIFY(!RowAt(form.ElTree, {"Skrypt", QStringLiteral("Przyłączone urządzenia:"), "D7"}));
        QVERIFY(RowsInModel(form, net));
        // Undo must be offered although the command failed, because the network has been changed.
        QVERIFY(form.ActionBack->isEnabled());
        // The next command walks the rows of the new tree.
        Focus(form, k);
        // Drops the boxes recorded so far, so that ListRows sees the list of this command alone.
        FBoxes->Calls.clear();
        form.ActionTestConnect->trigger();
        QCOMPARE(ListRows().size(), 1);
    }

    // The two commands in the editor against relays on a serial line through the server: a
    // concentrator fills its line, then a new device is identified from its row.
    void editorOnASerialLine()
    {
        // Unit 7 answers on the line, but the concentrator's list names only 5. What the list says
        // counts, not which units could be reached, so the device at 7 is deleted.
        TSimulatedRelay relay(TRelayFraming::RTU, {1, 5, 7});
        std::array<std::uint8_t, 32> bitmap{};
        SetAddressBit(bitmap, 5, true);
        relay.SetObject(1, 51, QByteArray(reinterpret_cast<const char *>(bitmap.data()), 32));
        // The relay sends the code high byte first; the server hands it on little-endian.
        IdentificationObjects(relay);
        relay.SetObject(1, 1, Hex("00f0"));
        relay.SetObject(1, 1281, "Koncentrator");
        relay.SetObject(5, 1, Hex("0005"));
        relay.SetObject(5, 1280, "F-55");
        relay.SetObject(5, 1281, "Pole 5");
        // No site exists yet; the location read from the new device must create "Stacja", which is
        // checked further down.
        relay.SetObject(5, 1283, "Stacja");
        FBoxes->Result = IDYES;
        TContainerNet net;
        net.SetRegistrySoftKey(SoftKey);
        TContainerInterface *line = AddLine(net, relay);
        AddDevice(net, line, "K", 1, dcConcentrator);
        AddDevice(net, line, "Stary", 7);
        net.SetViewType(1);
        TNetConfigForm form;
        form.Model = &net;
        form.UpdateViewActions();
        form.RebuildTree(nullptr, nullptr);
        Focus(form, {"K"});
        form.ActionMainMenuBar1Popup(form.MenuEdit);
        QVERIFY(form.ActionAutoConfig->isEnabled());
        form.ActionAutoConfig->trigger();
        QCOMPARE(FErrors, QStringList());
        QCOMPARE(ListRows(), QStringList{"Pole 5|Linia|rozpoznany: Typ 5|F-55"});
        QVERIFY(!RowAt(form.ElTree, {"Stary"}));
        // The concentrator itself is identified as well, which replaces its old name "K" by the
        // one in the relay.
        QVERIFY(RowAt(form.ElTree, {"Koncentrator"}));
        QCOMPARE(RowAt(form.ElTree, {"Pole 5", "Nr fabryczny"})->ColumnText.value(0),
                 QStringLiteral("F-55"));
        QVERIFY(net.IndexOfSiteName("Stacja") >= 0);
        QVERIFY(form.ActionBack->isEnabled());

        // The relay renamed meanwhile: identification brings the new name into the tree.
        relay.SetObject(5, 1281, "Pole 5 nowe");
        FBoxes->Calls.clear();
        // Focuses a setting below the device. After the rebuild the focus is expected on the
        // device's own row, which by then has the new name.
        Focus(form, {"Pole 5", "Adres w sieci Modbus"});
        form.ActionTestConnect->trigger();
        QCOMPARE(FErrors, QStringList());
        QCOMPARE(ListRows(), QStringList{"Pole 5 nowe|Linia|rozpoznany: Typ 5|F-55"});
        QCOMPARE(PathOf(form.ElTree->ItemFocused()), QStringList{"Pole 5 nowe"});
    }

    // ---------------------------------------------------------------------------------------
    // pymodbus as the relay: it knows no object requests and answers them with exception 1,
    // so identification takes the register path; what writing sends lands in its datastore.
    void pymodbusPeer()
    {
        // The server prints its port as the first line of its output and its report after its
        // input was closed, so the test reads the port first, does its work and then closes the
        // channel.
        QProcess server;
        server.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(ORVIX_SOURCE_DIR "/tests/site/pymodbus_ident_server.py")});
        QVERIFY(server.waitForStarted());
        // The wait covers the start of Python and its modules; on a timeout the server's error
        // output becomes the failure text.
        QVERIFY2(server.waitForReadyRead(20000), server.readAllStandardError().constData());
        // toInt gives 0 for anything that is not a number, which the check below turns into a
        // failure.
        const int port = server.readLine().trimmed().toInt();
        QVERIFY(port > 0);
        TContainerNet net;
        net.SetRegistrySoftKey(SoftKey);
        SetAccessSetting("7001");
        TContainerInterface *intf = net.AddInterface(niTCP);
        intf->SetName("Sieć");
        auto tcp = std::dynamic_pointer_cast<IDCOMModbusOnTCP>(intf->Channel());
        tcp->Set_TCP_Host("127.0.0.1");
        tcp->Set_TCP_Port(port);
        tcp->Set_TCP_Timeout(1000);
        TContainerDevice *d = AddDevice(net, intf, "Stare", 1, 0);
        TDeviceIdentification ident(net);
        QStringList rows;
        QVERIFY(ident.IdentifyDevice(&rows, intf, d));
        QCOMPARE(rows, QStringList{"Pole 1|Sieć|rozpoznany: Zabezpieczenie B|SN-77"});
        QCOMPARE(d->DeviceCode(), 80);
        QCOMPARE(d->Description(), QStringLiteral("Opis pola"));
        QCOMPARE(d->Location(), QStringLiteral("Stacja"));
        // Changes only the name in the network; the relay gets it through the command below, after
        // the typed number was found equal to the setting 7001.
        d->SetName("Nowe pole");
        FBoxes->LoginPassword = "7001";
        ident.SaveIdentificationCommand(nullptr, d, nullptr);
        QCOMPARE(ListRows(), QStringList{"Nowe pole|Sieć|Zapisano identyfikację"});
        server.closeWriteChannel();
        QVERIFY(server.waitForFinished(20000));
        const QList<QByteArray> report = server.readAllStandardOutput().trimmed().split('\n');
        // The bytes are "Nowe pole" and a zero in reading order, from register 288, where the name
        // lies.
        QCOMPARE(report.value(0), QByteArray("288 4e6f776520706f6c6500"));
        // The location is written empty although the device's own Location is "Stacja": the device
        // has no site link in this network, and the text written is the site's name.
        QCOMPARE(report.value(1), QByteArray("352 00"));
        QCOMPARE(server.exitCode(), 0);
    }
};

// Needs a full QApplication, since the editor form and the wait form are widgets.
QTEST_MAIN(tst_Identification)
#include "tst_Identification.moc"
