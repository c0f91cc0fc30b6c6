/*
 * Gives a serial channel its line settings as named properties and creates the port objects behind
 * it. A numeric value set through the binding is range checked or clamped, then stored under
 * SettingsLock in the channel's own TModbusOnCOM, which Serial() reaches; no request is run here.
 * Both factories name a new port before ListCOM() wraps it for its owner. Outside, the line
 * settings are plain integers; they become TBaudRate, TParity and the like only after the check.
 */
#include "ModbusOnCOMIntf.h"

#include "ModbusOnCOMObj.h"
#include "vcl/SysUtils.h"

TModbusPort NewSharedSerialPort(const QString &Name, TModbusDiagnostic *Diagnostic)
{
    // Freed like a channel's own port: after the window has handled its last log notices.
    auto *port = new TModbusOnCOM(Diagnostic);
    port->SetDeviceName(Name);
    return ListCOM()->OwnPort(port);
}

TModbusPort TDCOMModbusOnCOM::CreatePort(const QString &Name)
{
    auto *port = new TModbusOnCOM(&ListCOM()->Diagnostic);
    port->SetDeviceName(Name);
    return ListCOM()->OwnPort(port);
}

// The cast is unchecked and relies on CreatePort having made Port, so an override of CreatePort
// must still return a TModbusOnCOM or a class derived from it.
TModbusOnCOM &TDCOMModbusOnCOM::Serial()
{
    return static_cast<TModbusOnCOM &>(*Port);
}

// A value outside its list would become a line setting that no driver knows.
static void CheckRange(int Value, int Count)
{
    // Count is one more than the last enum value: Set_Parity accepts 0 to paSpace and refuses -1
    // and paSpace + 1.
    if (Value < 0 || Value >= Count)
        throw ERangeError(QStringLiteral("Range check error"));
}

int TDCOMModbusOnCOM::Get_BaudRate()
{
    std::lock_guard<std::mutex> settings(SettingsLock);
    return Serial().GetBaudRate();
}

void TDCOMModbusOnCOM::Set_BaudRate(int Value)
{
    CheckRange(Value, brCustom + 1);
    std::lock_guard<std::mutex> settings(SettingsLock);
    Serial().SetBaudRate(static_cast<TBaudRate>(Value));
}

QString TDCOMModbusOnCOM::Get_DeviceName()
{
    std::lock_guard<std::mutex> settings(SettingsLock);
    QString name;
    Serial().GetDeviceName(name);
    return name;
}

void TDCOMModbusOnCOM::Set_DeviceName(const QString &Value)
{
    // Only a line of the channel's own (a modem's) is closed by a new name, under its mutex.
    const auto line = LockOwnLine();
    // Taken after the line, so that waiting for a request on it does not lock out the other
    // properties meanwhile.
    std::lock_guard<std::mutex> settings(SettingsLock);
    Serial().SetDeviceName(Value);
}

int TDCOMModbusOnCOM::Get_Parity()
{
    std::lock_guard<std::mutex> settings(SettingsLock);
    return Serial().GetParity();
}

void TDCOMModbusOnCOM::Set_Parity(int Value)
{
    CheckRange(Value, paSpace + 1);
    std::lock_guard<std::mutex> settings(SettingsLock);
    Serial().SetParity(static_cast<TParity>(Value));
}

int TDCOMModbusOnCOM::Get_Stopbits()
{
    std::lock_guard<std::mutex> settings(SettingsLock);
    return Serial().GetStopBits();
}

void TDCOMModbusOnCOM::Set_Stopbits(int Value)
{
    CheckRange(Value, sb2 + 1);
    std::lock_guard<std::mutex> settings(SettingsLock);
    Serial().SetStopBits(static_cast<TStopBits>(Value));
}

int TDCOMModbusOnCOM::Get_Databits()
{
    std::lock_guard<std::mutex> settings(SettingsLock);
    return Serial().GetDataBits();
}

void TDCOMModbusOnCOM::Set_Databits(int Value)
{
    CheckRange(Value, db8 + 1);
    std::lock_guard<std::mutex> settings(SettingsLock);
    Serial().SetDataBits(static_cast<TDataBits>(Value));
}

int TDCOMModbusOnCOM::Get_Timeout()
{
    return Serial().ResponseTimeout;
}

void TDCOMModbusOnCOM::Set_Timeout(int Value)
{
    std::lock_guard<std::mutex> settings(SettingsLock);
    // Unlike the enum settings, a timeout out of range is no error: -5 is stored as 0.
    Serial().SetResponseTimeout(std::clamp(Value, 0, MaxChannelTimeout));
}

int TDCOMModbusOnCOM::Get_Mode()
{
    return Serial().Mode;
}

void TDCOMModbusOnCOM::Set_Mode(int Value)
{
    CheckRange(Value, mmUSER + 1);
    std::lock_guard<std::mutex> settings(SettingsLock);
    Serial().SetMode(static_cast<ModbusMode>(Value));
}

// The port's SetProperty stores any integer as the timeout; this brings such a value back within
// the limits that Set_Timeout keeps.
void TDCOMModbusOnCOM::ClampSettings()
{
    const int timeout = Serial().ResponseTimeout;
    if (timeout < 0 || timeout > MaxChannelTimeout)
        Serial().SetResponseTimeout(std::clamp(timeout, 0, MaxChannelTimeout));
}

QList<const TComInterfaceBinding *> TDCOMModbusOnCOM::Bindings() const
{
    using T = TDCOMModbusOnCOM;
    // Static, because the returned list holds only its address; built at the first call and shared
    // by all channels of this class.
    static const TComBinding<T> binding =
        TComBinding<T>(QStringLiteral("pl.kolmar.Orvix.Portiva.IDCOMModbusOnCOM"))
            .Property(QStringLiteral("BaudRate"), &T::Get_BaudRate, &T::Set_BaudRate)
            .Property(QStringLiteral("DeviceName"), &T::Get_DeviceName, &T::Set_DeviceName)
            .Property(QStringLiteral("Parity"), &T::Get_Parity, &T::Set_Parity)
            .Property(QStringLiteral("Stopbits"), &T::Get_Stopbits, &T::Set_Stopbits)
            .Property(QStringLiteral("Databits"), &T::Get_Databits, &T::Set_Databits)
            .Property(QStringLiteral("Timeout"), &T::Get_Timeout, &T::Set_Timeout)
            .Property(QStringLiteral("Mode"), &T::Get_Mode, &T::Set_Mode);
    QList<const TComInterfaceBinding *> list = TDCOMCustomModbus::Bindings();
    list.append(&binding);
    return list;
}
