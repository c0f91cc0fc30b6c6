#pragma once
// The channel object of a serial line. Its own port object holds the channel's line settings;
// its requests go to the port object that every serial channel of its port name shares, which
// takes these settings over for each request.

#include "ModbusIntf.h"

class TModbusOnCOM;

class TDCOMModbusOnCOM : public TDCOMCustomModbus {
public:
    QList<const TComInterfaceBinding *> Bindings() const override;

    int Get_BaudRate();
    void Set_BaudRate(int Value);
    QString Get_DeviceName();
    void Set_DeviceName(const QString &Value);
    int Get_Parity();
    void Set_Parity(int Value);
    int Get_Stopbits();
    void Set_Stopbits(int Value);
    int Get_Databits();
    void Set_Databits(int Value);
    int Get_Timeout();
    void Set_Timeout(int Value);
    int Get_Mode();
    void Set_Mode(int Value);

protected:
    TModbusPort CreatePort(const QString &Name) override;
    QString DefaultPortName() const override { return QStringLiteral("COM1"); }
    void ClampSettings() override;

    TModbusOnCOM &Serial();
};
