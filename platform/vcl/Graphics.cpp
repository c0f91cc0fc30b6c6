/*
 * Converts colours between packed integers and Qt, and keeps a font's size, colour and character
 * set beside the QFont that holds its face and styles. The size lives in both places, and the two
 * agree only while it is positive. Colour and character set never reach the QFont, so Font() alone
 * does not carry them.
 */
#include "vcl/Graphics.h"
#include "vcl/SysUtils.h"

#include <QApplication>
#include <QPalette>


QColor ColorToQColor(TColor color)
{
    const auto value = static_cast<std::uint32_t>(color);
    // The low byte picks the palette role, looked up afresh on each call: clWindow, 0x80000005,
    // gives 5 and so Base.
    if (value & 0x80000000u) {
        const QPalette palette = QGuiApplication::palette();
        switch (value & 0xFF) {
        case 5: return palette.color(QPalette::Base);
        case 8: return palette.color(QPalette::Text);
        case 13: return palette.color(QPalette::Highlight);
        case 14: return palette.color(QPalette::HighlightedText);
        case 15: return palette.color(QPalette::Button);
        case 18: return palette.color(QPalette::ButtonText);
        case 20: return palette.color(QPalette::Light);
        case 23: return palette.color(QPalette::ToolTipText);
        case 24: return palette.color(QPalette::ToolTipBase);
        default: return palette.color(QPalette::WindowText);
        }
    }
    // Red is the lowest byte: clNavy, 0x800000, splits into 0, 0, 128.
    return QColor(int(value & 0xFF), int((value >> 8) & 0xFF), int((value >> 16) & 0xFF));
}

// Alpha is dropped and the high bit is never set, so a system colour that went through
// ColorToQColor comes back as a fixed colour.
TColor QColorToColor(const QColor &color)
{
    return TColor(color.red() | (color.green() << 8) | (color.blue() << 16));
}

TFont::TFont()
{
    m_font.setFamily(QStringLiteral("DejaVu Sans"));
    m_font.setPointSize(m_size);
}

void TFont::SetName(const QString &name) { m_font.setFamily(name); }

void TFont::SetSize(int points)
{
    m_size = points;
    // QFont accepts only positive point sizes; otherwise Size() returns the new number while
    // Font() keeps its former size.
    if (points > 0)
        m_font.setPointSize(points);
}

TFontStyles TFont::Style() const
{
    TFontStyles style;
    if (m_font.bold()) style |= fsBold;
    if (m_font.italic()) style |= fsItalic;
    if (m_font.underline()) style |= fsUnderline;
    if (m_font.strikeOut()) style |= fsStrikeOut;
    return style;
}

void TFont::SetStyle(TFontStyles style)
{
    m_font.setBold(style.testFlag(fsBold));
    m_font.setItalic(style.testFlag(fsItalic));
    m_font.setUnderline(style.testFlag(fsUnderline));
    m_font.setStrikeOut(style.testFlag(fsStrikeOut));
}

void TFont::SetCharset(int charset)
{
    // Checked before the store, so a refused value leaves the old one in place.
    if (charset < 0 || charset > 255)
        throw ERangeError(QStringLiteral("Range check error"));
    m_charset = charset;
}

void TFont::SetFont(const QFont &font)
{
    m_font = font;
    // A font sized in pixels reports -1 points; m_size then keeps its previous value.
    if (font.pointSize() > 0)
        m_size = font.pointSize();
}

bool TFont::operator==(const TFont &other) const
{
    // QFont attributes outside these, such as letter spacing, do not make two fonts differ.
    return Name() == other.Name() && m_size == other.m_size && Style() == other.Style()
        && m_color == other.m_color && m_charset == other.m_charset;
}

