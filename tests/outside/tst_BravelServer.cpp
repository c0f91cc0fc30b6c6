/*
 * Exercises the device library through its published interfaces and checks the results from
 * outside: return values, shown windows, calls logged by a fake parent, and the registry. The
 * fixture starts a private bus and a simulated relay once, and channels made by RelayChannel point
 * at that relay. A typical window test gives a TTestParent such a channel, attaches it to a device
 * from NewDevice, picks a function through the option helpers and runs it with OptionExecute. The
 * outcome is then found by caption, through WindowList and WindowNamed, and its text read with
 * ShownText. Reads finish later than the call that starts them, so their outcome is polled for,
 * and windows are closed after each test so that captions do not clash.
 */
#include "bravel/BravelServer.h"

#include "Bravel_TLB.h"
#include "Maldren_TLB.h"
#include "Pennac_TLB.h"
#include "Portiva_TLB.h"
#include "registry/Registry.h"
#include "support/PaintWatch.h"
#include "support/PrivateBus.h"
#include "support/SimulatedRelay.h"
#include "vcl/CommaText.h"

#include <QApplication>
#include <QHostInfo>
#include <QLabel>
#include <QMap>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

// The device-library stand-in as the site manager uses it: the type list, channels made on the
// communication server (activated on the test's own bus), and the generic device object with a
// parent that stands for the site manager's automation object.

namespace {

// NewDevice hands this key to the device and ActiveOptions reads below it, so both sides have to
// use the same constant.
const QString SoftKey = QStringLiteral("\\Software\\Kolmar\\Orvix");

// The automation object as far as a device object reaches it.
class TTestParent : public IGetRefCommIntf {
public:
    // What Get gives; GetFailure, when not empty, is raised instead.
    std::shared_ptr<IUnknown> Channel;
    QString GetFailure;
    // Keyed by the source a device passes, which the tests expect to be its GUID. A source without
    // an entry reads as not offline.
    QMap<QString, bool> Offline;
    // Only Get, GetParentOffline and SetParentOffline are logged. Tests compare the whole list, so
    // an extra call or a changed order fails them too.
    QStringList Calls;

    QString GetSiteName(const QString &) override { return QString(); }
    WordBool GetParentOffline(const QString &ASource) override
    {
        Calls << QStringLiteral("GetParentOffline ") + ASource;
        return Offline.value(ASource) ? WordTrue : WordFalse;
    }
    void ConfigChanged(const QString &) override {}
    void Set_RegistrySoftKey(const QString &) override {}
    void Set_AppHandle(int) override {}
    void Set_AppTitle(const QString &) override {}
    void Save() override {}
    void Restore() override {}
    void ShowConfig() override {}
    void ShowManager() override {}
    std::shared_ptr<IUnknown> Get(const QString &Source) override
    {
        // Logged before the failure is raised, so a Get that throws still leaves its trace.
        Calls << QStringLiteral("Get ") + Source;
        if (!GetFailure.isEmpty())
            throw Exception(GetFailure);
        return Channel;
    }
    void CloseDevice() override {}
    void SetParentOffline(const QString &ASource, WordBool AValue) override
    {
        // The value is logged as a number: the offline test expects -1 for switching on and 0 for
        // switching off.
        Calls << QStringLiteral("SetParentOffline %1 %2").arg(ASource).arg(AValue);
        Offline[ASource] = AValue != WordFalse;
    }
    void Login() override {}
    void Logout() override {}
    void GetFreeBounds(int &ALeft, int &ATop, int &AWidth, int &AHeight) override
    {
        ALeft = ATop = -1;
        AWidth = AHeight = 0;
    }
    void SetUser(const QString &, const QString &, int) override {}
};

// Gives null when CreateDevice makes nothing for the code, because the cast of a null pointer is
// null. The Modbus address is set to 1, the one the relay answers; tests that want silence change
// it to 7 afterwards. No parent is attached here, so the caller does that before running a
// function that needs one.
std::shared_ptr<ICustomDevice> NewDevice(int Code, const QString &GUID, const QString &Name)
{
    std::shared_ptr<ICustomDevice> device =
        std::dynamic_pointer_cast<ICustomDevice>(CoBravelIntf::Create()->CreateDevice(Code));
    if (device) {
        device->Set_RegistrySoftKey(SoftKey);
        device->Set_GUID(GUID);
        device->Set_Name(Name);
        device->Set_ModbusAddress(1);
        device->Set_AppTitle(QStringLiteral("tst_BravelServer"));
    }
    return device;
}

// The device's windows by tag, from its own list.
QMap<int, QString> WindowList(ICustomDevice &Device)
{
    QString text;
    Device.GetWindowList(text);
    QMap<int, QString> windows;
    // The first group is greedy, so the last equals sign divides caption from tag: "a=3=12" gives
    // the caption "a=3" and the tag 12.
    static const QRegularExpression entry(QStringLiteral("^(.+)=([0-9]+)$"));
    for (const QString &item : CommaTextToStrings(text)) {
        const QRegularExpressionMatch match = entry.match(item);
        if (!match.hasMatch()) {
            qWarning() << "not an entry:" << item;
            // An unreadable entry empties the whole result, which looks the same as a device
            // without windows; the warning tells the two apart.
            return {};
        }
        // The map sorts by tag, so first() and firstKey() mean the lowest tag. A repeated tag
        // would overwrite the earlier entry and show up as a size that is too small.
        windows.insert(match.captured(2).toInt(), match.captured(1));
    }
    return windows;
}

// The shown top-level window with that caption.
QWidget *WindowNamed(const QString &Caption)
{
    QWidget *found = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->windowTitle() == Caption) {
            // Two visible windows with one caption give null, just as none does, so a caller that
            // gets a window knows that the caption is unique.
            if (found)
                return nullptr;
            found = widget;
        }
    }
    return found;
}

// Collects label texts at any depth below the window, one per line. Button captions are not
// included, which lets a test compare the whole result with a single message. The window must not
// be null.
QString ShownText(QWidget *Window)
{
    QStringList texts;
    for (QLabel *label : Window->findChildren<QLabel *>())
        texts << label->text();
    return texts.join(QLatin1Char('\n'));
}

QString ActiveOptions(const QString &GUID)
{
    TRegistry registry(KEY_READ);
    registry.RootKey = HKEY_CURRENT_USER;
    const QString key = SoftKey + QStringLiteral("\\DeviceSettings\\") + GUID;
    if (!registry.OpenKeyReadOnly(key) || !registry.ValueExists(QStringLiteral("ActiveOptions")))
        return QStringLiteral("<none>");
    return registry.ReadString(QStringLiteral("ActiveOptions"));
}

// The highest requirement the ordinary test user meets. A function that needs 4 can be run, one
// that needs 5 is refused; WindowOptions and the refusal test both divide at this value.
constexpr int UserPowers = 4;

} // namespace

// Qt Test runs the private slots in the order declared, and repeats a slot for each row of its
// _data partner. cleanup follows every such run, while the bus and the relay live for the whole
// class.
class tst_BravelServer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void deviceTypes_data();
    void deviceTypes();
    void deviceTypeLookupsOutsideTheList();
    void createDevice_data();
    void createDevice();
    void createInterface_data();
    void createInterface();
    void createInterfaceGivesNullForWhatItCannotMake_data();
    void createInterfaceGivesNullForWhatItCannotMake();
    void deviceKeepsWhatIsPut();
    void deviceFunctions();
    void offlineSwitchGoesThroughTheParent();
    void windowShowsAnObjectInTheGivenRectangle();
    void windowShowsWhyThereIsNoObject_data();
    void windowShowsWhyThereIsNoObject();
    void windowReadsOffItsThread_data();
    void windowReadsOffItsThread();
    void functionAboveTheUsersPowersIsRefused();
    void windowListsOfTwoDevices();
    void closeClosesEveryWindowAndLetsTheChannelGo();
    void activeOptionsFollowTheWindows();
    void activeOptionsNeedAGuid();
    void callAfterTheParentWentRaises();

private:
    // A TCP channel on the test's communication server, pointed at the relay.
    std::shared_ptr<IUnknown> RelayChannel();

    // Declared before the relay and therefore destroyed after it.
    TPrivateBus FBus;
    // Null until initTestCase has made it, and RelayChannel uses it unchecked.
    std::unique_ptr<TSimulatedRelay> FRelay;
};

// A bus that does not start ends the run here, because Qt Test executes no test function after a
// failed initTestCase.
void tst_BravelServer::initTestCase()
{
    QVERIFY2(FBus.StartWithPortiva(), qPrintable(FBus.Error));
    RegisterBravelServer();
    FRelay = std::make_unique<TSimulatedRelay>(TRelayFraming::MBAP);
    // The explicit length keeps the padding: seven characters and three zero bytes make 10.
    // Without it the array would end at the first zero. The window test later looks for the text
    // "ZX-0417" made from this object.
    FRelay->SetObject(1280, QByteArray("ZX-0417\0\0\0", 10));
    FRelay->SetObject(1281, QByteArray("Pole 12"));
}

// Runs after each data row as well. A window left open would make WindowNamed find two of the same
// caption in the next row and return null.
void tst_BravelServer::cleanup()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        widget->close();
    // Objects given to deleteLater normally wait for the event loop. Sending the deferred
    // deletions here removes them before the next test starts.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Gives null if no channel could be made or if it is not a TCP one. The typed pointer is gone on
// return, so the caller gets the only reference this function had, which matters to the tests that
// watch for the channel's release.
std::shared_ptr<IUnknown> tst_BravelServer::RelayChannel()
{
    std::shared_ptr<IUnknown> channel = CoBravelIntf::Create()->CreateInterface(2, QString());
    auto tcp = std::dynamic_pointer_cast<IDCOMModbusOnTCP>(channel);
    if (!tcp)
        return nullptr;
    tcp->Set_TCP_Host(QStringLiteral("127.0.0.1"));
    tcp->Set_TCP_Port(FRelay->Port());
    return channel;
}

// Each row ties a position in the list to a type code and a name, so row "80" stands at index 2.
// The codes have gaps, which is why index and code are checked separately.
void tst_BravelServer::deviceTypes_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");
    QTest::newRow("1") << 0 << 1 << QStringLiteral("Zabezpieczenie pola");
    QTest::newRow("2") << 1 << 2 << QStringLiteral("Zabezpieczenie transformatora");
    QTest::newRow("80") << 2 << 80 << QStringLiteral("Sterownik rejestrowy");
    QTest::newRow("128") << 3 << 128 << QStringLiteral("Przekaźnik z kodem tekstowym A");
    QTest::newRow("129") << 4 << 129 << QStringLiteral("Przekaźnik z kodem tekstowym B");
    QTest::newRow("130") << 5 << 130 << QStringLiteral("Przekaźnik z kodem tekstowym C");
    QTest::newRow("160") << 6 << 160 << QStringLiteral("Urządzenie nazwane");
    QTest::newRow("240") << 7 << 240 << QStringLiteral("Koncentrator zabezpieczeń");
}

void tst_BravelServer::deviceTypes()
{
    QFETCH(int, index);
    QFETCH(int, code);
    QFETCH(QString, name);
    std::shared_ptr<IDeviceType> types = CoDeviceType::Create();
    QCOMPARE(types->GetCount(), 8);
    QCOMPARE(types->GetCode(index), code);
    QCOMPARE(types->GetNameByIndex(index), name);
    QCOMPARE(types->GetIndex(code), index);
    QCOMPARE(types->GetName(code), name);
    QCOMPARE(types->GetCodeByName(name, 160), code);
    // The name is matched without regard to case, also for letters outside ASCII: "Przekaźnik" has
    // to be found as "PRZEKAŹNIK". The second argument is the code returned when no name matches.
    QCOMPARE(types->GetCodeByName(name.toUpper(), 160), code);
    QCOMPARE(types->GetCodeByName(name.toLower(), 160), code);
}

void tst_BravelServer::deviceTypeLookupsOutsideTheList()
{
    std::shared_ptr<IDeviceType> types = CoDeviceType::Create();
    // With eight types the middle value is 8, the first index past the end, and the expected
    // message is "List index out of bounds (8)".
    for (int index : {-1, types->GetCount(), 1000}) {
        const QString message = QStringLiteral("List index out of bounds (%1)").arg(index);
        try {
            types->GetCode(index);
            QFAIL("GetCode went past the list");
        } catch (const ERangeError &e) {
            QCOMPARE(e.Message, message);
        }
        try {
            types->GetNameByIndex(index);
            QFAIL("GetNameByIndex went past the list");
        } catch (const ERangeError &e) {
            QCOMPARE(e.Message, message);
        }
    }
    // Looking up an unknown code is not an error, unlike a bad index: it gives -1 or an empty
    // name. 161 is the direct neighbour of a known code.
    for (int code : {0, 3, 161, -1}) {
        QCOMPARE(types->GetIndex(code), -1);
        QCOMPARE(types->GetName(code), QString());
    }
    QCOMPARE(types->GetCodeByName(QStringLiteral("?"), 160), 160);
    QCOMPARE(types->GetCodeByName(QString(), 160), 160);
    // The fallback comes back as given and is not checked against the list, since 7 is no device
    // type.
    QCOMPARE(types->GetCodeByName(QStringLiteral("?"), 7), 7);
}

void tst_BravelServer::createDevice_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("made");
    for (int code : {1, 2, 80, 128, 129, 130, 160, 240})
        QTest::addRow("%d", code) << code << true;
    // The unknown codes include gaps between known ones and the values just outside them, such as
    // 127 below 128 and 241 above 240.
    for (int code : {0, 3, 127, 241, -1})
        QTest::addRow("unknown %d", code) << code << false;
}

void tst_BravelServer::createDevice()
{
    QFETCH(int, code);
    QFETCH(bool, made);
    std::shared_ptr<IUnknown> object = CoBravelIntf::Create()->CreateDevice(code);
    // An unknown code has to give a null object. An exception from CreateDevice would fail the row
    // as well.
    QCOMPARE(bool(object), made);
    if (made) {
        std::shared_ptr<ICustomDevice> device = std::dynamic_pointer_cast<ICustomDevice>(object);
        QVERIFY(device);
        QCOMPARE(device->Get_DeviceCode(), code);
    }
}

void tst_BravelServer::createInterface_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("host");
    // Three ways to name this machine: no name, "LocalHost" in mixed case and the actual host
    // name. Combined with three interface types they make nine rows.
    const QStringList hosts = {QString(), QStringLiteral("LocalHost"), QHostInfo::localHostName()};
    for (int type : {0, 1, 2})
        for (const QString &host : hosts)
            QTest::addRow("%d on \"%s\"", type, qPrintable(host)) << type << host;
}

void tst_BravelServer::createInterface()
{
    QFETCH(int, type);
    QFETCH(QString, host);
    std::shared_ptr<IUnknown> object = CoBravelIntf::Create()->CreateInterface(type, host);
    IDCOMCustomModbusPtr channel = std::dynamic_pointer_cast<IDCOMCustomModbus>(object);
    QVERIFY(channel);
    QCOMPARE(channel->Get_TypeInterface(), type);
    // The host must come back exactly as it was given, with its case kept and an empty name left
    // empty.
    QCOMPARE(channel->Get_ServerName(), host);
    switch (type) {
    case 0:
        QVERIFY(std::dynamic_pointer_cast<IDCOMModbusOnCOM>(object));
        // The negative check separates type 0 from type 1, since a modem object must not be handed
        // out for a plain COM request.
        QVERIFY(!std::dynamic_pointer_cast<IDCOMModbusOnModem>(object));
        break;
    case 1:
        QVERIFY(std::dynamic_pointer_cast<IDCOMModbusOnModem>(object));
        break;
    case 2:
        QVERIFY(std::dynamic_pointer_cast<IDCOMModbusOnTCP>(object));
        break;
    }
}

void tst_BravelServer::createInterfaceGivesNullForWhatItCannotMake_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("host");
    QTest::newRow("type 3") << 3 << QString();
    QTest::newRow("type -1") << -1 << QStringLiteral("localhost");
    // No process may take this for an option.
    QTest::newRow("refused host") << 2 << QStringLiteral("-oProxyCommand=false");
}

void tst_BravelServer::createInterfaceGivesNullForWhatItCannotMake()
{
    QFETCH(int, type);
    QFETCH(QString, host);
    std::shared_ptr<IUnknown> channel;
    // The refusal has to be a null result. Catching the exception here turns a throwing
    // CreateInterface into a failure that shows its message.
    try {
        channel = CoBravelIntf::Create()->CreateInterface(type, host);
    } catch (const std::exception &e) {
        QFAIL(e.what());
    }
    QVERIFY(!channel);
}

void tst_BravelServer::deviceKeepsWhatIsPut()
{
    // Starts with empty texts and address 1, so the values read back below prove that a later Set
    // replaces an earlier one. No parent is attached, as plain properties do not need one.
    std::shared_ptr<ICustomDevice> device = NewDevice(160, QString(), QString());
    QVERIFY(device);
    device->Set_GUID(QStringLiteral("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"));
    // The comma, the quotes and, below, the Polish letters must survive unchanged.
    device->Set_Name(QStringLiteral("Rozdzielnia, pole \"7\""));
    device->Set_Description(QStringLiteral("Opis ąćę"));
    device->Set_DeviceID(QStringLiteral("ID-9"));
    // 247 is the top of the range of individual Modbus device addresses.
    device->Set_ModbusAddress(247);
    device->Set_AppHandle(12);
    device->Set_AppTitle(QStringLiteral("Maldren"));
    QCOMPARE(device->Get_GUID(), QStringLiteral("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"));
    QCOMPARE(device->Get_Name(), QStringLiteral("Rozdzielnia, pole \"7\""));
    QCOMPARE(device->Get_Description(), QStringLiteral("Opis ąćę"));
    QCOMPARE(device->Get_DeviceID(), QStringLiteral("ID-9"));
    QCOMPARE(device->Get_ModbusAddress(), 247);
    QCOMPARE(device->Get_DeviceCode(), 160);
}

void tst_BravelServer::deviceFunctions()
{
    std::shared_ptr<ICustomDevice> device = NewDevice(1, QString(), QString());
    const int count = device->OptionCount();
    QVERIFY(count > 0);
    // Each flag collects over the whole list, so the device needs at least one function of each
    // kind, in whatever order. Bit 0 of mode is clear for a heading at level 0 and set for
    // something that can be run.
    bool heading = false, window = false, offline = false, privileged = false;
    for (int index = 0; index < count; ++index) {
        QString text;
        // Starting at -1 makes a level that OptionProperty leaves unset fail the range check
        // below.
        int powers = -1, level = -1, tag = -1, mode = -1;
        device->OptionProperty(index, text, powers, level, tag, mode);
        QVERIFY2(!text.isEmpty(), qPrintable(QString::number(index)));
        QVERIFY(level >= 0 && level <= 8);
        heading |= level == 0 && (mode & 1) == 0;
        window |= level == 1 && (mode & 1) != 0;
        offline |= tag == 1 && (mode & 1) != 0;
        privileged |= powers > UserPowers;
    }
    QVERIFY(heading);
    QVERIFY(window);
    QVERIFY(offline);
    QVERIFY(privileged);
    // -1 and count are the nearest indexes outside the list. This device has no parent, so
    // OptionExecute has to reject the index before it reaches for one; otherwise a different
    // exception would come out.
    for (int index : {-1, count}) {
        QString text;
        int powers, level, tag, mode;
        QVERIFY_THROWS_EXCEPTION(ERangeError,
                                 device->OptionProperty(index, text, powers, level, tag, mode));
        QVERIFY_THROWS_EXCEPTION(ERangeError,
                                 device->OptionExecute(index, UserPowers, {}, {}, 0, 0, 100, 100));
    }
}

// The index of the device's first function with that property.
static int FindOption(ICustomDevice &Device, const std::function<bool(int, int, int, int)> &Match)
{
    // Goes up by index and stops at the first match, so a predicate with side effects sees nothing
    // after the function that is returned. The result is -1 when nothing matches.
    for (int index = 0; index < Device.OptionCount(); ++index) {
        QString text;
        int powers, level, tag, mode;
        Device.OptionProperty(index, text, powers, level, tag, mode);
        if (Match(powers, level, tag, mode))
            return index;
    }
    return -1;
}

// The switch is the function with tag 1 and bit 0 of mode set. The tag alone is not enough for the
// match.
static int OfflineOption(ICustomDevice &Device)
{
    return FindOption(Device, [](int, int, int tag, int mode) { return tag == 1 && (mode & 1); });
}

// The window functions a user of the default powers may run.
static QList<int> WindowOptions(ICustomDevice &Device)
{
    QList<int> options;
    for (int index = 0; index < Device.OptionCount(); ++index) {
        QString text;
        int powers, level, tag, mode;
        Device.OptionProperty(index, text, powers, level, tag, mode);
        // Tag 1 is left out because it is the offline switch, which opens no window. The indexes
        // are collected in ascending order.
        if (level == 1 && (mode & 1) && tag != 1 && powers <= UserPowers)
            options << index;
    }
    return options;
}

void tst_BravelServer::offlineSwitchGoesThroughTheParent()
{
    const QString guid = QStringLiteral("{11111111-2222-3333-4444-555555555555}");
    auto parent = std::make_shared<TTestParent>();
    std::shared_ptr<ICustomDevice> device = NewDevice(240, guid, QStringLiteral("Koncentrator"));
    device->SetParent(parent);
    const int option = OfflineOption(*device);
    QVERIFY(option >= 0);

    // The device asks for the current state and sets the opposite. The parent has no entry for
    // this GUID yet, so the first run reads false and sets -1; the second reads true and sets 0.
    device->OptionExecute(option, UserPowers, {}, {}, 0, 0, 100, 100);
    QCOMPARE(parent->Offline.value(guid), true);
    device->OptionExecute(option, UserPowers, {}, {}, 0, 0, 100, 100);
    QCOMPARE(parent->Offline.value(guid), false);
    QCOMPARE(parent->Calls, (QStringList{QStringLiteral("GetParentOffline ") + guid,
                                         QStringLiteral("SetParentOffline %1 -1").arg(guid),
                                         QStringLiteral("GetParentOffline ") + guid,
                                         QStringLiteral("SetParentOffline %1 0").arg(guid)}));
    // Held weakly: the device keeps no reference to the automation object.
    QCOMPARE(parent.use_count(), 1L);
}

void tst_BravelServer::windowShowsAnObjectInTheGivenRectangle()
{
    const QString guid = QStringLiteral("{21111111-2222-3333-4444-555555555555}");
    auto parent = std::make_shared<TTestParent>();
    parent->Channel = RelayChannel();
    QVERIFY(parent->Channel);
    std::shared_ptr<ICustomDevice> device = NewDevice(1, guid, QStringLiteral("Pole 12"));
    device->SetParent(parent);
    // The -1 makes an empty list show up in the check below instead of passing as index 0.
    const int option = WindowOptions(*device).value(0, -1);
    QVERIFY(option >= 0);

    device->OptionExecute(option, UserPowers, QStringLiteral("jan"), QStringLiteral("tajne"), 110,
                          120, 400, 300);
    // The device asks its parent for the channel once and names itself by its GUID.
    QCOMPARE(parent->Calls, QStringList{QStringLiteral("Get ") + guid});
    const QMap<int, QString> windows = WindowList(*device);
    QCOMPARE(windows.size(), 1);
    QWidget *window = WindowNamed(windows.first());
    QVERIFY(window);
    // The frame's size is known only after the window system has shown the window, so the geometry
    // is compared after this wait.
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // The rectangle is the window's outer one, its frame included.
    QCOMPARE(window->frameGeometry(), QRect(110, 120, 400, 300));
    // The object is read off the window's thread, so its text arrives after OptionExecute has
    // returned and has to be polled for.
    QTRY_VERIFY2(ShownText(window).contains(QStringLiteral("ZX-0417")),
                 qPrintable(ShownText(window)));

    // Running it again brings the same window forward.
    device->OptionExecute(option, UserPowers, {}, {}, 0, 0, 100, 100);
    // The same tag and caption mean that no second window was opened, although the second call
    // passed another rectangle.
    QCOMPARE(WindowList(*device), windows);
}

void tst_BravelServer::windowShowsWhyThereIsNoObject_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("channel");
    QTest::addColumn<QString>("text");
    QTest::newRow("Get raises") << QStringLiteral("Urządzenie bez interfejsu") << false
                                << QStringLiteral("Urządzenie bez interfejsu");
    QTest::newRow("no channel") << QString() << false
                                << QStringLiteral(
                                       "Niedostępny intefejs komunikacyjny serwera Modbus");
    // The relay answers on address 1 only: the channel's own text of the timeout.
    QTest::newRow("relay silent") << QString() << true << QStringLiteral("nie odpowiedział");
}

void tst_BravelServer::windowShowsWhyThereIsNoObject()
{
    QFETCH(QString, failure);
    QFETCH(bool, channel);
    QFETCH(QString, text);
    auto parent = std::make_shared<TTestParent>();
    parent->GetFailure = failure;
    if (channel) {
        parent->Channel = RelayChannel();
        auto tcp = std::dynamic_pointer_cast<IDCOMModbusOnTCP>(parent->Channel);
        QVERIFY(tcp);
        // Shortens the wait in the silent row, and has to be set before the function runs, because
        // the read starts with the window.
        tcp->Set_TCP_Timeout(300);
    }
    std::shared_ptr<ICustomDevice> device = NewDevice(
        80, QStringLiteral("{31111111-2222-3333-4444-555555555555}"), QStringLiteral("Sterownik"));
    // An address the relay does not answer. In the two rows without a channel it has no effect.
    device->Set_ModbusAddress(7);
    device->SetParent(parent);
    device->OptionExecute(WindowOptions(*device).value(0), UserPowers, {}, {}, 10, 10, 300, 200);
    const QMap<int, QString> windows = WindowList(*device);
    QCOMPARE(windows.size(), 1);
    QWidget *window = WindowNamed(windows.first());
    QVERIFY(window);
    // These failures do not come out of OptionExecute as exceptions: the window opens all the same
    // and shows the reason as its text.
    QTRY_VERIFY2(ShownText(window).contains(text), qPrintable(ShownText(window)));
}

void tst_BravelServer::windowReadsOffItsThread_data()
{
    QTest::addColumn<bool>("refresh");
    QTest::addColumn<bool>("close");
    QTest::newRow("opened") << false << false;
    QTest::newRow("refreshed") << true << false;
    QTest::newRow("closed while it reads") << false << true;
}

// The relay does not answer the device's address: the window says that it waits and paints
// while its read waits for the channel, then shows what the channel said; one closed
// meanwhile is deleted and left alone by the late answer.
void tst_BravelServer::windowReadsOffItsThread()
{
    QFETCH(bool, refresh);
    QFETCH(bool, close);
    auto parent = std::make_shared<TTestParent>();
    parent->Channel = RelayChannel();
    auto tcp = std::dynamic_pointer_cast<IDCOMModbusOnTCP>(parent->Channel);
    QVERIFY(tcp);
    // Long enough for the checks on the waiting state to run before the read gives up, and short
    // enough to keep the row brief.
    tcp->Set_TCP_Timeout(1000);
    // Watches the channel without keeping it alive, so the closing row can tell when the read has
    // dropped its reference.
    const std::weak_ptr<IUnknown> channel = parent->Channel;
    std::shared_ptr<ICustomDevice> device = NewDevice(
        1, QStringLiteral("{A1111111-2222-3333-4444-555555555555}"), QStringLiteral("Pole W"));
    device->Set_ModbusAddress(7);
    device->SetParent(parent);
    device->OptionExecute(WindowOptions(*device).value(0), UserPowers, {}, {}, 10, 10, 300, 200);
    // The guarded pointer turns null when the window is deleted, which the closing row checks.
    QPointer<QWidget> window =
        WindowNamed(WindowList(*device).value(WindowList(*device).firstKey()));
    QVERIFY(window);
    const QString failed = QStringLiteral("nie odpowiedział");
    // Lets the first read fail, then starts another with the button. From there the row meets the
    // same waiting state as a freshly opened window.
    if (refresh) {
        QTRY_VERIFY2(ShownText(window).contains(failed), qPrintable(ShownText(window)));
        auto *button = window->findChild<QPushButton *>();
        QVERIFY(button && button->isEnabled());
        button->click();
    }
    // Checked without returning to the event loop, so the waiting text and the disabled button
    // must be in place as soon as the call or the click returns.
    QCOMPARE(ShownText(window), QStringLiteral(u"Poczekaj chwilę..."));
    QVERIFY(!window->findChild<QPushButton *>()->isEnabled());
    if (close) {
        window->close();
        // The read has answered once it has let the channel go.
        parent->Channel.reset();
        // Both of the test's own references have to go, or the weak pointer could never expire.
        tcp.reset();
        QTRY_VERIFY_WITH_TIMEOUT(channel.expired(), 30000);
        // The window may only be scheduled for deletion at this point; this carries the deletion
        // out before the pointer is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!window);
        QVERIFY(WindowList(*device).isEmpty());
        return;
    }
    // What each paint showed: the wait, before the answer.
    QStringList painted;
    // Writes to painted by reference and is declared after it, so the filter is destroyed before
    // the list it fills.
    TPaintWatch paints([&] { painted << ShownText(window); });
    window->installEventFilter(&paints);
    // Asks for a paint while the read is still pending. The first recorded text must then be the
    // waiting one; if the read blocked this thread, the first paint would already show the answer.
    window->update();
    QTRY_VERIFY2_WITH_TIMEOUT(!painted.isEmpty() && painted.last().contains(failed),
                              qPrintable(painted.join('|')), 30000);
    QCOMPARE(painted.first(), QStringLiteral(u"Poczekaj chwilę..."));
    QVERIFY(window->findChild<QPushButton *>()->isEnabled());
}

void tst_BravelServer::functionAboveTheUsersPowersIsRefused()
{
    auto parent = std::make_shared<TTestParent>();
    std::shared_ptr<ICustomDevice> device =
        NewDevice(2, QStringLiteral("{41111111-2222-3333-4444-555555555555}"),
                  QStringLiteral("Transformator"));
    device->SetParent(parent);
    int powers = 0;
    // The predicate also stores the powers it was shown. Since the search stops at the match, the
    // variable ends up holding exactly what the found function requires.
    const int option = FindOption(*device, [&](int p, int, int, int mode) {
        powers = p;
        return p > UserPowers && (mode & 1);
    });
    QVERIFY(option >= 0);
    QVERIFY_THROWS_EXCEPTION(Exception,
                             device->OptionExecute(option, UserPowers, {}, {}, 0, 0, 200, 100));
    QVERIFY(WindowList(*device).isEmpty());
    // Running with exactly the required powers has to succeed, so the limit is inclusive. The
    // parent has no channel, but the window opens regardless.
    device->OptionExecute(option, powers, {}, {}, 0, 0, 200, 100);
    QCOMPARE(WindowList(*device).size(), 1);
}

void tst_BravelServer::windowListsOfTwoDevices()
{
    auto parent = std::make_shared<TTestParent>();
    std::shared_ptr<ICustomDevice> a = NewDevice(
        1, QStringLiteral("{51111111-2222-3333-4444-555555555555}"), QStringLiteral("Pole A"));
    // The comma in the name forces the list to quote its entry. Unquoted, it would split in two
    // and WindowList would reject it.
    std::shared_ptr<ICustomDevice> b = NewDevice(
        1, QStringLiteral("{61111111-2222-3333-4444-555555555555}"), QStringLiteral("Pole, B"));
    a->SetParent(parent);
    b->SetParent(parent);
    QVERIFY(WindowList(*a).isEmpty());
    // Filled beforehand to prove that an empty list overwrites the caller's text.
    QString empty = QStringLiteral("x");
    a->GetWindowList(empty);
    QCOMPARE(empty, QString());

    // Both devices have type 1, so the indexes found on the first are valid for the second too.
    const QList<int> options = WindowOptions(*a);
    QVERIFY(options.size() >= 2);
    for (int option : options)
        a->OptionExecute(option, UserPowers, {}, {}, 0, 0, 200, 100);
    b->OptionExecute(options.first(), UserPowers, {}, {}, 0, 0, 200, 100);

    const QMap<int, QString> listA = WindowList(*a);
    const QMap<int, QString> listB = WindowList(*b);
    QCOMPARE(listA.size(), options.size());
    QCOMPARE(listB.size(), 1);
    // One set for both lists, because a tag has to be unique across devices and not just within
    // one.
    QSet<int> tags;
    for (const QMap<int, QString> &list : {listA, listB}) {
        for (auto it = list.begin(); it != list.end(); ++it) {
            QVERIFY(it.key() > 0);
            QVERIFY2(!tags.contains(it.key()), "a tag given twice");
            tags.insert(it.key());
            QVERIFY2(WindowNamed(it.value()), qPrintable(it.value()));
        }
    }
    QVERIFY(listB.first().startsWith(QStringLiteral("Pole, B")));

    // Only the owner takes a tag.
    for (auto it = listA.begin(); it != listA.end(); ++it) {
        // Starts at the opposite of what the owner must report. The other device must then write
        // false over that true, so a device that left the argument untouched would fail either
        // way.
        WordBool handled = WordFalse;
        a->ActivateWindow(it.key(), handled);
        QCOMPARE(handled, WordTrue);
        b->ActivateWindow(it.key(), handled);
        QCOMPARE(handled, WordFalse);
    }
    WordBool handled = WordTrue;
    b->ActivateWindow(listB.firstKey(), handled);
    QCOMPARE(handled, WordTrue);
    // The window system activates a window some time after the request, hence the polling.
    QTRY_COMPARE(QApplication::activeWindow(), WindowNamed(listB.first()));
    a->ActivateWindow(listB.firstKey(), handled);
    QCOMPARE(handled, WordFalse);
    // One above the highest tag in use belongs to no window of either device.
    a->ActivateWindow(*std::max_element(tags.begin(), tags.end()) + 1, handled);
    QCOMPARE(handled, WordFalse);
}

void tst_BravelServer::closeClosesEveryWindowAndLetsTheChannelGo()
{
    auto parent = std::make_shared<TTestParent>();
    parent->Channel = RelayChannel();
    std::weak_ptr<IUnknown> channel = parent->Channel;
    std::shared_ptr<ICustomDevice> device = NewDevice(
        129, QStringLiteral("{71111111-2222-3333-4444-555555555555}"), QStringLiteral("Pole C"));
    device->SetParent(parent);
    for (int option : WindowOptions(*device))
        device->OptionExecute(option, UserPowers, {}, {}, 0, 0, 200, 100);
    // Closing may hide a window or delete it. Guarded pointers let the last loop accept both
    // without touching a deleted object.
    QList<QPointer<QWidget>> windows;
    for (const QString &caption : WindowList(*device))
        windows << WindowNamed(caption);
    QCOMPARE(windows.size(), WindowOptions(*device).size());
    parent->Channel.reset();
    // With the test's reference gone, the channel still lives, so the device side must be holding
    // it while its windows are open.
    QVERIFY(!channel.expired());

    device->Close();
    QVERIFY(WindowList(*device).isEmpty());
    // Once the reads under way have answered.
    QTRY_VERIFY(channel.expired());
    for (const QPointer<QWidget> &window : windows)
        QTRY_VERIFY(!window || !window->isVisible());
}

void tst_BravelServer::activeOptionsFollowTheWindows()
{
    const QString guid = QStringLiteral("{81111111-2222-3333-4444-55555555555A}");
    auto parent = std::make_shared<TTestParent>();
    std::shared_ptr<ICustomDevice> device = NewDevice(130, guid, QStringLiteral("Pole D"));
    device->SetParent(parent);
    const QList<int> options = WindowOptions(*device);
    QVERIFY(options.size() >= 2);
    // Needs a GUID that no other test here uses, since a record left by one would be found at this
    // point.
    QCOMPARE(ActiveOptions(guid), QStringLiteral("<none>"));

    // The second function is opened first, so the expected text shows that the record keeps the
    // order of opening and not the order of the indexes.
    device->OptionExecute(options[1], UserPowers, {}, {}, 0, 0, 200, 100);
    QCOMPARE(ActiveOptions(guid), QString::number(options[1]));
    device->OptionExecute(options[0], UserPowers, {}, {}, 0, 0, 200, 100);
    QCOMPARE(ActiveOptions(guid), QStringLiteral("%1,%2").arg(options[1]).arg(options[0]));

    // The user closes the first one.
    const QMap<int, QString> windows = WindowList(*device);
    // The lowest tag belongs to the window opened first, so closing it must leave only options[0]
    // in the record.
    QWidget *first = WindowNamed(windows.first());
    QVERIFY(first);
    first->close();
    QCOMPARE(ActiveOptions(guid), QString::number(options[0]));
    QCOMPARE(WindowList(*device).size(), 1);

    // What is open at the end of the run stays for the next start.
    device->Close();
    QCOMPARE(ActiveOptions(guid), QString::number(options[0]));
    device.reset();
    QCOMPARE(ActiveOptions(guid), QString::number(options[0]));
}

void tst_BravelServer::activeOptionsNeedAGuid()
{
    auto parent = std::make_shared<TTestParent>();
    // The identifier holds path separators and is not a GUID. The window must open as usual, but
    // neither of the keys checked below may come into being.
    std::shared_ptr<ICustomDevice> device =
        NewDevice(1, QStringLiteral("x\\..\\..\\y"), QStringLiteral("Pole E"));
    device->SetParent(parent);
    device->OptionExecute(WindowOptions(*device).value(0), UserPowers, {}, {}, 0, 0, 200, 100);
    QCOMPARE(WindowList(*device).size(), 1);
    TRegistry registry(KEY_READ);
    registry.RootKey = HKEY_CURRENT_USER;
    QVERIFY(!registry.KeyExists(QStringLiteral("\\Software\\y")));
    QVERIFY(!registry.KeyExists(SoftKey + QStringLiteral("\\DeviceSettings\\x")));
}

void tst_BravelServer::callAfterTheParentWentRaises()
{
    auto parent = std::make_shared<TTestParent>();
    std::shared_ptr<ICustomDevice> device = NewDevice(
        160, QStringLiteral("{91111111-2222-3333-4444-555555555555}"), QStringLiteral("Pole F"));
    device->SetParent(parent);
    // The device holds its parent weakly, so this destroys the parent while the device lives on.
    parent.reset();
    // Finding the functions needs no parent; only running them does.
    const int offline = OfflineOption(*device);
    const int window = WindowOptions(*device).value(0);
    QVERIFY_THROWS_EXCEPTION(EOleSysError,
                             device->OptionExecute(offline, UserPowers, {}, {}, 0, 0, 200, 100));
    QVERIFY_THROWS_EXCEPTION(EOleSysError,
                             device->OptionExecute(window, UserPowers, {}, {}, 0, 0, 200, 100));
    // A parent that is gone raises and leaves no window, whereas a living parent whose Get fails
    // gives a window with the reason.
    QVERIFY(WindowList(*device).isEmpty());
    QCOMPARE(device->Get_Name(), QStringLiteral("Pole F"));

    // Detached by the site manager: the same.
    auto other = std::make_shared<TTestParent>();
    device->SetParent(other);
    // The parent object still exists here, so the exception must come from the detachment itself.
    // The empty call log then shows that the device did not reach it.
    device->SetParent(nullptr);
    QVERIFY_THROWS_EXCEPTION(EOleSysError,
                             device->OptionExecute(offline, UserPowers, {}, {}, 0, 0, 200, 100));
    QVERIFY(other->Calls.isEmpty());
}

// With Qt Widgets in the build this main creates a QApplication, which the windows need. The moc
// include after it is required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(tst_BravelServer)
#include "tst_BravelServer.moc"
