#pragma once
// The device object that the device-library server makes for every type of its list. It keeps
// what the site manager puts into it, offers a few functions (a heading, two windows that read
// an identification object of the relay, the off-line switch, and a service window for users of
// higher powers), and reaches its channel, its off-line state and the screen through its
// parent, the site manager's automation object.
//
// The parent is held weakly: the automation object holds the device objects (through its
// configuration), so a strong reference back would keep both alive for ever. A call that needs
// the parent after it went raises EOleSysError (RPC_E_DISCONNECTED).
//
// Only the user-interface thread uses it; what waits for the channel (a window's read) runs on
// the background runner (BravelServer.h) and comes back in the call server's turn.

#include "Maldren_TLB.h"
#include "Pennac_TLB.h"
#include "Portiva_TLB.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;
class QTimer;
class TGenericDevice;

// One open function of a device: the object it read, or why it could not.
class TGenericDeviceWindow : public QWidget {
    Q_OBJECT

public:
    TGenericDeviceWindow(TGenericDevice *Device, int Option, int Tag, int ObjectIdent,
                         const QString &Caption);

    int Option() const { return FOption; }
    int Tag() const { return FTag; }
    // Reads the object through Channel (kept while the window is open) and shows it; Failure
    // instead when the channel could not be had, and then the channel is asked for again
    // every second and at "Odśwież" (one being made for the interface comes later). The read
    // runs off this thread, the window saying that it waits; one at a time.
    void ShowObject(const IDCOMCustomModbusPtr &Channel, const QString &Failure);
    QString Text() const;
    // A read is under way.
    bool Reading() const { return FReading; }
    // Closes without counting as the user's close.
    void CloseByDevice();

protected:
    void closeEvent(QCloseEvent *Event) override;

private:
    void Read();
    // On this thread in the call server's turn: what the read found, unless closed meanwhile.
    void ShowRead(const QString &Text);

    TGenericDevice *FDevice;
    const int FOption;
    const int FTag;
    const int FObjectIdent;
    IDCOMCustomModbusPtr FChannel;
    QLabel *FText;
    QTimer *FAskAgain;
    QPushButton *FRefresh;
    bool FClosingByDevice = false;
    bool FReading = false;
};

class TGenericDevice : public ICustomDevice {
public:
    explicit TGenericDevice(int DeviceCode);
    ~TGenericDevice() override;
    TGenericDevice(const TGenericDevice &) = delete;
    TGenericDevice &operator=(const TGenericDevice &) = delete;

    void SetParent(const std::shared_ptr<IUnknown> &Parent) override;
    QString Get_GUID() override { return FGUID; }
    void Set_GUID(const QString &Value) override { FGUID = Value; }
    QString Get_Name() override { return FName; }
    void Set_Name(const QString &Value) override { FName = Value; }
    QString Get_Description() override { return FDescription; }
    void Set_Description(const QString &Value) override { FDescription = Value; }
    QString Get_DeviceID() override { return FDeviceID; }
    void Set_DeviceID(const QString &Value) override { FDeviceID = Value; }
    int Get_DeviceCode() override { return FDeviceCode; }
    int Get_ModbusAddress() override { return FModbusAddress; }
    void Set_ModbusAddress(int Value) override { FModbusAddress = Value; }
    void Set_AppHandle(int Value) override { FAppHandle = Value; }
    void Set_AppTitle(const QString &Value) override { FAppTitle = Value; }
    void Set_RegistrySoftKey(const QString &Value) override { FRegistrySoftKey = Value; }
    int OptionCount() override;
    void OptionProperty(int Index, QString &Text, int &RequisitePowers, int &Level, int &Tag,
                        int &Mode) override;
    void OptionExecute(int Index, int Level, const QString &UserName, const QString &UserPassword,
                       int Left, int Top, int Width, int Height) override;
    void Close() override;
    void GetWindowList(QString &List) override;
    void ActivateWindow(int Tag, WordBool &Handled) override;

    // What was put, for the windows.
    int AppHandle() const { return FAppHandle; }
    QString AppTitle() const { return FAppTitle; }
    int ModbusAddress() const { return FModbusAddress; }
    // The windows open now, in the order they were opened.
    QList<TGenericDeviceWindow *> Windows() const;
    // The registry key of this device's settings; empty while it has no product key or no GUID
    // of the GUID form (a "\" in it would name another key).
    QString SettingsKey() const;

private:
    friend class TGenericDeviceWindow;
    void WindowClosedByUser(TGenericDeviceWindow *Window);
    void WriteActiveOptions();
    std::shared_ptr<IGetRefCommIntf> Parent() const;
    // The channel of this device's interface, from the parent; null with Failure saying why.
    IDCOMCustomModbusPtr Channel(QString &Failure) const;

    const int FDeviceCode;
    QString FGUID;
    QString FName;
    QString FDescription;
    QString FDeviceID;
    int FModbusAddress = 0;
    int FAppHandle = 0;
    QString FAppTitle;
    QString FRegistrySoftKey;
    std::weak_ptr<IGetRefCommIntf> FParent;
    QList<QPointer<TGenericDeviceWindow>> FWindows;
};
