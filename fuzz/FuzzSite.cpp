/*
 * Stands in for the device-library server and the device-type list, so that code asking for those
 * classes gets in-process objects. TFuzzDeviceLibrary registers a factory for each; TFuzzServer
 * then makes TFuzzChannel objects and hands them the library's script. A channel splits its work:
 * settings go to a real port object of its type, while relay calls go through Call to the script
 * and do not reach that port. The script therefore has to be set before the channels are created.
 */
#include "FuzzSite.h"

#include "Bravel_TLB.h"
#include "ContainerItem.h"
#include "ContainerNet.h"
#include "ModbusError.h"
#include "ModbusOnCOMObj.h"
#include "ModbusOnModemObj.h"
#include "ModbusOnTCPObj.h"
#include "com/ClassRegistry.h"
#include "vcl/CommaText.h"

#include <QList>
#include <QPair>

namespace {

// Index 1 of every channel is its host, which the channel object keeps itself.
constexpr int PropertyServerName = 1;

// Type 0 is the serial port and shares the default branch with unknown types, so a channel has a
// port whatever its type; CreateInterface turns other numbers away earlier.
std::unique_ptr<TCustomModbus> PortOfType(int TypeI)
{
    switch (TypeI) {
    case 1:
        return std::make_unique<TModbusOnModem>(nullptr);
    case 2:
        return std::make_unique<TModbusOnTCP>(nullptr);
    default:
        return std::make_unique<TModbusOnCOM>(nullptr);
    }
}

// The position in this list is the index the interface speaks of, apart from the code: code 160
// has index 3. Reordering the entries changes the indices callers see.
const QList<QPair<int, QString>> DeviceTypes = {
    {1, QStringLiteral("Zabezpieczenie A")},  {2, QStringLiteral("Zabezpieczenie B")},
    {80, QStringLiteral("Zabezpieczenie R")}, {160, QStringLiteral("Zabezpieczenie N")},
    {161, QStringLiteral("VORN-161")},        {240, QStringLiteral("Koncentrator")}};

class TFuzzServer : public IBravelIntf {
public:
    // Holds a reference, so the library must outlive the server.
    explicit TFuzzServer(TFuzzDeviceLibrary &Library) : FLibrary(Library) {}

    std::shared_ptr<IUnknown> CreateInterface(int TypeI, const QString &Host) override
    {
        if (TypeI < 0 || TypeI > 2)
            return nullptr;
        auto channel = std::make_shared<TFuzzChannel>(TypeI, Host);
        // The channel gets its own copy: a script set in the library later does not reach channels
        // that already exist.
        channel->Script = FLibrary.Script;
        return channel;
    }
    std::shared_ptr<IUnknown> CreateDevice(int) override { return nullptr; }

private:
    TFuzzDeviceLibrary &FLibrary;
};

class TFuzzDeviceType : public IDeviceType {
public:
    int GetCount() override { return int(DeviceTypes.size()); }
    int GetCode(int Index) override { return Entry(Index).first; }
    // Case does not matter: "vorn-161" gives 161. An unknown name gives the caller's Default.
    int GetCodeByName(const QString &Name, int Default) override
    {
        for (const auto &type : DeviceTypes)
            if (type.second.compare(Name, Qt::CaseInsensitive) == 0)
                return type.first;
        return Default;
    }
    int GetIndex(int Code) override
    {
        for (int i = 0; i < DeviceTypes.size(); ++i)
            if (DeviceTypes[i].first == Code)
                return i;
        return -1;
    }
    QString GetName(int Code) override
    {
        // An unknown code gives an empty name, while lookups by index go through the check in
        // Entry.
        const int index = GetIndex(Code);
        return index < 0 ? QString() : DeviceTypes[index].second;
    }
    QString GetNameByIndex(int Index) override { return Entry(Index).second; }

private:
    static const QPair<int, QString> &Entry(int Index)
    {
        // Checked before the access, because QList's own operator[] tests the index only in debug
        // builds.
        CheckListIndex(Index, int(DeviceTypes.size()));
        return DeviceTypes[Index];
    }
};

} // namespace

TFuzzChannel::TFuzzChannel(int TypeI, const QString &Host)
    : TFakeChannel(TypeI, Host), FPort(PortOfType(TypeI))
{
    Description = QStringLiteral("Fuzz");
}

// Defined here, where TCustomModbus is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete the port.
TFuzzChannel::~TFuzzChannel() = default;

QString TFuzzChannel::Get_InterfaceName()
{
    QString name;
    FPort->GetInterfaceName(name);
    return name;
}

void TFuzzChannel::Set_InterfaceName(const QString &Value)
{
    FPort->SetInterfaceName(Value);
}

QString TFuzzChannel::Get_ProtocolName()
{
    QString name;
    FPort->GetProtocolName(name);
    return name;
}

void TFuzzChannel::GetProperty(int Indx, QString &ListItems, int &ItemIndex, int &Style)
{
    if (Indx == PropertyServerName) {
        // Quoted as the communication server quotes it, so that a host with a blank, a comma
        // or a control character comes back whole when the list is split.
        ListItems = StringsToCommaText({ServerName});
        ItemIndex = 0;
        Style = 0;
        return;
    }
    FPort->GetProperty(Indx, ListItems, ItemIndex, Style);
}

void TFuzzChannel::SetProperty(int Indx, const QString &Text, int ItemIndex)
{
    // The host is kept in ServerName and the port never sees it; ItemIndex has no meaning for it.
    // GetProperty answers the same index from the same field.
    if (Indx == PropertyServerName)
        ServerName = Text;
    else
        FPort->SetProperty(Indx, Text, ItemIndex);
}

QString TFuzzChannel::GetPropertyName(int Indx)
{
    // The "::" picks the free function. Without it the name would mean this member, which would
    // call itself without end.
    return ::GetPropertyName(Indx);
}

QString TFuzzChannel::Get_TCP_Host()
{
    QString host;
    // This is the port's own host setting, not ServerName. Modem and serial channels fail the cast
    // and give an empty string.
    if (auto *tcp = dynamic_cast<TModbusOnTCP *>(FPort.get()))
        tcp->GetHost(host);
    return host;
}

HRESULT TFuzzChannel::Call(TFuzzCall Kind, int Address, int Ident, QByteArray &Data, int &Size)
{
    // Data and Size are passed on by reference, so the script's answer lands in the caller's
    // variables. Without a script the call reports a timeout and leaves both as they were.
    return Script ? Script(Kind, Address, Ident, Data, Size) : ModbusResult(mbeTimeout);
}

HRESULT TFuzzChannel::SendFrameModbus(int &ModbusAddress, int &ModbusFunction, QByteArray &Data,
                                      int &Size)
{
    // Address and function arrive as references but go on by value, so a script cannot change them
    // for the caller.
    return Call(TFuzzCall::Frame, ModbusAddress, ModbusFunction, Data, Size);
}

HRESULT TFuzzChannel::GetObject(const QString &, int ModbusAddress, int ModbusIdent,
                                QByteArray &Data, int &Size, int)
{
    // The source name and the repetition count are dropped: one request runs the script once,
    // whatever its result.
    return Call(TFuzzCall::GetObject, ModbusAddress, ModbusIdent, Data, Size);
}

HRESULT TFuzzChannel::SetObject(const QString &, int ModbusAddress, int ModbusIdent,
                                QByteArray &Data, int &Size, int)
{
    return Call(TFuzzCall::SetObject, ModbusAddress, ModbusIdent, Data, Size);
}

HRESULT TFuzzChannel::PDU(const QString &, int ModbusAddress, int ModbusFunction, QByteArray &Data,
                          int &Size, int)
{
    return Call(TFuzzCall::PDU, ModbusAddress, ModbusFunction, Data, Size);
}

struct TFuzzDeviceLibrary::TRegistrations {
    TClassRegistration Server;
    TClassRegistration Types;
};

// The server's factory captures this, so the library must stay at its address while registered;
// its copy operations are deleted.
TFuzzDeviceLibrary::TFuzzDeviceLibrary()
    : FRegistrations(new TRegistrations{
          {CLASS_BravelIntf, [this] { return std::make_shared<TFuzzServer>(*this); }},
          {CLASS_DeviceType, [] { return std::make_shared<TFuzzDeviceType>(); }}})
{
    // The serial devices the channels offer: the same for every input, and never looked for
    // in /dev, which a machine without serial lines would do at every look.
    SetSerialPortList(QStringLiteral("/dev/ttyS0,/dev/ttyUSB0"));
    // The channels answer at once: a configuration's channels on threads of their own would
    // only contend for the processor and for the fuzzer's coverage counters, which every
    // thread running the same code writes.
    SetConfigurationChannelThreads(1);
}

// FRegistrations is declared after Script and so is destroyed first: the factories are gone before
// the script they lead to.
TFuzzDeviceLibrary::~TFuzzDeviceLibrary() = default;
