#include "ComObj.h"

QString HResultText(HRESULT Result)
{
    return QString::asprintf("0x%08X", static_cast<unsigned>(Result));
}
