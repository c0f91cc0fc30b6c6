#pragma once
// The info object: the counts of channels and shared serial ports. The site manager holds one
// for its whole run, which keeps the server running, and waits for the counts to fall to 0
// when it ends.

#include "com/ComServer.h"

class TDCOMInfoKV : public TComObject {
public:
    QList<const TComInterfaceBinding *> Bindings() const override;
    int Get_IntfCount();
    int Get_COMCount();
};
