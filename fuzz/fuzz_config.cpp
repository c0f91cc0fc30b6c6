// The site manager's configuration file read into the model: replacing, then appended once
// more; what the model then holds is written and must read back with the same counts.

#include "ContainerNet.h"
#include "FuzzSite.h"
#include "FuzzSupport.h"
#include "vcl/SysUtils.h"


// Never destroyed: the class registry it registers in goes before the statics of this file.
static TFuzzDeviceLibrary *Library = nullptr;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzInitialize(argc, argv);
    Library = new TFuzzDeviceLibrary();
    return 0;
}

// Every link ties items of the model's own lists.
static void CheckLinks(const TContainerNet &Net)
{
    for (int i = 0; i < Net.InterfaceLinkCount(); ++i) {
        const TDeviceInterfaceLink link = Net.GetInterfaceLink(i);
        if (Net.IndexOfDevice(link.Device) < 0 || Net.IndexOfInterface(link.Interface) < 0)
            qFatal("interface link %d ties an item outside the model", i);
    }
    for (int i = 0; i < Net.SiteLinkCount(); ++i) {
        const TDeviceSiteLink link = Net.GetSiteLink(i);
        if (Net.IndexOfDevice(link.Device) < 0 || Net.IndexOfSite(link.Site) < 0)
            qFatal("site link %d ties an item outside the model", i);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size)
{
    const QString path = FuzzFile(QStringLiteral("Orvix_net.ini"), Data, Size);
    TContainerNet net;
    try {
        net.ReadConfiguration(path, false);
    } catch (const Exception &) {
        return 0;
    }
    CheckLinks(net);
    try {
        net.ReadConfiguration(path, true);
    } catch (const Exception &) {
        // The configuration stays as it was before the append.
    }
    CheckLinks(net);

    const QString copy = FuzzFolder() + QStringLiteral("/copy.ini");
    net.WriteConfiguration(copy);
    TContainerNet again;
    try {
        again.ReadConfiguration(copy, false);
    } catch (const Exception &e) {
        qFatal("a written configuration does not read back: %s", qPrintable(e.Message));
    }
    if (again.InterfaceCount() != net.InterfaceCount() ||
        again.DeviceCount() != net.DeviceCount() || again.SiteCount() != net.SiteCount() ||
        again.InterfaceLinkCount() != net.InterfaceLinkCount() ||
        again.SiteLinkCount() != net.SiteLinkCount())
        qFatal("a written configuration reads back as another one");
    return 0;
}
