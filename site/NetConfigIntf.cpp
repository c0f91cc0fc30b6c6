/*
 * Offers one device network configuration as an automation object, both to callers in the process
 * and to clients on D-Bus. Initialize creates the configuration with the host set at that moment,
 * so the host has to be set first; apart from the application's handle and title, calls reach it
 * through CheckedNet. Calls about a device carry its identifier, which DeviceOf turns into an item
 * of the configuration. Bindings ties the published names to the methods, and
 * RegisterGetRefCommIntf makes the class known to the server and to callers in the process.
 */
#include "NetConfigIntf.h"

#include "ContainerNetForms.h"
#include "Portiva_TLB.h"
#include "com/ClassRegistry.h"
#include "com/ComClient.h"
#include "desktop/ApplicationWindow.h"

#include <QDBusObjectPath>

#include <atomic>
#include <mutex>

namespace {

// Not owned here. The atomic protects the pointer alone, so the host itself must outlive its
// users.
std::atomic<TContainerNetHost *> netConfigHost{nullptr};

// Clients address the methods under this name, so it has to stay in step with theirs.
const QString Interface = QStringLiteral("pl.kolmar.Orvix.Maldren.IGetRefCommIntf");

// Get's results: the client reaches the channel on the bus that serves it and takes its own
// reference there; the interface item keeps this one.
void ChannelOuts(TComCall &Call, const std::shared_ptr<IDCOMCustomModbus> &Channel)
{
    // Without a channel the name is empty, and the first result is then empty whichever way
    // IsLocalMachine answers.
    const QString machine = Channel ? Channel->MachineName() : QString();
    Call.Out(IsLocalMachine(machine) ? QString() : machine);
    // An object path on D-Bus cannot be empty, so the root path stands for "no channel".
    Call.Out(QDBusObjectPath(Channel ? Channel->ObjectPath() : QStringLiteral("/")));
}

} // namespace

void SetNetConfigHost(TContainerNetHost *Host)
{
    // Objects already initialised were given the earlier pointer; a new host reaches only those
    // initialised afterwards.
    netConfigHost = Host;
}

TContainerNetHost *NetConfigHost()
{
    return netConfigHost;
}

TGetRefCommIntf::~TGetRefCommIntf() = default;

void TGetRefCommIntf::Initialize()
{
    // A repeated call keeps the existing configuration and the items in it.
    if (FNet)
        return;
    // weak_from_this is empty until a shared_ptr owns the object, so this cannot run from the
    // constructor. The configuration gets a weak pointer because this object owns it: a strong one
    // would keep both alive for good.
    FNet = std::make_unique<TContainerNet>(weak_from_this(), NetConfigHost());
    FNet->SetChannelAccount(Creator());
}

TContainerNet &TGetRefCommIntf::CheckedNet() const
{
    // Turns a call made before Initialize into an error the caller can see instead of a null
    // dereference.
    if (!FNet)
        throw EOleSysError(QStringLiteral("The object was not initialised"), E_UNEXPECTED);
    return *FNet;
}

// Null for an unknown identifier. Callers choose what that means: the queries give a neutral
// answer, ConfigChanged and SetParentOffline do nothing, and InterfaceOf throws.
TContainerDevice *TGetRefCommIntf::DeviceOf(const QString &Source) const
{
    TContainerNet &net = CheckedNet();
    const int index = net.IndexOfDeviceGUID(Source);
    return index < 0 ? nullptr : net.Device(index);
}

// The empty result covers both an unknown device and a device that belongs to no site.
QString TGetRefCommIntf::GetSiteName(const QString &ASource)
{
    const TContainerDevice *device = DeviceOf(ASource);
    const TContainerSite *site = device ? CheckedNet().SiteOfDevice(device) : nullptr;
    return site ? site->Name() : QString();
}

// An unknown device counts as not offline.
WordBool TGetRefCommIntf::GetParentOffline(const QString &ASource)
{
    const TContainerDevice *device = DeviceOf(ASource);
    return device && device->Offline() ? WordTrue : WordFalse;
}

void TGetRefCommIntf::ConfigChanged(const QString &ASource)
{
    TContainerDevice *device = DeviceOf(ASource);
    if (!device)
        return;
    TContainerNet &net = CheckedNet();
    // SaveDeviceSection takes a position, not a pointer, hence the lookup from the device found.
    net.SaveDeviceSection(net.IndexOfDevice(device));
    net.ShowManager(device);
}

void TGetRefCommIntf::Set_RegistrySoftKey(const QString &Value)
{
    CheckedNet().SetRegistrySoftKey(Value);
}

void TGetRefCommIntf::Set_AppHandle(int Value)
{
    SetApplicationHandle(HWND(Value));
}

void TGetRefCommIntf::Set_AppTitle(const QString &Value)
{
    SetApplicationTitle(Value);
}

void TGetRefCommIntf::Save()
{
    TContainerNet &net = CheckedNet();
    // Only a configuration that was really read may be written: after a failed read memory holds
    // an empty one, and saving it would replace the user's file.
    switch (net.DefaultFileState()) {
    case TContainerNet::TDefaultFileState::NotRead:
        throw Exception(QStringLiteral(u"Konfiguracja nie została wczytana; zapis pominięty"));
    case TContainerNet::TDefaultFileState::ReadFailed:
        throw Exception(QStringLiteral(u"Odczyt konfiguracji nie powiódł się; zapis pominięty"));
    case TContainerNet::TDefaultFileState::Read:
        break;
    }
    SaveToFileShown(net, QString());
}

void TGetRefCommIntf::Restore()
{
    TContainerNet &net = CheckedNet();
    // The editor works on the configuration's items: read anew under it, they would go, and
    // the user's changes with them; under a read whose failure is shown, the read would be
    // undone by the failure's decision once the box is answered.
    net.CheckNotInUse(QStringLiteral(u"odczyt pominięty"));
    // A read error has been shown to the user and left an empty configuration: the call itself
    // succeeds.
    LoadFromFileShown(net, QString(), false);
}

void TGetRefCommIntf::ShowConfig()
{
    ::ShowConfig(CheckedNet());
}

void TGetRefCommIntf::ShowManager()
{
    CheckedNet().ShowManager(nullptr);
}

// Never returns null: an unknown device and a device without an interface both throw, so callers
// use the result unchecked.
TContainerInterface *TGetRefCommIntf::InterfaceOf(const QString &Source) const
{
    const TContainerDevice *device = DeviceOf(Source);
    if (!device)
        throw Exception(QStringLiteral("Nie znaleziono urządzenia %1").arg(Source));
    // The search starts at 0 and is made once, so further interfaces of the device are not
    // considered.
    int link = 0;
    TContainerInterface *interface = CheckedNet().NextInterfaceOfDevice(device, link);
    if (!interface)
        throw Exception(
            QStringLiteral("Urządzenie %1 nie ma interfejsu komunikacyjnego").arg(device->Name()));
    return interface;
}

std::shared_ptr<IUnknown> TGetRefCommIntf::Get(const QString &Source)
{
    const TContainerInterface *interface = InterfaceOf(Source);
    // A caller in the process cannot wait without holding up the thread that makes the
    // channel's arrival known: it is told why there is none yet.
    interface->CheckNotPending();
    return interface->Channel();
}

void TGetRefCommIntf::CloseDevice()
{
    CheckedNet().CloseDevices();
}

void TGetRefCommIntf::SetParentOffline(const QString &ASource, WordBool AValue)
{
    TContainerDevice *device = DeviceOf(ASource);
    if (!device)
        return;
    // Any nonzero value means true: -1 and 1 both give true, so the comparison below does not take
    // them for different states.
    const bool offline = AValue != 0;
    // Setting the state the device already has ends here, so DeviceOfflineChanged reports real
    // changes only.
    if (device->Offline() == offline)
        return;
    // The device list writes the flags later; nothing goes to the file here.
    device->SetOffline(offline);
    // Called after the flag is set, so that whoever reacts reads the new state.
    CheckedNet().DeviceOfflineChanged(*device);
}

void TGetRefCommIntf::Login()
{
    CheckedNet().Login();
}

void TGetRefCommIntf::Logout()
{
    CheckedNet().Logout();
}

void TGetRefCommIntf::GetFreeBounds(int &ALeft, int &ATop, int &AWidth, int &AHeight)
{
    CheckedNet().GetFreeBounds(ALeft, ATop, AWidth, AHeight);
}

// Zero powers are accepted; -1 is refused.
void TGetRefCommIntf::SetUser(const QString &UserName, const QString &UserPass, int UserPowers)
{
    // Refused before the device objects are closed: a bad call changes nothing.
    if (UserPowers < 0)
        throw Exception(
            QStringLiteral("Nieprawidłowe uprawnienia użytkownika: %1").arg(UserPowers));
    CheckedNet().SetUser(UserName, UserPass, UserPowers);
}

QList<const TComInterfaceBinding *> TGetRefCommIntf::Bindings() const
{
    using T = TGetRefCommIntf;
    // Built once, on the first call, and shared by all objects of the class. The handlers
    // therefore get their object as Self and must not capture one.
    static const TComBinding<T> binding =
        TComBinding<T>(Interface)
            .Method(QStringLiteral("GetSiteName"),
                    [](T &Self, TComCall &Call) { Call.Out(Self.GetSiteName(Call.In<QString>())); })
            .Method(QStringLiteral("GetParentOffline"),
                    [](T &Self, TComCall &Call) {
                        Call.Out(Self.GetParentOffline(Call.In<QString>()) != 0);
                    })
            .Method(QStringLiteral("ConfigChanged"),
                    [](T &Self, TComCall &Call) { Self.ConfigChanged(Call.In<QString>()); })
            .Property(QStringLiteral("RegistrySoftKey"), &T::Set_RegistrySoftKey)
            .Property(QStringLiteral("AppHandle"), &T::Set_AppHandle)
            .Property(QStringLiteral("AppTitle"), &T::Set_AppTitle)
            .Method(QStringLiteral("Save"), [](T &Self, TComCall &) { Self.Save(); })
            .Method(QStringLiteral("Restore"), [](T &Self, TComCall &) { Self.Restore(); })
            .Method(QStringLiteral("ShowConfig"), [](T &Self, TComCall &) { Self.ShowConfig(); })
            .Method(QStringLiteral("ShowManager"), [](T &Self, TComCall &) { Self.ShowManager(); })
            .Method(QStringLiteral("Get"),
                    [](T &Self, TComCall &Call) {
                        const QString source = Call.In<QString>();
                        // An unknown device throws here, before the reply is deferred. When Defer
                        // gives nothing, the call falls through to Get, whose CheckNotPending
                        // refuses a channel still pending.
                        TContainerInterface *interface = Self.InterfaceOf(source);
                        // A channel still being made on its host: the reply waits for it, and
                        // so do this client's further calls, which keep their order behind it;
                        // no other client waits.
                        if (interface->ChannelPending())
                            if (const TComDeferredPtr reply = Call.Defer()) {
                                // The callback holds its own copy of reply, because it may run
                                // after this handler has returned.
                                interface->WhenChannelReady(
                                    [reply](const std::shared_ptr<IDCOMCustomModbus> &Channel,
                                            const QString &Error) {
                                        // This inner function borrows Channel and Error by
                                        // reference, so it is valid only while the callback runs.
                                        reply->Finish([&](TComCall &Answer) {
                                            if (!Channel)
                                                throw Exception(Error);
                                            ChannelOuts(Answer, Channel);
                                        });
                                    });
                                // Without this return the results would also be written to the
                                // call whose reply was deferred.
                                return;
                            }
                        ChannelOuts(Call,
                                    std::dynamic_pointer_cast<IDCOMCustomModbus>(Self.Get(source)));
                    })
            .Method(QStringLiteral("CloseDevice"), [](T &Self, TComCall &) { Self.CloseDevice(); })
            .Method(QStringLiteral("SetParentOffline"),
                    [](T &Self, TComCall &Call) {
                        // Read in a statement of its own: C++ does not fix the order in which
                        // function arguments are evaluated, and each In takes the next argument of
                        // the call.
                        const QString source = Call.In<QString>();
                        Self.SetParentOffline(source, Call.In<bool>() ? WordTrue : WordFalse);
                    })
            .Method(QStringLiteral("Login"), [](T &Self, TComCall &) { Self.Login(); })
            .Method(QStringLiteral("Logout"), [](T &Self, TComCall &) { Self.Logout(); })
            .Method(QStringLiteral("GetFreeBounds"),
                    [](T &Self, TComCall &Call) {
                        int left = 0;
                        int top = 0;
                        int width = 0;
                        int height = 0;
                        Self.GetFreeBounds(left, top, width, height);
                        // Results are matched by position, so this order is part of the interface.
                        Call.Out(left);
                        Call.Out(top);
                        Call.Out(width);
                        Call.Out(height);
                    })
            .Method(QStringLiteral("SetUser"), [](T &Self, TComCall &Call) {
                // Name, password and powers must be read in this order, hence the separate
                // statements.
                const QString name = Call.In<QString>();
                const QString password = Call.In<QString>();
                Self.SetUser(name, password, Call.In<int>());
            });
    return {&binding};
}

void RegisterGetRefCommIntf()
{
    static std::once_flag registered;
    // If the registration throws, call_once leaves the flag unset and the next call tries again.
    std::call_once(registered, [] {
        // The server checks every class against its library, so the library comes first.
        ComServer().LoadTypeLibrary(MaldrenTypeLibrary());
        // This factory hands over an object not yet initialised, unlike the one below; until
        // Initialize runs, CheckedNet throws.
        ComServer().RegisterClass(QStringLiteral("GetRefCommIntf"),
                                  [] { return std::make_shared<TGetRefCommIntf>(); });
        CoRegisterClassObject(CLASS_GetRefCommIntf, []() -> std::shared_ptr<IUnknown> {
            auto object = std::make_shared<TGetRefCommIntf>();
            // Has to follow make_shared, since Initialize passes on a weak pointer to the object.
            object->Initialize();
            return std::static_pointer_cast<IGetRefCommIntf>(object);
        });
    });
}
