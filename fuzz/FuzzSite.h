#pragma once
// The site manager's surroundings for the targets of its readers: a device-library server and a
// device-type list registered in front of the real ones, in this process, whose channels answer
// at once. A channel's settings are those of the communication server's own port object of its
// type (its property lists and the parsing of every value), and its relay calls go to a
// script of the target's. No bus, no process, no line.

#include "Portiva_TLB.h"
#include "support/FakeChannel.h"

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
class TFuzzChannel : public TFakeChannel {
public:
    TFuzzChannel(int TypeI, const QString &Host);
    ~TFuzzChannel() override;

    TFuzzScript Script;

    QString Get_InterfaceName() override;
    void Set_InterfaceName(const QString &Value) override;
    QString Get_ProtocolName() override;
    HRESULT SendFrameModbus(int &ModbusAddress, int &ModbusFunction, QByteArray &Data,
                            int &Size) override;
    HRESULT GetObject(const QString &SourceName, int ModbusAddress, int ModbusIdent,
                      QByteArray &Data, int &Size, int Repetition) override;
    HRESULT SetObject(const QString &SourceName, int ModbusAddress, int ModbusIdent,
                      QByteArray &Data, int &Size, int Repetition) override;
    void GetProperty(int Indx, QString &ListItems, int &ItemIndex, int &Style) override;
    void SetProperty(int Indx, const QString &Text, int ItemIndex) override;
    QString GetPropertyName(int Indx) override;
    HRESULT PDU(const QString &SourceName, int ModbusAddress, int ModbusFunction, QByteArray &Data,
                int &Size, int Repetition) override;
    QString Get_TCP_Host() override;

private:
    HRESULT Call(TFuzzCall Kind, int Address, int Ident, QByteArray &Data, int &Size);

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
