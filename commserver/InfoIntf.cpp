/*
 * Reports the server's channel and port counts, each read afresh from the object ListCOM()
 * returns, and publishes them as read-only properties through one binding table.
 */
#include "InfoIntf.h"

#include "ModbusIntf.h"

int TDCOMInfoKV::Get_IntfCount()
{
    return ListCOM()->ChannelCount();
}

int TDCOMInfoKV::Get_COMCount()
{
    return ListCOM()->PortCount();
}

QList<const TComInterfaceBinding *> TDCOMInfoKV::Bindings() const
{
    using T = TDCOMInfoKV;
    // Built on the first call and shared by every instance, so the pointer returned below stays
    // valid.
    static const TComBinding<T> binding =
        TComBinding<T>(QStringLiteral("pl.kolmar.Orvix.Portiva.IDCOMInfoKV"))
            .Property(QStringLiteral("IntfCount"), &T::Get_IntfCount)
            .Property(QStringLiteral("COMCount"), &T::Get_COMCount);
    return {&binding};
}
