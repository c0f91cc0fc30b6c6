#include "qxDrawSymbolUnit.h"

#include <QStringList>
#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr unsigned AlignmentFlags = DT_CENTER | DT_RIGHT | DT_VCENTER | DT_BOTTOM;

// The characters the symbol font shows at the codes 32 to 255, as Unicode. The nine letters
// that texts use take the code points the text-file output writes for them, so a screen and
// a text file show the same letter (the two phi forms are swapped for that). Bracket and
// arrow pieces exist only as private-use characters; 0 marks a code without a character.
constexpr std::array<char16_t, 224> SymbolTable = {
    // 0x20
    0x0020,
    0x0021,
    0x2200,
    0x0023,
    0x2203,
    0x0025,
    0x0026,
    0x220B,
    0x0028,
    0x0029,
    0x2217,
    0x002B,
    0x002C,
    0x2212,
    0x002E,
    0x002F,
    // 0x30
    0x0030,
    0x0031,
    0x0032,
    0x0033,
    0x0034,
    0x0035,
    0x0036,
    0x0037,
    0x0038,
    0x0039,
    0x003A,
    0x003B,
    0x003C,
    0x003D,
    0x003E,
    0x003F,
    // 0x40
    0x2245,
    0x0391,
    0x0392,
    0x03A7,
    0x0394,
    0x0395,
    0x03A6,
    0x0393,
    0x0397,
    0x0399,
    0x03D1,
    0x039A,
    0x039B,
    0x039C,
    0x039D,
    0x039F,
    // 0x50
    0x03A0,
    0x0398,
    0x03A1,
    0x03A3,
    0x03A4,
    0x03A5,
    0x03C2,
    0x03A9,
    0x039E,
    0x03A8,
    0x0396,
    0x005B,
    0x2234,
    0x005D,
    0x22A5,
    0x005F,
    // 0x60
    0xF8E5,
    0x03B1,
    0x03B2,
    0x03C7,
    0x03B4,
    0x03B5,
    0x03D5,
    0x03B3,
    0x03B7,
    0x03B9,
    0x03C6,
    0x03BA,
    0x03BB,
    0x03BC,
    0x03BD,
    0x03BF,
    // 0x70
    0x03C0,
    0x03B8,
    0x03C1,
    0x03C3,
    0x03C4,
    0x03C5,
    0x03D6,
    0x03C9,
    0x03BE,
    0x03C8,
    0x03B6,
    0x007B,
    0x007C,
    0x007D,
    0x223C,
    0,
    // 0x80
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    // 0x90
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    // 0xA0
    0x20AC,
    0x03D2,
    0x2032,
    0x2264,
    0x2044,
    0x221E,
    0x0192,
    0x2663,
    0x2666,
    0x2665,
    0x2660,
    0x2194,
    0x2190,
    0x2191,
    0x2192,
    0x2193,
    // 0xB0
    0x00B0,
    0x00B1,
    0x2033,
    0x2265,
    0x00D7,
    0x221D,
    0x2202,
    0x2022,
    0x00F7,
    0x2260,
    0x2261,
    0x2248,
    0x2026,
    0xF8E6,
    0xF8E7,
    0x21B5,
    // 0xC0
    0x2135,
    0x2111,
    0x211C,
    0x2118,
    0x2297,
    0x2295,
    0x2205,
    0x2229,
    0x222A,
    0x2283,
    0x2287,
    0x2284,
    0x2282,
    0x2286,
    0x2208,
    0x2209,
    // 0xD0
    0x2220,
    0x2207,
    0x00AE,
    0x00A9,
    0x2122,
    0x220F,
    0x221A,
    0x22C5,
    0x00AC,
    0x2227,
    0x2228,
    0x21D4,
    0x21D0,
    0x21D1,
    0x21D2,
    0x21D3,
    // 0xE0
    0x25CA,
    0x2329,
    0x00AE,
    0x00A9,
    0x2122,
    0x2211,
    0xF8EB,
    0xF8EC,
    0xF8ED,
    0xF8EE,
    0xF8EF,
    0xF8F0,
    0xF8F1,
    0xF8F2,
    0xF8F3,
    0xF8F4,
    // 0xF0
    0,
    0x232A,
    0x222B,
    0x2320,
    0xF8F5,
    0x2321,
    0xF8F6,
    0xF8F7,
    0xF8F8,
    0xF8F9,
    0xF8FA,
    0xF8FB,
    0xF8FC,
    0xF8FD,
    0xF8FE,
    0,
};

QString SymbolText(const QString &text)
{
    QList<uint> codes = text.toUcs4();
    for (uint &code : codes)
        code = SymbolFontToUnicode(code);
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(codes.constData()), codes.size());
}

bool HasMarkup(const QString &text)
{
    return text.contains(QLatin1String("$~")) || text.contains(QLatin1String("$<")) ||
           text.contains(QLatin1String("$>"));
}

// Restores the canvas font's name and height however the drawing ends.
class TFontGuard {
public:
    explicit TFontGuard(TCanvas &canvas)
        : m_canvas(canvas), m_name(canvas.FontName()), m_height(canvas.FontHeight())
    {}
    ~TFontGuard()
    {
        m_canvas.SetFontName(m_name);
        m_canvas.SetFontHeight(m_height);
    }
    TFontGuard(const TFontGuard &) = delete;
    TFontGuard &operator=(const TFontGuard &) = delete;

    // The symbol letters are drawn in the text's own font: their table maps them to
    // Unicode characters that ordinary fonts carry.
    void Apply(TSymbolPieceStyle style)
    {
        m_canvas.SetFontName(m_name);
        const bool reduced = style == spsIndex || style == spsExponent;
        m_canvas.SetFontHeight(reduced ? ReducedFontHeight(m_height) : m_height);
    }

private:
    TCanvas &m_canvas;
    QString m_name;
    int m_height;
};

} // namespace

bool IsWinNT()
{
    return true;
}

uint SymbolFontToUnicode(uint Code)
{
    if (Code < 0x20 || Code > 0xFF)
        return Code;
    const char16_t mapped = SymbolTable[Code - 0x20];
    return mapped ? mapped : Code;
}

int ReducedFontHeight(int Height)
{
    return int(std::nearbyint(Height * 0.8));
}

QList<TSymbolPiece> SymbolPieces(const QString &Text)
{
    QList<TSymbolPiece> pieces;
    if (Text.isEmpty())
        return pieces;
    if (!HasMarkup(Text)) {
        pieces.append({spsPlain, Text});
        return pieces;
    }
    for (const QString &piece : Text.split(QLatin1Char('$'), Qt::SkipEmptyParts)) {
        switch (piece[0].unicode()) {
        case '~':
            pieces.append({spsSymbol, SymbolText(piece.mid(1))});
            break;
        case '<':
            pieces.append({spsIndex, piece.mid(1)});
            break;
        case '>':
            pieces.append({spsExponent, piece.mid(1)});
            break;
        default:
            pieces.append({spsPlain, piece});
            break;
        }
    }
    return pieces;
}

int SymbolTextWidth(TCanvas &Canvas, const QString &Text)
{
    TFontGuard font(Canvas);
    int width = 0;
    for (const TSymbolPiece &piece : SymbolPieces(Text)) {
        font.Apply(piece.Style);
        TRect r{0, 0, 0, 0};
        Canvas.DrawText(piece.Text, r, DT_SINGLELINE | DT_NOCLIP | DT_CALCRECT);
        width += r.Width() + 1;
    }
    return width;
}

QString FitSymbolText(TCanvas &Canvas, const QString &Text, int MaxWidth)
{
    if (Text.isEmpty() || SymbolTextWidth(Canvas, Text) <= MaxWidth)
        return Text;
    // The pieces as written: their markup character and their characters as stored.
    struct TRawPiece {
        QChar Mark;
        QString Text;
    };
    QList<TRawPiece> pieces;
    if (!HasMarkup(Text)) {
        pieces.append({QChar(), Text});
    } else {
        for (const QString &piece : Text.split(QLatin1Char('$'), Qt::SkipEmptyParts)) {
            const QChar first = piece[0];
            if (first == u'~' || first == u'<' || first == u'>')
                pieces.append({first, piece.mid(1)});
            else
                pieces.append({QChar(), piece});
        }
    }
    const auto join = [&pieces] {
        const bool markup = std::any_of(pieces.cbegin(), pieces.cend(), [](const TRawPiece &p) {
            return !p.Mark.isNull() && !p.Text.isEmpty();
        });
        QString text;
        for (const TRawPiece &piece : pieces) {
            if (piece.Text.isEmpty())
                continue;
            if (markup && !piece.Mark.isNull())
                text += u'$' + QString(piece.Mark) + piece.Text + u'$';
            else
                text += piece.Text;
        }
        return text + QStringLiteral("...");
    };
    QString fitted;
    do {
        while (!pieces.isEmpty() && pieces.back().Text.isEmpty())
            pieces.removeLast();
        if (pieces.isEmpty())
            return QStringLiteral("...");
        // Never split a character that takes two code units.
        QString &last = pieces.back().Text;
        const bool pair = last.size() >= 2 && last.back().isLowSurrogate() &&
                          last[last.size() - 2].isHighSurrogate();
        last.chop(pair ? 2 : 1);
        fitted = join();
    } while (SymbolTextWidth(Canvas, fitted) > MaxWidth);
    return fitted;
}

void DrawSymbolText(TCanvas &Canvas, const QString &Text, const TRect &Rect, unsigned Flags,
                    int FitWidth)
{
    TFontGuard font(Canvas);
    const unsigned pieceFlags = Flags & ~AlignmentFlags;

    // The ratio of natural to fitted width. A text that measures nothing has nothing to fit
    // and is drawn at its own width rather than divided by zero.
    const bool fitting = FitWidth >= 1;
    double ratio = 1.0;
    if (fitting) {
        const int natural = Canvas.TextWidth(Text);
        if (natural > 0)
            ratio = double(natural) / FitWidth;
    }

    const QList<TSymbolPiece> pieces = SymbolPieces(Text);

    int width = 0;
    int height = 0;
    for (const TSymbolPiece &piece : pieces) {
        font.Apply(piece.Style);
        TRect r = Rect;
        Canvas.DrawText(piece.Text, r, pieceFlags | DT_CALCRECT);
        // A plain piece takes the width it is fitted to, so that the pieces after it are
        // placed inside the text's extent.
        const int w = piece.Style == spsPlain && fitting
                          ? int(std::nearbyint(Canvas.TextWidth(piece.Text) / ratio))
                          : r.Width();
        width += w + 1;
        height = std::max(height, r.Height());
    }
    // With an ellipsis asked for, the text is cut to Rect rather than drawn past it.
    const bool ellipsis = Flags & DT_END_ELLIPSIS;
    if (ellipsis && width > Rect.Width())
        width = std::max(0, Rect.Width());

    TRect layout;
    if (Flags & DT_RIGHT)
        layout.Left = Rect.Right - width;
    else if (Flags & DT_CENTER)
        layout.Left = (Rect.Left + Rect.Right - width) / 2;
    else
        layout.Left = Rect.Left;
    layout.Right = layout.Left + width;
    if (Flags & DT_BOTTOM)
        layout.Top = Rect.Bottom - height;
    else if (Flags & DT_VCENTER)
        layout.Top = (Rect.Top + Rect.Bottom - height) / 2;
    else
        layout.Top = Rect.Top;
    layout.Bottom = layout.Top + height;

    const bool bottom = Flags & DT_BOTTOM;
    int x = layout.Left;
    for (const TSymbolPiece &piece : pieces) {
        if (ellipsis && x >= layout.Right)
            break;
        font.Apply(piece.Style);
        if (piece.Style != spsPlain || !fitting) {
            TRect measured{x, layout.Top, layout.Right, layout.Bottom};
            Canvas.DrawText(piece.Text, measured, pieceFlags | DT_CALCRECT);
            const int h = measured.Height();
            const int top = (piece.Style == spsIndex || bottom) ? layout.Bottom - h : layout.Top;
            // A piece that rounding in a fitted text puts at the extent's very end is still
            // drawn whole.
            TRect target{x, top, ellipsis ? layout.Right : std::max(layout.Right, measured.Right),
                         layout.Bottom};
            Canvas.DrawText(piece.Text, target, pieceFlags);
            x = (ellipsis ? std::min(measured.Right, layout.Right) : measured.Right) + 1;
        } else {
            const QList<uint> codes = piece.Text.toUcs4();
            const int w = Canvas.TextWidth(piece.Text);
            QList<int> widths;
            widths.reserve(codes.size());
            for (uint code : codes)
                widths.append(Canvas.CharWidth(code));
            int error = int(std::nearbyint(w / ratio)) - w;
            for (qsizetype i = 0; error != 0; i = (i + 1) % widths.size()) {
                if (error > 0) {
                    ++widths[i];
                    --error;
                } else {
                    --widths[i];
                    ++error;
                }
            }
            int drawn = 0;
            for (int v : widths)
                drawn += v;
            const int top = bottom ? layout.Bottom - Canvas.TextHeight(piece.Text) : layout.Top;
            Canvas.ExtTextOut(x, top, 0, nullptr, piece.Text, &widths);
            x += drawn + 1;
        }
    }
}
