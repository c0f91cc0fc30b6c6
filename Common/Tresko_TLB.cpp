/*
 * Hands CLASS_OleTresko to CreateComObject, so callers need not name the class.
 */
#include "Tresko_TLB.h"

std::shared_ptr<IOleTresko> CoOleTresko::Create()
{
    return CreateComObject<IOleTresko>(CLASS_OleTresko);
}
