#pragma once
// Stand-in for the markup-aware length of the string helpers until those are in the tree;
// drop this file and include StrUtilsLibrary.h where it is included.

#include <QString>

// The characters a text shows with the symbol markup: each "$~" piece counts as one
// character, so its "$~" and closing "$" are not counted.
inline int VisibleLength(const QString &S)
{
    int length = int(S.size());
    for (qsizetype at = S.indexOf(QLatin1String("$~")); at >= 0;
         at = S.indexOf(QLatin1String("$~"), at + 2))
        length -= 3;
    return length;
}
