/*
 * Publishes the dial-up settings and connection state of a modem port to clients by name, on top
 * of what the serial channel offers. Bindings ties the names to the accessors, which reach the
 * port object through Modem. The setters hold SettingsLock while they change it.
 */
#include "ModbusOnModemIntf.h"

#include "ModbusOnModemObj.h"
#include "vcl/SysUtils.h"

#include <algorithm>
#include <climits>

TModbusPort TDCOMModbusOnModem::CreatePort(const QString &Name)
{
    auto *port = new TModbusOnModem(&ListCOM()->Diagnostic);
    port->SetDeviceName(Name);
    return ListCOM()->OwnPort(port);
}

// The cast is unchecked, so Port must hold a TModbusOnModem, the type CreatePort makes.
TModbusOnModem &TDCOMModbusOnModem::Modem()
{
    return static_cast<TModbusOnModem &>(*Port);
}

void TDCOMModbusOnModem::CloseServing(TCustomModbus &Serving)
{
    // Close does not take the port lock: it marks the running dial as cancelled, and Open gives up
    // at its next CheckCancelled.
    Serving.Close();
}

void TDCOMModbusOnModem::OpenServing(TCustomModbus &Serving)
{
    Serving.Open();
}

int TDCOMModbusOnModem::Get_DialType()
{
    return Modem().DialType();
}

void TDCOMModbusOnModem::Set_DialType(int Value)
{
    // Any other value would dial neither way.
    if (Value != dtPulse && Value != dtTone)
        throw ERangeError(QStringLiteral("Range check error"));
    std::lock_guard<std::mutex> settings(SettingsLock);
    Modem().SetDialType(static_cast<TDialType>(Value));
}

QString TDCOMModbusOnModem::Get_DialNumber()
{
    return Modem().DialNumber();
}

void TDCOMModbusOnModem::Set_DialNumber(const QString &Value)
{
    std::lock_guard<std::mutex> settings(SettingsLock);
    Modem().SetDialNumber(Value);
}

QString TDCOMModbusOnModem::Get_InitString()
{
    return Modem().InitString();
}

void TDCOMModbusOnModem::Set_InitString(const QString &Value)
{
    std::lock_guard<std::mutex> settings(SettingsLock);
    Modem().SetInitString(Value);
}

int TDCOMModbusOnModem::Get_AutoDisconnect()
{
    // The index is worked out from two fields, the on flag and the time, which the setter writes
    // one after the other. Index 4 is stored as 5 minutes, 300000 ms.
    std::lock_guard<std::mutex> settings(SettingsLock);
    return Modem().GetAutoDisconnect();
}

void TDCOMModbusOnModem::Set_AutoDisconnect(int Value)
{
    std::lock_guard<std::mutex> settings(SettingsLock);
    Modem().SetAutoDisconnect(Value);
}

bool TDCOMModbusOnModem::Connected()
{
    return Modem().Connected();
}

int TDCOMModbusOnModem::ConnectedTime()
{
    const std::int64_t elapsed = MonotonicMSecs() - Modem().ConnectTime();
    // INT_MAX milliseconds is about 24.8 days; a longer time stays there instead of overflowing
    // the int.
    return int(std::clamp<std::int64_t>(elapsed, 0, INT_MAX));
}

QList<const TComInterfaceBinding *> TDCOMModbusOnModem::Bindings() const
{
    using T = TDCOMModbusOnModem;
    // Built once and shared, so the handlers get their object as an argument and the pointer in
    // the list outlives the call.
    static const TComBinding<T> binding =
        TComBinding<T>(QStringLiteral("pl.kolmar.Orvix.Portiva.IDCOMModbusOnModem"))
            .Property(QStringLiteral("DialType"), &T::Get_DialType, &T::Set_DialType)
            .Property(QStringLiteral("DialNumber"), &T::Get_DialNumber, &T::Set_DialNumber)
            .Property(QStringLiteral("InitString"), &T::Get_InitString, &T::Set_InitString)
            .Property(QStringLiteral("AutoDisconnect"), &T::Get_AutoDisconnect,
                      &T::Set_AutoDisconnect)
            .Method(QStringLiteral("Connected"), [](T &o, TComCall &c) { c.Out(o.Connected()); })
            .Method(QStringLiteral("ConnectedTime"),
                    [](T &o, TComCall &c) { c.Out(o.ConnectedTime()); });
    QList<const TComInterfaceBinding *> list = TDCOMModbusOnCOM::Bindings();
    list.append(&binding);
    return list;
}
