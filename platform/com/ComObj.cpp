#include "ComObj.h"

QString HResultText(HRESULT Result)
{
    return QString::asprintf("0x%08X", static_cast<unsigned>(Result));
}

void OleCheck(HRESULT Result)
{
    if (Failed(Result))
        throw EOleSysError(HResultText(Result), Result);
}
