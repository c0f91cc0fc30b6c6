#pragma once
// The client's side of the communication server's object library: the interfaces of its
// channel and info objects as C++ classes with a D-Bus proxy behind each, and the classes that
// create them on the server (which the bus starts when it does not run). Every member waits for
// the server's reply; one that fails there raises EOleException with the server's code and
// text, one that cannot reach the server EOleSysError. Enumerations travel as their values.
// Every object is an IUnknown, so that a channel handed on as IUnknown (by the device-library
// server, or by the site manager to a device) is asked for its interface with
// std::dynamic_pointer_cast.

#include "com/ClassRegistry.h"
#include "com/ComObj.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

inline constexpr char LIBID_Portiva[] = "{AAFAC66E-7E5C-4837-A895-82108779DE79}";
inline constexpr char IID_IDCOMCustomModbus[] = "{68C62CA9-01A1-4485-A86A-4C13E9BD0C75}";
inline constexpr char IID_IDCOMModbusOnCOM[] = "{3D3B35DD-187D-40A5-A387-64E82030D918}";
inline constexpr char IID_IDCOMModbusOnModem[] = "{730C6FD7-4A33-41EF-BCEB-9A0CD5BFA536}";
inline constexpr char IID_IDCOMModbusOnTCP[] = "{33E63520-244E-4C02-A884-D0FDD9E78910}";
inline constexpr char IID_IDCOMInfoKV[] = "{F7200F1B-9ADD-4979-B6F7-CC403A0BEEE4}";
inline constexpr char CLASS_DCOMModbusOnCOM[] = "{18232E63-FB88-4787-8FEC-86100D08F7F9}";
inline constexpr char CLASS_DCOMModbusOnTCP[] = "{5584F71B-12D2-4B59-928F-A29465578861}";
inline constexpr char CLASS_DCOMModbusOnModem[] = "{52CAE4A9-6AA0-441B-B39C-2F25EF2DC22B}";
inline constexpr char CLASS_DCOMInfoKV[] = "{D91BECD3-26B8-443E-A59A-AA8E183BD341}";

// Where the server's objects are found.
inline constexpr char PortivaService[] = "pl.kolmar.Orvix.Portiva";
inline constexpr char PortivaFactoryPath[] = "/pl/kolmar/Orvix/Portiva";

// GetPropertyName and GetProperty of each index in order, from a channel with those members:
// what a batch of properties answers, on either side of the bus.
template <class TChannel>
void CollectProperties(TChannel &Channel, const QList<int> &Indx, QStringList &Names,
                       QStringList &ListItems, QList<int> &ItemIndex, QList<int> &Style)
{
    Names.clear();
    ListItems.clear();
    ItemIndex.clear();
    Style.clear();
    Names.reserve(Indx.size());
    ListItems.reserve(Indx.size());
    ItemIndex.reserve(Indx.size());
    Style.reserve(Indx.size());
    for (const int index : Indx) {
        QString list;
        int item = 0;
        int style = 0;
        Channel.GetProperty(index, list, item, style);
        Names.append(Channel.GetPropertyName(index));
        ListItems.append(list);
        ItemIndex.append(item);
        Style.append(style);
    }
}

class IDCOMCustomModbus : public IUnknown {
public:
    virtual HRESULT Open() = 0;
    virtual HRESULT Close() = 0;
    virtual bool IsOpen() = 0;
    virtual bool IsBusy() = 0;
    virtual int Get_TypeInterface() = 0;
    virtual QString Get_InterfaceName() = 0;
    virtual void Set_InterfaceName(const QString &Value) = 0;
    virtual QString Get_ProtocolName() = 0;
    virtual bool Get_AutoOpen() = 0;
    virtual void Set_AutoOpen(bool Value) = 0;
    virtual bool Get_AutoClose() = 0;
    virtual void Set_AutoClose(bool Value) = 0;
    virtual int Get_TimeAutoClose() = 0;
    virtual void Set_TimeAutoClose(int Value) = 0;
    virtual HRESULT SendFrameModbus(int &ModbusAddress, int &ModbusFunction, QByteArray &Data,
                                    int &Size) = 0;
    virtual bool ObjectParameters(int Ident, int &typ_ob, int &ile_quest) = 0;
    // Data comes back with the reply written over its start.
    virtual HRESULT GetObject(const QString &SourceName, int ModbusAddress, int ModbusIdent,
                              QByteArray &Data, int &Size, int Repetition) = 0;
    virtual HRESULT SetObject(const QString &SourceName, int ModbusAddress, int ModbusIdent,
                              QByteArray &Data, int &Size, int Repetition) = 0;
    virtual void GetProperty(int Indx, QString &ListItems, int &ItemIndex, int &Style) = 0;
    virtual void SetProperty(int Indx, const QString &Text, int ItemIndex) = 0;
    virtual QString GetPropertyName(int Indx) = 0;
    // GetPropertyName and GetProperty (SetProperty) of several properties in order. A channel
    // of the communication server answers them in one round trip; the default asks one by one.
    virtual void GetProperties(const QList<int> &Indx, QStringList &Names, QStringList &ListItems,
                               QList<int> &ItemIndex, QList<int> &Style);
    virtual void SetProperties(const QList<int> &Indx, const QStringList &Text,
                               const QList<int> &ItemIndex);
    virtual QString Get_ServerName() = 0;
    virtual void Set_ServerName(const QString &Value) = 0;
    virtual QString GetIntfDescription() = 0;
    virtual QString GetPropertyDescription(int Indx) = 0;
    virtual int OptionCount() = 0;
    virtual void OptionProperty(int AIndx, QString &AText, int &ARequisitePowers, int &ALevel,
                                int &ATag, int &AMode) = 0;
    virtual void OptionExecute(int AIndx, int AUserPowers, const QString &AUserName,
                               const QString &AUserPasswod, int ALeft, int ATop, int AWidth,
                               int AHeight) = 0;
    virtual QString GetErrorText(HRESULT ErrorCode) = 0;
    virtual HRESULT PDU(const QString &SourceName, int ModbusAddress, int ModbusFunction,
                        QByteArray &Data, int &Size, int Repetition) = 0;

    // The object's path on its server's bus.
    virtual QString ObjectPath() const = 0;
    // The host given to CreateRemote; empty when the object lives on this machine's session bus.
    virtual QString MachineName() const = 0;
};

class IDCOMModbusOnCOM : public virtual IDCOMCustomModbus {
public:
    virtual int Get_BaudRate() = 0;
    virtual void Set_BaudRate(int Value) = 0;
    virtual QString Get_DeviceName() = 0;
    virtual void Set_DeviceName(const QString &Value) = 0;
    virtual int Get_Parity() = 0;
    virtual void Set_Parity(int Value) = 0;
    virtual int Get_Stopbits() = 0;
    virtual void Set_Stopbits(int Value) = 0;
    virtual int Get_Databits() = 0;
    virtual void Set_Databits(int Value) = 0;
    virtual int Get_Timeout() = 0;
    virtual void Set_Timeout(int Value) = 0;
    virtual int Get_Mode() = 0;
    virtual void Set_Mode(int Value) = 0;
};

class IDCOMModbusOnModem : public virtual IDCOMModbusOnCOM {
public:
    virtual int Get_DialType() = 0;
    virtual void Set_DialType(int Value) = 0;
    virtual QString Get_DialNumber() = 0;
    virtual void Set_DialNumber(const QString &Value) = 0;
    virtual QString Get_InitString() = 0;
    virtual void Set_InitString(const QString &Value) = 0;
    virtual int Get_AutoDisconnect() = 0;
    virtual void Set_AutoDisconnect(int Value) = 0;
    virtual bool Connected() = 0;
    virtual int ConnectedTime() = 0;
};

class IDCOMModbusOnTCP : public virtual IDCOMCustomModbus {
public:
    virtual QString Get_TCP_Host() = 0;
    virtual void Set_TCP_Host(const QString &Value) = 0;
    virtual int Get_TCP_Port() = 0;
    virtual void Set_TCP_Port(int Value) = 0;
    virtual int Get_TCP_Timeout() = 0;
    virtual void Set_TCP_Timeout(int Value) = 0;
};

class IDCOMInfoKV : public IUnknown {
public:
    virtual int Get_IntfCount() = 0;
    virtual int Get_COMCount() = 0;
};

using IDCOMCustomModbusPtr = std::shared_ptr<IDCOMCustomModbus>;
using IDCOMModbusOnCOMPtr = std::shared_ptr<IDCOMModbusOnCOM>;
using IDCOMModbusOnModemPtr = std::shared_ptr<IDCOMModbusOnModem>;
using IDCOMModbusOnTCPPtr = std::shared_ptr<IDCOMModbusOnTCP>;
using IDCOMInfoKVPtr = std::shared_ptr<IDCOMInfoKV>;

// Each creates one object on the server: Create on this machine's session bus (or on the bus
// given), CreateRemote on MachineName's (another host's through ComConnectionShare, whose
// connection the object keeps open). The object is released when the last pointer goes.
class CoDCOMModbusOnCOM {
public:
    static IDCOMModbusOnCOMPtr Create();
    static IDCOMModbusOnCOMPtr Create(const QDBusConnection &Bus);
    static IDCOMModbusOnCOMPtr CreateRemote(const QString &MachineName);
};

class CoDCOMModbusOnTCP {
public:
    static IDCOMModbusOnTCPPtr Create();
    static IDCOMModbusOnTCPPtr Create(const QDBusConnection &Bus);
    static IDCOMModbusOnTCPPtr CreateRemote(const QString &MachineName);
};

class CoDCOMModbusOnModem {
public:
    static IDCOMModbusOnModemPtr Create();
    static IDCOMModbusOnModemPtr Create(const QDBusConnection &Bus);
    static IDCOMModbusOnModemPtr CreateRemote(const QString &MachineName);
};

class CoDCOMInfoKV {
public:
    static IDCOMInfoKVPtr Create();
    static IDCOMInfoKVPtr Create(const QDBusConnection &Bus);
    static IDCOMInfoKVPtr CreateRemote(const QString &MachineName);
};
