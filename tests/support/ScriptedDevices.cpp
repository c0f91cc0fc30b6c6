/*
 * Serves two scripted classes, one making channels and devices and one listing device types,
 * through factories that the library's constructor registers. The servers and devices hold a plain
 * pointer to the library and read its public fields at each call, so a test can change the answers
 * midway, and the library must outlive them. Devices write into the one Journal and keep values
 * for their getters. InterfaceLock covers CreateInterface alone; the journal, the device list and
 * the live count are changed without it, so device calls must not overlap.
 */
#include "support/ScriptedDevices.h"

#include "vcl/CommaText.h"
#include "vcl/SysUtils.h"

namespace {

// The journal tells a null object from a real one, but not one object from another.
QString Shown(const std::shared_ptr<IUnknown> &Object)
{
    return Object ? QStringLiteral("object") : QStringLiteral("null");
}

class TScriptedServer : public IBravelIntf {
public:
    explicit TScriptedServer(TScriptedDeviceLibrary *Library) : m_library(Library) {}

    std::shared_ptr<IUnknown> CreateInterface(int TypeI, const QString &Host) override
    {
        // Held while OnCreateInterface runs as well, so that callback must not call
        // CreateInterface again: the mutex is not recursive.
        const std::lock_guard<std::mutex> guard(m_library->InterfaceLock);
        // Recorded before the answer is chosen, so a refused type is listed too.
        m_library->InterfaceCalls.append(QStringLiteral("%1 %2").arg(TypeI).arg(Host));
        // Once set, the callback decides for every type, even those outside 0 to 2, and may answer
        // null.
        if (m_library->OnCreateInterface)
            return m_library->OnCreateInterface(TypeI, Host);
        if (TypeI < 0 || TypeI > 2)
            return nullptr;
        return std::make_shared<TFakeChannel>(TypeI, Host);
    }

    std::shared_ptr<IUnknown> CreateDevice(int DeviceCode) override
    {
        // A code that is not listed gives null and leaves Devices and LiveDevices as they were.
        for (const auto &type : m_library->Types)
            if (type.first == DeviceCode) {
                auto device = std::make_shared<TRecordingDevice>(m_library, DeviceCode);
                // The list holds a weak reference, so the device dies when its users release it.
                m_library->Devices.push_back(device);
                // The device is already in Devices here, so LastDevice called from the callback
                // finds it.
                if (m_library->OnCreateDevice)
                    m_library->OnCreateDevice(*device);
                return device;
            }
        return nullptr;
    }

private:
    TScriptedDeviceLibrary *m_library;
};

class TScriptedDeviceType : public IDeviceType {
public:
    explicit TScriptedDeviceType(TScriptedDeviceLibrary *Library) : m_library(Library) {}

    int GetCount() override { return int(m_library->Types.size()); }
    int GetCode(int Index) override { return Entry(Index).first; }
    // Case is ignored, and where two types share a name the first in the list wins.
    int GetCodeByName(const QString &Name, int Default) override
    {
        for (const auto &type : m_library->Types)
            if (type.second.compare(Name, Qt::CaseInsensitive) == 0)
                return type.first;
        return Default;
    }
    // Gives -1 for an unknown code, which GetName turns into an empty string.
    int GetIndex(int Code) override
    {
        for (int i = 0; i < m_library->Types.size(); ++i)
            if (m_library->Types[i].first == Code)
                return i;
        return -1;
    }
    QString GetName(int Code) override
    {
        const int index = GetIndex(Code);
        return index < 0 ? QString() : m_library->Types[index].second;
    }
    QString GetNameByIndex(int Index) override { return Entry(Index).second; }

private:
    // Range check shared by GetCode and GetNameByIndex: with the four default types index 3 is the
    // last, and 4 raises. The reference points into Types, so it lasts until the list changes.
    const QPair<int, QString> &Entry(int Index) const
    {
        if (Index < 0 || Index >= m_library->Types.size())
            throw ERangeError(QStringLiteral("List index out of bounds (%1)").arg(Index));
        return m_library->Types[Index];
    }

    TScriptedDeviceLibrary *m_library;
};

} // namespace

TRecordingDevice::TRecordingDevice(TScriptedDeviceLibrary *Library, int Code)
    : Library(Library), Code(Code)
{
    ++Library->LiveDevices;
}

// Touches the library, so the last reference to a device must go before the library does.
TRecordingDevice::~TRecordingDevice()
{
    --Library->LiveDevices;
}

void TRecordingDevice::SetParent(const std::shared_ptr<IUnknown> &Value)
{
    Library->Journal.append(QStringLiteral("SetParent ") + Shown(Value));
    // Keeps the parent alive until another value replaces it or the device dies.
    Parent = Value;
}

void TRecordingDevice::Set_GUID(const QString &Value)
{
    Library->Journal.append(QStringLiteral("Set_GUID ") + Value);
    GUID = Value;
}

void TRecordingDevice::Set_Name(const QString &Value)
{
    Library->Journal.append(QStringLiteral("Set_Name ") + Value);
    Name = Value;
}

void TRecordingDevice::Set_Description(const QString &Value)
{
    Library->Journal.append(QStringLiteral("Set_Description ") + Value);
    Description = Value;
}

void TRecordingDevice::Set_DeviceID(const QString &Value)
{
    Library->Journal.append(QStringLiteral("Set_DeviceID ") + Value);
    DeviceID = Value;
}

void TRecordingDevice::Set_ModbusAddress(int Value)
{
    Library->Journal.append(QStringLiteral("Set_ModbusAddress %1").arg(Value));
    ModbusAddress = Value;
}

// Recorded without being kept, like the title and the registry key below.
void TRecordingDevice::Set_AppHandle(int Value)
{
    Library->Journal.append(QStringLiteral("Set_AppHandle %1").arg(Value));
}

void TRecordingDevice::Set_AppTitle(const QString &Value)
{
    Library->Journal.append(QStringLiteral("Set_AppTitle ") + Value);
}

void TRecordingDevice::Set_RegistrySoftKey(const QString &Value)
{
    Library->Journal.append(QStringLiteral("Set_RegistrySoftKey ") + Value);
}

// Answered from Options with no journal entry of its own.
void TRecordingDevice::OptionProperty(int Index, QString &Text, int &RequisitePowers, int &Level,
                                      int &Tag, int &Mode)
{
    FakeOptionProperty(Options, Index, Text, RequisitePowers, Level, Tag, Mode);
}

void TRecordingDevice::OptionExecute(int Index, int Level, const QString &UserName,
                                     const QString &UserPassword, int Left, int Top, int Width,
                                     int Height)
{
    Library->Journal.append(QStringLiteral("OptionExecute %1 %2 %3 %4 %5 %6 %7 %8")
                                .arg(Index)
                                .arg(Level)
                                .arg(UserName, UserPassword)
                                .arg(Left)
                                .arg(Top)
                                .arg(Width)
                                .arg(Height));
    if (OnOptionExecute)
        OnOptionExecute(Index);
}

// The entry carries Name: "Close Relay 1", or "Close " with its trailing space for a device
// without a name.
void TRecordingDevice::Close()
{
    Library->Journal.append(QStringLiteral("Close ") + Name);
}

void TRecordingDevice::GetWindowList(QString &List)
{
    Library->Journal.append(QStringLiteral("GetWindowList ") + Name);
    List = WindowList;
}

void TRecordingDevice::ActivateWindow(int Tag, WordBool &Handled)
{
    Library->Journal.append(QStringLiteral("ActivateWindow %1 %2").arg(Tag).arg(Name));
    // Written in both cases, so the value the caller passed in does not survive.
    Handled = Tags.contains(Tag) ? WordTrue : WordFalse;
}

TScriptedDeviceLibrary::TScriptedDeviceLibrary()
{
    // Each factory call builds a new server. The servers keep no state of their own, so several of
    // them give the same answers.
    m_registrations.push_back(std::make_unique<TClassRegistration>(
        CLASS_BravelIntf, [this] { return std::make_shared<TScriptedServer>(this); }));
    m_registrations.push_back(std::make_unique<TClassRegistration>(
        CLASS_DeviceType, [this] { return std::make_shared<TScriptedDeviceType>(this); }));
}

// m_registrations is declared last and so is destroyed first, while the journal and the callbacks
// still exist.
TScriptedDeviceLibrary::~TScriptedDeviceLibrary() = default;

std::shared_ptr<TRecordingDevice> TScriptedDeviceLibrary::LastDevice() const
{
    // Null as well when the newest device has died, even if an older one is still alive.
    return Devices.empty() ? nullptr : Devices.back().lock();
}
