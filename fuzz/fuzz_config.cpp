// The site manager's configuration file read into the model; what the model then holds is
// written, and that file appended to the model must bring every item once more (or, beyond
// the bounds of a configuration, be refused and leave the model as it was).

#include "ChannelKeeper.h"
#include "ContainerNet.h"
#include "FuzzSite.h"
#include "FuzzSupport.h"
#include "vcl/SysUtils.h"

#include <QCoreApplication>

#include <chrono>
#include <optional>
#include <thread>
#include <unordered_set>

// Never destroyed: the class registry it registers in goes before the statics of this file.
static TFuzzDeviceLibrary *Library = nullptr;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzInitialize(argc, argv);
    Library = new TFuzzDeviceLibrary();
    return 0;
}

// Every link ties items of the model's own lists (looked up in sets of them: a search of
// the lists for every link would cost the square of a file's items).
static void CheckLinks(const TContainerNet &Net)
{
    std::unordered_set<const void *> items;
    for (int i = 0; i < Net.DeviceCount(); ++i)
        items.insert(Net.Device(i));
    for (int i = 0; i < Net.InterfaceCount(); ++i)
        items.insert(Net.Interface(i));
    for (int i = 0; i < Net.SiteCount(); ++i)
        items.insert(Net.Site(i));
    for (int i = 0; i < Net.InterfaceLinkCount(); ++i) {
        const TDeviceInterfaceLink link = Net.GetInterfaceLink(i);
        if (!items.contains(link.Device) || !items.contains(link.Interface))
            qFatal("interface link %d ties an item outside the model", i);
    }
    for (int i = 0; i < Net.SiteLinkCount(); ++i) {
        const TDeviceSiteLink link = Net.GetSiteLink(i);
        if (!items.contains(link.Device) || !items.contains(link.Site))
            qFatal("site link %d ties an item outside the model", i);
    }
}

struct TCounts {
    int Interfaces, Devices, Sites, InterfaceLinks, SiteLinks;
    bool operator==(const TCounts &) const = default;
};

static TCounts CountsOf(const TContainerNet &Net)
{
    return {Net.InterfaceCount(), Net.DeviceCount(), Net.SiteCount(), Net.InterfaceLinkCount(),
            Net.SiteLinkCount()};
}

// The channels of interfaces on other hosts are made on threads of their own and handed to the
// model by the event loop, which the fuzzer runs none of: each input's are waited for and taken
// before the next input, so that none outlives its input (a leak to the fuzzer, whose every
// leak check scans the whole heap) and no input's work runs into the next one's.
static void SettleChannels(const TContainerNet &Net)
{
    while (Net.ChannelsPending() > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The channels of the appended copy are those of the file read first once more: made again
// they would cost as much as the rest of the input and reach no other code. Their items go
// before the channels are begun, and the keeper drops them unmade (those it has begun are
// handed over to nobody); the keeper's threads post nothing for a job they drop, hence the
// look every little while rather than a wait for an event.
struct TChannelsDropped {
    std::optional<TContainerNet> &Net;
    ~TChannelsDropped()
    {
        Net.reset();
        while (ChannelKeeper::JobsHeld() > 0) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    }
};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size)
{
    const QString path = FuzzFile(QStringLiteral("Orvix_net.ini"), Data, Size);
    std::optional<TContainerNet> model(std::in_place);
    const TChannelsDropped dropped{model};
    TContainerNet &net = *model;
    try {
        net.ReadConfiguration(path, false);
    } catch (const Exception &) {
        return 0;
    }
    CheckLinks(net);

    const QString copy = FuzzFolder() + QStringLiteral("/copy.ini");
    try {
        net.WriteConfiguration(copy);
    } catch (const Exception &e) {
        // A file read as UTF-8 may hold a text that the code page of the written file lacks:
        // that save is refused, any other is a fault.
        if (!e.Message.contains(QStringLiteral("Windows-1250")))
            throw;
        SettleChannels(net);
        return 0;
    }
    // The file's own channels are made and taken once the copy is written (a save waits for
    // none of them), before the copy is read.
    SettleChannels(net);
    const TCounts read = CountsOf(net);
    const bool roomForTwice = 2 * read.Interfaces <= MaxConfigurationInterfaces &&
                              2 * read.Devices <= MaxConfigurationDevices &&
                              2 * read.Sites <= MaxConfigurationSites &&
                              2 * read.InterfaceLinks <= MaxConfigurationLinks &&
                              2 * read.SiteLinks <= MaxConfigurationLinks;
    try {
        net.ReadConfiguration(copy, true);
    } catch (const Exception &e) {
        if (roomForTwice)
            qFatal("a written configuration does not read back: %s", qPrintable(e.Message));
        if (!(CountsOf(net) == read))
            qFatal("a refused append changed the configuration");
        CheckLinks(net);
        return 0;
    }
    CheckLinks(net);
    const TCounts twice = {2 * read.Interfaces, 2 * read.Devices, 2 * read.Sites,
                           2 * read.InterfaceLinks, 2 * read.SiteLinks};
    if (!(CountsOf(net) == twice))
        qFatal("a written configuration reads back as another one");
    return 0;
}
