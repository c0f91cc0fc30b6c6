/*
 * Pairs the class identifier with the interface its callers receive.
 */
#include "Maldren_TLB.h"

std::shared_ptr<IGetRefCommIntf> CoGetRefCommIntf::Create()
{
    return CreateComObject<IGetRefCommIntf>(CLASS_GetRefCommIntf);
}
