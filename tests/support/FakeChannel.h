#pragma once
// A channel of the communication server, in this process, for the site manager's tests and
// fuzz targets: a serial, modem and TCP/IP channel at once, of the type it is given (the site
// manager looks at the type before it asks for more). Its settings and line state are fields
// that the test sets and reads; each property index has its list (as items), item index and
// style, and SetProperty records itself and moves the item index (or sets the only item of a
// style other than 2). Relay calls fail (E_FAIL) unless a subclass answers them. No bus, no
// line, no Qt Test: the fuzz targets build it as well.

#include "Portiva_TLB.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// A function as a device object or a channel lists it (OptionProperty).
struct TFakeOption {
    QString Text;
    int RequisitePowers = 0;
    int Level = 0;
    int Tag = 0;
    int Mode = 0;
};
// OptionProperty's answer from Options; an index beyond them gives an empty function.
void FakeOptionProperty(const QList<TFakeOption> &Options, int Index, QString &Text,
                        int &RequisitePowers, int &Level, int &Tag, int &Mode);

class TFakeChannel : public IDCOMModbusOnModem, public IDCOMModbusOnTCP {
public:
    struct TProperty {
        QStringList Items;
        int ItemIndex = 0;
        int Style = 1;
    };
    using TOption = TFakeOption;

    explicit TFakeChannel(int TypeI = 0, const QString &Host = QString());

    int Type;
    // Get_ServerName; also the TCP/IP channel's host.
    QString ServerName;
    QString InterfaceName;
    QString Description;
    QMap<int, TProperty> Properties;
    QList<TOption> Options;
    // "SetProperty 5 /dev/ttyUSB9 0"
    QStringList Journal;
    // IsOpen.
    bool LineOpen = false;
    // The serial side.
    int Mode = 0;
    int BaudRate = 0;
    // The modem side.
    QString DialNumber;
    bool ModemConnected = false;
    int ModemConnectedTime = 0;

    HRESULT Open() override { return S_OK; }
    HRESULT Close() override { return S_OK; }
    bool IsOpen() override { return LineOpen; }
    bool IsBusy() override { return false; }
    int Get_TypeInterface() override { return Type; }
    QString Get_InterfaceName() override { return InterfaceName; }
    void Set_InterfaceName(const QString &Value) override { InterfaceName = Value; }
    QString Get_ProtocolName() override { return QString(); }
    bool Get_AutoOpen() override { return false; }
    void Set_AutoOpen(bool) override {}
    bool Get_AutoClose() override { return false; }
    void Set_AutoClose(bool) override {}
    int Get_TimeAutoClose() override { return 0; }
    void Set_TimeAutoClose(int) override {}
    HRESULT SendFrameModbus(int &, int &, QByteArray &, int &) override { return E_FAIL; }
    bool ObjectParameters(int, int &, int &) override { return false; }
    HRESULT GetObject(const QString &, int, int, QByteArray &, int &, int) override
    {
        return E_FAIL;
    }
    HRESULT SetObject(const QString &, int, int, QByteArray &, int &, int) override
    {
        return E_FAIL;
    }
    void GetProperty(int Indx, QString &ListItems, int &ItemIndex, int &Style) override;
    void SetProperty(int Indx, const QString &Text, int ItemIndex) override;
    QString GetPropertyName(int Indx) override { return QStringLiteral("P%1").arg(Indx); }
    QString Get_ServerName() override { return ServerName; }
    void Set_ServerName(const QString &Value) override { ServerName = Value; }
    QString GetIntfDescription() override { return Description; }
    QString GetPropertyDescription(int) override { return QString(); }
    int OptionCount() override { return int(Options.size()); }
    void OptionProperty(int AIndx, QString &AText, int &ARequisitePowers, int &ALevel, int &ATag,
                        int &AMode) override
    {
        FakeOptionProperty(Options, AIndx, AText, ARequisitePowers, ALevel, ATag, AMode);
    }
    void OptionExecute(int, int, const QString &, const QString &, int, int, int, int) override {}
    QString GetErrorText(HRESULT) override { return QString(); }
    HRESULT PDU(const QString &, int, int, QByteArray &, int &, int) override { return E_FAIL; }
    QString ObjectPath() const override { return QString(); }
    QString MachineName() const override { return QString(); }

    int Get_BaudRate() override { return BaudRate; }
    void Set_BaudRate(int Value) override { BaudRate = Value; }
    QString Get_DeviceName() override { return QString(); }
    void Set_DeviceName(const QString &) override {}
    int Get_Parity() override { return 0; }
    void Set_Parity(int) override {}
    int Get_Stopbits() override { return 0; }
    void Set_Stopbits(int) override {}
    int Get_Databits() override { return 0; }
    void Set_Databits(int) override {}
    int Get_Timeout() override { return 0; }
    void Set_Timeout(int) override {}
    int Get_Mode() override { return Mode; }
    void Set_Mode(int Value) override { Mode = Value; }

    int Get_DialType() override { return 0; }
    void Set_DialType(int) override {}
    QString Get_DialNumber() override { return DialNumber; }
    void Set_DialNumber(const QString &Value) override { DialNumber = Value; }
    QString Get_InitString() override { return QString(); }
    void Set_InitString(const QString &) override {}
    int Get_AutoDisconnect() override { return 0; }
    void Set_AutoDisconnect(int) override {}
    bool Connected() override { return ModemConnected; }
    int ConnectedTime() override { return ModemConnectedTime; }

    QString Get_TCP_Host() override { return ServerName; }
    void Set_TCP_Host(const QString &) override {}
    int Get_TCP_Port() override { return 0; }
    void Set_TCP_Port(int) override {}
    int Get_TCP_Timeout() override { return 0; }
    void Set_TCP_Timeout(int) override {}
};
