/*
 * Exercises TContainerNet, which holds the devices, interfaces and sites and the ordered links
 * between them. The tests of the lists work on TFixture and compare indexes and item pointers.
 * Those of the list window, the editor and the device objects let a recording host write its calls
 * into a journal, which a scripted library shares where devices are opened, and compare the
 * entries or their number. The journal is often cleared after the setup so that only the step
 * under test remains in it. Library and host are created before the net and outlive it.
 */
#include "ContainerNet.h"

#include "ContainerNetForms.h"
#include "support/RecordingHost.h"
#include "support/ScriptedDevices.h"
#include "vcl/SysUtils.h"

#include <QGuiApplication>
#include <QScreen>
#include <QtTest>

#include <functional>

// The configuration model: its lists and links, order and hosts, the device objects it
// closes and asks, the free screen area, and how it drives the device list and the editor
// (through a host that records every call into the device library's journal, so that the
// order across both shows).

namespace {

QStringList SiteNames(const TContainerNet &net)
{
    QStringList names;
    for (int i = 0; i < net.SiteCount(); ++i)
        names << net.Site(i)->Name();
    return names;
}

// Messages logged while a test runs, whatever their kind.
QStringList *LoggedMessages = nullptr;
// A Qt message handler is a plain function and cannot capture anything, so the list to fill is
// reached through the pointer above. While that is null, messages are dropped.
void RecordMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    if (LoggedMessages)
        LoggedMessages->append(message);
}

} // namespace

class tst_ContainerNet : public QObject {
    Q_OBJECT

private:
    // The net takes its owner as a weak pointer, so this member is what keeps the owner alive for
    // all tests.
    std::shared_ptr<TIdleRefCommIntf> m_owner = std::make_shared<TIdleRefCommIntf>();

    // A configuration with two devices and two interfaces (no channels) and a site.
    struct TFixture {
        TContainerNet Net;
        // Borrowed from Net, which holds the items. They start at the index in their name, D0 to
        // D2 as devices 0 to 2, so a test can follow an item by its pointer after the indexes have
        // changed.
        TContainerDevice *D0, *D1, *D2;
        TContainerInterface *I0, *I1;
        TContainerSite *S0, *S1;
        explicit TFixture(std::weak_ptr<IGetRefCommIntf> Owner) : Net(std::move(Owner))
        {
            D0 = Net.AddDevice(80);
            D1 = Net.AddDevice(80);
            D2 = Net.AddDevice(80);
            I0 = Net.AddInterface(-1);
            I1 = Net.AddInterface(-1);
            S0 = Net.AddSite();
            S1 = Net.AddSite();
        }
    };

private slots:
    // Sorting and the search by site name are checked against Polish rules, so the default locale
    // is set before any test runs.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Polish, QLocale::Poland)); }

    void defaults()
    {
        TContainerNet net(m_owner);
        QCOMPARE(net.ViewType(), 2);
        QVERIFY(net.AutoExpand());
        QCOMPARE(net.UserPowers(), 4);
        QVERIFY(net.UserName().isEmpty());
        QVERIFY(!net.Busy());
        QVERIFY(!net.SiteList());
        QStringList hosts;
        net.GetHosts(hosts);
        QCOMPARE(hosts, QStringList{QStringLiteral("localhost")});
    }

    // The number in a default name is the count of items of that kind before the new one, so the
    // fourth device gets 3. The kinds are added in turn to show that each is counted separately.
    void namesOfNewItems()
    {
        TContainerNet net(m_owner);
        for (int i = 0; i < 3; ++i) {
            net.AddDevice(80);
            net.AddInterface(-1);
            net.AddSite();
        }
        QCOMPARE(net.AddDevice(80)->Name(), QStringLiteral(u"Urządzenie3: nie nazwane"));
        QCOMPARE(net.AddInterface(-1)->Name(), QStringLiteral(u"Interfejs3: nie nazwany"));
        QCOMPARE(net.AddSite()->Name(), QStringLiteral(u"Lokalizacja3: nie nazwana"));
        QCOMPARE(net.DeviceCount(), 4);
        QVERIFY(net.Device(3)->Owner().lock() == m_owner);
    }

    void newDeviceTakesTheRegistryKey()
    {
        TContainerNet net(m_owner);
        // Added before the key is set, so the key has to reach existing devices as well as later
        // ones.
        TContainerDevice *before = net.AddDevice(80);
        net.SetRegistrySoftKey(QStringLiteral("\\Software\\Kolmar\\Orvix"));
        QCOMPARE(before->RegistrySoftKey(), QStringLiteral("\\Software\\Kolmar\\Orvix"));
        QCOMPARE(net.AddDevice(80)->RegistrySoftKey(), QStringLiteral("\\Software\\Kolmar\\Orvix"));
    }

    // The fixture has three devices and two sites, so 3 and 2 are the first indexes past the end,
    // and with no links even 0 is outside. MoveDevice checks its target too: 0 exists, 3 does not.
    void indexOutsideAListRaises()
    {
        TFixture f(m_owner);
        QVERIFY_THROWS_EXCEPTION(ERangeError, f.Net.Device(3));
        QVERIFY_THROWS_EXCEPTION(ERangeError, f.Net.Interface(-1));
        QVERIFY_THROWS_EXCEPTION(ERangeError, f.Net.GetInterfaceLink(0));
        QVERIFY_THROWS_EXCEPTION(ERangeError, f.Net.DeleteSite(2));
        QVERIFY_THROWS_EXCEPTION(ERangeError, f.Net.MoveDevice(0, 3));
        try {
            f.Net.Site(7);
            QFAIL("no error");
        } catch (const ERangeError &error) {
            QCOMPARE(error.Message, QStringLiteral("List index out of bounds (7)"));
        }
    }

    void removeInterfaceLinksOfOneInterface()
    {
        TFixture f(m_owner);
        f.Net.AddInterfaceLink(f.D0, f.I0);
        f.Net.AddInterfaceLink(f.D0, f.I1);
        f.Net.AddInterfaceLink(f.D1, f.I1);
        f.Net.AddInterfaceLink(f.D1, f.I0);
        f.Net.AddInterfaceLink(f.D2, f.I1);
        // A null argument matches anything, so this drops the links of every device with I1, at
        // indexes 1, 2 and 4. Two of them are neighbours, which would show a loop that skips the
        // link after a removed one. D0-I0 and D1-I0 remain in their order.
        f.Net.RemoveInterfaceLinks(nullptr, f.I1);
        QCOMPARE(f.Net.InterfaceLinkCount(), 2);
        QCOMPARE(f.Net.GetInterfaceLink(0).Device, f.D0);
        QCOMPARE(f.Net.GetInterfaceLink(1).Device, f.D1);
        QCOMPARE(f.Net.GetInterfaceLink(1).Interface, f.I0);
        f.Net.RemoveInterfaceLinks(f.D0, nullptr);
        QCOMPARE(f.Net.InterfaceLinkCount(), 1);
        QCOMPARE(f.Net.GetInterfaceLink(0).Device, f.D1);
    }

    // The index goes in and out: the search starts at it, inclusive, and leaves it at the link
    // found, so the caller adds one before asking again. The links of S0 are at 2 and 5. With
    // nothing left, or with a start far past the end such as 40, the result is null and nothing
    // raises.
    void nextDeviceOfSite()
    {
        TFixture f(m_owner);
        f.Net.AddSiteLink(f.D0, f.S1);
        f.Net.AddSiteLink(f.D1, f.S1);
        f.Net.AddSiteLink(f.D2, f.S0);
        f.Net.AddSiteLink(f.D1, f.S1);
        f.Net.AddSiteLink(f.D2, f.S1);
        f.Net.AddSiteLink(f.D0, f.S0);
        int index = -1;
        ++index;
        QCOMPARE(f.Net.NextDeviceOfSite(f.S0, index), f.D2);
        QCOMPARE(index, 2);
        ++index;
        QCOMPARE(f.Net.NextDeviceOfSite(f.S0, index), f.D0);
        QCOMPARE(index, 5);
        ++index;
        QCOMPARE(f.Net.NextDeviceOfSite(f.S0, index), nullptr);
        index = 40;
        QCOMPARE(f.Net.NextDeviceOfSite(f.S1, index), nullptr);
        // With several sites the first link decides: D2 is linked to S0 at index 2 and to S1 at 4,
        // so S0 is returned.
        QCOMPARE(f.Net.SiteOfDevice(f.D2), f.S0);
        QCOMPARE(f.Net.SiteOfDevice(f.D0), f.S1);
    }

    // The same link may be added twice. A search returns the first of the two, and once that is
    // deleted the second moves up to its index 1. RemoveSiteLinks takes both copies in one call.
    void findWithADuplicateLink()
    {
        TFixture f(m_owner);
        f.Net.AddInterfaceLink(f.D1, f.I0);
        f.Net.AddInterfaceLink(f.D0, f.I1);
        f.Net.AddInterfaceLink(f.D0, f.I1);
        f.Net.AddSiteLink(f.D2, f.S0);
        f.Net.AddSiteLink(f.D2, f.S0);
        QCOMPARE(f.Net.FindInterfaceLink(f.D0, f.I1), 1);
        QCOMPARE(f.Net.FindInterfaceLink(f.D0, f.I0), -1);
        QCOMPARE(f.Net.FindSiteLink(f.D2, f.S0), 0);
        QVERIFY(f.Net.HasSiteLink(f.D2, f.S0));
        QVERIFY(!f.Net.HasSiteLink(f.D2, f.S1));
        f.Net.DeleteInterfaceLink(1);
        QCOMPARE(f.Net.FindInterfaceLink(f.D0, f.I1), 1);
        f.Net.RemoveSiteLinks(f.D2, f.S0);
        QCOMPARE(f.Net.SiteLinkCount(), 0);
    }

    // The order of the links is the priority of a device's interfaces: NextInterfaceOfDevice
    // started at 0 gives the one to be used first.
    void priorityChanges()
    {
        TFixture f(m_owner);
        f.Net.AddInterfaceLink(f.D0, f.I0);
        f.Net.AddInterfaceLink(f.D1, f.I0);
        f.Net.AddInterfaceLink(f.D0, f.I1);
        int index = 0;
        QCOMPARE(f.Net.NextInterfaceOfDevice(f.D0, index), f.I0);
        QCOMPARE(index, 0);

        // The links go from D0-I0, D1-I0, D0-I1 to D0-I1, D0-I0, D1-I0, so I1 now comes first for
        // D0.
        f.Net.MoveInterfaceLink(2, 0);
        index = 0;
        QCOMPARE(f.Net.NextInterfaceOfDevice(f.D0, index), f.I1);
        index = 1;
        QCOMPARE(f.Net.NextInterfaceOfDevice(f.D0, index), f.I0);
        QCOMPARE(index, 1);

        // Swaps the first two, giving D0-I0, D0-I1, D1-I0; the devices of I0 are then found at 0
        // and 2.
        f.Net.ExchangeInterfaceLinks(0, 1);
        index = 0;
        QCOMPARE(f.Net.NextInterfaceOfDevice(f.D0, index), f.I0);
        QCOMPARE(f.Net.GetInterfaceLink(1).Interface, f.I1);
        index = 0;
        QCOMPARE(f.Net.NextDeviceOfInterface(f.I0, index), f.D0);
        ++index;
        QCOMPARE(f.Net.NextDeviceOfInterface(f.I0, index), f.D1);
        QCOMPARE(index, 2);
    }

    void moveItems()
    {
        TFixture f(m_owner);
        // The second argument is the final position, counted after the item has been taken out:
        // D0, D1, D2 becomes D1, D2, D0.
        f.Net.MoveDevice(0, 2);
        QCOMPARE(f.Net.Device(0), f.D1);
        QCOMPARE(f.Net.Device(1), f.D2);
        QCOMPARE(f.Net.Device(2), f.D0);
        QCOMPARE(f.Net.IndexOfDevice(f.D0), 2);
        f.Net.MoveSite(1, 0);
        QCOMPARE(f.Net.IndexOfSite(f.S1), 0);
        f.Net.MoveInterface(1, 1);
        QCOMPARE(f.Net.IndexOfInterface(f.I1), 1);
        QCOMPARE(f.Net.IndexOfInterface(nullptr), -1);
    }

    void deletingAnItemTakesItsLinks_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("device") << QStringLiteral("device");
        QTest::newRow("interface") << QStringLiteral("interface");
        QTest::newRow("site") << QStringLiteral("site");
    }
    void deletingAnItemTakesItsLinks()
    {
        QFETCH(QString, kind);
        TFixture f(m_owner);
        // D0 has two interface links and one site link. Deleting it leaves D1-I1 and D1-S1;
        // deleting I1 leaves D0-I0 and both site links; deleting S0 leaves D1-S1 and all three
        // interface links.
        f.Net.AddInterfaceLink(f.D0, f.I0);
        f.Net.AddInterfaceLink(f.D1, f.I1);
        f.Net.AddInterfaceLink(f.D0, f.I1);
        f.Net.AddSiteLink(f.D0, f.S0);
        f.Net.AddSiteLink(f.D1, f.S1);
        if (kind == u"device") {
            f.Net.DeleteDevice(0);
            QCOMPARE(f.Net.DeviceCount(), 2);
            QCOMPARE(f.Net.InterfaceLinkCount(), 1);
            QCOMPARE(f.Net.GetInterfaceLink(0).Device, f.D1);
            QCOMPARE(f.Net.SiteLinkCount(), 1);
            QCOMPARE(f.Net.GetSiteLink(0).Site, f.S1);
        } else if (kind == u"interface") {
            f.Net.DeleteInterface(1);
            QCOMPARE(f.Net.InterfaceLinkCount(), 1);
            QCOMPARE(f.Net.GetInterfaceLink(0).Interface, f.I0);
            QCOMPARE(f.Net.SiteLinkCount(), 2);
        } else {
            f.Net.DeleteSite(0);
            QCOMPARE(f.Net.SiteLinkCount(), 1);
            QCOMPARE(f.Net.GetSiteLink(0).Device, f.D1);
            QCOMPARE(f.Net.InterfaceLinkCount(), 3);
        }
    }

    void clearEmptiesEverything()
    {
        TFixture f(m_owner);
        f.Net.AddInterfaceLink(f.D0, f.I0);
        f.Net.AddSiteLink(f.D0, f.S0);
        f.Net.Clear();
        QCOMPARE(f.Net.DeviceCount() + f.Net.InterfaceCount() + f.Net.SiteCount() +
                     f.Net.InterfaceLinkCount() + f.Net.SiteLinkCount(),
                 0);
    }

    void sortByTheUsersLocale()
    {
        TFixture f(m_owner);
        const QStringList names = {QStringLiteral(u"Żabno"), QStringLiteral("ala"),
                                   QStringLiteral("Zwolen"), QStringLiteral("Ala"),
                                   QStringLiteral(u"Łódź"),  QStringLiteral("Lublin")};
        for (int i = 2; i < names.size(); ++i)
            f.Net.AddSite();
        for (int i = 0; i < names.size(); ++i)
            f.Net.Site(i)->SetName(names[i]);
        f.D0->SetName(QStringLiteral("B"));
        f.D1->SetName(QStringLiteral("a"));
        f.D2->SetName(QStringLiteral("C"));
        // Kept as pointers, since Sort changes the indexes.
        TContainerSite *zabno = f.Net.Site(0);
        TContainerSite *lublin = f.Net.Site(5);
        f.Net.AddSiteLink(f.D0, zabno);
        f.Net.AddSiteLink(f.D2, lublin);
        f.Net.AddSiteLink(f.D1, zabno);
        f.Net.AddInterfaceLink(f.D2, f.I1);
        f.Net.AddInterfaceLink(f.D0, f.I0);

        f.Net.Sort();
        // Polish letters after their Latin ones; equal names ignoring case keep their order.
        QCOMPARE(SiteNames(f.Net),
                 (QStringList{QStringLiteral("ala"), QStringLiteral("Ala"),
                              QStringLiteral("Lublin"), QStringLiteral(u"Łódź"),
                              QStringLiteral("Zwolen"), QStringLiteral(u"Żabno")}));
        QCOMPARE(f.Net.Device(0), f.D1);
        QCOMPARE(f.Net.Device(2), f.D2);
        // Site links follow the new order of the sites and, within one site, that of the devices:
        // Lublin comes first, then Żabno with a before B.
        QCOMPARE(f.Net.GetSiteLink(0).Site, lublin);
        QCOMPARE(f.Net.GetSiteLink(1).Device, f.D1);
        QCOMPARE(f.Net.GetSiteLink(2).Device, f.D0);
        // Interface links stay as they were added, because their order is the priority; sorted by
        // device, D0 would stand before D2.
        QCOMPARE(f.Net.GetInterfaceLink(0).Device, f.D2);
        QCOMPARE(f.Net.GetInterfaceLink(1).Device, f.D0);
    }

    // Upper and lower case count as equal for Polish letters too, but a letter without its mark is
    // a different one, so Lodz finds nothing.
    void siteNamesByTheUsersLocale()
    {
        TFixture f(m_owner);
        f.S1->SetName(QStringLiteral(u"Łódź"));
        QCOMPARE(f.Net.IndexOfSiteName(QStringLiteral(u"ŁÓDŹ")), 1);
        QCOMPARE(f.Net.IndexOfSiteName(QStringLiteral(u"łódź")), 1);
        QCOMPARE(f.Net.IndexOfSiteName(QStringLiteral("Lodz")), -1);
    }

    void devicesByGUID()
    {
        TFixture f(m_owner);
        QCOMPARE(f.Net.IndexOfDeviceGUID(f.D1->GUID().toLower()), 1);
        QCOMPARE(f.Net.IndexOfDeviceGUID(QStringLiteral("{00000000-0000-0000-0000-000000000000}")),
                 -1);
    }

    // Hosts are compared without regard to case and the first spelling stays: LOCALHOST matches
    // the localhost that is there from the start, ZETA matches zeta. GetHosts replaces what the
    // caller's list held and returns the names sorted.
    void hosts()
    {
        TContainerNet net(m_owner);
        net.AddHost(QStringLiteral("LOCALHOST"));
        net.AddHost(QStringLiteral("zeta"));
        net.AddHost(QStringLiteral("Alfa"));
        net.AddHost(QStringLiteral("ZETA"));
        QStringList hosts{QStringLiteral("old")};
        net.GetHosts(hosts);
        QCOMPARE(hosts, (QStringList{QStringLiteral("Alfa"), QStringLiteral("localhost"),
                                     QStringLiteral("zeta")}));
    }

    // The wider strip beside the window wins, over the full height of the work area. A window from
    // 300 to 600 on a width of 1600 leaves 300 and 1000, so the result starts at 600. A tie of 400
    // goes to the right. With only 200 on both sides neither strip is used: the area starts at 290
    // and overlaps the window, 1600 - 290 = 1310 wide.
    void freeBounds_data()
    {
        QTest::addColumn<bool>("hasWindow");
        QTest::addColumn<QRect>("window");
        QTest::addColumn<QRect>("workArea");
        QTest::addColumn<QRect>("expected");
        const QRect work(0, 30, 1600, 870);
        QTest::newRow("300 left, 1000 right")
            << true << QRect(300, 100, 300, 500) << work << QRect(600, 30, 1000, 870);
        QTest::newRow("1000 left, 300 right")
            << true << QRect(1000, 100, 300, 500) << work << QRect(0, 30, 1000, 870);
        QTest::newRow("200 on both sides")
            << true << QRect(200, 100, 1200, 500) << work << QRect(290, 30, 1310, 870);
        QTest::newRow("a tie above 290")
            << true << QRect(400, 100, 800, 500) << work << QRect(1200, 30, 400, 870);
        QTest::newRow("second screen") << true << QRect(2000, 50, 300, 500)
                                       << QRect(1600, 0, 1280, 1024) << QRect(2300, 0, 580, 1024);
        QTest::newRow("corner on no screen")
            << true << QRect(-500, 100, 300, 500) << work << QRect(-200, 30, 1800, 870);
        QTest::newRow("no window") << false << QRect() << work << QRect(-1, -1, 0, 0);
    }
    void freeBounds()
    {
        QFETCH(bool, hasWindow);
        QFETCH(QRect, window);
        QFETCH(QRect, workArea);
        QFETCH(QRect, expected);
        const QRect free =
            FreeBounds(hasWindow ? std::optional<QRect>(window) : std::nullopt, workArea);
        QCOMPARE(free, expected);
    }

    void freeBoundsOfTheDeviceList()
    {
        QStringList journal;
        TRecordingHost host(&journal);
        TContainerNet net(m_owner, &host);
        // Width and height start at 7 to show that the call overwrites them even when there is no
        // list window yet.
        int left = 0, top = 0, width = 7, height = 7;
        net.GetFreeBounds(left, top, width, height);
        QCOMPARE(QRect(left, top, width, height), QRect(-1, -1, 0, 0));

        net.ShowManager(nullptr);
        const QScreen *screen = QGuiApplication::primaryScreen();
        QVERIFY(screen);
        net.GetFreeBounds(left, top, width, height);
        QCOMPARE(QRect(left, top, width, height),
                 FreeBounds(host.Bounds, screen->availableGeometry()));
        QCOMPARE(WorkAreaNear(QPoint(-5000, -5000)), screen->availableGeometry());
    }

    // The second call reuses the list, so CreateSiteList appears once, while attaching, filling,
    // showing and reopening are repeated. The device passed in arrives at FillTree.
    void showManagerMakesTheListOnce()
    {
        TScriptedDeviceLibrary library;
        TRecordingHost host(&library.Journal);
        TContainerNet net(m_owner, &host);
        TContainerDevice *device = net.AddDevice(80);
        net.ShowManager(nullptr);
        net.ShowManager(device);
        QCOMPARE(
            library.Journal,
            (QStringList{QStringLiteral("CreateSiteList"), QStringLiteral("Attach busy=0"),
                         QStringLiteral("FillTree null"), QStringLiteral("ShowList"),
                         QStringLiteral("ReopenDeviceWindows"), QStringLiteral("Attach busy=0"),
                         QStringLiteral(u"FillTree Urządzenie0: nie nazwane"),
                         QStringLiteral("ShowList"), QStringLiteral("ReopenDeviceWindows")}));
        QVERIFY(net.SiteList());
    }

    void showManagerPassesAFailureOn()
    {
        QStringList journal;
        TRecordingHost host(&journal);
        TContainerNet net(m_owner, &host);
        net.ShowManager(nullptr);
        // The first ShowManager is needed to create the list that this hook is set on.
        host.LastList->OnFillTree = [] { throw Exception(SDeviceLibrariesMissing); };
        QVERIFY_THROWS_EXCEPTION(Exception, net.ShowManager(nullptr));
    }

    // The devices are closed and detached and the pending flags stored before the list goes, and
    // only then does the editor run. The list comes back while the net is still busy, as Attach
    // busy=1 shows; Busy is reset after that.
    void showConfigOrder()
    {
        TScriptedDeviceLibrary library;
        TRecordingHost host(&library.Journal);
        TContainerNet net(m_owner, &host);
        net.AddDevice(80)->SetActive(true);
        net.ShowManager(nullptr);
        library.Journal.clear();
        ShowConfig(net);
        QCOMPARE(library.Journal,
                 (QStringList{QStringLiteral(u"Close Urządzenie0: nie nazwane"),
                              QStringLiteral("SetParent null"),
                              QStringLiteral("StorePendingOfflineFlags"),
                              QStringLiteral("CloseList"), QStringLiteral("RunEditor busy=1"),
                              QStringLiteral("Attach busy=1"), QStringLiteral("FillTree null"),
                              QStringLiteral("ShowList"), QStringLiteral("ReopenDeviceWindows")}));
        QVERIFY(!net.Busy());
    }

    void showConfigWhenTheEditorRaises()
    {
        QStringList journal;
        TRecordingHost host(&journal);
        TContainerNet net(m_owner, &host);
        // Even when the editor raises, the list must be shown again and Busy reset before the
        // exception reaches the caller. No list existed beforehand, so CreateSiteList appears
        // among the calls after the editor.
        host.OnEditor = [](TContainerNet &) { throw Exception(QStringLiteral("editor failed")); };
        try {
            ShowConfig(net);
            QFAIL("no error");
        } catch (const Exception &error) {
            QCOMPARE(error.Message, QStringLiteral("editor failed"));
        }
        QVERIFY(!net.Busy());
        QCOMPARE(journal.mid(journal.indexOf(QStringLiteral("RunEditor busy=1")) + 1),
                 (QStringList{QStringLiteral("CreateSiteList"), QStringLiteral("Attach busy=1"),
                              QStringLiteral("FillTree null"), QStringLiteral("ShowList"),
                              QStringLiteral("ReopenDeviceWindows")}));
    }

    // Login does nothing while the net is busy: the journal does not grow and the device keeps its
    // object. The device opened in the editor is still open after ShowConfig, so the Login that
    // follows has one to close before it shows the list.
    void loginWhileTheEditorRuns()
    {
        TScriptedDeviceLibrary library;
        TRecordingHost host(&library.Journal);
        TContainerNet net(m_owner, &host);
        net.AddDevice(80);
        host.OnEditor = [&](TContainerNet &Net) {
            Net.Device(0)->SetActive(true);
            const qsizetype before = library.Journal.size();
            Net.Login();
            QCOMPARE(library.Journal.size(), before);
            QVERIFY(Net.Device(0)->HasDeviceObject());
        };
        ShowConfig(net);
        library.Journal.clear();
        net.Login();
        QCOMPARE(library.Journal,
                 (QStringList{QStringLiteral(u"Close Urządzenie0: nie nazwane"),
                              QStringLiteral("SetParent null"), QStringLiteral("Attach busy=0"),
                              QStringLiteral("FillTree null"), QStringLiteral("ShowList"),
                              QStringLiteral("ReopenDeviceWindows")}));
    }

    void logoutClosesTheList()
    {
        TScriptedDeviceLibrary library;
        TRecordingHost host(&library.Journal);
        TContainerNet net(m_owner, &host);
        net.AddDevice(80)->SetActive(true);
        library.Journal.clear();
        net.Logout();
        QCOMPARE(library.Journal.size(), 2); // no list yet: only the device closed
        net.ShowManager(nullptr);
        // The device was already closed by the first Logout, so now only the list is left to
        // close.
        library.Journal.clear();
        net.Logout();
        QCOMPARE(library.Journal, QStringList{QStringLiteral("CloseList")});
    }

    // Runs in two passes: every device object is closed before the first is detached by SetParent
    // null. The device of type 7 has no object and is passed over, which is why the names go from
    // 0 to 2.
    void closeDevicesClosesBeforeDetaching()
    {
        TScriptedDeviceLibrary library;
        TContainerNet net(m_owner);
        net.AddDevice(80)->SetActive(true);
        net.AddDevice(7); // no library for it: no object
        net.AddDevice(1)->SetActive(true);
        QCOMPARE(library.LiveDevices, 2);
        library.Journal.clear();
        net.CloseDevices();
        QCOMPARE(library.Journal,
                 (QStringList{QStringLiteral(u"Close Urządzenie0: nie nazwane"),
                              QStringLiteral(u"Close Urządzenie2: nie nazwane"),
                              QStringLiteral("SetParent null"), QStringLiteral("SetParent null")}));
        QCOMPARE(library.LiveDevices, 0);
    }

    void windowLists()
    {
        TScriptedDeviceLibrary library;
        TContainerNet net(m_owner);
        net.AddDevice(80)->SetActive(true);
        // LastDevice is the object made most recently, so its window list has to be set before the
        // next device is activated.
        library.LastDevice()->WindowList = QStringLiteral("\"Okno A=1\",\"Okno B=2\"");
        net.AddDevice(7);
        net.AddDevice(1)->SetActive(true);
        library.LastDevice()->WindowList = QStringLiteral("Pomiary=3");
        library.Journal.clear();

        QStringList list{QStringLiteral("old")};
        net.GetWindowList(&list);
        QCOMPARE(list, (QStringList{QStringLiteral("Okno A=1"), QStringLiteral("Okno B=2"),
                                    QStringLiteral("Pomiary=3")}));
        // A null list is accepted and the devices are still asked: two devices in two calls make
        // the four journal entries.
        net.GetWindowList(nullptr);
        QCOMPARE(library.Journal.size(), 4);
        QVERIFY(library.Journal.last().startsWith(QStringLiteral("GetWindowList")));
    }

    // The devices know the tags 10, 11 and 12. Tag 11 is handled by the second, so the third is
    // not asked; 99 is tried on all three and gives false.
    void activateWindowStopsAtTheFirstHandled()
    {
        TScriptedDeviceLibrary library;
        TContainerNet net(m_owner);
        for (int i = 0; i < 3; ++i) {
            net.AddDevice(80)->SetActive(true);
            library.LastDevice()->Tags = {10 + i};
        }
        library.Journal.clear();
        QVERIFY(net.ActivateWindow(11));
        QCOMPARE(library.Journal.size(), 2);
        library.Journal.clear();
        QVERIFY(!net.ActivateWindow(99));
        QCOMPARE(library.Journal.size(), 3);
    }

    void offlineNoticeReachesTheList()
    {
        QStringList journal;
        TRecordingHost host(&journal);
        TContainerNet net(m_owner, &host);
        TContainerDevice *device = net.AddDevice(80);
        net.DeviceOfflineChanged(*device); // no list yet: nobody to tell
        net.ShowManager(nullptr);
        journal.clear();
        net.DeviceOfflineChanged(*device);
        QCOMPARE(journal, QStringList{QStringLiteral(u"OfflineChanged Urządzenie0: nie nazwane")});
    }

    // The inner block ends before the handler is restored, so messages from the destructors of net
    // and library are recorded too.
    void setUserKeepsThePasswordOutOfTheLog()
    {
        QStringList logged;
        LoggedMessages = &logged;
        const QtMessageHandler previous = qInstallMessageHandler(RecordMessage);
        {
            TScriptedDeviceLibrary library;
            TRecordingHost host(&library.Journal);
            TContainerNet net(m_owner, &host);
            net.AddDevice(80)->SetActive(true);
            net.SetUser(QStringLiteral("jan"), QStringLiteral("Tajne#Haslo7"), 5);
            QCOMPARE(net.UserName(), QStringLiteral("jan"));
            QCOMPARE(net.UserPassword(), QStringLiteral("Tajne#Haslo7"));
            QCOMPARE(net.UserPowers(), 5);
            QCOMPARE(library.LiveDevices, 0);
            QVERIFY(library.Journal.contains(QStringLiteral("ShowList")));
            // Guarantees at least one recorded message; without it a handler that records nothing
            // would let the search for the password pass.
            qWarning() << "a message the handler sees";
        }
        qInstallMessageHandler(previous);
        LoggedMessages = nullptr;
        QVERIFY(!logged.isEmpty());
        for (const QString &message : logged)
            QVERIFY2(!message.contains(QStringLiteral("Tajne#Haslo7")), qPrintable(message));
    }

    // The host is held outside the net and must outlive it, as the net only gets a raw pointer. On
    // destruction the list goes first and the device object is then detached and freed, with no
    // Close in the journal.
    void freedListFirstThenDevices()
    {
        TScriptedDeviceLibrary library;
        auto host = std::make_unique<TRecordingHost>(&library.Journal);
        auto net = std::make_unique<TContainerNet>(m_owner, host.get());
        net->AddDevice(80)->SetActive(true);
        net->ShowManager(nullptr);
        library.Journal.clear();
        net.reset();
        QCOMPARE(library.Journal,
                 (QStringList{QStringLiteral("List freed"), QStringLiteral("SetParent null")}));
        QCOMPARE(library.LiveDevices, 0);
    }
};

// The macro also creates the application object that primaryScreen() needs.
QTEST_MAIN(tst_ContainerNet)
#include "tst_ContainerNet.moc"
