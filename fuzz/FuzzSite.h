#pragma once
// The site manager's surroundings for the targets of its readers: a device-library server and a
// device-type list registered in front of the real ones, in this process, whose channels answer
// at once. A channel's settings are those of the communication server's own port object of its
// type (its property lists and the parsing of every value), and its relay calls go to a
// script of the target's. No bus, no process, no line.

#include "Portiva_TLB.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class TCustomModbus;

// One relay call of a channel: Kind says which member ran; Ident is the object ident or the
// function code. The answer is the member's result, the bytes written over Data and Size.
enum class TFuzzCall { GetObject, SetObject, PDU, Frame };
using TFuzzScript =
    std::function<HRESULT(TFuzzCall Kind, int Address, int Ident, QByteArray &Data, int &Size)>;

// A channel of one type. Modem and serial channels answer as serial ones (Mode and BaudRate as
// set), a TCP/IP one gives its host; the product looks at the type before it asks for more.
class TFuzzChannel : public IDCOMModbusOnModem, public IDCOMModbusOnTCP {
public:
    TFuzzChannel(int TypeI, const QString &Host);
    ~TFuzzChannel() override;

    TFuzzScript Script;
    int Mode = 0;
    int BaudRate = 0;

    HRESULT Open() override { return S_OK; }
    HRESULT Close() override { return S_OK; }
    bool IsOpen() override { return false; }
    bool IsBusy() override { return false; }
    int Get_TypeInterface() override { return FType; }
    QString Get_InterfaceName() override;
    void Set_InterfaceName(const QString &Value) override;
    QString Get_ProtocolName() override;
    bool Get_AutoOpen() override { return false; }
    void Set_AutoOpen(bool) override {}
    bool Get_AutoClose() override { return false; }
    void Set_AutoClose(bool) override {}
    int Get_TimeAutoClose() override { return 0; }
    void Set_TimeAutoClose(int) override {}
    HRESULT SendFrameModbus(int &ModbusAddress, int &ModbusFunction, QByteArray &Data,
                            int &Size) override;
    bool ObjectParameters(int, int &, int &) override { return false; }
    HRESULT GetObject(const QString &SourceName, int ModbusAddress, int ModbusIdent,
                      QByteArray &Data, int &Size, int Repetition) override;
    HRESULT SetObject(const QString &SourceName, int ModbusAddress, int ModbusIdent,
                      QByteArray &Data, int &Size, int Repetition) override;
    void GetProperty(int Indx, QString &ListItems, int &ItemIndex, int &Style) override;
    void SetProperty(int Indx, const QString &Text, int ItemIndex) override;
    QString GetPropertyName(int Indx) override;
    QString Get_ServerName() override { return FHost; }
    void Set_ServerName(const QString &Value) override { FHost = Value; }
    QString GetIntfDescription() override { return QStringLiteral("Fuzz"); }
    QString GetPropertyDescription(int) override { return QString(); }
    int OptionCount() override { return 0; }
    void OptionProperty(int, QString &, int &, int &, int &, int &) override {}
    void OptionExecute(int, int, const QString &, const QString &, int, int, int, int) override {}
    QString GetErrorText(HRESULT) override { return QString(); }
    HRESULT PDU(const QString &SourceName, int ModbusAddress, int ModbusFunction, QByteArray &Data,
                int &Size, int Repetition) override;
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
    QString Get_DialNumber() override { return QString(); }
    void Set_DialNumber(const QString &) override {}
    QString Get_InitString() override { return QString(); }
    void Set_InitString(const QString &) override {}
    int Get_AutoDisconnect() override { return 0; }
    void Set_AutoDisconnect(int) override {}
    bool Connected() override { return false; }
    int ConnectedTime() override { return 0; }

    QString Get_TCP_Host() override;
    void Set_TCP_Host(const QString &) override {}
    int Get_TCP_Port() override { return 0; }
    void Set_TCP_Port(int) override {}
    int Get_TCP_Timeout() override { return 0; }
    void Set_TCP_Timeout(int) override {}

private:
    HRESULT Call(TFuzzCall Kind, int Address, int Ident, QByteArray &Data, int &Size);

    int FType;
    QString FHost;
    std::unique_ptr<TCustomModbus> FPort;
};

// Registered for its lifetime. Device types: 1, 2, 80, 160, 161 and 240.
class TFuzzDeviceLibrary {
public:
    TFuzzDeviceLibrary();
    ~TFuzzDeviceLibrary();
    TFuzzDeviceLibrary(const TFuzzDeviceLibrary &) = delete;
    TFuzzDeviceLibrary &operator=(const TFuzzDeviceLibrary &) = delete;

    // The script of every channel made from now on.
    TFuzzScript Script;

private:
    struct TRegistrations;
    std::unique_ptr<TRegistrations> FRegistrations;
};
