/*
 * Offers two in-process classes, one that makes Modbus channels and device objects and one that
 * answers questions about device types, the latter from a constant table that also decides which
 * codes get a device. RegisterBravelServer puts a factory for each under its class identifier and
 * has to run before a client can ask for them. The rest decides where slow work runs: on the
 * runner given through SetBravelRunner, or on Qt's global pool while none is set.
 */
#include "BravelServer.h"

#include "Bravel_TLB.h"
#include "GenericDevice.h"
#include "Portiva_TLB.h"

#include <QDebug>
#include <QThreadPool>

#include <array>

namespace {

struct TDeviceTypeEntry {
    int Code;
    const char16_t *Name;
};

// The codes the site manager gives a meaning to: 80 identifies by registers, 128 to 130 keep
// their access code as text, 160 names its type, 240 is the protection concentrator.
constexpr std::array<TDeviceTypeEntry, 8> DeviceTypes{{
    {1, u"Zabezpieczenie pola"},
    {2, u"Zabezpieczenie transformatora"},
    {80, u"Sterownik rejestrowy"},
    {128, u"Przekaźnik z kodem tekstowym A"},
    {129, u"Przekaźnik z kodem tekstowym B"},
    {130, u"Przekaźnik z kodem tekstowym C"},
    {160, u"Urządzenie nazwane"},
    {240, u"Koncentrator zabezpieczeń"},
}};

// Searches by code, not by position, and gives -1 for a code outside the table: 80 gives 2, 81
// gives -1.
int IndexOfCode(int Code)
{
    for (std::size_t i = 0; i < DeviceTypes.size(); ++i)
        if (DeviceTypes[i].Code == Code)
            return int(i);
    return -1;
}

// The bounds check for both calls that take a list position: 0 to 7 pass, while -1 or 8 raises
// ERangeError instead of reading outside the array.
const TDeviceTypeEntry &EntryAt(int Index)
{
    if (Index < 0 || Index >= int(DeviceTypes.size()))
        throw ERangeError(QStringLiteral("List index out of bounds (%1)").arg(Index));
    return DeviceTypes[std::size_t(Index)];
}

class TDeviceType : public IDeviceType {
public:
    int GetCount() override { return int(DeviceTypes.size()); }
    int GetCode(int Index) override { return EntryAt(Index).Code; }
    int GetCodeByName(const QString &Name, int Default) override
    {
        for (const TDeviceTypeEntry &entry : DeviceTypes)
            if (Name.compare(QString::fromUtf16(entry.Name), Qt::CaseInsensitive) == 0)
                return entry.Code;
        return Default;
    }
    int GetIndex(int Code) override { return IndexOfCode(Code); }
    // An unknown code gives an empty name here, whereas a bad position in GetNameByIndex raises.
    QString GetName(int Code) override
    {
        const int index = IndexOfCode(Code);
        return index < 0 ? QString() : QString::fromUtf16(DeviceTypes[std::size_t(index)].Name);
    }
    QString GetNameByIndex(int Index) override { return QString::fromUtf16(EntryAt(Index).Name); }
};

class TBravelIntf : public IBravelIntf {
public:
    // The site manager tries "localhost" when a named host gives nothing, so no failure may
    // leave here as an exception: every one is a channel that cannot be had.
    std::shared_ptr<IUnknown> CreateInterface(int TypeI, const QString &Host) override
    {
        try {
            IDCOMCustomModbusPtr channel;
            switch (TypeI) {
            case 0:
                channel = CoDCOMModbusOnCOM::CreateRemote(Host);
                break;
            case 1:
                channel = CoDCOMModbusOnModem::CreateRemote(Host);
                break;
            case 2:
                channel = CoDCOMModbusOnTCP::CreateRemote(Host);
                break;
            default:
                return nullptr;
            }
            // Inside the try, so a channel that was made but refuses the name also ends as null.
            channel->Set_ServerName(Host);
            return channel;
        } catch (const std::exception &e) {
            // Quoted: a host name comes from a configuration file or the user.
            qInfo() << "No channel of type" << TypeI << "on" << Host << "-" << e.what();
            return nullptr;
        }
    }

    std::shared_ptr<IUnknown> CreateDevice(int DeviceCode) override
    {
        // The table acts as a filter: the object made is of the same class for each code, but a
        // code outside the list gets none.
        const int index = IndexOfCode(DeviceCode);
        if (index < 0)
            return nullptr;
        return std::make_shared<TGenericDevice>(DeviceCode);
    }
};

TBravelRunner &ProgramRunner()
{
    // Made at the first call, so it exists whichever unit asks first; it stays empty until
    // SetBravelRunner fills it.
    static TBravelRunner runner;
    return runner;
}

template <class T> TClassFactory Factory()
{
    return [] { return std::make_shared<T>(); };
}

} // namespace

void RegisterBravelServer()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    CoRegisterClassObject(CLASS_BravelIntf, Factory<TBravelIntf>());
    CoRegisterClassObject(CLASS_DeviceType, Factory<TDeviceType>());
}

void SetBravelRunner(TBravelRunner Runner)
{
    ProgramRunner() = std::move(Runner);
}

bool RunBravelInBackground(std::function<void()> Work)
{
    if (const TBravelRunner &runner = ProgramRunner())
        return runner(std::move(Work));
    QThreadPool::globalInstance()->start([Work = std::move(Work)] {
        // An exception that left a pool thread's function would end the program, so it stops here
        // as a warning.
        try {
            Work();
        } catch (const std::exception &e) {
            qWarning().noquote() << "Work of a device window failed:" << e.what();
        }
    });
    // The pool has taken the work; it may not have started yet.
    return true;
}
