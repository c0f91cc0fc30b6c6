#pragma once
// The site manager's network configuration: the interfaces, devices and sites, the links that
// tie each device to its interfaces (in priority order) and to its sites, the known host
// names, the user, and the device-list window. The automation object owns one and every other
// part of the site manager works on it. Only the user-interface thread uses it.
//
// It shows no window and waits for no user: what a read of its file came to is reported
// (TConfigurationLoad), and the device list, the editor and the automation object decide what
// the user sees of it (ContainerNetForms.h).

#include "ContainerDevice.h"
#include "ContainerInterface.h"
#include "ContainerSite.h"
#include "desktop/Monitors.h"

#include <QRect>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class IGetRefCommIntf;
class TContainerNet;
class TCustomIniFile;
class TMemIniFile;

// How many channels of a configuration are made, read or written at once, each on a thread
// of its own (32 at most, unless set; and as many of those on other hosts, 64 unless set): a
// channel of the communication server waits for its replies, and several wait together. A
// process whose channels answer within it, without replies to wait for (the fuzz targets),
// gives 1 and works through them one after another, where threads would only take turns on
// the processor.
void SetConfigurationChannelThreads(int Count);

// A device's interface links in list order are its interfaces by priority: the first is the
// one its requests use.
struct TDeviceInterfaceLink {
    TContainerDevice *Device = nullptr;
    TContainerInterface *Interface = nullptr;
};

// A device's first site link names its site.
struct TDeviceSiteLink {
    TContainerDevice *Device = nullptr;
    TContainerSite *Site = nullptr;
};

// The device-list window as the configuration drives it. The program's main window implements
// it; the configuration owns the one it shows.
class TSiteListWindow {
public:
    virtual ~TSiteListWindow() = default;

    // Remembers the configuration and loads the window's saved settings.
    virtual void Attach(TContainerNet &Net) = 0;
    // Rebuilds the tree with Device's branch expanded (none for null). Fails when a device
    // object cannot be made.
    virtual void FillTree(TContainerDevice *Device) = 0;
    // Shows the window and paints it at once.
    virtual void ShowList() = 0;
    // Opens again the device windows that were open at the end of the last run.
    virtual void ReopenDeviceWindows() = 0;
    // The window's frame in screen coordinates.
    virtual QRect FrameBounds() const = 0;
    // Closes the window. True when the window's own configuration command is running, the one
    // case in which the close does not end the program.
    virtual bool CloseList() = 0;
    // A device's off-line flag changed from outside the list (a device object's call).
    virtual void OfflineChanged(TContainerDevice &Device) = 0;
    // Writes the off-line flags the list holds as changed, and forgets that they changed.
    virtual void StorePendingOfflineFlags() = 0;
    // The configuration's items are about to be replaced: the window lets go of every one it
    // shows. True when it is shown, and so to be filled again on the new ones.
    virtual bool ReleaseItems() { return false; }
    // An interface's channel, made in the background, is there now, or could not be had.
    virtual void InterfaceChanged(TContainerInterface &Interface) { (void)Interface; }
};

// What the configuration needs of the program above it: the device-list window and the
// configuration editor.
class TContainerNetHost {
public:
    virtual ~TContainerNetHost() = default;

    virtual std::unique_ptr<TSiteListWindow> CreateSiteList() = 0;
    // Runs the configuration editor on Net and returns when the user has closed it.
    virtual void RunEditor(TContainerNet &Net) = 0;
};

// What a configuration file may hold. A file beyond these is refused before any of it is read,
// and a configuration beyond them is not written: the reader would refuse the file.
constexpr qint64 MaxConfigurationFileSize = 4 * 1024 * 1024;
// Every interface holds a channel object of the communication server, which bounds the objects
// one client may hold (5,000 a client); a reload holds the old channels beside the new ones for
// a while.
constexpr int MaxConfigurationInterfaces = 2000;
constexpr int MaxConfigurationDevices = 10000;
constexpr int MaxConfigurationSites = 10000;
// Of each kind: device-interface links and device-site links.
constexpr int MaxConfigurationLinks = 100000;
// Of every key and value, as the automation object bounds its arguments.
constexpr int MaxConfigurationTextLength = 4096;

// The screen area left free beside the device list, where device windows go: -1, -1, 0, 0
// without a window. WorkArea is the work area of the screen that holds the window's top-left
// corner (or the nearest one, WorkAreaNear). Right edges are left + width.
QRect FreeBounds(const std::optional<QRect> &Window, const QRect &WorkArea);

// What a read of a configuration file came to (TContainerNet::LoadFromFile). A failure is only
// reported: the one who read decides what the user sees of it, and until it is settled (Settle,
// or the end of this object) the configuration stays as it was and refuses what would undo the
// decision (CheckNotInUse); settling then empties it when the default file failed to read and
// was not refused whole.
class TConfigurationLoad {
public:
    TConfigurationLoad() = default;
    TConfigurationLoad(TConfigurationLoad &&Other) noexcept;
    TConfigurationLoad &operator=(TConfigurationLoad &&Other) noexcept;
    ~TConfigurationLoad() { Settle(); }

    bool Succeeded() const { return !FFailed; }
    explicit operator bool() const { return Succeeded(); }
    // Why the read failed.
    const QString &Failure() const { return FFailure; }
    // Idempotent.
    void Settle() noexcept;

private:
    friend class TContainerNet;
    TConfigurationLoad(TContainerNet &Net, QString Failure, bool Empties);

    TContainerNet *FNet = nullptr;
    QString FFailure;
    bool FFailed = false;
    bool FEmpties = false;
};

class TContainerNet {
public:
    // Owner is handed to every device item, and so to the device objects as their parent.
    explicit TContainerNet(std::weak_ptr<IGetRefCommIntf> Owner = {},
                           TContainerNetHost *Host = nullptr);
    // The device-list window first, then the links and the items.
    ~TContainerNet();
    TContainerNet(const TContainerNet &) = delete;
    TContainerNet &operator=(const TContainerNet &) = delete;

    std::weak_ptr<IGetRefCommIntf> Owner() const { return FOwner; }
    void SetOwner(std::weak_ptr<IGetRefCommIntf> Value) { FOwner = std::move(Value); }
    TContainerNetHost *Host() const { return FHost; }
    void SetHost(TContainerNetHost *Value) { FHost = Value; }
    // Whose channels this configuration's are (TComAccountScope): a bus client's configuration
    // holds them against that client at the communication server, never against the
    // program's own or another client's; empty, the default, for the program's own.
    QString ChannelAccount() const { return FChannelAccount; }
    void SetChannelAccount(const QString &Value) { FChannelAccount = Value; }

    // 0 by interfaces, 1 by devices, 2 by sites.
    int ViewType() const { return FViewType; }
    void SetViewType(int Value) { FViewType = Value; }
    bool AutoExpand() const { return FAutoExpand; }
    void SetAutoExpand(bool Value) { FAutoExpand = Value; }
    QString RegistrySoftKey() const { return FRegistrySoftKey; }
    // Given on to every device item and so to every device object.
    void SetRegistrySoftKey(const QString &Value);
    TSiteListWindow *SiteList() const { return FSiteList.get(); }
    QString UserName() const { return FUserName; }
    QString UserPassword() const { return FUserPassword; }
    int UserPowers() const { return FUserPowers; }
    // The configuration editor runs.
    bool Busy() const { return FBusy; }
    // The configuration is edited (Busy) while one of these lives.
    class TEditScope {
    public:
        explicit TEditScope(TContainerNet &Net) : FNet(Net) { FNet.FBusy = true; }
        ~TEditScope() { FNet.FBusy = false; }
        TEditScope(const TEditScope &) = delete;
        TEditScope &operator=(const TEditScope &) = delete;

    private:
        TContainerNet &FNet;
    };
    // A read's failure is not yet settled (TConfigurationLoad): what the configuration becomes
    // is decided and waits, as a rule for the user's answer to its box.
    bool ReadFailurePending() const { return FReadFailuresPending > 0; }
    // Raises, with Skipped after the reason, while the editor runs or a read's failure is
    // pending: the calls served meanwhile must not read the configuration anew nor open the
    // editor under them.
    void CheckNotInUse(const QString &Skipped) const;

    // Items. An index outside its list raises the list index error.
    int DeviceCount() const { return int(FDevices.size()); }
    int InterfaceCount() const { return int(FInterfaces.size()); }
    int SiteCount() const { return int(FSites.size()); }
    TContainerDevice *Device(int Index) const;
    TContainerInterface *Interface(int Index) const;
    TContainerSite *Site(int Index) const;
    int IndexOfDevice(const TContainerDevice *Device) const;
    int IndexOfInterface(const TContainerInterface *Interface) const;
    int IndexOfSite(const TContainerSite *Site) const;
    // The first device with that GUID, ignoring case; -1 when none.
    int IndexOfDeviceGUID(const QString &Text) const;
    // The first site of that name by the user's locale, ignoring case; -1 when none.
    int IndexOfSiteName(const QString &Name) const;
    TContainerDevice *AddDevice(int DeviceCode);
    // With TypeI 0 or more the channel is made on this machine.
    TContainerInterface *AddInterface(int TypeI);
    TContainerSite *AddSite();
    // Each also deletes the item's links, so that no link is left to a freed item.
    void DeleteDevice(int Index);
    void DeleteInterface(int Index);
    void DeleteSite(int Index);
    void MoveDevice(int CurIndex, int NewIndex);
    void MoveInterface(int CurIndex, int NewIndex);
    void MoveSite(int CurIndex, int NewIndex);
    void MoveInterfaceLink(int CurIndex, int NewIndex);
    void MoveSiteLink(int CurIndex, int NewIndex);
    bool SetDeviceCode(TContainerDevice *Device, int Code);
    bool SetInterfaceType(TContainerInterface *Interface, int TypeI);
    // The links, then the sites, devices and interfaces.
    void Clear();

    // Links; null matches any item where the text says so.
    int InterfaceLinkCount() const { return int(FInterfaceLinks.size()); }
    int SiteLinkCount() const { return int(FSiteLinks.size()); }
    // Appended: the lowest priority of its device.
    void AddInterfaceLink(TContainerDevice *Device, TContainerInterface *Interface);
    void AddSiteLink(TContainerDevice *Device, TContainerSite *Site);
    TDeviceInterfaceLink GetInterfaceLink(int Index) const;
    TDeviceSiteLink GetSiteLink(int Index) const;
    void DeleteInterfaceLink(int Index);
    void DeleteSiteLink(int Index);
    void ExchangeInterfaceLinks(int Index1, int Index2);
    // The first link with both, or -1.
    int FindInterfaceLink(const TContainerDevice *Device,
                          const TContainerInterface *Interface) const;
    int FindSiteLink(const TContainerDevice *Device, const TContainerSite *Site) const;
    bool HasSiteLink(const TContainerDevice *Device, const TContainerSite *Site) const;
    // Every link that matches both, null matching anything.
    void RemoveInterfaceLinks(const TContainerDevice *Device, const TContainerInterface *Interface);
    void RemoveSiteLinks(const TContainerDevice *Device, const TContainerSite *Site);
    // From link Index on, the other item of the first link of the given one, Index set to that
    // link's position; null when there is none. Callers start at -1 and add 1 before each call.
    TContainerInterface *NextInterfaceOfDevice(const TContainerDevice *Device, int &Index) const;
    TContainerDevice *NextDeviceOfInterface(const TContainerInterface *Interface, int &Index) const;
    TContainerDevice *NextDeviceOfSite(const TContainerSite *Site, int &Index) const;
    TContainerSite *SiteOfDevice(const TContainerDevice *Device) const;

    // Interfaces, devices and sites by name, site links by site name and then device name, by
    // the user's locale ignoring case; equal names keep their order. Interface links stay, so
    // do the devices' priorities.
    void Sort();
    // Host names offered for TCP/IP addresses, sorted; "localhost" at the start.
    void AddHost(const QString &Host);
    void AddHosts(const QStringList &Hosts);
    void GetHosts(QStringList &Strings) const;

    // Every device object closes its windows.
    void CloseDeviceWindows();
    // That, then every device object is told its parent goes and is let go.
    void CloseDevices();
    // The open windows of every device object as "caption=tag" entries; with no list the
    // objects are asked all the same.
    void GetWindowList(QStringList *List);
    // Asks the device objects in order; true when one of them owns the window.
    bool ActivateWindow(int Tag);
    void GetFreeBounds(int &Left, int &Top, int &Width, int &Height) const;

    // Makes the device-list window when there is none, attaches it, rebuilds its tree with
    // Device's branch expanded, shows and paints it, and reopens the device windows.
    void ShowManager(TContainerDevice *Device);
    // Closes the device-list window, which stays made.
    void CloseSiteList();
    void Login();
    void Logout();
    void SetUser(const QString &UserName, const QString &UserPassword, int UserPowers);
    // A device's off-line flag changed through the automation object: the list is told so
    // that it writes the flags.
    void DeviceOfflineChanged(TContainerDevice &Device);

    // Interfaces whose channels are still being made on their hosts.
    int ChannelsPending() const;
    // Runs, on the main thread, whenever an interface's channel made in the background is
    // there or could not be had (the editor shows it; the device list is told anyway).
    void SetOnChannelSettled(std::function<void(TContainerInterface &)> Value)
    {
        FOnChannelSettled = std::move(Value);
    }

    // The configuration file. The default one is "Orvix_net.ini" in the "AppDataPath" folder
    // of RegistrySoftKey; empty when that folder is, and then loading or saving it does
    // nothing.
    QString DefaultFileName() const;
    // Reads FileName, appended when Append, or the default file (always replacing) when
    // FileName is empty. A failure is reported and goes no further: once it is settled the
    // default file leaves an empty configuration, any other file the configuration as it was;
    // a file refused whole (beyond the bounds, or no configuration at all) leaves it as it was
    // in either case. Raises only when the calling client is refused before anything is read.
    [[nodiscard]] TConfigurationLoad LoadFromFile(const QString &FileName, bool Append);
    // Reads FileName, appended when Append; nothing for an empty name or a missing file. The
    // file is read aside and taken over only once all of it was read, so that a failure,
    // which raises, leaves the configuration as it was. A file beyond the bounds, or one that
    // holds anything but no "NetConfiguration" (cut short, another program's), is refused
    // before any item is read; a UTF-8 byte-order mark in front is skipped.
    void ReadConfiguration(const QString &FileName, bool Append);
    // Writes FileName, or with an empty name the default file after a dated copy of it in
    // "@@Orvix_net.ini" beside it. Raises on failure, the file then as it was; also, before
    // anything is written, for a configuration beyond the bounds.
    void SaveToFile(const QString &FileName);
    // Replaces FileName by the whole configuration; nothing for an empty name.
    void WriteConfiguration(const QString &FileName);
    // The "NetConfiguration" section: the counts and the links by position.
    void WriteNetConfiguration(TCustomIniFile &Ini) const;
    // The partial writes find a device's section by its GUID, since the file may have changed
    // since it was read (another program's save, an edit by hand); a device the file does not
    // hold is left out. A file that does not exist, or that the reader would refuse, is left
    // as it is; the log says why.
    // Rewrites only the section of device Index in the default file.
    void SaveDeviceSection(int Index);
    // Rewrites only the "Offline" key of every device in FileName; nothing for an empty name.
    void SaveOfflineFlags(const QString &FileName);
    void StoreOfflineFlags();

    // How the configuration stands to the default file, which the automation object's Save
    // may replace only by what was read from it or made by the user.
    enum class TDefaultFileState {
        // Since the configuration was made, the default file was neither read nor saved.
        NotRead,
        // Its last read failed and emptied the configuration.
        ReadFailed,
        // Read (or found missing) or saved, or the configuration was changed by the user.
        Read,
    };
    TDefaultFileState DefaultFileState() const { return FDefaultFileState; }
    bool ConfigurationRead() const { return FDefaultFileState == TDefaultFileState::Read; }
    // The user changed the configuration in the editor: it is theirs to save, also after a
    // read that failed.
    void NoteUserChange() { FDefaultFileState = TDefaultFileState::Read; }

private:
    // What a file is read against: the configuration it is appended to (all 0 when it
    // replaces one), whose numbers are the defaults of the counts and of the new names.
    struct TReadBase {
        int Interfaces = 0;
        int Devices = 0;
        int Sites = 0;
        int InterfaceLinks = 0;
        int SiteLinks = 0;
    };
    // Reads the whole file into this configuration, which is empty; GUIDs already taken (and
    // then those read) are given a new one. Raises on the first fault.
    void ReadFile(const TCustomIniFile &Ini, const TReadBase &Base, QSet<QString> &TakenGUIDs);
    // Takes over the items, links and hosts of Other, replacing or after the own ones.
    void TakeOver(TContainerNet &Other, bool Append);
    void BackupDefaultFile(const QString &FileName) const;
    // The whole configuration as the text of FileName, not yet written. Raises when it holds
    // more than a file may, or an item cannot give its section.
    std::unique_ptr<TMemIniFile> ConfigurationIni(const QString &FileName) const;
    friend class TConfigurationLoad;
    void SettleLoad(bool Empties);
    // Replace frees every item and makes the configuration anew: the device list lets go of
    // the old items first and shows the new ones afterwards.
    void ReplaceItems(const std::function<void()> &Replace);
    void ChannelSettled(TContainerInterface &Interface);
    void RemoveLinksOf(const TContainerDevice *Device, const TContainerInterface *Interface,
                       const TContainerSite *Site);

    std::weak_ptr<IGetRefCommIntf> FOwner;
    TContainerNetHost *FHost = nullptr;
    QString FChannelAccount;
    int FViewType = 2;
    std::vector<std::unique_ptr<TContainerInterface>> FInterfaces;
    std::vector<std::unique_ptr<TContainerDevice>> FDevices;
    std::vector<std::unique_ptr<TContainerSite>> FSites;
    std::vector<TDeviceInterfaceLink> FInterfaceLinks;
    std::vector<TDeviceSiteLink> FSiteLinks;
    QStringList FHosts;
    QString FRegistrySoftKey;
    bool FAutoExpand = true;
    std::unique_ptr<TSiteListWindow> FSiteList;
    QString FUserName;
    QString FUserPassword;
    int FUserPowers = 4;
    bool FBusy = false;
    int FReadFailuresPending = 0;
    TDefaultFileState FDefaultFileState = TDefaultFileState::NotRead;
    std::function<void(TContainerInterface &)> FOnChannelSettled;
};
