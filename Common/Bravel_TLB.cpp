/*
 * Binds each class identifier to the interface its new object is returned as.
 */
#include "Bravel_TLB.h"

std::shared_ptr<IBravelIntf> CoBravelIntf::Create()
{
    return CreateComObject<IBravelIntf>(CLASS_BravelIntf);
}

std::shared_ptr<IDeviceType> CoDeviceType::Create()
{
    return CreateComObject<IDeviceType>(CLASS_DeviceType);
}
