/*
 * Publishes host, port and timeout of a TCP line as channel properties and hands them through to
 * the port object that CreatePort makes, the setters of the target taking the line before the
 * settings lock.
 */
#include "ModbusOnTCPIntf.h"

#include "ModbusOnTCPObj.h"

TModbusPort TDCOMModbusOnTCP::CreatePort(const QString &)
{
    // The name is of no use to a TCP port: it is host and port.
    return ListCOM()->OwnPort(new TModbusOnTCP(&ListCOM()->Diagnostic));
}

TModbusOnTCP &TDCOMModbusOnTCP::TCP()
{
    // The cast is unchecked and relies on CreatePort, which makes no other kind of port.
    return static_cast<TModbusOnTCP &>(*Port);
}

QString TDCOMModbusOnTCP::Get_TCP_Host()
{
    std::lock_guard<std::mutex> settings(SettingsLock);
    QString host;
    TCP().GetHost(host);
    return host;
}

void TDCOMModbusOnTCP::Set_TCP_Host(const QString &Value)
{
    // Line first, settings second, as in Set_TCP_Port: a reversed order in one of the two could
    // deadlock them.
    const auto line = LockOwnLine();
    std::lock_guard<std::mutex> settings(SettingsLock);
    TCP().SetHostOrAddress(Value);
}

int TDCOMModbusOnTCP::Get_TCP_Port()
{
    std::lock_guard<std::mutex> settings(SettingsLock);
    return TCP().GetTCPPort();
}

void TDCOMModbusOnTCP::Set_TCP_Port(int Value)
{
    const auto line = LockOwnLine();
    std::lock_guard<std::mutex> settings(SettingsLock);
    TCP().SetTCPPort(Value);
}

int TDCOMModbusOnTCP::Get_TCP_Timeout()
{
    // Needs no lock, since the timeout is an atomic.
    return TCP().TCPTimeout;
}

void TDCOMModbusOnTCP::Set_TCP_Timeout(int Value)
{
    std::lock_guard<std::mutex> settings(SettingsLock);
    TCP().SetTCPTimeout(std::clamp(Value, 0, MaxChannelTimeout));
}

QList<const TComInterfaceBinding *> TDCOMModbusOnTCP::Bindings() const
{
    using T = TDCOMModbusOnTCP;
    // Static because the list carries its address out of this call; the base's bindings stay ahead
    // of it.
    static const TComBinding<T> binding =
        TComBinding<T>(QStringLiteral("pl.kolmar.Orvix.Portiva.IDCOMModbusOnTCP"))
            .Property(QStringLiteral("TCP_Host"), &T::Get_TCP_Host, &T::Set_TCP_Host)
            .Property(QStringLiteral("TCP_Port"), &T::Get_TCP_Port, &T::Set_TCP_Port)
            .Property(QStringLiteral("TCP_Timeout"), &T::Get_TCP_Timeout, &T::Set_TCP_Timeout);
    QList<const TComInterfaceBinding *> list = TDCOMCustomModbus::Bindings();
    list.append(&binding);
    return list;
}
