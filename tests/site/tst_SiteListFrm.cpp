/*
 * Drives a TSiteListForm with Qt Test and checks the rows it shows, the calls that reach devices,
 * channels and dialogs, and the configuration files it leaves. Configurations are built in memory,
 * read from INI files or held by an automation object. Device objects, channels and dialogs come
 * from scripted libraries whose hooks read FDoubles and FFunctions at the moment something is
 * made, so a test fills those maps before the objects are created. initTestCase sets up the bus
 * and the hooks once, and init puts back the registry, the journals and the answers before each
 * test. A test then typically chooses a view, shows the list through its configuration and acts on
 * rows that it finds by their text.
 */
#include "SiteListFrm.h"

#include "ContainerNetForms.h"
#include "NetConfigIntf.h"

#include "PortivaTypes.h"
#include "Portiva_TLB.h"
#include "com/ComServer.h"
#include "desktop/MessageBoxFlags.h"
#include "registry/Registry.h"
#include "support/FakeChannel.h"
#include "support/GdbusRun.h"
#include "support/PrivateBus.h"
#include "support/ScriptedDevices.h"
#include "support/ScriptedQuillet.h"
#include "support/SimulatedRelay.h"
#include "support/SiteListHost.h"
#include "vcl/AppException.h"
#include "vcl/IniFiles.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

// The device list on a configuration of real communication-server channels (on the test's own
// bus) or of channel doubles, with device objects and dialogs scripted: the three views, the
// pictures, the mouse, running functions and options while the configuration changes under
// them, the clocks set through the server on a relay, and closing.

namespace {

// A channel whose options, line state and sends the test sets and sees; a modem as well, so
// that it stands in for every type.
class TOptionChannel : public TFakeChannel {
public:
    // The number and the 65000 come back as dialog arguments in dialBoxAnswers, so a change here
    // must be made there too.
    explicit TOptionChannel(int TypeI) : TFakeChannel(TypeI)
    {
        DialNumber = QStringLiteral("0221234567");
        ModemConnected = true;
        ModemConnectedTime = 65000;
    }

    // While set, IsOpen throws E_FAIL, like a channel that has stopped answering.
    bool Failing = false;
    // One line of text per OptionExecute or SetObject, in the order made, so that a single
    // comparison covers the arguments, the order and the number of calls.
    QStringList Calls;
    // Where the sends of several channels are written in the order made.
    QStringList *Sends = nullptr;

    bool IsOpen() override
    {
        // The throw comes before LineOpen is looked at: a failing channel reports neither open nor
        // closed, and whoever paints the row has to cope with the exception.
        if (Failing)
            throw EOleSysError(QString(), E_FAIL);
        return LineOpen;
    }
    // The last four integers are left out of the recorded line, so an expected text such as
    // "OptionExecute 0 5 jan tajne" holds whatever values arrive in them.
    void OptionExecute(int AIndx, int AUserPowers, const QString &AUserName,
                       const QString &AUserPasswod, int, int, int, int) override
    {
        // The two strings go in through one arg call, which replaces both places in one pass; a
        // percent sign inside the user name is therefore not taken for a place of its own.
        Calls << QStringLiteral("OptionExecute %1 %2 %3 %4")
                     .arg(AIndx)
                     .arg(AUserPowers)
                     .arg(AUserName, AUserPasswod);
    }
    // Records the bytes as lower-case hex in the order they lie in Data, next to Size. The two can
    // differ: synchroBoxAnswers expects seven bytes of data with a Size of 6.
    HRESULT SetObject(const QString &SourceName, int ModbusAddress, int ModbusIdent,
                      QByteArray &Data, int &Size, int Repetition) override
    {
        Calls << QStringLiteral("SetObject %1 %2 %3 %4 %5 %6")
                     .arg(SourceName)
                     .arg(ModbusAddress)
                     .arg(ModbusIdent)
                     .arg(QString::fromLatin1(Data.toHex()))
                     .arg(Size)
                     .arg(Repetition);
        // The name is read at the moment of the send, so what is listed is the name the interface
        // has then, even if it was given after the channel was made.
        if (Sends)
            Sends->append(InterfaceName);
        return 0x80000100; // what the line answered is not the caller's business
    }
};

using TOptions = QList<TRecordingDevice::TOption>;

// Builds one scripted device function. The list turns Mode into the kind byte of the row's tag: in
// Build, "Okna" with Mode 0 gives 00ff0000 and cannot be executed, while "Pomiary" with Mode 1
// gives 01ff0001 and can.
TRecordingDevice::TOption Function(const QString &Text, int Level, int Tag, int Mode)
{
    TRecordingDevice::TOption option;
    option.Text = Text;
    option.Level = Level;
    option.Tag = Tag;
    option.Mode = Mode;
    return option;
}

// One line per item in tree order: indented by level, text, tag, data, picture, and "+" for
// an expanded, "*" for the focused, "h" for a hidden item.
QStringList Dump(TSiteListForm &Form)
{
    QStringList lines;
    TElTree *tree = Form.ElTree1;
    for (int i = 0; i < tree->Count(); ++i) {
        TElTreeItem *item = tree->Item(i);
        tree->MainTextOffset(item); // asks for the picture, as painting does
        // Rows that only describe something, such as "Opis: Pole 0", have no configuration item
        // behind them; their Data is null and they print "-".
        const auto *data = static_cast<TContainerItem *>(item->Data);
        // Traced for the row of Z0 under an interface: level 1 gives two spaces, the tag is padded
        // to eight hex digits, and the line reads "  Z0|000f0000|Z0|15". The picture is read last
        // because MainTextOffset above is what brings it up to date.
        QString line = QString(item->Level() * 2, u' ') + item->Text() + u'|' +
                       QString::number(quint32(item->Tag), 16).rightJustified(8, u'0') + u'|' +
                       (data ? data->Name() : QStringLiteral("-")) + u'|' +
                       QString::number(item->ImageIndex2);
        if (item->Expanded())
            line += QStringLiteral("|+");
        if (item->Focused())
            line += QStringLiteral("|*");
        if (item->Hidden())
            line += QStringLiteral("|h");
        lines << line;
    }
    return lines;
}

// Returns the first row in tree order whose text is exactly Text, after passing over Skip such
// rows, or null. The pointer is good only until the tree is filled again, so tests that rebuild
// the tree look the row up anew.
TElTreeItem *FindItem(TSiteListForm &Form, const QString &Text, int Skip = 0)
{
    // The text is compared first, so Skip counts down on matches only: with two rows "Z1", a Skip
    // of 1 returns the second.
    for (int i = 0; i < Form.ElTree1->Count(); ++i)
        if (Form.ElTree1->Item(i)->Text() == Text && Skip-- == 0)
            return Form.ElTree1->Item(i);
    return nullptr;
}

} // namespace

// One object of this class serves all tests, so whatever a test changes in the scripted libraries
// stays for the next one unless init or the test itself puts it back. FBus is declared first and
// is therefore destroyed last, after the libraries.
class tst_SiteListFrm : public QObject {
    Q_OBJECT

private:
    // Started once in initTestCase and then used as the session bus, which keeps the run away from
    // the bus of the user's own session.
    TPrivateBus FBus;
    // Makes the device objects and the channels by way of its two hooks, and writes the calls that
    // device objects receive to its Journal, for example "OptionExecute 0 ...".
    TScriptedDeviceLibrary FLibrary;
    // Stands in for the dialogs: it notes each call in Calls, runs OnCall while the dialog is
    // supposedly open, and answers with Result. In these tests 1 confirms and IDCANCEL cancels.
    TScriptedQuillet FQuillet;
    // Channels the next interfaces get instead of the server's, by type.
    QMap<int, std::shared_ptr<TOptionChannel>> FDoubles;
    // Functions by device code, copied into a device object when that object is made. Changing the
    // map later does not reach objects that exist already.
    QMap<int, TOptions> FFunctions;
    // Messages of exceptions that reached the application's handler instead of a caller; a test
    // that expects no error box checks that this is empty.
    QStringList FErrors;

    // A configuration under a host that makes the real list.
    struct TFixture {
        // The order of these members matters. Host keeps a pointer to Journal, and Net is given
        // both Owner and Host; members are destroyed in reverse, so Net goes first, while the host
        // that it still reports to and the journal behind it exist.
        QStringList Journal;
        TSiteListHost Host{&Journal};
        std::shared_ptr<TIdleRefCommIntf> Owner = std::make_shared<TIdleRefCommIntf>();
        TContainerNet Net{Owner, &Host};
        // The cast gives null when the configuration has no list or has one of another class.
        // Closing the list does not change the result: the same form stays with the configuration
        // and can be shown again.
        TSiteListForm *Form() const { return dynamic_cast<TSiteListForm *>(Net.SiteList()); }
    };

    // Serial, modem and TCP interfaces; a device with functions at several levels, one linked
    // to two interfaces and two sites, one without device library, one whose first function
    // is nested; a site with a description.
    void Build(TContainerNet &Net)
    {
        // The position of a name is also the interface type passed to AddInterface: 0 serial, 1
        // modem, 2 TCP, matching the cases in OnCreateInterface.
        const QStringList interfaceNames = {QStringLiteral("Linia RS"), QStringLiteral("Modem"),
                                            QStringLiteral(u"Sieć")};
        for (int i = 0; i < 3; ++i)
            Net.AddInterface(i)->SetName(interfaceNames[i]);
        // The levels 9 and -1 are there on purpose. Level 9 has no branch at level 8 to hang from,
        // and the row ends up at the top of the tree; level -1 is taken like 0, directly under the
        // device. Both keep their position in this list as the index in their tag, 4 and 5.
        FFunctions[1] = {Function(QStringLiteral("Okna"), 0, 0, 0),
                         Function(QStringLiteral("Pomiary"), 1, 0, 1),
                         Function(QStringLiteral("Nastawy"), 1, 0, 1),
                         Function(QStringLiteral("Rejestracje"), 0, 0, 1),
                         Function(QStringLiteral(u"Za głęboko"), 9, 0, 1),
                         Function(QStringLiteral(u"Wyłącz z pracy"), -1, 1, 1)};
        // A level 1 function with no level 0 function before it: it has no parent function and is
        // expected as a top-level row.
        FFunctions[160] = {Function(QStringLiteral("Pierwszy"), 1, 0, 1)};
        // The code selects the device type: views_data expects type A for 1, B for 80 and C for
        // 160, while 99 is unknown to the library and gets an empty type and a row saying so.
        const QList<int> codes = {1, 80, 99, 160};
        for (int i = 0; i < codes.size(); ++i) {
            TContainerDevice *device = Net.AddDevice(codes[i]);
            device->SetName(QStringLiteral("Z%1").arg(i));
            device->SetDescription(QStringLiteral("Pole %1").arg(i));
            device->SetDeviceID(QStringLiteral("N-%1").arg(i));
            // Gives the addresses 10 to 13, so a description row that shows the wrong device's
            // data is seen at once.
            device->SetModbusAddress(10 + i);
        }
        TContainerSite *a = Net.AddSite();
        a->SetName(QStringLiteral("Stacja A"));
        a->SetDescription(QStringLiteral("Rozdzielnia 110 kV"));
        Net.AddSite()->SetName(QStringLiteral("Stacja B"));
        const auto d = [&](int i) { return Net.Device(i); };
        // The links are added out of the order of interfaces and devices. The tree must still list
        // Z0 and Z1 under "Linia RS" and Z1 and Z2 under the TCP interface.
        Net.AddInterfaceLink(d(0), Net.Interface(0));
        Net.AddInterfaceLink(d(1), Net.Interface(2));
        Net.AddInterfaceLink(d(1), Net.Interface(0));
        Net.AddInterfaceLink(d(3), Net.Interface(1));
        Net.AddInterfaceLink(d(2), Net.Interface(2));
        Net.AddSiteLink(d(1), Net.Site(1));
        Net.AddSiteLink(d(0), Net.Site(0));
        Net.AddSiteLink(d(1), Net.Site(0));
        Net.AddSiteLink(d(2), Net.Site(1));
        // Repeats the link made first in this group. Z1 is nevertheless expected only once under
        // "Stacja B", before Z2.
        Net.AddSiteLink(d(1), Net.Site(1));
    }

    // A configuration of one site with one device on a channel double.
    TContainerDevice *BuildSmall(TContainerNet &Net, const std::shared_ptr<TOptionChannel> &Channel)
    {
        // The double is in the map only while AddInterface runs, because that is when the channel
        // is asked for. Clearing the map right after lets later interfaces of type 0 get the
        // server's channel again. The key is the interface type, 0, even when the double itself
        // was made with type 1.
        FDoubles[0] = Channel;
        TContainerInterface *interface = Net.AddInterface(0);
        FDoubles.clear();
        interface->SetName(QStringLiteral("Linia"));
        TContainerDevice *device = Net.AddDevice(1);
        device->SetName(QStringLiteral("Z0"));
        TContainerSite *site = Net.AddSite();
        site->SetName(QStringLiteral("Stacja"));
        Net.AddInterfaceLink(device, interface);
        Net.AddSiteLink(device, site);
        // The device belongs to Net; the pointer is no longer valid once the device is deleted or
        // the configuration is read again.
        return device;
    }

    // The middle of an item's text, or a point that far to its right of the text's start.
    static QPoint TextPoint(TSiteListForm &Form, TElTreeItem *Item, int Dx = 3)
    {
        // The row supplies the height and MainTextOffset the start of the text, in viewport
        // coordinates. A Dx of 3 falls just inside the text, -10 on the picture to its left, and
        // the text's width plus a few pixels to its right. The row has to be laid out, so its
        // branch must be open.
        const QRect row = Form.ElTree1->visualItemRect(Item);
        return QPoint(Form.ElTree1->MainTextOffset(Item) + Dx, row.center().y());
    }

    // The default file of a configuration of one device with a function that switches it off
    // line, and the text of its "Offline" key.
    TContainerDevice *BuildSaved(TFixture &f)
    {
        // Set before the device is added, so that the device object finds its function whenever it
        // is made. The tag 1 is what makes the list count a run as a possible change of the
        // offline flag.
        FFunctions[1] = {Function(QStringLiteral(u"Wyłącz z pracy"), 0, 1, 1)};
        f.Net.SetRegistrySoftKey(QStringLiteral("\\Software\\Kolmar\\Orvix"));
        TContainerDevice *device = f.Net.AddDevice(1);
        device->SetName(QStringLiteral("Z0"));
        f.Net.AddSiteLink(device, f.Net.AddSite());
        // The file has to exist before the list is shown and closed, because the tests compare its
        // "Offline" key before and after the close.
        f.Net.SaveToFile(QString());
        f.Net.SetViewType(1);
        // Shown with the device given, which opens its branch, so the function's row can be
        // reached.
        f.Net.ShowManager(device);
        return device;
    }
    static QString OfflineKey(const TContainerNet &Net)
    {
        // The file is opened afresh on each call, so the answer is what is on disk and not what
        // the configuration holds. A missing key or file gives "?", which cannot be mistaken for
        // "0" or "1".
        const TMemIniFile ini(Net.DefaultFileName());
        return ini.ReadString(QStringLiteral("Device0"), QStringLiteral("Offline"),
                              QStringLiteral("?"));
    }
    static void SetOfflineKey(const TContainerNet &Net, const QString &Value)
    {
        // Changes the file behind the configuration's back; the device in memory keeps its own
        // flag. TMemIniFile holds changes in memory, so without UpdateFile nothing would reach the
        // disk.
        TMemIniFile ini(Net.DefaultFileName());
        ini.WriteString(QStringLiteral("Device0"), QStringLiteral("Offline"), Value);
        ini.UpdateFile();
    }
    // Executes the row as a click would, with During called inside the device object's
    // OptionExecute, that is, before the list looks at what the run has changed. Without During
    // the run changes nothing and still counts as a possible change.
    void RunOfflineFunction(TFixture &f, std::function<void()> During = {})
    {
        auto object = std::dynamic_pointer_cast<TRecordingDevice>(f.Net.Device(0)->DeviceObject());
        // During is captured by value because the handler stays on the device object after this
        // method has returned. What During itself refers to must live as long as the object may be
        // run.
        object->OnOptionExecute = [During](int) {
            if (During)
                During();
        };
        f.Form()->ExecuteItem(FindItem(*f.Form(), QStringLiteral(u"Wyłącz z pracy")));
    }

    // The program's automation object, its configuration read from a default file of one
    // device (with a function that switches it off line) on a site, and its list shown.
    std::shared_ptr<TGetRefCommIntf> ShownObject(TSiteListHost &Host, int View)
    {
        // The configuration that saves and the object that restores are given the same key, so
        // that Restore finds the file written just before.
        const QString key = QStringLiteral("\\Software\\Kolmar\\Orvix");
        FFunctions[1] = {Function(QStringLiteral(u"Wyłącz z pracy"), 0, 1, 1)};
        {
            // This configuration only writes the file. It is gone at the end of the block, before
            // the object that reads the file is created.
            TContainerNet net;
            net.SetRegistrySoftKey(key);
            TContainerDevice *device = net.AddDevice(1);
            device->SetName(QStringLiteral("Z0"));
            TContainerSite *site = net.AddSite();
            site->SetName(QStringLiteral("Stacja"));
            net.AddSiteLink(device, site);
            net.SaveToFile(QString());
        }
        // The host is set globally just for the creation, when the object's configuration takes
        // it; resetting it keeps later objects from getting it. The object goes on reporting to
        // Host, so the caller declares the host before the object and lets it live longer.
        SetNetConfigHost(&Host);
        const auto object = std::dynamic_pointer_cast<TGetRefCommIntf>(CoGetRefCommIntf::Create());
        SetNetConfigHost(nullptr);
        object->Set_RegistrySoftKey(key);
        object->Restore();
        object->Net()->SetViewType(View);
        object->ShowManager();
        return object;
    }
    static TSiteListForm *FormOf(const std::shared_ptr<TGetRefCommIntf> &Object)
    {
        return dynamic_cast<TSiteListForm *>(Object->Net()->SiteList());
    }
    static QByteArray FileBytes(const QString &Name)
    {
        // A file that cannot be opened reads like an empty one, so comparing two results proves
        // something only when the file is known to exist.
        QFile file(Name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(FBus.Start(), qPrintable(FBus.Error));
        // The service file tells the bus which program to start when a channel of the server is
        // first asked for. It is written before the bus becomes the session bus, so no request can
        // come too early.
        FBus.WriteService(
            QStringLiteral("pl.kolmar.Orvix.Portiva"),
            {QStringLiteral(ORVIX_BINARY_DIR "/bin/portiva"), QStringLiteral("EMBEDDING")});
        FBus.UseAsSessionBus();
        FLibrary.OnCreateInterface = [this](int TypeI,
                                            const QString &) -> std::shared_ptr<IUnknown> {
            // A double takes precedence over the server for its type. The map is looked up at the
            // time of the call, which is why BuildSmall can put a double in and take it out around
            // a single AddInterface.
            if (FDoubles.contains(TypeI))
                return std::static_pointer_cast<IDCOMCustomModbus>(FDoubles.value(TypeI));
            switch (TypeI) {
            case 0:
                return CoDCOMModbusOnCOM::Create();
            case 1:
                return CoDCOMModbusOnModem::Create();
            case 2:
                return CoDCOMModbusOnTCP::Create();
            // Types outside 0 to 2 get no channel. Tests use -1 to make an interface without one.
            default:
                return nullptr;
            }
        };
        // A code that is not in FFunctions gives an empty list, hence a device without function
        // rows. Two tests put other hooks in the place of these and must put them back, since this
        // runs only once.
        FLibrary.OnCreateDevice = [this](TRecordingDevice &Device) {
            Device.Options = FFunctions.value(Device.Code);
        };
        RegisterGetRefCommIntf();
        // Collects the messages that would otherwise be shown to the user, so tests can compare
        // them with what they expect.
        SetApplicationOnException(
            [this](const QString &, const Exception &E) { FErrors << E.Message; });
    }

    void init()
    {
        // Each test starts from the list's default look: a list keeps its view and its
        // branch in the registry from one test to the next.
        for (const QString &key : {QStringLiteral("\\SiteList"),
                                   QStringLiteral("\\Software\\Kolmar\\Orvix\\SiteList")}) {
            // Both keys are needed: tests that set the soft key keep the list's look under that
            // key, the others directly under "\SiteList".
            TRegistry registry;
            registry.RootKey = HKEY_CURRENT_USER;
            if (registry.KeyExists(key))
                registry.DeleteKey(key);
        }
        FErrors.clear();
        FQuillet.Calls.clear();
        FQuillet.Result = 1;
        // The handlers of earlier tests captured those tests' local variables; a dialog that ran
        // one now would touch objects that no longer exist.
        FQuillet.OnCall = nullptr;
        FLibrary.Journal.clear();
        FFunctions.clear();
        // Null means the real clock. Without this, the fixed time set by one test would still be
        // sent in the next.
        SetSiteListClock(nullptr);
    }

    void interfaceOnAnotherHost_data()
    {
        QTest::addColumn<bool>("answers");
        QTest::addColumn<bool>("cleared"); // the configuration emptied meanwhile
        QTest::newRow("the host answers") << true << false;
        QTest::newRow("the host does not answer") << false << false;
        // Here the answer comes after Clear, so there is no interface left to take the channel.
        QTest::newRow("emptied before the host answers") << true << true;
    }

    void interfaceOnAnotherHost()
    {
        // A configuration read while its interface's host has not answered yet: the list is
        // shown at once, the interface's branch says that its host is being reached, and once
        // the host has answered (or has not, and the channel stands in here) the branch says
        // so, its devices' rows left as the user had them.
        QFETCH(bool, answers);
        QFETCH(bool, cleared);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("Orvix_net.ini"));
        {
            TMemIniFile ini(file, QByteArray());
            const auto write = [&](const char *Section, const char *Key, const QString &Value) {
                ini.WriteString(QString::fromLatin1(Section), QString::fromLatin1(Key), Value);
            };
            write("Interface0", "Host", QStringLiteral("far"));
            write("Interface0", "TypeI", QStringLiteral("2"));
            write("Interface0", "Name", QStringLiteral("Daleka"));
            write("Device0", "Name", QStringLiteral("Z0"));
            write("Device0", "DeviceCode", QStringLiteral("1"));
            write("NetConfiguration", "CountInterface", QStringLiteral("1"));
            write("NetConfiguration", "CountDevice", QStringLiteral("1"));
            // One link, device 0 to interface 0, puts Z0 into the branch of "Daleka".
            write("NetConfiguration", "DICountConcat", QStringLiteral("1"));
            write("NetConfiguration", "DIDeviceIndex0", QStringLiteral("0"));
            write("NetConfiguration", "DIInterfaceIndex0", QStringLiteral("0"));
            ini.UpdateFile();
        }
        // The gate at which the thread that makes the channel waits. These variables are declared
        // before the guard and the fixture below, so they still exist when that thread passes
        // through for the last time.
        std::mutex lock;
        std::condition_variable answered;
        bool released = false;
        // Set on the thread that makes the channel and polled on the test's thread, hence atomic.
        std::atomic<bool> farDone{false};
        const auto create = FLibrary.OnCreateInterface;
        FLibrary.OnCreateInterface = [&](int TypeI,
                                         const QString &Host) -> std::shared_ptr<IUnknown> {
            if (Host != QLatin1String("far"))
                return create(TypeI, Host);
            // Declared before the lock is taken, so it runs after the lock has been let go and on
            // both ways out, with a channel or without. Once farDone is seen, the function has no
            // further use for the mutex.
            const auto done = qScopeGuard([&] { farDone = true; });
            std::unique_lock<std::mutex> guard(lock);
            // The predicate covers a release that came before this thread started to wait: the
            // notification is past by then, but released is already true.
            answered.wait(guard, [&] { return released; });
            if (!answers)
                return nullptr;
            // What the device libraries give: a channel that names its host.
            const auto channel = std::dynamic_pointer_cast<IDCOMCustomModbus>(create(TypeI, Host));
            channel->Set_ServerName(Host);
            return channel;
        };
        // The flag is changed under the mutex and the notification follows outside it, so the
        // woken thread does not run into a lock still held. Calling this twice does no harm, and
        // the guard below relies on that.
        const auto release = [&] {
            {
                const std::lock_guard<std::mutex> guard(lock);
                released = true;
            }
            answered.notify_all();
        };
        // The thread that makes the channel leaves this test's script before it goes.
        const auto restore = qScopeGuard([&] {
            // Also reached when a check fails and the test returns early; without the release the
            // other thread would wait for ever. The fixture is declared later than this guard and
            // is therefore already destroyed here.
            release();
            (void)QTest::qWaitFor([&] { return farDone.load(); }, 30000);
            FLibrary.OnCreateInterface = create;
        });
        TFixture f;
        f.Net.SetViewType(0);
        f.Net.ReadConfiguration(file, false);
        // The read has returned although the host has not answered, which shows that it does not
        // wait for the channel.
        QCOMPARE(f.Net.ChannelsPending(), 1);
        f.Net.ShowManager(nullptr);
        TSiteListForm &form = *f.Form();
        const QString reaching = QStringLiteral(u"Łączenie z komputerem far...");
        QVERIFY2(FindItem(form, reaching), qPrintable(Dump(form).join(u'\n')));
        TElTreeItem *device = FindItem(form, QStringLiteral("Z0"));
        QVERIFY(device);
        // Opened by hand so that the later checks can tell whether the change of the state row has
        // disturbed the rest of the branch.
        device->SetExpanded(true);
        // What a client's Get waits for.
        int told = 0;
        std::shared_ptr<IDCOMCustomModbus> got;
        QString why;
        f.Net.Interface(0)->WhenChannelReady(
            [&](const std::shared_ptr<IDCOMCustomModbus> &Channel, const QString &Error) {
                ++told;
                got = Channel;
                why = Error;
            });
        QCOMPARE(told, 0);
        if (cleared) {
            // The waiter learns that no channel comes; the channel that does is let go.
            f.Net.SiteList()->ReleaseItems();
            f.Net.Clear();
            QCOMPARE(told, 1);
            QVERIFY(!got);
            QVERIFY2(why.contains(QStringLiteral("Daleka")), qPrintable(why));
            QCOMPARE(f.Net.ChannelsPending(), 0);
            // Only now does the channel arrive, when nobody wants it. The guard then waits for the
            // thread before the test ends.
            release();
            return;
        }

        release();
        // The answer is taken over on this thread while events are processed, so the test has to
        // keep the event loop running instead of checking once.
        QTRY_COMPARE(f.Net.ChannelsPending(), 0);
        QCOMPARE(told, 1);
        QVERIFY(got);
        QCOMPARE(got, f.Net.Interface(0)->Channel());
        const QString standsIn =
            QStringLiteral(u"Komputer far jest nieosiągalny: kanał działa na tym komputerze");
        QVERIFY2(!FindItem(form, reaching), qPrintable(Dump(form).join(u'\n')));
        QCOMPARE(FindItem(form, standsIn) != nullptr, !answers);
        // The interface keeps the configured host name even when its channel works on this
        // computer, so the setting is not lost.
        QCOMPARE(f.Net.Interface(0)->HostName(), QStringLiteral("far"));
        QCOMPARE(f.Net.Interface(0)->Name(), QStringLiteral("Daleka"));
        device = FindItem(form, QStringLiteral("Z0"));
        QVERIFY(device && device->Expanded());
        // The state comes first in the interface's branch, before its devices.
        TElTreeItem *interface = FindItem(form, QStringLiteral("Daleka"));
        QVERIFY(interface);
        // The last child is the device, so the state row and the synchronisation row stand before
        // it.
        QCOMPARE(interface->Child(interface->Count() - 1), device);
    }

    void restoreUnderTheShownList()
    {
        // A client's object on the bus, its list shown: every read replaces the items that the
        // list's rows showed, and the rows that are painted next show the new ones. gdbus is
        // the client calling, a process of its own, while this thread serves the object; a
        // connection of this process holds the object.
        const QString service = QStringLiteral("pl.kolmar.Orvix.Maldren");
        const QString intf = QStringLiteral("pl.kolmar.Orvix.Maldren.IGetRefCommIntf");
        const QString key = QStringLiteral("\\Software\\Kolmar\\Orvix");
        QString file;
        {
            // Serves only to write the default file. It is destroyed before the server starts, so
            // the object on the bus has to read everything back from the disk.
            TFixture saved;
            saved.Net.SetRegistrySoftKey(key);
            Build(saved.Net);
            saved.Net.SaveToFile(QString());
            file = saved.Net.DefaultFileName();
        }
        QStringList journal;
        TSiteListHost host(&journal);
        // Stays set for the whole test, because the object is created by a request from the bus
        // and not by a call made here.
        SetNetConfigHost(&host);
        QString error;
        QVERIFY2(ComServer().Start(FBus.Connect(QStringLiteral("list-server")), &error),
                 qPrintable(error));
        // The server is stopped before the host is taken away, and both happen before host and
        // journal, declared earlier, are destroyed.
        const auto stop = qScopeGuard([] {
            ComServer().Stop();
            SetNetConfigHost(nullptr);
        });
        const QDBusConnection holder = FBus.Connect(QStringLiteral("list-holder"));
        // The call is asynchronous because this same thread has to answer it: a blocking call
        // would wait for a reply that nobody could send. The wait below processes events until the
        // reply is there.
        QDBusPendingCall made = holder.asyncCall(
            QDBusMessage::createMethodCall(service, QStringLiteral("/pl/kolmar/Orvix/Maldren"),
                                           QStringLiteral("pl.kolmar.Orvix.ClassFactory"),
                                           QStringLiteral("CreateInstance"))
            << QStringLiteral("GetRefCommIntf"));
        QVERIFY(QTest::qWaitFor([&made] { return made.isFinished(); }, 60000));
        // An error reply has no arguments; value(0) is then an invalid variant and the path empty,
        // so the next check reports the error's text.
        const QString path = qdbus_cast<QDBusObjectPath>(made.reply().arguments().value(0)).path();
        QVERIFY2(!path.isEmpty(), qPrintable(made.reply().errorMessage()));
        const auto call = [&](const QString &Member, const QStringList &Args = {}) {
            return GdbusCall(service, path, intf, Member, Args);
        };
        // The value is written in GVariant text form, where a backslash starts an escape, so the
        // backslashes in the key are doubled first.
        QVERIFY(call(QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                     {intf, QStringLiteral("RegistrySoftKey"),
                      QStringLiteral("<'%1'>").arg(QString(key).replace(u'\\', "\\\\"))})
                    .Ok);
        QVERIFY(call(QStringLiteral("Restore")).Ok);
        QVERIFY(call(QStringLiteral("ShowManager")).Ok);
        // The form belongs to an object that was made inside the server, so it is looked for among
        // the application's visible windows.
        TSiteListForm *form = nullptr;
        for (QWidget *window : QApplication::topLevelWidgets())
            if (auto *list = qobject_cast<TSiteListForm *>(window); list && list->isVisible())
                form = list;
        QVERIFY(form);
        // The rows as painting asks for them; the focus stays with the rows that go.
        const auto rows = [form] {
            QStringList lines = Dump(*form);
            lines.replaceInStrings(QStringLiteral("|*"), QString());
            return lines;
        };
        const QStringList shown = rows();
        // Makes sure that there is something to compare; two empty trees would be equal as well.
        QVERIFY(shown.size() > 5);
        for (int i = 0; i < 4; ++i)
            QVERIFY(call(QStringLiteral("Restore")).Ok);
        // The rows show the new items as they showed the old.
        QCOMPARE(rows(), shown);
        // repaint paints at once instead of later, so a row still pointing at an item that has
        // been replaced would show up here.
        form->ElTree1->viewport()->repaint();

        // A read that fails empties the list before the items go.
        {
            TMemIniFile ini(file);
            // Claims nine devices where the file describes four, which makes the read fail part of
            // the way through.
            ini.WriteInteger(QStringLiteral("NetConfiguration"), QStringLiteral("CountDevice"), 9);
            ini.UpdateFile();
        }
        // The call itself succeeds for the client; the failure shows as the one dialog call
        // counted next.
        QVERIFY(call(QStringLiteral("Restore")).Ok);
        QCOMPARE(FQuillet.Calls.size(), 1);
        QCOMPARE(rows(), QStringList());
        form->ElTree1->viewport()->repaint();

        // While the object's editor runs, a read is refused: the editor's items stay.
        {
            TMemIniFile ini(file);
            // Puts the right count back, because ShowConfig below reads the file again.
            ini.WriteInteger(QStringLiteral("NetConfiguration"), QStringLiteral("CountDevice"), 4);
            ini.UpdateFile();
        }
        TGdbus duringEditor;
        int devices = -1;
        // Runs while the client's ShowConfig is still being served, so the Restore in it is a
        // second call nested in the first. The device count is taken after the refusal: 4 means
        // that the editor still has its items.
        host.OnEditor = [&](TContainerNet &Net) {
            duringEditor = call(QStringLiteral("Restore"));
            devices = Net.DeviceCount();
        };
        QVERIFY(call(QStringLiteral("ShowConfig")).Ok);
        host.OnEditor = nullptr;
        QVERIFY(!duringEditor.Ok);
        QVERIFY2(duringEditor.Text.contains(QStringLiteral(u"Konfiguracja jest edytowana")),
                 qPrintable(duringEditor.Text));
        QCOMPARE(devices, 4);
        // Shown anew after the editor.
        QCOMPARE(rows(), shown);
        // The device objects hold the object as their parent until they are let go.
        QVERIFY(call(QStringLiteral("CloseDevice")).Ok);
    }

    void sortThatFailsLeavesTheLists()
    {
        // A device object's name may fail at any of its calls: the sort either fails and
        // leaves every list whole and in its order, or sorts it whole.
        const auto nameOf = [](int Position) {
            // Two digits with a leading zero, "Z05" before "Z10", so that sorting by text gives
            // the order of the numbers.
            return QStringLiteral("Z%1").arg(Position, 2, 10, QLatin1Char('0'));
        };
        // Each round lets one more name call succeed, from none up to eleven, which moves the
        // failure to different points of the sort.
        for (int failAfter = 0; failAfter < 12; ++failAfter) {
            TFixture f;
            for (int i = 0; i < 40; ++i) {
                TContainerDevice *device = f.Net.AddDevice(1);
                // The names run backwards, device 0 being Z39 and device 39 being Z00. The
                // untouched and the sorted order are thus exact opposites and cannot be confused.
                device->SetName(nameOf(39 - i));
                device->SetActive(true);
            }
            const auto object =
                std::dynamic_pointer_cast<TRecordingDevice>(f.Net.Device(30)->DeviceObject());
            QVERIFY(object);
            int calls = 0;
            object->OnGetName = [&calls, failAfter] {
                // With failAfter at 3, the calls counted 0, 1 and 2 pass and the fourth throws, as
                // do those after it.
                if (calls++ >= failAfter)
                    throw EOleSysError(QStringLiteral(u"Urządzenie nie odpowiada"), E_UNEXPECTED);
            };
            bool failed = false;
            try {
                f.Net.Sort();
            } catch (const Exception &) {
                failed = true;
            }
            // Taken off before the checks, since asking the device for its name below goes through
            // the same handler and would throw again.
            object->OnGetName = nullptr;
            QCOMPARE(f.Net.DeviceCount(), 40);
            for (int i = 0; i < 40; ++i) {
                // Looks for a gap: a sort that moved its entries out and failed before putting
                // them back would leave a null one.
                QVERIFY2(f.Net.Device(i),
                         qPrintable(QStringLiteral("%1 %2").arg(failAfter).arg(i)));
                // After a failure position i must still hold Z(39-i), after success Z(i). Anything
                // in between is a half-sorted list.
                QCOMPARE(f.Net.Device(i)->Name(), nameOf(failed ? 39 - i : i));
            }
        }
    }

    void tags_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("image");
        QTest::addColumn<int>("tag");
        QTest::addColumn<int>("index");
        QTest::addColumn<quint32>("value");
        // A tag packs four bytes from the top: kind, image, tag, index. Here 1, 20, 3 and 0 become
        // 01, 14, 03 and 00, that is 0x01140300.
        QTest::newRow("site time") << 1 << 20 << 3 << 0 << 0x01140300u;
        QTest::newRow("function 5") << 1 << 0xFF << 1 << 5 << 0x01FF0105u;
        QTest::newRow("device") << 0 << 15 << 0 << 0 << 0x000F0000u;
        // Values wider than a byte lose their upper bits and must not spill into the neighbours:
        // 0x101 becomes 01, -1 becomes FF, 0x203 becomes 03 and 0x1FF becomes FF.
        QTest::newRow("cut to bytes") << 0x101 << -1 << 0x203 << 0x1FF << 0x01FF03FFu;
    }
    void tags()
    {
        QFETCH(int, kind);
        QFETCH(int, image);
        QFETCH(int, tag);
        QFETCH(int, index);
        QFETCH(quint32, value);
        const qint32 made = TSiteListForm::MakeTag(kind, image, tag, index);
        QCOMPARE(quint32(made), value);
        int k, i, t, x;
        TSiteListForm::SplitTag(made, k, i, t, x);
        // Splitting gives back bytes from 0 to 255, so an image of -1 comes out as 255 and not as
        // -1.
        QCOMPARE(QList<int>({k, i, t, x}),
                 QList<int>({kind & 0xFF, image & 0xFF, tag & 0xFF, index & 0xFF}));
        // Only the lowest bit of the kind decides whether a row can be executed.
        QCOMPARE(TSiteListForm::IsExecutable(made), (kind & 1) != 0);
    }

    void views_data()
    {
        QTest::addColumn<int>("view");
        // The index of the device handed to FillTree, or -1 for none.
        QTest::addColumn<int>("device");
        QTest::addColumn<QString>("expand");
        QTest::addColumn<QStringList>("tree");
        // The rows below a device that itself stands at level 1, under an interface or a site. The
        // function tags end in the function's position, so "Rejestracje" has 03, and "Wyłącz z
        // pracy", with its tag 1, ends in 0105.
        const QStringList z0 = {
            "    Opis: Pole 0|00000000|-|-1",
            "      Typ zespołu: Zabezpieczenie A|00000000|-|-1",
            "      Nr fabryczny: N-0|00000000|-|-1",
            "      Adres w sieci Modbus: 10|00000000|-|-1",
            "    Okna|00ff0000|Z0|-1",
            "      Pomiary|01ff0001|Z0|-1",
            "      Nastawy|01ff0002|Z0|-1",
            "    Rejestracje|01ff0003|Z0|-1",
            "    Wyłącz z pracy|01ff0105|Z0|3",
        };
        // Moves lines by whole levels, two characters each. The view by devices passes -1: its
        // devices stand at the top, so their rows lose one step of indentation.
        const auto under = [](const QStringList &Lines, int Levels) {
            QStringList result;
            for (const QString &line : Lines)
                result << (Levels < 0 ? line.mid(-2 * Levels) : QString(2 * Levels, u' ') + line);
            return result;
        };
        const QStringList z1 = {
            "    Opis: Pole 1|00000000|-|-1",
            "      Typ zespołu: Zabezpieczenie B|00000000|-|-1",
            "      Nr fabryczny: N-1|00000000|-|-1",
            "      Adres w sieci Modbus: 11|00000000|-|-1",
        };
        // The device without a library has an empty type and one row more than the others, which
        // says that the library is not available.
        const QStringList z2 = {
            "    Opis: Pole 2|00000000|-|-1",
            "      Typ zespołu: |00000000|-|-1",
            "      Nr fabryczny: N-2|00000000|-|-1",
            "      Adres w sieci Modbus: 12|00000000|-|-1",
            "    Biblioteka urządzenia niedostępna|00000000|-|-1",
        };
        const QStringList z3 = {
            "    Opis: Pole 3|00000000|-|-1",
            "      Typ zespołu: Zabezpieczenie C|00000000|-|-1",
            "      Nr fabryczny: N-3|00000000|-|-1",
            "      Adres w sieci Modbus: 13|00000000|-|-1",
        };
        // "MODEM" finds the branch "Modem", so case does not count, and that branch is opened and
        // focused. "Za głęboko" belongs to Z0 but stands after Z1: it became a top-level row while
        // the branch "Linia RS" was still being filled. The modem's synchronisation row ends in 01
        // because the channel's connection option takes position 0 before it.
        QTest::newRow("by interfaces")
            << 0 << -1 << "MODEM"
            << QStringList{"Linia RS|00020000|Linia RS|2",
                           "  Synchronizacja czasu|01140300|Linia RS|20", "  Z0|000f0000|Z0|15"} +
                   z0 + QStringList{"  Z1|000f0000|Z1|15"} + z1 +
                   QStringList{"Za głęboko|01ff0004|Z0|-1", "Modem|00020000|Modem|2|+|*",
                               "  Połączenie|01ff0200|Modem|12",
                               "  Synchronizacja czasu|01140301|Modem|20", "  Z3|000f0000|Z3|15"} +
                   z3 +
                   QStringList{"Pierwszy|01ff0000|Z3|-1", "Sieć|00020000|Sieć|2",
                               "  Synchronizacja czasu|01140300|Sieć|20", "  Z1|000f0000|Z1|15"} +
                   z1 + QStringList{"  Z2|000f0000|Z2|15"} + z2;
        // The device handed to FillTree is opened but not focused, hence "|+" without "|*".
        QTest::newRow("by devices")
            << 1 << 0 << ""
            << QStringList{"Z0|000f0000|Z0|15|+"} + under(z0, -1) +
                   QStringList{"Za głęboko|01ff0004|Z0|-1", "Z1|000f0000|Z1|15"} + under(z1, -1) +
                   QStringList{"Z2|000f0000|Z2|15"} + under(z2, -1) +
                   QStringList{"Z3|000f0000|Z3|15"} + under(z3, -1) +
                   QStringList{"Pierwszy|01ff0000|Z3|-1"};
        // Z1 stands under both sites with the same rows, and the site's description is a row
        // without data directly below its name.
        QTest::newRow("by sites") << 2 << -1 << "stacja b"
                                  << QStringList{"Stacja A|00000000|Stacja A|0",
                                                 "  Rozdzielnia 110 kV|00000000|-|-1",
                                                 "  Synchronizacja czasu|01140300|Stacja A|20",
                                                 "  Z0|000f0000|Z0|15"} +
                                         z0 + QStringList{"  Z1|000f0000|Z1|15"} + z1 +
                                         QStringList{"Za głęboko|01ff0004|Z0|-1",
                                                     "Stacja B|00000000|Stacja B|0|+|*",
                                                     "  Synchronizacja czasu|01140300|Stacja B|20",
                                                     "  Z1|000f0000|Z1|15"} +
                                         z1 + QStringList{"  Z2|000f0000|Z2|15"} + z2;
    }
    void views()
    {
        QFETCH(int, view);
        QFETCH(int, device);
        QFETCH(QString, expand);
        QFETCH(QStringList, tree);
        TFixture f;
        Build(f.Net);
        f.Net.SetViewType(view);
        f.Net.ShowManager(nullptr);
        TSiteListForm &form = *f.Form();
        QCOMPARE(form.windowTitle(), QStringLiteral(u"Orvix; Lista urządzeń"));
        QVERIFY(form.isVisible());
        // Set after ShowManager has filled the tree once, so that the explicit FillTree below is
        // the call that uses the name.
        form.ExpandItemName = expand;
        form.FillTree(device < 0 ? nullptr : f.Net.Device(device));
        QCOMPARE(Dump(form), tree);
        QCOMPARE(form.ActionAtInterface->isChecked(), view == 0);
        QCOMPARE(form.ActionAtDevice->isChecked(), view == 1);
        QCOMPARE(form.ActionAtSite->isChecked(), view == 2);
        QCOMPARE(form.ElTree1->ItemHeight(), form.ElTree1->fontMetrics().lineSpacing());
    }

    void itemHeightFollowsTheFont()
    {
        TSiteListForm form;
        QFont font = form.ElTree1->font();
        font.setPixelSize(31);
        // A font set on the tree itself: the row height has to follow it without a refill.
        form.ElTree1->setFont(font);
        QCOMPARE(form.ElTree1->ItemHeight(), QFontMetrics(font).lineSpacing());
        // Also when the tree takes the window's font.
        font.setPixelSize(23);
        // An unset font removes the tree's own 31 pixels. Without this line the tree would keep
        // them and never take over the window's font.
        form.ElTree1->setFont(QFont());
        form.setFont(font);
        QCOMPARE(form.ElTree1->ItemHeight(), QFontMetrics(font).lineSpacing());
    }

    // The list stands for the program: minimising it minimises the program's other windows.
    void minimisingMinimisesEveryWindow()
    {
        TSiteListForm form;
        // Has no parent, so it is a separate window that the system would not minimise along with
        // the list.
        QWidget other;
        form.show();
        other.show();
        form.showMinimized();
        QVERIFY(other.isMinimized());
    }

    void rememberedBranch()
    {
        TFixture f;
        Build(f.Net);
        f.Net.SetViewType(2);
        f.Net.ShowManager(nullptr);
        TSiteListForm &form = *f.Form();
        // Only this top-level branch is opened. Z0, opened next, is found first under "Stacja A",
        // whose own row stays closed, so "Stacja A" must not become the remembered branch.
        FindItem(form, QStringLiteral("Stacja B"))->SetExpanded(true);
        // A description row expanded first has no data: the site counts.
        FindItem(form, QStringLiteral("Z0"))->SetExpanded(true);
        // The branch to open again is worked out from the old tree during the refill, although the
        // device passed in, Z0, is linked elsewhere, under "Stacja A".
        form.FillTree(f.Net.Device(0));
        QCOMPARE(form.ExpandItemName, QStringLiteral("Stacja B"));
        QVERIFY(FindItem(form, QStringLiteral("Stacja B"))->Expanded());
        QVERIFY(!FindItem(form, QStringLiteral("Stacja A"))->Expanded());
    }

    void optionsByPowers()
    {
        TFixture f;
        auto channel = std::make_shared<TOptionChannel>(0);
        // An entry reads text, needed powers, level, tag and mode. "Pod serwisem" at level 1 hangs
        // under "Serwis", and the powers of -1 keep "Nigdy" hidden for every user tried here.
        channel->Options = {{QStringLiteral("Serwis"), 5, 0, 0, 1},
                            {QStringLiteral("Pod serwisem"), 0, 1, 0, 1},
                            {QStringLiteral("Nigdy"), -1, 0, 0, 1},
                            {QStringLiteral("Zawsze"), 0, 0, 0, 1}};
        BuildSmall(f.Net, channel);
        f.Net.SetViewType(0);
        f.Net.ShowManager(nullptr);
        // Reads the row's own flag. "Pod serwisem" therefore reports false even while its parent
        // is hidden and the user sees neither of them.
        const auto hidden = [&] {
            QList<bool> result;
            for (const char *text : {"Serwis", "Nigdy", "Zawsze", "Pod serwisem"})
                result << FindItem(*f.Form(), QString::fromUtf8(text))->Hidden();
            return result;
        };
        QCOMPARE(hidden(), QList<bool>({true, true, false, false}));
        QCOMPARE(FindItem(*f.Form(), "Pod serwisem")->Parent()->Text(), QStringLiteral("Serwis"));
        // Powers equal to the need are enough: with 5 the service option appears, and with 4 below
        // it is hidden again.
        f.Net.SetUser(QStringLiteral("jan"), QStringLiteral("tajne"), 5);
        QCOMPARE(hidden(), QList<bool>({false, true, false, false}));
        f.Net.SetUser(QStringLiteral("jan"), QStringLiteral("tajne"), 4);
        QCOMPARE(hidden(), QList<bool>({true, true, false, false}));
    }

    void interfaceWithoutChannel()
    {
        TFixture f;
        // Type -1 reaches the default case of OnCreateInterface, so the interface has no channel.
        TContainerInterface *interface = f.Net.AddInterface(-1);
        interface->SetName(QStringLiteral("Pusty"));
        TContainerSite *site = f.Net.AddSite();
        TContainerDevice *device = f.Net.AddDevice(80);
        f.Net.AddInterfaceLink(device, interface);
        f.Net.AddSiteLink(device, site);
        f.Net.SetViewType(0);
        f.Net.ShowManager(nullptr);
        // The only child is the device's row; without a channel there is no synchronisation row.
        QCOMPARE(f.Form()->ElTree1->topLevelItem(0)->childCount(), 1);
        // The site's only interface has no channel and must be passed over. The test asks no more
        // than that this and the painting come through without an error.
        f.Form()->SynchronizeSiteTime(site);
        f.Form()->repaint();
    }

    void pictures()
    {
        TFixture f;
        auto channel = std::make_shared<TOptionChannel>(1);
        // The tag 2 marks the connection row, whose picture depends on whether the line is open.
        channel->Options = {{QStringLiteral(u"Połączenie"), 0, 0, 2, 1}};
        FFunctions[1] = {Function(QStringLiteral(u"Wyłącz z pracy"), 0, 1, 1)};
        TContainerDevice *device = BuildSmall(f.Net, channel);
        f.Net.SetViewType(0);
        f.Net.ShowManager(nullptr);
        TSiteListForm &form = *f.Form();
        TElTreeItem *modem = FindItem(form, QStringLiteral(u"Połączenie"));
        TElTreeItem *deviceItem = FindItem(form, QStringLiteral("Z0"));
        TElTreeItem *function = FindItem(form, QStringLiteral(u"Wyłącz z pracy"));
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The branches are opened first because only rows in view are painted, and painting is
        // what chooses the picture. repaint does it before the indexes are read.
        const auto pictures = [&] {
            form.ElTree1->expandAll();
            form.ElTree1->viewport()->repaint();
            return QList<int>({deviceItem->ImageIndex2, function->ImageIndex2, modem->ImageIndex2});
        };
        QCOMPARE(pictures(), QList<int>({15, 3, 12}));
        // Being off line changes two pictures, the device's from 15 to 16 and the function's from
        // 3 to 6; the open line changes the connection's from 12 to 13.
        device->SetOffline(true);
        channel->LineOpen = true;
        QCOMPARE(pictures(), QList<int>({16, 6, 13}));
        // A channel that fails to answer keeps the picture, and nothing is shown.
        channel->Failing = true;
        QCOMPARE(pictures(), QList<int>({16, 6, 13}));
        QVERIFY(FErrors.isEmpty());
    }

    void mouse()
    {
        TFixture f;
        FFunctions[1] = {Function(QStringLiteral(u"Wyłącz z pracy"), 0, 1, 1)};
        f.Net.SetViewType(1);
        BuildSmall(f.Net, std::make_shared<TOptionChannel>(0));
        f.Net.ShowManager(f.Net.Device(0));
        TSiteListForm &form = *f.Form();
        QWidget *viewport = form.ElTree1->viewport();
        TElTreeItem *function = FindItem(form, QStringLiteral(u"Wyłącz z pracy"));
        // The journal is not cleared between the clicks, so the expected numbers add up: 1, 2, 3,
        // and still 3 after the click beside the text.
        const auto runs = [&] {
            return int(FLibrary.Journal.filter(QStringLiteral("OptionExecute")).size());
        };
        const QPoint text = TextPoint(form, function);
        const QPoint picture = TextPoint(form, function, -10);
        const QPoint beside = TextPoint(
            form, function, form.ElTree1->fontMetrics().horizontalAdvance(function->Text()) + 12);
        // A point outside the viewport would run nothing for the wrong reason.
        QVERIFY(form.ElTree1->viewport()->rect().contains(beside));

        QTest::mouseMove(viewport, text);
        QCOMPARE(viewport->cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseMove(viewport, beside);
        QCOMPARE(viewport->cursor().shape(), Qt::ArrowCursor);

        QTest::mousePress(viewport, Qt::LeftButton, {}, text);
        // Checked before the button is released: the function runs on the press.
        QCOMPARE(runs(), 1);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, text);
        QTest::mousePress(viewport, Qt::RightButton, {}, text);
        QCOMPARE(runs(), 2);
        QTest::mouseRelease(viewport, Qt::RightButton, {}, text);
        QTest::mousePress(viewport, Qt::LeftButton, {}, picture);
        QCOMPARE(runs(), 3);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, picture);
        QTest::mousePress(viewport, Qt::LeftButton, {}, beside);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, beside);
        QCOMPARE(runs(), 3);
        // The function carries the tag 1, so its runs mark the list even though the scripted
        // device changes nothing.
        QVERIFY(form.OfflineChanged());
        QVERIFY(FErrors.isEmpty());
    }

    void mouseOnAWideTree()
    {
        // The tree's one column spans its width: the far end of a long text answers the
        // mouse as its start does.
        TFixture f;
        const QString text = QStringLiteral(u"Ustawienia zabezpieczenia nadprądowego zwłocznego");
        FFunctions[1] = {Function(text, 0, 1, 1)};
        f.Net.SetViewType(1);
        BuildSmall(f.Net, std::make_shared<TOptionChannel>(0));
        f.Net.ShowManager(f.Net.Device(0));
        TSiteListForm &form = *f.Form();
        // Wide enough for the whole text with free space to its right; both are needed below.
        form.resize(900, 500);
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QWidget *viewport = form.ElTree1->viewport();
        TElTreeItem *function = FindItem(form, text);
        const int advance = form.ElTree1->fontMetrics().horizontalAdvance(text);
        const QPoint end = TextPoint(form, function, advance - 4);
        // The point has to lie far to the right, or a tree with a narrow column would pass as
        // well.
        QVERIFY2(end.x() > 200, qPrintable(QString::number(end.x())));
        QVERIFY(viewport->rect().contains(end));
        const auto runs = [&] {
            return int(FLibrary.Journal.filter(QStringLiteral("OptionExecute")).size());
        };
        QTest::mouseMove(viewport, end);
        QCOMPARE(viewport->cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseClick(viewport, Qt::LeftButton, {}, end);
        QCOMPARE(runs(), 1);
        // The click also moves the focus to the row, not only the cursor's shape and the run.
        QCOMPARE(form.ElTree1->ItemFocused(), function);
        // Right of the text the row is there, but runs nothing.
        const QPoint far(viewport->width() - 5, end.y());
        // Proves that the point belongs to the row, so that the click running nothing is due to
        // the text's end and not to a missed row.
        QCOMPARE(form.ElTree1->itemAt(far), function);
        QTest::mouseClick(viewport, Qt::LeftButton, {}, far);
        QCOMPARE(runs(), 1);
        QVERIFY(FErrors.isEmpty());
    }

    void expanding_data()
    {
        QTest::addColumn<bool>("autoExpand");
        QTest::addColumn<bool>("doubleClick");
        QTest::addColumn<bool>("expanded");
        QTest::newRow("click, auto-expand") << true << false << true;
        QTest::newRow("click") << false << false << false;
        QTest::newRow("double click") << false << true << true;
        // The first press expands the branch: the double click leaves it so.
        QTest::newRow("double click, auto-expand") << true << true << true;
    }
    void expanding()
    {
        QFETCH(bool, autoExpand);
        QFETCH(bool, doubleClick);
        QFETCH(bool, expanded);
        TFixture f;
        BuildSmall(f.Net, std::make_shared<TOptionChannel>(0));
        f.Net.SetViewType(1);
        f.Net.SetAutoExpand(autoExpand);
        f.Net.ShowManager(nullptr);
        TSiteListForm &form = *f.Form();
        QCOMPARE(form.ActionAutoExpand->isChecked(), autoExpand);
        TElTreeItem *item = FindItem(form, QStringLiteral("Z0"));
        // The branch must start closed, or the rows expecting it open after the click would pass
        // without one.
        QVERIFY(!item->Expanded());
        QWidget *viewport = form.ElTree1->viewport();
        const QPoint at = TextPoint(form, item);
        QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
        if (doubleClick) {
            // As the window system reports it: the second press comes as the double click.
            QMouseEvent click(QEvent::MouseButtonDblClick, at, viewport->mapToGlobal(at),
                              Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            // Sent directly because the sequence has to be press, release, double click, release.
            // A second plain press would test two single clicks.
            QApplication::sendEvent(viewport, &click);
            QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
        }
        QCOMPARE(item->Expanded(), expanded);
    }

    void dialBoxOfAServerModem()
    {
        TFixture f;
        TContainerInterface *interface = f.Net.AddInterface(1);
        interface->SetName(QStringLiteral("Modem"));
        // No double is in the map here, so this is the server's own modem channel reached over the
        // bus.
        const auto modem = std::dynamic_pointer_cast<IDCOMModbusOnModem>(interface->Channel());
        QVERIFY(modem);
        modem->Set_DialNumber(QStringLiteral("0587654321"));
        f.Net.SetViewType(0);
        f.Net.ShowManager(nullptr);
        // Cancelled, so that the test does not make the server dial.
        FQuillet.Result = IDCANCEL;
        f.Form()->ExecuteItem(FindItem(*f.Form(), QStringLiteral(u"Połączenie")));
        QCOMPARE(FQuillet.Calls.size(), 1);
        QCOMPARE(FQuillet.Calls[0].Interface, QStringLiteral("IDialBox"));
        // The connected time is the server's own count.
        QCOMPARE(FQuillet.Calls[0].Args.mid(0, 4),
                 QVariantList({QStringLiteral(u"Orvix; Połączenie modemowe"),
                               QStringLiteral("0587654321"), 0, 0}));
        QVERIFY(!modem->IsOpen());
    }

    void dialBoxAnswers_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("calls");
        // Index 0 is the connection option, 5 the user's powers, followed by the name and password
        // passed to SetUser.
        QTest::newRow("connect") << 1 << QStringList{"OptionExecute 0 5 jan tajne"};
        QTest::newRow("cancel") << IDCANCEL << QStringList{};
    }
    void dialBoxAnswers()
    {
        QFETCH(int, answer);
        QFETCH(QStringList, calls);
        TFixture f;
        auto channel = std::make_shared<TOptionChannel>(1);
        channel->Options = {{QStringLiteral(u"Połączenie"), 0, 0, 2, 1}};
        BuildSmall(f.Net, channel);
        f.Net.SetViewType(0);
        f.Net.SetUser(QStringLiteral("jan"), QStringLiteral("tajne"), 5);
        FQuillet.Result = answer;
        f.Form()->ExecuteItem(FindItem(*f.Form(), QStringLiteral(u"Połączenie")));
        // value(0) gives an empty record when no dialog was called, so the comparison fails with a
        // message instead of reading past the list. The last two arguments are the double's
        // connected state and its 65000.
        QCOMPARE(FQuillet.Calls.value(0).Args,
                 QVariantList({QStringLiteral(u"Orvix; Połączenie modemowe"),
                               QStringLiteral("0221234567"), 0, int(WordTrue), 65000}));
        QCOMPARE(channel->Calls, calls);
    }

    void synchroBoxAnswers_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("sends");
        QTest::newRow("yes") << 1 << 1;
        QTest::newRow("cancelled") << IDCANCEL << 0;
    }
    void synchroBoxAnswers()
    {
        QFETCH(int, answer);
        QFETCH(int, sends);
        TFixture f;
        auto channel = std::make_shared<TOptionChannel>(0);
        BuildSmall(f.Net, channel);
        f.Net.ShowManager(nullptr);
        // Fixed to the millisecond, so the bytes sent can be written out in full below.
        SetSiteListClock([] {
            return TDateTime::FromQDateTime(
                QDateTime(QDate(2024, 3, 15), QTime(12, 34, 56, 789), Qt::LocalTime));
        });
        FQuillet.Result = answer;
        f.Form()->ExecuteItem(FindItem(*f.Form(), QStringLiteral("Synchronizacja czasu")));
        QCOMPARE(FQuillet.Calls.value(0).Interface, QStringLiteral("ISynchroBox"));
        QCOMPARE(FQuillet.Calls.value(0).Args, QVariantList({QStringLiteral("Stacja")}));
        QCOMPARE(channel->Calls.size(), sends);
        // The hex is the time in words of two bytes, low byte first. 15 03 is 0x0315, the 789
        // milliseconds; 70 40 and f4 65 form 0x65f44070, which is 1710506096 seconds, or 12:34:56
        // on 15 March 2024 counted as if it were UTC. The seventh byte lies beyond the Size of 6.
        if (sends)
            QCOMPARE(channel->Calls[0],
                     QStringLiteral("SetObject Synchronizacja czasu 0 4 15037040f46500 6 1"));
    }

    // Interfaces A, B and A again under one site (and one without channel): after one
    // confirmation two broadcasts, A's first.
    void siteSynchronisesEachInterfaceOnce()
    {
        TFixture f;
        auto a = std::make_shared<TOptionChannel>(0);
        auto b = std::make_shared<TOptionChannel>(2);
        // Two doubles of different types are in the map together; the interface of type -1 finds
        // neither and stays without a channel.
        FDoubles[0] = a;
        FDoubles[2] = b;
        TContainerInterface *ia = f.Net.AddInterface(0);
        TContainerInterface *ib = f.Net.AddInterface(2);
        TContainerInterface *none = f.Net.AddInterface(-1);
        FDoubles.clear();
        TContainerSite *site = f.Net.AddSite();
        // A comes first and last on purpose: the first and the fourth device share it, and below
        // the second device gets it too.
        for (TContainerInterface *interface : {ia, ib, none, ia}) {
            TContainerDevice *device = f.Net.AddDevice(80);
            f.Net.AddInterfaceLink(device, interface);
            f.Net.AddSiteLink(device, site);
        }
        // The second device also uses A, at its lower priority.
        f.Net.AddInterfaceLink(f.Net.Device(1), ia);
        ia->SetName(QStringLiteral("A"));
        ib->SetName(QStringLiteral("B"));
        QStringList sends;
        // Both channels write to one list, which shows the order across the channels; their
        // separate Calls could not.
        a->Sends = b->Sends = &sends;
        f.Net.ShowManager(nullptr);
        f.Form()->ExecuteItem(FindItem(*f.Form(), QStringLiteral("Synchronizacja czasu")));
        QCOMPARE(FQuillet.Calls.size(), 1);
        // A is reached through three devices and still sends once, ahead of B.
        QCOMPARE(sends, QStringList({"A", "B"}));
    }

    // A device function whose run rebuilds the tree, and a synchro box during which the
    // configuration loses the site: nothing runs on a freed item.
    void configurationChangesDuringARun()
    {
        TFixture f;
        FFunctions[1] = {Function(QStringLiteral(u"Wyłącz z pracy"), 0, 1, 1)};
        auto channel = std::make_shared<TOptionChannel>(0);
        TContainerDevice *device = BuildSmall(f.Net, channel);
        f.Net.SetViewType(1);
        f.Net.ShowManager(device);
        TSiteListForm &form = *f.Form();
        // The refill happens while the clicked row is being executed, so that row is gone when the
        // run returns. The device still exists and the list must still be marked.
        FLibrary.LastDevice()->OnOptionExecute = [&](int) { form.FillTree(device); };
        form.ExecuteItem(FindItem(form, QStringLiteral(u"Wyłącz z pracy")));
        QVERIFY(form.OfflineChanged());
        // Reset so that the next check speaks of the second run alone.
        form.SetOfflineChanged(false);
        // This time the device itself goes during its own run; there is nothing left whose flag
        // could be written, so the mark must stay off.
        FLibrary.LastDevice()->OnOptionExecute = [&](int) { f.Net.DeleteDevice(0); };
        form.ExecuteItem(FindItem(form, QStringLiteral(u"Wyłącz z pracy")));
        QVERIFY(!form.OfflineChanged());

        f.Net.SetViewType(2);
        f.Net.ShowManager(nullptr);
        // The dialog answers 1, a confirmation, but by then the site is deleted and its row freed.
        // The empty call list below shows that the confirmation is no longer acted on.
        FQuillet.OnCall = [&](const TScriptedCall &) {
            f.Net.DeleteSite(0);
            form.FillTree(nullptr);
        };
        form.ExecuteItem(FindItem(form, QStringLiteral("Synchronizacja czasu")));
        QCOMPARE(channel->Calls, QStringList());
    }

    // A function runs with its index as a signed byte, the user and the free area beside the
    // list.
    void deviceFunctionArguments()
    {
        TFixture f;
        // 201 functions, so that an index above 127 exists. F200 has index 200, which as a signed
        // byte is 200 - 256 = -56, the number expected in the journal.
        for (int i = 0; i <= 200; ++i)
            FFunctions[1] << Function(QStringLiteral("F%1").arg(i), 0, 0, 1);
        f.Net.SetViewType(1);
        BuildSmall(f.Net, std::make_shared<TOptionChannel>(0));
        f.Net.SetUser(QStringLiteral("jan"), QStringLiteral("tajne"), 7);
        int left, top, width, height;
        // Asked for before the run, so the four numbers expected are those of the list as it
        // stands now on this screen.
        f.Net.GetFreeBounds(left, top, width, height);
        QVERIFY(width > 0);
        FLibrary.Journal.clear();
        f.Form()->ExecuteItem(FindItem(*f.Form(), QStringLiteral("F200")));
        QCOMPARE(FLibrary.Journal,
                 QStringList({QStringLiteral("OptionExecute -56 7 jan tajne %1 %2 %3 %4")
                                  .arg(left)
                                  .arg(top)
                                  .arg(width)
                                  .arg(height)}));
    }

    void deviceObjectMadeAnew()
    {
        TFixture f;
        FFunctions[1] = {Function(QStringLiteral("Pomiary"), 0, 0, 1)};
        f.Net.SetViewType(1);
        BuildSmall(f.Net, std::make_shared<TOptionChannel>(0));
        f.Net.ShowManager(f.Net.Device(0));
        TSiteListForm &form = *f.Form();
        // The point is taken before the device objects are closed. The rows stay where they are,
        // so the same point hits the function afterwards.
        const QPoint at = TextPoint(form, FindItem(form, QStringLiteral("Pomiary")));
        f.Net.CloseDevices();
        QVERIFY(!f.Net.Device(0)->HasDeviceObject());
        QTest::mouseClick(form.ElTree1->viewport(), Qt::LeftButton, {}, at);
        // The click had to make a new device object before it could run the function.
        QVERIFY(f.Net.Device(0)->HasDeviceObject());
        QCOMPARE(FLibrary.Journal.filter("OptionExecute").size(), 1);

        // A device library that cannot make it any more: the box, nothing run.
        f.Net.CloseDevices();
        // The library serves the whole class, so its types are kept and put back right after the
        // click.
        const auto types = FLibrary.Types;
        FLibrary.Types.clear();
        QTest::mouseClick(form.ElTree1->viewport(), Qt::LeftButton, {}, at);
        FLibrary.Types = types;
        QCOMPARE(FErrors, QStringList({QStringLiteral(u"Biblioteka urządzenia niedostępna")}));
        // Still the one run from the first click.
        QCOMPARE(FLibrary.Journal.filter("OptionExecute").size(), 1);
    }

    // The windows open at the last end come back, by their functions' numbers; a function
    // whose run rebuilds the tree leaves the next one to be found in the new tree.
    void reopenedWindowsAfterARebuild()
    {
        TFixture f;
        FFunctions[1] = {Function(QStringLiteral("Pomiary"), 0, 0, 1),
                         Function(QStringLiteral("Nastawy"), 0, 0, 1)};
        f.Net.SetViewType(1);
        f.Net.SetRegistrySoftKey(QStringLiteral("\\Software\\Kolmar\\Orvix"));
        BuildSmall(f.Net, std::make_shared<TOptionChannel>(0));
        {
            // The list of open windows is stored per device, under its GUID in lower case. "0,1"
            // names both functions by their positions.
            TRegistry registry;
            registry.RootKey = HKEY_CURRENT_USER;
            QVERIFY(registry.OpenKey(QStringLiteral("\\Software\\Kolmar\\Orvix\\DeviceSettings\\") +
                                         f.Net.Device(0)->GUID().toLower(),
                                     true));
            registry.WriteString(QStringLiteral("ActiveOptions"), QStringLiteral("0,1"));
        }
        // The handler has to be on the object before anything runs, and the object is made inside
        // ShowManager, so it is attached at creation. Function 0 refills the tree, which frees the
        // row of function 1 before its turn comes.
        FLibrary.OnCreateDevice = [this, &f](TRecordingDevice &Device) {
            Device.Options = FFunctions.value(Device.Code);
            Device.OnOptionExecute = [&f](int Index) {
                if (Index == 0)
                    f.Form()->FillTree(nullptr);
            };
        };
        f.Net.ShowManager(nullptr);
        // The hook above captured the fixture of this test and must not outlive it, so the usual
        // one is put back.
        FLibrary.OnCreateDevice = [this](TRecordingDevice &Device) {
            Device.Options = FFunctions.value(Device.Code);
        };
        const QStringList runs = FLibrary.Journal.filter("OptionExecute");
        // Two runs in the stored order: the refill has neither lost the second function nor
        // started the first one again.
        QCOMPARE(runs.size(), 2);
        QVERIFY(runs[0].startsWith(QStringLiteral("OptionExecute 0 ")));
        QVERIFY(runs[1].startsWith(QStringLiteral("OptionExecute 1 ")));
    }

    // A device library that is not there ends the filling and reaches the caller; a device
    // function that fails is shown and leaves the tree as it was.
    void failures()
    {
        TFixture f;
        FFunctions[1] = {Function(QStringLiteral("Pomiary"), 0, 0, 1)};
        f.Net.SetViewType(1);
        BuildSmall(f.Net, std::make_shared<TOptionChannel>(0));
        f.Net.AddDevice(1)->SetName(QStringLiteral("Z1"));
        f.Net.ShowManager(f.Net.Device(0));
        TSiteListForm &form = *f.Form();
        std::dynamic_pointer_cast<TRecordingDevice>(f.Net.Device(0)->DeviceObject())
            ->OnOptionExecute = [](int) {
            throw EOleSysError(QStringLiteral("Brak odpowiedzi"), E_FAIL);
        };
        TElTreeItem *function = FindItem(form, QStringLiteral("Pomiary"));
        // The click focuses the row and Dump shows the focus; set beforehand, it cannot make the
        // two dumps differ.
        form.ElTree1->SetItemFocused(function);
        const QStringList before = Dump(form);
        QTest::mouseClick(form.ElTree1->viewport(), Qt::LeftButton, {}, TextPoint(form, function));
        // The error raised in the run goes to the application's handler and not out of the click.
        QCOMPARE(FErrors, QStringList({QStringLiteral("Brak odpowiedzi")}));
        QCOMPARE(Dump(form), before);

        // With the objects gone, the next filling has to make them again and so meets the class
        // registered below.
        f.Net.CloseDevices();
        const TClassRegistration missing(CLASS_BravelIntf, []() -> std::shared_ptr<IUnknown> {
            throw EOleSysError(QString(), REGDB_E_CLASSNOTREG);
        });
        try {
            f.Net.ShowManager(nullptr);
            QFAIL("no error");
        } catch (const Exception &error) {
            // The caller gets the message about the missing libraries and not the plain "class not
            // registered" error that was raised.
            QCOMPARE(error.Message, SDeviceLibrariesMissing);
        }
        // Two devices would give two top-level rows; one means that the filling stopped at the
        // first.
        QCOMPARE(form.ElTree1->topLevelItemCount(), 1);
    }

    // After a function that may switch the device off line, the flags are rewritten at the
    // close whatever they were on disk.
    void closeWritesTheFlags()
    {
        TFixture f;
        BuildSaved(f);
        // Disk and memory now disagree: the file says "1" while the device is on line.
        SetOfflineKey(f.Net, QStringLiteral("1"));
        f.Form()->CloseList();
        // Nothing was run, so the close must leave the file alone, and the "1" written by hand
        // survives.
        QCOMPARE(OfflineKey(f.Net), QStringLiteral("1"));
        f.Net.ShowManager(nullptr);
        RunOfflineFunction(f);
        f.Form()->CloseList();
        // The run left the device on line, and the close wrote exactly that over the "1", without
        // comparing with the disk first.
        QCOMPARE(OfflineKey(f.Net), QStringLiteral("0"));
        QVERIFY(!f.Form()->OfflineChanged());
    }

    // A device object's own change of its flag is written at the close as well.
    void outsideChangeWrittenAtTheClose()
    {
        TFixture f;
        TContainerDevice *device = BuildSaved(f);
        device->SetOffline(true);
        // The flag is set first and then reported; the report is what the list hears, and the
        // check below shows that it marks itself.
        f.Net.DeviceOfflineChanged(*device);
        QVERIFY(f.Form()->OfflineChanged());
        f.Form()->CloseList();
        QCOMPARE(OfflineKey(f.Net), QStringLiteral("1"));
    }

    // A client's configuration command reloads the file after the list wrote the flag that a
    // function changed, and its close of the list ends the program.
    void reloadFindsTheNewFlag()
    {
        TFixture f;
        BuildSaved(f);
        // The flag changes inside the run, as when a device's own window switches it off line.
        RunOfflineFunction(f, [&] { f.Net.Device(0)->SetOffline(true); });
        ShowConfig(f.Net);
        // The devices have been read anew, so the flag can only come from the file. The device is
        // asked for again because the one from before the reload is gone.
        QVERIFY(f.Net.Device(0)->Offline());
        QCOMPARE(OfflineKey(f.Net), QStringLiteral("1"));
        // "Shutdown" comes from closing the list and precedes the editor, so the flag was on disk
        // before the reload.
        QCOMPARE(f.Journal, QStringList({"Shutdown", "RunEditor"}));
        QVERIFY(f.Form()->isVisible());
    }

    // The list goes before the items do: its flags are written from the devices still there.
    void freedListWritesTheFlags()
    {
        // On the heap, so that the test can destroy the fixture and still look at the file
        // afterwards.
        auto f = std::make_unique<TFixture>();
        BuildSaved(*f);
        RunOfflineFunction(*f, [&] { f->Net.Device(0)->SetOffline(true); });
        // The name is fetched while the configuration still exists to give it.
        const QString file = f->Net.DefaultFileName();
        f.reset();
        const TMemIniFile ini(file);
        QCOMPARE(ini.ReadString(QStringLiteral("Device0"), QStringLiteral("Offline"), QString()),
                 QStringLiteral("1"));
    }

    // A device object's SetParentOffline that changes nothing leaves the file alone at the
    // close; one that changes the flag has it written.
    void setParentOfflineAtTheClose()
    {
        QStringList journal;
        // Declared before the object, which reports to it until it is destroyed.
        TSiteListHost host(&journal);
        const auto object = ShownObject(host, 1);
        const QString guid = object->Net()->Device(0)->GUID();
        const QString file = object->Net()->DefaultFileName();
        const QByteArray before = FileBytes(file);
        // The device is on line already, so this sets what is set. The close must not rewrite the
        // file, and the comparison covers its bytes rather than one key.
        object->SetParentOffline(guid, WordFalse);
        FormOf(object)->CloseList();
        QCOMPARE(FileBytes(file), before);
        object->ShowManager();
        object->SetParentOffline(guid, WordTrue);
        FormOf(object)->CloseList();
        QCOMPARE(TMemIniFile(file).ReadString(QStringLiteral("Device0"), QStringLiteral("Offline"),
                                              QString()),
                 QStringLiteral("1"));
        // One "Shutdown" for each of the two closes, whether or not there was a flag to write.
        QCOMPARE(journal, QStringList({"Shutdown", "Shutdown"}));
    }

    // Through the automation object: a device function whose run reports a change of the
    // device (the tree is rebuilt under it), and a synchro box during which a client reloads
    // the configuration (the site goes): nothing runs on a freed item.
    void automationObjectDuringARun()
    {
        QStringList journal;
        TSiteListHost host(&journal);
        const auto object = ShownObject(host, 1);
        TSiteListForm *form = FormOf(object);
        // A plain pointer, because the handler below is stored in this very object: a shared one
        // captured there would keep the object alive for ever.
        TRecordingDevice *device =
            dynamic_cast<TRecordingDevice *>(object->Net()->Device(0)->DeviceObject().get());
        QVERIFY(device);
        device->OnOptionExecute = [device](int) {
            // The report goes through the device's parent, the automation object, and refills the
            // tree while the function's row is still being executed.
            std::dynamic_pointer_cast<IGetRefCommIntf>(device->Parent)->ConfigChanged(device->GUID);
        };
        form->ExecuteItem(FindItem(*form, QStringLiteral(u"Wyłącz z pracy")));
        QVERIFY(form->OfflineChanged());
        QVERIFY(FindItem(*form, QStringLiteral("Z0"))->Expanded());

        object->Net()->SetViewType(2);
        object->ShowManager();
        bool reloaded = false;
        FQuillet.OnCall = [&](const TScriptedCall &Call) {
            // Reloads once, and only for the synchronisation box, so other dialogs shown meanwhile
            // do not start another reload.
            if (Call.Interface == u"ISynchroBox" && !reloaded) {
                reloaded = true;
                object->ShowConfig();
            }
        };
        form->ExecuteItem(FindItem(*form, QStringLiteral("Synchronizacja czasu")));
        QVERIFY(reloaded);
        QVERIFY(journal.contains(QStringLiteral("RunEditor")));
        // The row must point at the site made by the reload; the one the box was opened for no
        // longer exists.
        QCOMPARE(FindItem(*form, QStringLiteral("Stacja"))->Data, object->Net()->Site(0));
    }

    void closing_data()
    {
        QTest::addColumn<bool>("configRunning");
        QTest::addColumn<QStringList>("journal");
        QTest::newRow("ends the program") << false << QStringList{"Shutdown"};
        QTest::newRow("own configuration command") << true << QStringList{};
    }
    void closing()
    {
        QFETCH(bool, configRunning);
        QFETCH(QStringList, journal);
        TFixture f;
        BuildSmall(f.Net, std::make_shared<TOptionChannel>(0));
        f.Net.ShowManager(nullptr);
        TSiteListForm *form = f.Form();
        QVERIFY(f.Net.Device(0)->HasDeviceObject());
        // Stands for a configuration command of the program itself that closes the list only for a
        // while.
        form->ConfigRunning = configRunning;
        // The result tells whether the program goes on: true during an own configuration command,
        // false when the close ends it. In the first case the host hears nothing and the device
        // objects stay; in the second the host gets "Shutdown" and the objects are let go.
        QCOMPARE(form->CloseList(), configRunning);
        QVERIFY(!form->isVisible());
        // Closing hides the form but leaves it with the configuration.
        QCOMPARE(f.Net.SiteList(), form);
        QCOMPARE(f.Journal, journal);
        QCOMPARE(f.Net.Device(0)->HasDeviceObject(), configRunning);
    }

    // Through the server on a relay: the broadcast as the relay receives it, with the clock
    // fixed and with the real one.
    void clockOnARelay_data()
    {
        QTest::addColumn<bool>("tcp");
        QTest::newRow("TCP") << true;
        QTest::newRow("RTU") << false;
    }
    void clockOnARelay()
    {
        QFETCH(bool, tcp);
        // The same broadcast travels in two framings, so the offsets used below depend on which
        // one the relay speaks.
        TSimulatedRelay relay(tcp ? TRelayFraming::MBAP : TRelayFraming::RTU);
        std::shared_ptr<IDCOMCustomModbus> channel;
        if (tcp) {
            const IDCOMModbusOnTCPPtr line = CoDCOMModbusOnTCP::Create();
            line->Set_TCP_Host(QStringLiteral("127.0.0.1"));
            line->Set_TCP_Port(relay.Port());
            channel = line;
        } else {
            const IDCOMModbusOnCOMPtr line = CoDCOMModbusOnCOM::Create();
            line->Set_DeviceName(relay.DevicePath());
            line->Set_BaudRate(br19200);
            line->Set_Mode(mmRTU);
            channel = line;
        }
        // No configuration is needed: SynchronizeInterfaceTime works on the channel it is given.
        TSiteListForm form;
        SetSiteListClock([] {
            return TDateTime::FromQDateTime(
                QDateTime(QDate(2024, 3, 15), QTime(12, 34, 56, 789), Qt::LocalTime));
        });
        form.SynchronizeInterfaceTime(channel);
        QVERIFY(relay.WaitForFrames(1));
        // Over TCP the first six bytes are the MBAP transaction, protocol and length fields.
        // Cutting them off leaves the unit address first in both framings.
        const QByteArray pdu = relay.LastFrame().mid(tcp ? 6 : 0, 10);
        // The first byte 00 is the broadcast address. 65f44070 is the seconds and 0315 the
        // milliseconds, 789. The words stand here in the reverse of their order in the data given
        // to SetObject, and each has its high byte first.
        QCOMPARE(pdu.toHex(), QByteArray("00190004"
                                         "65f44070"
                                         "0315"));

        // Local wall time, not UTC.
        qputenv("TZ", "Europe/Warsaw");
        // Makes the C library read the changed TZ at once; setting the variable alone may not
        // change a zone it has already loaded.
        tzset();
        SetSiteListClock(nullptr);
        // Without this the frame of the first broadcast would satisfy the wait, and its fixed time
        // would be compared with the clock.
        relay.ClearFrames();
        const QDateTime now = QDateTime::currentDateTime();
        form.SynchronizeInterfaceTime(channel);
        QVERIFY(relay.WaitForFrames(1));
        // The seconds start four bytes after the unit address: at 4 in RTU, and at 6 + 4 = 10 with
        // the MBAP header.
        const QByteArray frame = relay.LastFrame().mid(tcp ? 10 : 4, 4);
        const qint64 seconds = qint64(quint32(qFromBigEndian<quint32>(frame.constData())));
        // Takes the local date and time as if they were UTC, which is how the broadcast counts:
        // noon in Warsaw is sent as the number for noon UTC. The clock was read just before the
        // send, hence the two seconds allowed below.
        const qint64 wall = QDateTime(now.date(), now.time(), Qt::UTC).toSecsSinceEpoch();
        QVERIFY2(qAbs(seconds - wall) <= 2, qPrintable(QString::number(seconds - wall)));
        // Warsaw is one or two hours ahead of UTC, so equal numbers would mean that the zone had
        // not taken effect and the check above had proved nothing.
        QVERIFY(wall != now.toSecsSinceEpoch());
        qunsetenv("TZ");
        tzset();
    }
};

// Creates the QApplication that the forms need and runs the private slots in the order declared.
// The moc file is included because the class with Q_OBJECT is defined in this source file and not
// in a header.
QTEST_MAIN(tst_SiteListFrm)
#include "tst_SiteListFrm.moc"
