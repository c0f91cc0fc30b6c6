// Stand-ins for the symbol-markup conversions until their own unit is part of the build:
// the text passes unchanged. Removed when that unit arrives.
#include "UTFUnit.h"

QString SymbolMarkupToWide(const QString &W)
{
    return W;
}

QByteArray MarkupToUTF8(const QString &S, bool WithBOM)
{
    return (WithBOM ? QByteArray("\xEF\xBB\xBF") : QByteArray()) + SymbolMarkupToWide(S).toUtf8();
}
