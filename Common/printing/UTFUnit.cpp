/*
 * Turns texts with symbol markup into plain Unicode and UTF-8. MarkupToUTF8 chains the steps: the
 * optional byte-order mark goes in front, the markup is resolved, the result is encoded.
 */
#include "UTFUnit.h"

#include <QStringList>

namespace {

// The Greek letters a text file gets for the symbol-font letters that are used in texts;
// anything else in a symbol piece has no agreed letter and becomes "?".
QChar GreekLetter(QChar c)
{
    switch (c.unicode()) {
    case 'D':
        return QChar(0x0394);
    case 'J':
        return QChar(0x03D1);
    case 'Q':
        return QChar(0x0398);
    case 'S':
        return QChar(0x03A3);
    case 'W':
        return QChar(0x03A9);
    case 'a':
        return QChar(0x03B1);
    case 'j':
        return QChar(0x03C6);
    case 'm':
        return QChar(0x03BC);
    case 'q':
        return QChar(0x03B8);
    default:
        return QLatin1Char('?');
    }
}

} // namespace

QString SymbolMarkupToWide(const QString &W)
{
    QString result;
    result.reserve(W.size());
    // Splitting drops the "$" marks themselves: "x$~a$y" gives "x", "~a" and "y", and so "xαy".
    // Only "~" is interpreted here; a piece such as "<2" is copied with its "<".
    for (const QString &piece : W.split(QLatin1Char('$'), Qt::SkipEmptyParts)) {
        if (piece.startsWith(QLatin1Char('~'))) {
            for (qsizetype i = 1; i < piece.size(); ++i)
                result.append(GreekLetter(piece[i]));
        } else {
            result.append(piece);
        }
    }
    return result;
}

QString AnsiToWide(const QString &S, bool WithBOM)
{
    return WithBOM ? QChar(0xFEFF) + S : S;
}

QByteArray WideToUTF8(const QString &W)
{
    return W.toUtf8();
}

QByteArray MarkupToUTF8(const QString &S, bool WithBOM)
{
    return WideToUTF8(SymbolMarkupToWide(AnsiToWide(S, WithBOM)));
}

int MarkupWideLength(const QString &S)
{
    // Counted without the byte-order mark: "$~a$b" gives 2, although it takes 3 bytes in UTF-8.
    return int(SymbolMarkupToWide(AnsiToWide(S, false)).size());
}

QString ReplaceThetaSymbol(const QString &S)
{
    QString result = S;
    // Matches only a piece that is exactly J; "$~Ja$" stays unchanged.
    result.replace(QLatin1String("$~J$"), QLatin1String("$~q$"));
    return result;
}
