#pragma once
// The symbol markup turned into Unicode for text files: the symbol-font letters become the
// Greek letters they show, the result is encoded as UTF-8.

#include <QByteArray>
#include <QString>

QString SymbolMarkupToWide(const QString &W);
// Our strings are Unicode already: only the byte-order mark is put in front when asked.
QString AnsiToWide(const QString &S, bool WithBOM);
QByteArray WideToUTF8(const QString &W);
QByteArray MarkupToUTF8(const QString &S, bool WithBOM);
// The number of UTF-16 code units the converted text has.
int MarkupWideLength(const QString &S);
QString ReplaceThetaSymbol(const QString &S);
