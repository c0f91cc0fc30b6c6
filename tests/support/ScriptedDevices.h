#pragma once
// A device-library server that stands in for the real one while a test runs: registered in
// front of the device-library classes, it makes device objects that record every call into
// one journal shared by all of them, channels that the test scripts, and a device-type table
// of the test's own. Nothing is shown and no bus is used.

#include "Bravel_TLB.h"
#include "Maldren_TLB.h"
#include "Pennac_TLB.h"
#include "Portiva_TLB.h"
#include "support/FakeChannel.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class TScriptedDeviceLibrary;

// A device object: keeps what is put into it and writes every call into its library's
// journal as "Member value" ("Set_Name Relay 1", "SetParent null", "Close").
class TRecordingDevice : public ICustomDevice {
public:
    TRecordingDevice(TScriptedDeviceLibrary *Library, int Code);
    ~TRecordingDevice() override;

    void SetParent(const std::shared_ptr<IUnknown> &Parent) override;
    QString Get_GUID() override { return GUID; }
    void Set_GUID(const QString &Value) override;
    QString Get_Name() override
    {
        if (OnGetName)
            OnGetName();
        return Name;
    }
    void Set_Name(const QString &Value) override;
    QString Get_Description() override { return Description; }
    void Set_Description(const QString &Value) override;
    QString Get_DeviceID() override { return DeviceID; }
    void Set_DeviceID(const QString &Value) override;
    int Get_DeviceCode() override { return Code; }
    int Get_ModbusAddress() override { return ModbusAddress; }
    void Set_ModbusAddress(int Value) override;
    void Set_AppHandle(int Value) override;
    void Set_AppTitle(const QString &Value) override;
    void Set_RegistrySoftKey(const QString &Value) override;
    int OptionCount() override { return int(Options.size()); }
    void OptionProperty(int Index, QString &Text, int &RequisitePowers, int &Level, int &Tag,
                        int &Mode) override;
    // Recorded as "OptionExecute Index Level UserName UserPassword Left Top Width Height".
    void OptionExecute(int Index, int Level, const QString &UserName, const QString &UserPassword,
                       int Left, int Top, int Width, int Height) override;
    void Close() override;
    void GetWindowList(QString &List) override;
    void ActivateWindow(int Tag, WordBool &Handled) override;

    TScriptedDeviceLibrary *const Library;
    const int Code;
    QString GUID, Name, Description, DeviceID;
    int ModbusAddress = 0;
    std::shared_ptr<IUnknown> Parent;
    // The answer to GetWindowList, and the tags ActivateWindow owns.
    QString WindowList;
    QList<int> Tags;

    // The device's functions as OptionProperty gives them; none by default.
    using TOption = TFakeOption;
    QList<TOption> Options;
    // Runs inside OptionExecute, after the call is recorded.
    std::function<void(int Index)> OnOptionExecute;
    // Runs before Get_Name answers; it may raise, as a device object's call may fail.
    std::function<void()> OnGetName;
};

class TScriptedDeviceLibrary {
public:
    // Puts the scripted classes in front of whatever serves the device-library classes.
    TScriptedDeviceLibrary();
    ~TScriptedDeviceLibrary();
    TScriptedDeviceLibrary(const TScriptedDeviceLibrary &) = delete;
    TScriptedDeviceLibrary &operator=(const TScriptedDeviceLibrary &) = delete;

    // Code and name of every device type, in list order; CreateDevice makes an object only for
    // a code listed here.
    QList<QPair<int, QString>> Types = {{1, QStringLiteral("Zabezpieczenie A")},
                                        {80, QStringLiteral("Zabezpieczenie B")},
                                        {160, QStringLiteral("Zabezpieczenie C")},
                                        {240, QStringLiteral("Koncentrator")}};
    // Every call of every device object in the order made.
    QStringList Journal;
    // The device objects made so far (they may have gone since).
    std::vector<std::weak_ptr<TRecordingDevice>> Devices;
    int LiveDevices = 0;

    // CreateInterface's calls as "TypeI Host", and its answer: by default a fake channel
    // of the type on that host for types 0 to 2, null for any other.
    QStringList InterfaceCalls;
    // A configuration makes its interfaces' channels on several threads at once: the calls
    // are recorded one at a time.
    std::mutex InterfaceLock;
    std::function<std::shared_ptr<IUnknown>(int TypeI, const QString &Host)> OnCreateInterface;

    // Called with every device object made, before the site manager gets it.
    std::function<void(TRecordingDevice &Device)> OnCreateDevice;

    // The last device object made, or null.
    std::shared_ptr<TRecordingDevice> LastDevice() const;

private:
    std::vector<std::unique_ptr<TClassRegistration>> m_registrations;
};

// An owner for device items that answers every call with nothing: a device object's parent
// that the test does not look at.
class TIdleRefCommIntf : public IGetRefCommIntf {
public:
    QString GetSiteName(const QString &) override { return QString(); }
    WordBool GetParentOffline(const QString &) override { return WordFalse; }
    void ConfigChanged(const QString &) override {}
    void Set_RegistrySoftKey(const QString &) override {}
    void Set_AppHandle(int) override {}
    void Set_AppTitle(const QString &) override {}
    void Save() override {}
    void Restore() override {}
    void ShowConfig() override {}
    void ShowManager() override {}
    std::shared_ptr<IUnknown> Get(const QString &) override { return nullptr; }
    void CloseDevice() override {}
    void SetParentOffline(const QString &, WordBool) override {}
    void Login() override {}
    void Logout() override {}
    void GetFreeBounds(int &ALeft, int &ATop, int &AWidth, int &AHeight) override
    {
        ALeft = ATop = -1;
        AWidth = AHeight = 0;
    }
    void SetUser(const QString &, const QString &, int) override {}
};
