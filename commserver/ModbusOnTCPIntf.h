#pragma once
// The channel object of a Modbus/TCP line: its own port object carries its requests.

#include "ModbusIntf.h"

class TModbusOnTCP;

class TDCOMModbusOnTCP : public TDCOMCustomModbus {
public:
    QList<const TComInterfaceBinding *> Bindings() const override;

    QString Get_TCP_Host();
    // A change of target closes the connection, under the port mutex.
    void Set_TCP_Host(const QString &Value);
    int Get_TCP_Port();
    void Set_TCP_Port(int Value);
    int Get_TCP_Timeout();
    // Also the wait for the port mutex.
    void Set_TCP_Timeout(int Value);

protected:
    TModbusPort CreatePort(const QString &Name) override;
    QString DefaultPortName() const override { return QStringLiteral("TCP"); }

private:
    TModbusOnTCP &TCP();
};
