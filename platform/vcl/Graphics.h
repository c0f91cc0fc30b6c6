#pragma once
// Colour and font values as the system stores them: a colour is 0x00BBGGRR, a font carries
// a face name, a size in points, a style set, a colour and a character set.

#include <QColor>
#include <QFlags>
#include <QFont>
#include <QString>
#include <cstdint>


using TColor = std::int32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clGreen = 0x008000;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clNavy = 0x800000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clWindowText = TColor(0x80000008);
constexpr TColor clWindow = TColor(0x80000005);
constexpr TColor clBtnFace = TColor(0x8000000F);
constexpr TColor clHighlight = TColor(0x8000000D);
constexpr TColor clHighlightText = TColor(0x8000000E);
constexpr TColor clBtnText = TColor(0x80000012);
constexpr TColor clBtnHighlight = TColor(0x80000014);
constexpr TColor clInfoText = TColor(0x80000017);
constexpr TColor clInfoBk = TColor(0x80000018);

constexpr int DEFAULT_CHARSET = 1;
constexpr int ANSI_CHARSET = 0;
constexpr int SYMBOL_CHARSET = 2;
constexpr int EASTEUROPE_CHARSET = 238;

// The colour as a Qt colour; the system colours (high bit set) map to the palette.
QColor ColorToQColor(TColor color);
TColor QColorToColor(const QColor &color);

enum TFontStyle { fsBold = 0x1, fsItalic = 0x2, fsUnderline = 0x4, fsStrikeOut = 0x8 };
Q_DECLARE_FLAGS(TFontStyles, TFontStyle)
Q_DECLARE_OPERATORS_FOR_FLAGS(TFontStyles)

class TFont {
public:
    TFont();

    QString Name() const { return m_font.family(); }
    void SetName(const QString &name);
    int Size() const { return m_size; }
    void SetSize(int points);
    TFontStyles Style() const;
    void SetStyle(TFontStyles style);
    TColor Color() const { return m_color; }
    void SetColor(TColor color) { m_color = color; }
    int Charset() const { return m_charset; }
    // Raises ERangeError outside 0 to 255.
    void SetCharset(int charset);

    const QFont &Font() const { return m_font; }
    void SetFont(const QFont &font);

    bool operator==(const TFont &other) const;

private:
    QFont m_font;
    int m_size = 8;
    TColor m_color = clWindowText;
    int m_charset = DEFAULT_CHARSET;
};

