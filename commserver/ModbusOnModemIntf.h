#pragma once
// The channel object of a dial-up line: a serial channel whose own port object is a modem line.
// Its requests go to that port object itself; a request or an open on a closed line dials.

#include "ModbusOnCOMIntf.h"

class TModbusOnModem;

class TDCOMModbusOnModem : public TDCOMModbusOnCOM {
public:
    QList<const TComInterfaceBinding *> Bindings() const override;

    int Get_DialType();
    void Set_DialType(int Value);
    QString Get_DialNumber();
    void Set_DialNumber(const QString &Value);
    QString Get_InitString();
    void Set_InitString(const QString &Value);
    int Get_AutoDisconnect();
    void Set_AutoDisconnect(int Value);
    // Whether the line is connected (carrier on).
    bool Connected();
    // Milliseconds since the line was last connected.
    int ConnectedTime();

protected:
    TModbusPort CreatePort(const QString &Name) override;
    // A close cancels a dial in progress at once instead of waiting for the port.
    void CloseServing(TCustomModbus &Serving) override;
    // The dial takes the port itself: an open during a dial in progress waits for it and
    // takes its outcome instead of dialling a second time.
    void OpenServing(TCustomModbus &Serving) override;

    TModbusOnModem &Modem();
};
