#include "ContainerNet.h"

#include "Pennac_TLB.h"
#include "desktop/ApplicationWindow.h"
#include "vcl/CommaText.h"

#include <QCollator>
#include <QDebug>
#include <QLocale>
#include <QScreen>

#include <algorithm>

namespace {

// Free room beside the device list up to this wide counts as none: device windows then cover
// the work area but this strip on its left.
constexpr int NarrowSpace = 290;

QCollator NameCollator()
{
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

template <class T> T *ItemAt(const std::vector<std::unique_ptr<T>> &List, int Index)
{
    CheckListIndex(Index, int(List.size()));
    return List[std::size_t(Index)].get();
}

template <class T> int IndexIn(const std::vector<std::unique_ptr<T>> &List, const T *Item)
{
    for (std::size_t i = 0; i < List.size(); ++i)
        if (List[i].get() == Item)
            return int(i);
    return -1;
}

template <class T> void MoveEntry(std::vector<T> &List, int CurIndex, int NewIndex)
{
    CheckListIndex(CurIndex, int(List.size()));
    CheckListIndex(NewIndex, int(List.size()));
    T entry = std::move(List[std::size_t(CurIndex)]);
    List.erase(List.begin() + CurIndex);
    List.insert(List.begin() + NewIndex, std::move(entry));
}

} // namespace

QRect FreeBounds(const std::optional<QRect> &Window, const QRect &WorkArea)
{
    if (!Window)
        return QRect(-1, -1, 0, 0);
    const int workLeft = WorkArea.x();
    const int workRight = WorkArea.x() + WorkArea.width();
    const int windowLeft = Window->x();
    const int windowRight = Window->x() + Window->width();
    const int leftSpace = std::max(0, windowLeft - workLeft);
    const int rightSpace = std::max(0, workRight - windowRight);
    int left = 0;
    int width = 0;
    if (leftSpace <= NarrowSpace && rightSpace <= NarrowSpace) {
        width = WorkArea.width() - NarrowSpace;
        left = workRight - width;
    } else if (leftSpace > rightSpace) {
        left = workLeft;
        width = leftSpace;
    } else {
        left = windowRight;
        width = rightSpace;
    }
    return QRect(left, WorkArea.y(), width, WorkArea.height());
}

QRect WorkAreaNear(QPoint Pos)
{
    const QScreen *screen = ScreenNearest(Pos);
    return screen ? screen->availableGeometry() : QRect();
}

TContainerNet::TContainerNet(std::weak_ptr<IGetRefCommIntf> Owner, TContainerNetHost *Host)
    : FOwner(std::move(Owner)), FHost(Host), FHosts{QStringLiteral("localhost")}
{}

TContainerNet::~TContainerNet()
{
    FSiteList.reset();
    Clear();
}

void TContainerNet::SetRegistrySoftKey(const QString &Value)
{
    FRegistrySoftKey = Value;
    for (const auto &device : FDevices)
        device->SetRegistrySoftKey(Value);
}

// ---------------------------------------------------------------------------------------------
// Items

TContainerDevice *TContainerNet::Device(int Index) const
{
    return ItemAt(FDevices, Index);
}

TContainerInterface *TContainerNet::Interface(int Index) const
{
    return ItemAt(FInterfaces, Index);
}

TContainerSite *TContainerNet::Site(int Index) const
{
    return ItemAt(FSites, Index);
}

int TContainerNet::IndexOfDevice(const TContainerDevice *Device) const
{
    return IndexIn(FDevices, Device);
}

int TContainerNet::IndexOfInterface(const TContainerInterface *Interface) const
{
    return IndexIn(FInterfaces, Interface);
}

int TContainerNet::IndexOfSite(const TContainerSite *Site) const
{
    return IndexIn(FSites, Site);
}

int TContainerNet::IndexOfDeviceGUID(const QString &Text) const
{
    for (std::size_t i = 0; i < FDevices.size(); ++i)
        if (FDevices[i]->GUID().compare(Text, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

int TContainerNet::IndexOfSiteName(const QString &Name) const
{
    const QCollator collator = NameCollator();
    for (std::size_t i = 0; i < FSites.size(); ++i)
        if (collator.compare(FSites[i]->Name(), Name) == 0)
            return int(i);
    return -1;
}

TContainerDevice *TContainerNet::AddDevice(int DeviceCode)
{
    auto device = std::make_unique<TContainerDevice>(DeviceCode, FOwner);
    device->SetRegistrySoftKey(FRegistrySoftKey);
    device->SetName(QStringLiteral(u"Urządzenie%1: nie nazwane").arg(DeviceCount()));
    FDevices.push_back(std::move(device));
    return FDevices.back().get();
}

TContainerInterface *TContainerNet::AddInterface(int TypeI)
{
    auto interface = std::make_unique<TContainerInterface>(TypeI, QString());
    interface->SetName(QStringLiteral(u"Interfejs%1: nie nazwany").arg(InterfaceCount()));
    FInterfaces.push_back(std::move(interface));
    return FInterfaces.back().get();
}

TContainerSite *TContainerNet::AddSite()
{
    auto site = std::make_unique<TContainerSite>();
    site->SetName(QStringLiteral(u"Lokalizacja%1: nie nazwana").arg(SiteCount()));
    FSites.push_back(std::move(site));
    return FSites.back().get();
}

void TContainerNet::RemoveLinksOf(const TContainerDevice *Device,
                                  const TContainerInterface *Interface, const TContainerSite *Site)
{
    std::erase_if(FInterfaceLinks, [&](const TDeviceInterfaceLink &link) {
        return (Device && link.Device == Device) || (Interface && link.Interface == Interface);
    });
    std::erase_if(FSiteLinks, [&](const TDeviceSiteLink &link) {
        return (Device && link.Device == Device) || (Site && link.Site == Site);
    });
}

// A link left to a freed item would be followed into freed memory, and the file writer would
// store it as -1, which the reader refuses, emptying the configuration at the next start.
void TContainerNet::DeleteDevice(int Index)
{
    CheckListIndex(Index, DeviceCount());
    std::unique_ptr<TContainerDevice> device = std::move(FDevices[std::size_t(Index)]);
    FDevices.erase(FDevices.begin() + Index);
    RemoveLinksOf(device.get(), nullptr, nullptr);
}

void TContainerNet::DeleteInterface(int Index)
{
    CheckListIndex(Index, InterfaceCount());
    std::unique_ptr<TContainerInterface> interface = std::move(FInterfaces[std::size_t(Index)]);
    FInterfaces.erase(FInterfaces.begin() + Index);
    RemoveLinksOf(nullptr, interface.get(), nullptr);
}

void TContainerNet::DeleteSite(int Index)
{
    CheckListIndex(Index, SiteCount());
    std::unique_ptr<TContainerSite> site = std::move(FSites[std::size_t(Index)]);
    FSites.erase(FSites.begin() + Index);
    RemoveLinksOf(nullptr, nullptr, site.get());
}

void TContainerNet::MoveDevice(int CurIndex, int NewIndex)
{
    MoveEntry(FDevices, CurIndex, NewIndex);
}

void TContainerNet::MoveInterface(int CurIndex, int NewIndex)
{
    MoveEntry(FInterfaces, CurIndex, NewIndex);
}

void TContainerNet::MoveSite(int CurIndex, int NewIndex)
{
    MoveEntry(FSites, CurIndex, NewIndex);
}

void TContainerNet::MoveInterfaceLink(int CurIndex, int NewIndex)
{
    MoveEntry(FInterfaceLinks, CurIndex, NewIndex);
}

void TContainerNet::MoveSiteLink(int CurIndex, int NewIndex)
{
    MoveEntry(FSiteLinks, CurIndex, NewIndex);
}

bool TContainerNet::SetDeviceCode(TContainerDevice *Device, int Code)
{
    Device->SetDeviceCode(Code);
    return true;
}

bool TContainerNet::SetInterfaceType(TContainerInterface *Interface, int TypeI)
{
    Interface->SetTypeI(TypeI);
    return true;
}

void TContainerNet::Clear()
{
    FInterfaceLinks.clear();
    FSiteLinks.clear();
    FSites.clear();
    // One by one from the end, so that a device that fails its detach stops no other.
    while (!FDevices.empty())
        FDevices.pop_back();
    while (!FInterfaces.empty())
        FInterfaces.pop_back();
}

// ---------------------------------------------------------------------------------------------
// Links

void TContainerNet::AddInterfaceLink(TContainerDevice *Device, TContainerInterface *Interface)
{
    FInterfaceLinks.push_back({Device, Interface});
}

void TContainerNet::AddSiteLink(TContainerDevice *Device, TContainerSite *Site)
{
    FSiteLinks.push_back({Device, Site});
}

TDeviceInterfaceLink TContainerNet::GetInterfaceLink(int Index) const
{
    CheckListIndex(Index, InterfaceLinkCount());
    return FInterfaceLinks[std::size_t(Index)];
}

TDeviceSiteLink TContainerNet::GetSiteLink(int Index) const
{
    CheckListIndex(Index, SiteLinkCount());
    return FSiteLinks[std::size_t(Index)];
}

void TContainerNet::DeleteInterfaceLink(int Index)
{
    CheckListIndex(Index, InterfaceLinkCount());
    FInterfaceLinks.erase(FInterfaceLinks.begin() + Index);
}

void TContainerNet::DeleteSiteLink(int Index)
{
    CheckListIndex(Index, SiteLinkCount());
    FSiteLinks.erase(FSiteLinks.begin() + Index);
}

void TContainerNet::ExchangeInterfaceLinks(int Index1, int Index2)
{
    CheckListIndex(Index1, InterfaceLinkCount());
    CheckListIndex(Index2, InterfaceLinkCount());
    std::swap(FInterfaceLinks[std::size_t(Index1)], FInterfaceLinks[std::size_t(Index2)]);
}

int TContainerNet::FindInterfaceLink(const TContainerDevice *Device,
                                     const TContainerInterface *Interface) const
{
    for (std::size_t i = 0; i < FInterfaceLinks.size(); ++i)
        if (FInterfaceLinks[i].Device == Device && FInterfaceLinks[i].Interface == Interface)
            return int(i);
    return -1;
}

int TContainerNet::FindSiteLink(const TContainerDevice *Device, const TContainerSite *Site) const
{
    for (std::size_t i = 0; i < FSiteLinks.size(); ++i)
        if (FSiteLinks[i].Device == Device && FSiteLinks[i].Site == Site)
            return int(i);
    return -1;
}

bool TContainerNet::HasSiteLink(const TContainerDevice *Device, const TContainerSite *Site) const
{
    return FindSiteLink(Device, Site) >= 0;
}

void TContainerNet::RemoveInterfaceLinks(const TContainerDevice *Device,
                                         const TContainerInterface *Interface)
{
    for (int i = InterfaceLinkCount() - 1; i >= 0; --i) {
        const TDeviceInterfaceLink &link = FInterfaceLinks[std::size_t(i)];
        if ((!Device || link.Device == Device) && (!Interface || link.Interface == Interface))
            FInterfaceLinks.erase(FInterfaceLinks.begin() + i);
    }
}

void TContainerNet::RemoveSiteLinks(const TContainerDevice *Device, const TContainerSite *Site)
{
    for (int i = SiteLinkCount() - 1; i >= 0; --i) {
        const TDeviceSiteLink &link = FSiteLinks[std::size_t(i)];
        if ((!Device || link.Device == Device) && (!Site || link.Site == Site))
            FSiteLinks.erase(FSiteLinks.begin() + i);
    }
}

TContainerInterface *TContainerNet::NextInterfaceOfDevice(const TContainerDevice *Device,
                                                          int &Index) const
{
    for (int i = std::max(Index, 0); i < InterfaceLinkCount(); ++i)
        if (FInterfaceLinks[std::size_t(i)].Device == Device) {
            Index = i;
            return FInterfaceLinks[std::size_t(i)].Interface;
        }
    return nullptr;
}

TContainerDevice *TContainerNet::NextDeviceOfInterface(const TContainerInterface *Interface,
                                                       int &Index) const
{
    for (int i = std::max(Index, 0); i < InterfaceLinkCount(); ++i)
        if (FInterfaceLinks[std::size_t(i)].Interface == Interface) {
            Index = i;
            return FInterfaceLinks[std::size_t(i)].Device;
        }
    return nullptr;
}

TContainerDevice *TContainerNet::NextDeviceOfSite(const TContainerSite *Site, int &Index) const
{
    for (int i = std::max(Index, 0); i < SiteLinkCount(); ++i)
        if (FSiteLinks[std::size_t(i)].Site == Site) {
            Index = i;
            return FSiteLinks[std::size_t(i)].Device;
        }
    return nullptr;
}

TContainerSite *TContainerNet::SiteOfDevice(const TContainerDevice *Device) const
{
    for (const TDeviceSiteLink &link : FSiteLinks)
        if (link.Device == Device)
            return link.Site;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Order, hosts, device objects

void TContainerNet::Sort()
{
    const QCollator collator = NameCollator();
    const auto byName = [&](const auto &a, const auto &b) {
        return collator.compare(a->Name(), b->Name()) < 0;
    };
    std::stable_sort(FInterfaces.begin(), FInterfaces.end(), byName);
    std::stable_sort(FDevices.begin(), FDevices.end(), byName);
    std::stable_sort(FSites.begin(), FSites.end(), byName);
    std::stable_sort(FSiteLinks.begin(), FSiteLinks.end(),
                     [&](const TDeviceSiteLink &a, const TDeviceSiteLink &b) {
                         const int sites = collator.compare(a.Site->Name(), b.Site->Name());
                         if (sites != 0)
                             return sites < 0;
                         return collator.compare(a.Device->Name(), b.Device->Name()) < 0;
                     });
}

void TContainerNet::AddHost(const QString &Host)
{
    if (FHosts.contains(Host, Qt::CaseInsensitive))
        return;
    FHosts.append(Host);
    const QCollator collator = NameCollator();
    std::stable_sort(FHosts.begin(), FHosts.end(), [&](const QString &a, const QString &b) {
        return collator.compare(a, b) < 0;
    });
}

void TContainerNet::GetHosts(QStringList &Strings) const
{
    Strings = FHosts;
}

void TContainerNet::CloseDeviceWindows()
{
    for (const auto &device : FDevices)
        if (const std::shared_ptr<ICustomDevice> object = device->DeviceObject())
            object->Close();
}

void TContainerNet::CloseDevices()
{
    CloseDeviceWindows();
    for (const auto &device : FDevices)
        device->SetActive(false);
}

void TContainerNet::GetWindowList(QStringList *List)
{
    if (List)
        List->clear();
    for (const auto &device : FDevices)
        if (const std::shared_ptr<ICustomDevice> object = device->DeviceObject()) {
            QString entries;
            object->GetWindowList(entries);
            if (List)
                List->append(CommaTextToStrings(entries));
        }
}

bool TContainerNet::ActivateWindow(int Tag)
{
    for (const auto &device : FDevices)
        if (const std::shared_ptr<ICustomDevice> object = device->DeviceObject()) {
            WordBool handled = WordFalse;
            object->ActivateWindow(Tag, handled);
            if (handled != WordFalse)
                return true;
        }
    return false;
}

void TContainerNet::GetFreeBounds(int &Left, int &Top, int &Width, int &Height) const
{
    std::optional<QRect> window;
    QRect workArea;
    if (FSiteList) {
        window = FSiteList->FrameBounds();
        workArea = WorkAreaNear(window->topLeft());
    }
    const QRect free = FreeBounds(window, workArea);
    Left = free.x();
    Top = free.y();
    Width = free.width();
    Height = free.height();
}

// ---------------------------------------------------------------------------------------------
// Device list, editor and user

void TContainerNet::ShowManager(TContainerDevice *Device)
{
    if (!FHost)
        return;
    if (!FSiteList)
        FSiteList = FHost->CreateSiteList();
    FSiteList->Attach(*this);
    FSiteList->FillTree(Device);
    FSiteList->ShowList();
    FSiteList->ReopenDeviceWindows();
}

void TContainerNet::ReloadDefaultFile()
{
    // The editor starts from what the default file holds, not from what device objects
    // changed meanwhile; reading the file belongs to the configuration file's unit, which
    // takes this step over.
}

void TContainerNet::CloseSiteList()
{
    if (FSiteList)
        FSiteList->CloseList();
}

void TContainerNet::ShowConfig()
{
    FBusy = true;
    struct BusyEnd {
        bool &Busy;
        ~BusyEnd() { Busy = false; }
    } busyEnd{FBusy};
    try {
        CloseDevices();
        // Before the reload: the list writes its pending flags when it closes, and would
        // otherwise write the reloaded ones.
        if (FSiteList)
            FSiteList->StorePendingOfflineFlags();
        ReloadDefaultFile();
        CloseSiteList();
        if (FHost)
            FHost->RunEditor(*this);
    } catch (...) {
        // The program never stays without a window; the first failure is the one the caller
        // gets.
        try {
            ShowManager(nullptr);
        } catch (const std::exception &error) {
            qWarning().noquote() << "Device list could not be shown again:" << error.what();
        }
        throw;
    }
    ShowManager(nullptr);
}

void TContainerNet::Login()
{
    if (FBusy)
        return;
    CloseDevices();
    ShowManager(nullptr);
}

void TContainerNet::Logout()
{
    CloseDevices();
    CloseSiteList();
}

void TContainerNet::SetUser(const QString &UserName, const QString &UserPassword, int UserPowers)
{
    CloseDevices();
    FUserName = UserName;
    FUserPassword = UserPassword;
    FUserPowers = UserPowers;
    ShowManager(nullptr);
}

void TContainerNet::DeviceOfflineChanged(TContainerDevice &Device)
{
    if (FSiteList)
        FSiteList->OfflineChanged(Device);
}
