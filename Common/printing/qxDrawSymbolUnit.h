#pragma once
// Drawing of texts with the symbol markup: "$~" pieces are letters of the symbol font,
// "$<" pieces indices and "$>" pieces exponents, each ending at the next "$".

#include "StrUtilsLibrary.h"
#include "canvas/Canvas.h"

#include <QList>
#include <QString>

bool IsWinNT();

// Draws Text into Rect as DrawText would, honouring the markup. With FitWidth of 1 or more
// the plain pieces are stretched or squeezed so that a text without markup is FitWidth pixels
// wide. The canvas font's name and height are the same afterwards, also after a failure.
void DrawSymbolText(TCanvas &Canvas, const QString &Text, const TRect &Rect, unsigned Flags,
                    int FitWidth);

// The width DrawSymbolText gives Text in the canvas font, without fit width.
int SymbolTextWidth(TCanvas &Canvas, const QString &Text);
// Text when it is at most MaxWidth pixels wide as DrawSymbolText draws it in the canvas font;
// otherwise Text cut at its end and followed by "...", its markup kept whole ("..." alone
// when nothing else fits).
QString FitSymbolText(TCanvas &Canvas, const QString &Text, int MaxWidth);

// What the drawing shows for a character of a symbol piece: the letter of the symbol font
// at that code, as a Unicode character.
uint SymbolFontToUnicode(uint Code);

enum TSymbolPieceStyle { spsPlain, spsSymbol, spsIndex, spsExponent };

struct TSymbolPiece {
    TSymbolPieceStyle Style = spsPlain;
    QString Text;
    bool operator==(const TSymbolPiece &) const = default;
};

// The pieces of Text as they are drawn, the markup characters removed and empty pieces left
// out; a symbol piece's text is already turned into the characters that show.
QList<TSymbolPiece> SymbolPieces(const QString &Text);

// The font height of index and exponent pieces: 0.8 of Height, rounded halves to even.
int ReducedFontHeight(int Height);
