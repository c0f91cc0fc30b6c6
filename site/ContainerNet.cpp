#include "ContainerNet.h"

#include "ChannelKeeper.h"
#include "CommonNetUnit.h"
#include "Pennac_TLB.h"
#include "Portiva_TLB.h"
#include "com/ComClient.h"
#include "desktop/Monitors.h"
#include "vcl/CommaText.h"
#include "vcl/IniFiles.h"

#include <QCollator>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QSaveFile>
#include <QScopeGuard>
#include <QUuid>

#include <algorithm>
#include <exception>
#include <optional>
#include <unordered_map>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    const TComAccountScope account(FChannelAccount);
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
    const TComAccountScope account(FChannelAccount);
    // A channel on another host is made in the background, as a configuration's are.
    Interface->ChangeTypeI(TypeI, FChannelAccount,
                           [this](TContainerInterface &Changed) { ChannelSettled(Changed); });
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

namespace {

// Reorders List by the keys read first, one per entry: a device's name comes from its device
// object, whose call may fail, and a failure in the middle of a sort would leave the list torn.
template <class T, class Key, class Less>
void SortByKeys(std::vector<T> &List, const Key &KeyOf, const Less &IsLess)
{
    using TKey = decltype(KeyOf(List.front()));
    std::vector<std::pair<TKey, std::size_t>> keys;
    keys.reserve(List.size());
    for (std::size_t i = 0; i < List.size(); ++i)
        keys.emplace_back(KeyOf(List[i]), i);
    std::stable_sort(keys.begin(), keys.end(),
                     [&](const auto &a, const auto &b) { return IsLess(a.first, b.first); });
    std::vector<T> sorted;
    sorted.reserve(List.size());
    for (const auto &key : keys)
        sorted.push_back(std::move(List[key.second]));
    List = std::move(sorted);
}

} // namespace

void TContainerNet::Sort()
{
    const QCollator collator = NameCollator();
    const auto name = [](const auto &Item) { return Item->Name(); };
    const auto byName = [&](const QString &a, const QString &b) {
        return collator.compare(a, b) < 0;
    };
    SortByKeys(FInterfaces, name, byName);
    SortByKeys(FDevices, name, byName);
    SortByKeys(FSites, name, byName);
    SortByKeys(
        FSiteLinks,
        [](const TDeviceSiteLink &Link) {
            return std::make_pair(Link.Site->Name(), Link.Device->Name());
        },
        [&](const std::pair<QString, QString> &a, const std::pair<QString, QString> &b) {
            const int sites = collator.compare(a.first, b.first);
            if (sites != 0)
                return sites < 0;
            return collator.compare(a.second, b.second) < 0;
        });
}

void TContainerNet::AddHost(const QString &Host)
{
    AddHosts({Host});
}

void TContainerNet::AddHosts(const QStringList &Hosts)
{
    // Sorted once for all of them: a configuration of thousands of TCP/IP interfaces brings a
    // host each.
    QSet<QString> known;
    known.reserve(FHosts.size() + Hosts.size());
    for (const QString &host : std::as_const(FHosts))
        known.insert(host.toCaseFolded());
    const qsizetype before = FHosts.size();
    for (const QString &host : Hosts) {
        const QString folded = host.toCaseFolded();
        if (known.contains(folded))
            continue;
        known.insert(folded);
        FHosts.append(host);
    }
    if (FHosts.size() == before)
        return;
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

void TContainerNet::CheckNotInUse(const QString &Skipped) const
{
    if (FBusy)
        throw Exception(QStringLiteral(u"Konfiguracja jest edytowana; ") + Skipped);
    if (FReadFailuresPending > 0)
        throw Exception(QStringLiteral(u"Błąd odczytu konfiguracji czeka na potwierdzenie; ") +
                        Skipped);
}

void TContainerNet::Login()
{
    if (FBusy)
        return;
    CloseDevices();
    ShowManager(nullptr);
}

void TContainerNet::CloseSiteList()
{
    if (FSiteList)
        FSiteList->CloseList();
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

// ---------------------------------------------------------------------------------------------
// Configuration file

namespace {

const QString DefaultFileTitle = QStringLiteral("Orvix_net.ini");
const QString SectionNet = QStringLiteral("NetConfiguration");
const QString KeyCountInterface = QStringLiteral("CountInterface");
const QString KeyCountDevice = QStringLiteral("CountDevice");
const QString KeyCountSite = QStringLiteral("CountSite");
const QString KeyDICount = QStringLiteral("DICountConcat");
const QString KeyDIDevice = QStringLiteral("DIDeviceIndex");
const QString KeyDIInterface = QStringLiteral("DIInterfaceIndex");
const QString KeyDSCount = QStringLiteral("DSCountConcat");
const QString KeyDSDevice = QStringLiteral("DSDeviceIndex");
const QString KeyDSSite = QStringLiteral("DSSiteIndex");
const QString KeyOffline = QStringLiteral("Offline");
const QString KeyGUID = QStringLiteral("GUID");
constexpr int TypeTCP = 2;
constexpr qint64 MiB = 1024 * 1024;
// Backups of one minute's stamp, the first among them: a client that saves in a loop would
// otherwise fill the disk with them.
constexpr int MaxBackupsPerStamp = 10;

// A file refused whole, before any of its items was read: the configuration stays as it was,
// the default file's as well.
ORVIX_EXCEPTION_CLASS(EConfigurationRefused, Exception)
// The calling client refused by the program's own bounds before anything was read: its own
// error, which it gets back, and no fault of the file to show the user.
ORVIX_EXCEPTION_CLASS(EClientRefused, EOleSysError)

QString InterfaceSection(int Index)
{
    return QLatin1String("Interface") + QString::number(Index);
}

QString DeviceSection(int Index)
{
    return QLatin1String("Device") + QString::number(Index);
}

QString SiteSection(int Index)
{
    return QLatin1String("Site") + QString::number(Index);
}

void CheckSection(const TCustomIniFile &Ini, const QString &Section)
{
    if (!Ini.SectionExists(Section))
        throw Exception(QStringLiteral("Brak sekcji \"%1\"").arg(Section));
}

// A text of the file as an error names it: its start when it is long.
QString Named(const QString &Text)
{
    constexpr qsizetype Shown = 64;
    return Text.size() <= Shown ? Text : Text.left(Shown) + u'…';
}

// A count of the configuration, of the file or of the one to write, against the room left.
int CheckedCount(const QString &Key, int Count, int Room)
{
    if (Count < 0 || Count > Room)
        throw EConfigurationRefused(
            QStringLiteral(u"Nieprawidłowa wartość %1 w sekcji \"%2\": %3 (dozwolona od 0 do %4)")
                .arg(Key, SectionNet)
                .arg(Count)
                .arg(Room));
    return Count;
}

// Every key and value within the bounds; the size of the text the ini gives, in bytes of its
// one-byte code page. The sections are walked in place: this runs at every read and save.
qint64 CheckedText(const TMemIniFile &Ini)
{
    qint64 size = 0;
    Ini.ForEachSection([&size](const QString &section, const QStringList &lines) {
        if (section.size() > MaxConfigurationTextLength)
            throw EConfigurationRefused(
                QStringLiteral(u"Nazwa sekcji \"%1\" jest dłuższa niż %2 znaków")
                    .arg(Named(section))
                    .arg(MaxConfigurationTextLength));
        // "[name]", CR LF, the lines, and the empty line after the section.
        size += section.size() + 6;
        for (const QString &line : lines) {
            size += line.size() + 2;
            const qsizetype equals = line.indexOf(u'=');
            const qsizetype key = equals < 0 ? line.size() : equals;
            const qsizetype value = equals < 0 ? 0 : line.size() - equals - 1;
            if (key > MaxConfigurationTextLength || value > MaxConfigurationTextLength)
                throw EConfigurationRefused(
                    QStringLiteral(u"Wartość \"%1\" w sekcji \"%2\" jest dłuższa niż %3 znaków")
                        .arg(Named(line.left(key)), Named(section))
                        .arg(MaxConfigurationTextLength));
        }
    });
    return size;
}

// A name that is there but is no regular file (a FIFO, a device, a socket, a folder) is
// refused by its kind alone: opened for reading, a FIFO waits for a writer, and with it the
// thread that serves the user and every client. Links count as what they lead to.
EConfigurationRefused NotRegularFile(const QString &FileName)
{
    return EConfigurationRefused(
        QStringLiteral(u"\"%1\" nie jest zwykłym plikiem").arg(QDir::toNativeSeparators(FileName)));
}

void CheckRegularFile(const QString &FileName)
{
    const QFileInfo file(FileName);
    if (file.exists() && !file.isFile())
        throw NotRegularFile(FileName);
}

// The bytes of a configuration file, refused beyond the bounds before they are parsed.
QByteArray ConfigurationBytes(const QString &FileName)
{
    const auto tooLarge = [] {
        return EConfigurationRefused(QStringLiteral(u"Plik konfiguracji jest większy niż %1 MiB")
                                         .arg(MaxConfigurationFileSize / MiB));
    };
    const auto cannotRead = [&FileName](int Error) {
        return EReadError(QStringLiteral(u"Nie można odczytać pliku \"%1\": %2")
                              .arg(QDir::toNativeSeparators(FileName), qt_error_string(Error)));
    };
    // Read with the system's own calls, straight into the bytes: a file object with its
    // engine and its buffer would cost more than the reading itself. Opened without waiting
    // and then looked at: a FIFO opened for reading would otherwise wait for a writer.
    const int fd =
        ::open(QFile::encodeName(FileName).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        throw EFOpenError(QStringLiteral(u"Nie można otworzyć pliku \"%1\": %2")
                              .arg(QDir::toNativeSeparators(FileName), qt_error_string(error)));
    }
    const auto closed = qScopeGuard([fd] { ::close(fd); });
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        throw cannotRead(errno);
    if (!S_ISREG(status.st_mode))
        throw NotRegularFile(FileName);
    if (status.st_size > MaxConfigurationFileSize)
        throw tooLarge();
    // The buffer is sized to the file as it stands rather than to the largest file allowed,
    // which would cost megabytes per read of a file of a few kilobytes. A file that grew since
    // is read on, up to one byte more than a file may have, so that one grown beyond the bound
    // is refused as well.
    QByteArray bytes(qsizetype(status.st_size) + 1, Qt::Uninitialized);
    qsizetype have = 0;
    for (;;) {
        if (have == bytes.size()) {
            if (bytes.size() > MaxConfigurationFileSize)
                break;
            bytes.resize(std::min<qsizetype>(2 * bytes.size(), MaxConfigurationFileSize + 1));
        }
        const ssize_t done = ::read(fd, bytes.data() + have, std::size_t(bytes.size() - have));
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            throw cannotRead(errno);
        if (done == 0)
            break;
        have += done;
    }
    bytes.truncate(have);
    if (bytes.size() > MaxConfigurationFileSize)
        throw tooLarge();
    return bytes;
}

// A configuration file read whole, checked against the bounds. One that holds anything but no
// "NetConfiguration" is no configuration (cut short, another program's, random bytes), which
// the counts' defaults would otherwise read as an empty one.
std::unique_ptr<TMemIniFile> OpenConfiguration(const QString &FileName)
{
    const QByteArray bytes = ConfigurationBytes(FileName);
    auto ini = std::make_unique<TMemIniFile>(FileName, bytes);
    CheckedText(*ini);
    static const QByteArray utf8Mark("\xEF\xBB\xBF");
    const QByteArray text = bytes.startsWith(utf8Mark) ? bytes.mid(utf8Mark.size()) : bytes;
    if (!text.trimmed().isEmpty() && !ini->SectionExists(SectionNet))
        throw EConfigurationRefused(QStringLiteral("Brak sekcji \"%1\"").arg(SectionNet));
    return ini;
}

// The default file as a partial write changes it; none, with the reason in the log, when
// there is no such file or the reader would refuse it.
std::unique_ptr<TMemIniFile> OpenForPartialWrite(const QString &FileName, const char *What)
{
    if (!QFileInfo::exists(FileName)) {
        qWarning().noquote() << What << "not written: there is no configuration file"
                             << QDir::toNativeSeparators(FileName);
        return nullptr;
    }
    try {
        return OpenConfiguration(FileName);
    } catch (const Exception &error) {
        qWarning().noquote() << What << "not written to" << QDir::toNativeSeparators(FileName)
                             << "-" << error.Message;
        return nullptr;
    }
}

// The item whose section Section is, as an error names it.
QString ItemOfSection(const TCustomIniFile &Ini, const QString &Section)
{
    static const std::pair<QLatin1String, const char16_t *> kinds[] = {
        {QLatin1String("Interface"), u"interfejs"},
        {QLatin1String("Device"), u"urządzenie"},
        {QLatin1String("Site"), u"lokalizacja"}};
    const QString name = Ini.ReadString(Section, QStringLiteral("Name"), QString());
    for (const auto &[prefix, kind] : kinds)
        if (Section.startsWith(prefix) && !name.isEmpty())
            return QStringLiteral(u"%1 \"%2\" (sekcja \"%3\")")
                .arg(QString::fromUtf16(kind), Named(name), Named(Section));
    return QStringLiteral(u"sekcja \"%1\"").arg(Named(Section));
}

// Raises unless the ini's text is one the reader takes and the file's code page holds: a
// character it lacks would be written as another one, and the text changed without a word.
void CheckSize(const TMemIniFile &Ini)
{
    if (CheckedText(Ini) > MaxConfigurationFileSize)
        throw EConfigurationRefused(
            QStringLiteral(u"Konfiguracja nie mieści się w pliku: dozwolone najwyżej %1 MiB")
                .arg(MaxConfigurationFileSize / MiB));
    QString section;
    QString line;
    QString character;
    if (Ini.FindUnencodable(section, line, character)) {
        const qsizetype equals = line.indexOf(u'=');
        const QString key = equals < 0
                                ? QString()
                                : QStringLiteral(u", klucz \"%1\"").arg(Named(line.left(equals)));
        throw EConfigurationRefused(
            QStringLiteral(u"Nie można zapisać konfiguracji: %1%2: znaku \"%3\" nie ma w "
                           u"stronie kodowej Windows-1250 pliku konfiguracji")
                .arg(ItemOfSection(Ini, section), key, character));
    }
}

// Writes the ini's file once its text is within the bounds.
void UpdateChecked(TMemIniFile &Ini)
{
    CheckSize(Ini);
    Ini.UpdateFile();
}

// The section of each device GUID (in capitals) among the file's device sections: the first
// that holds it, as the reader gives a GUID to the first device that has it.
QHash<QString, QString> DeviceSectionsByGUID(const TCustomIniFile &Ini)
{
    const int count =
        std::clamp(Ini.ReadInteger(SectionNet, KeyCountDevice, 0), 0, MaxConfigurationDevices);
    QHash<QString, QString> sections;
    sections.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString section = DeviceSection(i);
        const QString guid = Ini.ReadString(section, KeyGUID, QString());
        if (IsGUIDText(guid) && !sections.contains(guid.toUpper()))
            sections.insert(guid.toUpper(), section);
    }
    return sections;
}

// Files beside the default file are compared and copied in pieces: it may be large.
bool SameContent(const QString &A, const QString &B)
{
    QFile a(A);
    QFile b(B);
    if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.size() != b.size())
        return false;
    constexpr qint64 Piece = 64 * 1024;
    while (!a.atEnd()) {
        const QByteArray pieceA = a.read(Piece);
        if (pieceA.isEmpty() || pieceA != b.read(Piece))
            return false;
    }
    return b.atEnd();
}

bool CopyWhole(const QString &Source, const QString &Target)
{
    QFile source(Source);
    QSaveFile copy(Target);
    if (!source.open(QIODevice::ReadOnly) || !copy.open(QIODevice::WriteOnly))
        return false;
    while (!source.atEnd()) {
        const QByteArray piece = source.read(64 * 1024);
        if (piece.isEmpty() || copy.write(piece) != piece.size())
            return false;
    }
    return source.error() == QFileDevice::NoError && copy.commit();
}

// A position outside Count, also a missing or negative one, which appended to a configuration
// would otherwise tie an item that was there before.
void CheckReference(int Position, int Count, const QString &What, const QString &Key, int Index)
{
    if (Position < 0 || Position >= Count)
        throw Exception(QStringLiteral(u"Błędne odwołanie do %1 (%2 %3) w konfiguracji połączeń")
                            .arg(What, Key)
                            .arg(Index));
}

template <class T>
std::unordered_map<const T *, int> Positions(const std::vector<std::unique_ptr<T>> &List)
{
    std::unordered_map<const T *, int> positions;
    positions.reserve(List.size());
    for (std::size_t i = 0; i < List.size(); ++i)
        positions.emplace(List[i].get(), int(i));
    return positions;
}

template <class T>
int PositionOf(const std::unordered_map<const T *, int> &Positions, const T *Item)
{
    const auto found = Positions.find(Item);
    return found == Positions.end() ? -1 : found->second;
}

QString NewGUID()
{
    return QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
}

// Work (0) to Work (Count - 1) side by side on the channel keeper's threads, each on the
// configuration's account. After a failure no further index is started; the failure of the
// lowest index is raised once every index started has ended.
void RunTogether(int Count, const QString &Account, const std::function<void(int)> &Work)
{
    ChannelKeeper::RunTogether(Count, [&](int Index) {
        const TComAccountScope account(Account);
        Work(Index);
    });
}

} // namespace

void SetConfigurationChannelThreads(int Count)
{
    ChannelKeeper::SetThreads(std::max(Count, 1));
}

QString TContainerNet::DefaultFileName() const
{
    bool siteNameAsDirectory = false;
    bool deviceNameAsDirectory = false;
    QString folder;
    GetPathSetting(FRegistrySoftKey, QStringLiteral("AppDataPath"), siteNameAsDirectory,
                   deviceNameAsDirectory, folder);
    if (folder.isEmpty())
        return QString();
    return folder + u'/' + DefaultFileTitle;
}

TConfigurationLoad::TConfigurationLoad(TContainerNet &Net, QString Failure, bool Empties)
    : FNet(&Net), FFailure(std::move(Failure)), FFailed(true), FEmpties(Empties)
{
    ++FNet->FReadFailuresPending;
}

TConfigurationLoad::TConfigurationLoad(TConfigurationLoad &&Other) noexcept
    : FNet(std::exchange(Other.FNet, nullptr)), FFailure(std::move(Other.FFailure)),
      FFailed(Other.FFailed), FEmpties(Other.FEmpties)
{}

TConfigurationLoad &TConfigurationLoad::operator=(TConfigurationLoad &&Other) noexcept
{
    if (this != &Other) {
        Settle();
        FNet = std::exchange(Other.FNet, nullptr);
        FFailure = std::move(Other.FFailure);
        FFailed = Other.FFailed;
        FEmpties = Other.FEmpties;
    }
    return *this;
}

void TConfigurationLoad::Settle() noexcept
{
    if (!FNet)
        return;
    TContainerNet *net = std::exchange(FNet, nullptr);
    try {
        net->SettleLoad(FEmpties);
    } catch (const std::exception &error) {
        qWarning().noquote() << "Configuration read error could not be settled:" << error.what();
    }
}

TConfigurationLoad TContainerNet::LoadFromFile(const QString &FileName, bool Append)
{
    const TComAccountScope account(FChannelAccount);
    const bool defaultFile = FileName.isEmpty();
    QString failure;
    bool refused = false;
    try {
        if (defaultFile)
            ReadConfiguration(DefaultFileName(), false);
        else
            ReadConfiguration(FileName, Append);
    } catch (const EClientRefused &) {
        throw;
    } catch (const EConfigurationRefused &error) {
        failure = error.Message;
        refused = true;
    } catch (const Exception &error) {
        failure = error.Message;
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (failure.isNull()) {
        if (defaultFile)
            FDefaultFileState = TDefaultFileState::Read;
        return {};
    }
    // At once: a Save served while the failure is shown must not write the file over.
    const bool empties = defaultFile && !refused;
    if (empties)
        FDefaultFileState = TDefaultFileState::ReadFailed;
    // Showing the failure lets other calls run: none may read the file anew or open the editor
    // meanwhile, or the decision above would undo theirs once the failure is settled.
    return TConfigurationLoad(*this, failure, empties);
}

void TContainerNet::SettleLoad(bool Empties)
{
    --FReadFailuresPending;
    // Only now: calls served while the failure was shown see the configuration as it was.
    if (Empties)
        ReplaceItems([this] { Clear(); });
}

void TContainerNet::ReadConfiguration(const QString &FileName, bool Append)
{
    if (FileName.isEmpty())
        return;
    if (!QFileInfo::exists(FileName))
        return;
    const std::unique_ptr<TMemIniFile> ini = OpenConfiguration(FileName);
    TReadBase base;
    QSet<QString> takenGUIDs;
    if (Append) {
        base = {InterfaceCount(), DeviceCount(), SiteCount(), InterfaceLinkCount(),
                SiteLinkCount()};
        takenGUIDs.reserve(qsizetype(FDevices.size()));
        for (const auto &device : FDevices)
            takenGUIDs.insert(device->GUID().toUpper());
    }
    TContainerNet scratch(FOwner);
    scratch.SetChannelAccount(FChannelAccount);
    scratch.SetRegistrySoftKey(FRegistrySoftKey);
    scratch.ReadFile(*ini, base, takenGUIDs);
    TakeOver(scratch, Append);
}

void TContainerNet::ReadFile(const TCustomIniFile &Ini, const TReadBase &Base,
                             QSet<QString> &TakenGUIDs)
{
    // Every count first: a file beyond the bounds costs no item's work.
    const auto count = [&Ini](const QString &Key, int Default, int Max, int Present) {
        return CheckedCount(Key, Ini.ReadInteger(SectionNet, Key, Default), Max - Present);
    };
    const int interfaces =
        count(KeyCountInterface, Base.Interfaces, MaxConfigurationInterfaces, Base.Interfaces);
    const int devices = count(KeyCountDevice, Base.Devices, MaxConfigurationDevices, Base.Devices);
    const int sites = count(KeyCountSite, Base.Sites, MaxConfigurationSites, Base.Sites);
    const int interfaceLinks =
        count(KeyDICount, Base.InterfaceLinks, MaxConfigurationLinks, Base.InterfaceLinks);
    const int siteLinks = count(KeyDSCount, Base.SiteLinks, MaxConfigurationLinks, Base.SiteLinks);

    // The channels are made on the connection of the account read for, held until every one
    // is made: one that the program's bound of connections refuses is refused before any.
    std::optional<TComConnectionShare> account;
    if (interfaces > 0) {
        try {
            account.emplace(ComConnectionShare());
        } catch (const EOleSysError &error) {
            if (error.ErrorCode == TComAccountScope::Exhausted)
                throw EClientRefused(error.Message, error.ErrorCode);
            throw;
        }
    }
    // The file is read here, the channels are made and set together: each waits only for its
    // own replies.
    std::vector<TContainerInterface::TSection> interfaceSections;
    interfaceSections.reserve(std::size_t(interfaces));
    for (int i = 0; i < interfaces; ++i) {
        const QString section = InterfaceSection(i);
        CheckSection(Ini, section);
        interfaceSections.push_back(TContainerInterface::ReadSection(Ini, section));
        AddInterface(-1);
    }
    // Those on other hosts are made once the whole file has been read (TakeOver), each on a
    // thread of its own, and the read waits for none of them: a host may take its transport's
    // whole time-out to answer, or not answer at all.
    std::vector<QString> addresses(static_cast<std::size_t>(interfaces));
    std::vector<int> here;
    here.reserve(std::size_t(interfaces));
    for (int i = 0; i < interfaces; ++i) {
        const TContainerInterface::TSection &section = interfaceSections[std::size_t(i)];
        if (!TContainerInterface::IsOnOtherHost(section.Host)) {
            here.push_back(i);
            continue;
        }
        FInterfaces[std::size_t(i)]->SetPendingSection(section);
        addresses[std::size_t(i)] = section.Values.value(QStringLiteral("address"));
    }
    RunTogether(int(here.size()), FChannelAccount, [&](int Index) {
        const auto i = std::size_t(here[std::size_t(Index)]);
        addresses[i] = FInterfaces[i]->LoadFromSection(interfaceSections[i]);
    });
    QStringList hosts;
    for (int i = 0; i < interfaces; ++i)
        if (Interface(i)->TypeI() == TypeTCP &&
            (!Interface(i)->ChannelPending() || !addresses[std::size_t(i)].isEmpty()))
            hosts.append(addresses[std::size_t(i)]);
    AddHosts(hosts);
    for (int i = 0; i < devices; ++i) {
        const QString section = DeviceSection(i);
        CheckSection(Ini, section);
        TContainerDevice *device = AddDevice(0);
        device->SetName(QStringLiteral(u"Urządzenie%1: nie nazwane").arg(Base.Devices + i));
        device->LoadFromIni(Ini, section);
        // Two devices of one GUID share their registry settings, and every lookup by GUID
        // (channel, site, changes) reaches the first one only.
        QString guid = device->GUID().toUpper();
        if (TakenGUIDs.contains(guid)) {
            guid = NewGUID();
            device->SetGUID(guid);
        }
        TakenGUIDs.insert(guid);
    }
    for (int i = 0; i < sites; ++i) {
        const QString section = SiteSection(i);
        CheckSection(Ini, section);
        TContainerSite *site = AddSite();
        site->SetName(QStringLiteral(u"Lokalizacja%1: nie nazwana").arg(Base.Sites + i));
        site->LoadFromIni(Ini, section);
    }
    // Positions are the file's own: its items are read into a configuration of their own.
    for (int i = 0; i < interfaceLinks; ++i) {
        const QString number = QString::number(i);
        const int device = Ini.ReadInteger(SectionNet, KeyDIDevice + number, -1);
        const int interface = Ini.ReadInteger(SectionNet, KeyDIInterface + number, -1);
        CheckReference(device, DeviceCount(), QStringLiteral(u"urządzenia"), KeyDIDevice, i);
        CheckReference(interface, InterfaceCount(), QStringLiteral("interfejsu"), KeyDIInterface,
                       i);
        AddInterfaceLink(Device(device), Interface(interface));
    }
    for (int i = 0; i < siteLinks; ++i) {
        const QString number = QString::number(i);
        const int device = Ini.ReadInteger(SectionNet, KeyDSDevice + number, -1);
        const int site = Ini.ReadInteger(SectionNet, KeyDSSite + number, -1);
        CheckReference(device, DeviceCount(), QStringLiteral(u"urządzenia"), KeyDSDevice, i);
        CheckReference(site, SiteCount(), QStringLiteral("lokalizacji"), KeyDSSite, i);
        AddSiteLink(Device(device), Site(site));
    }
}

void TContainerNet::TakeOver(TContainerNet &Other, bool Append)
{
    const auto take = [&] {
        if (!Append)
            Clear();
        const auto moveAll = [](auto &To, auto &From) {
            To.reserve(To.size() + From.size());
            for (auto &entry : From)
                To.push_back(std::move(entry));
            From.clear();
        };
        moveAll(FInterfaces, Other.FInterfaces);
        moveAll(FDevices, Other.FDevices);
        moveAll(FSites, Other.FSites);
        moveAll(FInterfaceLinks, Other.FInterfaceLinks);
        moveAll(FSiteLinks, Other.FSiteLinks);
        AddHosts(Other.FHosts);
        for (const auto &interface : FInterfaces)
            if (interface->ChannelPending())
                interface->StartPendingChannel(
                    FChannelAccount,
                    [this](TContainerInterface &Interface) { ChannelSettled(Interface); });
    };
    // Appended items leave the shown ones where they are.
    if (Append)
        take();
    else
        ReplaceItems(take);
}

void TContainerNet::ReplaceItems(const std::function<void()> &Replace)
{
    const bool shown = FSiteList && FSiteList->ReleaseItems();
    Replace();
    // The editor's run closes the list and shows it anew afterwards.
    if (!shown || !FSiteList || FBusy)
        return;
    // The items are read: a device object that cannot be made leaves its device without
    // functions, not the configuration unread.
    try {
        FSiteList->FillTree(nullptr);
    } catch (const std::exception &error) {
        qWarning().noquote() << "Device list could not be filled again:" << error.what();
    }
}

int TContainerNet::ChannelsPending() const
{
    return int(std::count_if(FInterfaces.begin(), FInterfaces.end(),
                             [](const auto &Interface) { return Interface->ChannelPending(); }));
}

void TContainerNet::ChannelSettled(TContainerInterface &Interface)
{
    if (FSiteList)
        FSiteList->InterfaceChanged(Interface);
    if (FOnChannelSettled)
        FOnChannelSettled(Interface);
}

void TContainerNet::SaveToFile(const QString &FileName)
{
    if (!FileName.isEmpty()) {
        WriteConfiguration(FileName);
        return;
    }
    const QString defaultFile = DefaultFileName();
    if (defaultFile.isEmpty())
        return;
    // Whole and within the bounds before the backup: a refused save leaves no trace.
    const std::unique_ptr<TMemIniFile> ini = ConfigurationIni(defaultFile);
    CheckRegularFile(defaultFile);
    if (QFileInfo::exists(defaultFile))
        BackupDefaultFile(defaultFile);
    ini->UpdateFile();
    FDefaultFileState = TDefaultFileState::Read;
}

void TContainerNet::BackupDefaultFile(const QString &FileName) const
{
    const QFileInfo file(FileName);
    const QString stamp = u'.' + file.lastModified().toString(QStringLiteral("yyyyMMddHHmm"));
    const QString folder = file.absolutePath() + QStringLiteral("/@@") + file.fileName();
    const QString extension = file.suffix().isEmpty() ? QString() : u'.' + file.suffix();
    // A backup that cannot be made keeps nobody from saving.
    if (!QDir().mkpath(folder)) {
        qWarning().noquote() << "No backup of" << QDir::toNativeSeparators(FileName)
                             << "- the folder cannot be made:" << QDir::toNativeSeparators(folder);
        return;
    }
    // The minute's stamp names one file only, and a second save within the minute would
    // otherwise put the file it just wrote over the backup of the one before: further ones get
    // ".1", ".2", ... before the extension. Once the minute has all it may keep, the newest
    // is replaced; the first, the file as it was before the minute's saves, always stays.
    const QString base = folder + u'/' + file.completeBaseName() + stamp;
    QString target;
    for (int copy = 0; copy < MaxBackupsPerStamp; ++copy) {
        target = base + (copy == 0 ? QString() : u'.' + QString::number(copy)) + extension;
        if (QFileInfo(target).isFile() && SameContent(FileName, target))
            return;
        if (!QFileInfo::exists(target))
            break;
    }
    if (!CopyWhole(FileName, target))
        qWarning().noquote() << "No backup of" << QDir::toNativeSeparators(FileName)
                             << "- it cannot be copied to" << QDir::toNativeSeparators(target);
}

std::unique_ptr<TMemIniFile> TContainerNet::ConfigurationIni(const QString &FileName) const
{
    CheckedCount(KeyCountInterface, InterfaceCount(), MaxConfigurationInterfaces);
    CheckedCount(KeyCountDevice, DeviceCount(), MaxConfigurationDevices);
    CheckedCount(KeyCountSite, SiteCount(), MaxConfigurationSites);
    CheckedCount(KeyDICount, InterfaceLinkCount(), MaxConfigurationLinks);
    CheckedCount(KeyDSCount, SiteLinkCount(), MaxConfigurationLinks);
    // Started empty: the old file is replaced, not read.
    auto ini = std::make_unique<TMemIniFile>(FileName, QByteArray());
    // Every channel here asked at once, each for all of its settings in one reply; those on
    // other hosts are written as they are known, without asking their hosts.
    std::vector<std::vector<std::pair<QString, QString>>> interfaceValues(FInterfaces.size());
    RunTogether(InterfaceCount(), FChannelAccount, [&](int Index) {
        interfaceValues[std::size_t(Index)] = FInterfaces[std::size_t(Index)]->SavedSectionValues();
    });
    for (int i = 0; i < InterfaceCount(); ++i)
        FInterfaces[std::size_t(i)]->WriteSection(*ini, InterfaceSection(i),
                                                  interfaceValues[std::size_t(i)]);
    for (int i = 0; i < DeviceCount(); ++i)
        FDevices[std::size_t(i)]->SaveToIni(*ini, DeviceSection(i));
    for (int i = 0; i < SiteCount(); ++i)
        FSites[std::size_t(i)]->SaveToIni(*ini, SiteSection(i));
    WriteNetConfiguration(*ini);
    CheckSize(*ini);
    return ini;
}

void TContainerNet::WriteConfiguration(const QString &FileName)
{
    if (FileName.isEmpty())
        return;
    const std::unique_ptr<TMemIniFile> ini = ConfigurationIni(FileName);
    CheckRegularFile(FileName);
    ini->UpdateFile();
}

void TContainerNet::WriteNetConfiguration(TCustomIniFile &Ini) const
{
    const auto devices = Positions(FDevices);
    const auto interfaces = Positions(FInterfaces);
    const auto sites = Positions(FSites);
    Ini.EraseSection(SectionNet);
    Ini.WriteInteger(SectionNet, KeyCountInterface, InterfaceCount());
    Ini.WriteInteger(SectionNet, KeyCountDevice, DeviceCount());
    Ini.WriteInteger(SectionNet, KeyCountSite, SiteCount());
    Ini.WriteInteger(SectionNet, KeyDICount, InterfaceLinkCount());
    for (int i = 0; i < InterfaceLinkCount(); ++i) {
        const TDeviceInterfaceLink &link = FInterfaceLinks[std::size_t(i)];
        const QString number = QString::number(i);
        Ini.WriteInteger(SectionNet, KeyDIDevice + number, PositionOf(devices, link.Device));
        Ini.WriteInteger(SectionNet, KeyDIInterface + number,
                         PositionOf(interfaces, link.Interface));
    }
    Ini.WriteInteger(SectionNet, KeyDSCount, SiteLinkCount());
    for (int i = 0; i < SiteLinkCount(); ++i) {
        const TDeviceSiteLink &link = FSiteLinks[std::size_t(i)];
        const QString number = QString::number(i);
        Ini.WriteInteger(SectionNet, KeyDSDevice + number, PositionOf(devices, link.Device));
        Ini.WriteInteger(SectionNet, KeyDSSite + number, PositionOf(sites, link.Site));
    }
}

void TContainerNet::SaveDeviceSection(int Index)
{
    const TContainerDevice *device = Device(Index);
    const QString fileName = DefaultFileName();
    if (fileName.isEmpty())
        return;
    const std::unique_ptr<TMemIniFile> ini = OpenForPartialWrite(fileName, "Device section");
    if (!ini)
        return;
    const QString section = DeviceSectionsByGUID(*ini).value(device->GUID().toUpper());
    if (section.isEmpty()) {
        qWarning().noquote() << "Device section not written: the configuration file"
                             << QDir::toNativeSeparators(fileName) << "holds no device"
                             << device->GUID();
        return;
    }
    device->SaveToIni(*ini, section);
    UpdateChecked(*ini);
}

void TContainerNet::SaveOfflineFlags(const QString &FileName)
{
    if (FileName.isEmpty())
        return;
    const std::unique_ptr<TMemIniFile> ini = OpenForPartialWrite(FileName, "Offline flags");
    if (!ini)
        return;
    const QHash<QString, QString> sections = DeviceSectionsByGUID(*ini);
    int missing = 0;
    for (const auto &device : FDevices) {
        const QString section = sections.value(device->GUID().toUpper());
        if (section.isEmpty())
            ++missing;
        else
            ini->WriteBool(section, KeyOffline, device->Offline());
    }
    if (missing > 0)
        qWarning().noquote() << "Offline flags of" << missing
                             << "devices not written: the configuration file"
                             << QDir::toNativeSeparators(FileName) << "does not hold them";
    UpdateChecked(*ini);
}

void TContainerNet::StoreOfflineFlags()
{
    SaveOfflineFlags(DefaultFileName());
}
