/*
 * Lays out and draws text in whole pixels, and draws simple shapes, through a Qt painter. DrawText
 * and ExtTextOut turn text into one advance per code point, taken from the widths kept for the
 * current font, and pass it to the virtual OutputRun, so alignment, fitting and drawing use the
 * same numbers. A change of font name, height or style runs through InvalidateFont, which drops
 * the pointer to the kept measurements and lets the subclass choose its font. TPainterCanvas keeps
 * its Qt fonts under the same key and measures, with the font last chosen, whatever the base class
 * has not yet kept.
 */
#include "canvas/Canvas.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <cmath>

namespace {

// The list has one entry per code point, not per QChar, so a character stored as a surrogate pair
// counts once.
QList<int> WidthsOf(TCanvas &canvas, const QList<uint> &codes)
{
    QList<int> widths;
    widths.reserve(codes.size());
    for (uint code : codes)
        widths.append(canvas.CharWidth(code));
    return widths;
}

int Sum(const QList<int> &values)
{
    int total = 0;
    for (int v : values)
        total += v;
    return total;
}

// Breaks one line of text into the lines that fit into Width, between words; a word wider
// than Width keeps a line of its own.
QStringList BreakWords(TCanvas &canvas, const QString &line, int width)
{
    QStringList result;
    QString current;
    int start = 0;
    // The bound includes the line's size, so an empty line still passes once and yields one empty
    // line; blank lines in a text keep their height.
    while (start <= line.size()) {
        int end = line.indexOf(QLatin1Char(' '), start);
        if (end < 0)
            end = line.size();
        const QString word = line.mid(start, end - start);
        const QString candidate = current.isEmpty() ? word : current + QLatin1Char(' ') + word;
        // The test for an empty current line keeps an overlong word from pushing an empty line out
        // ahead of it.
        if (!current.isEmpty() && canvas.TextWidth(candidate) > width) {
            result.append(current);
            current = word;
        } else {
            current = candidate;
        }
        start = end + 1;
    }
    result.append(current);
    return result;
}

} // namespace

void TCanvas::SetFontName(const QString &Name)
{
    if (Name == m_fontName)
        return;
    m_fontName = Name;
    InvalidateFont();
}

void TCanvas::SetFontHeight(int Height)
{
    // Replaced before the comparison, so 0 and the default height count as one font and share one
    // key.
    if (Height == 0)
        Height = DefaultFontHeight;
    if (Height == m_fontHeight)
        return;
    m_fontHeight = Height;
    InvalidateFont();
}

void TCanvas::SetFontStyle(TFontStyles Style)
{
    if (Style == m_fontStyle)
        return;
    m_fontStyle = Style;
    InvalidateFont();
}

void TCanvas::AssignFont(const TFont &Font)
{
    SetFontName(Font.Name());
    // The minus sign makes it a character height: 8 points at 96 pixels per inch is 10.67, rounded
    // to 11 and set as -11.
    SetFontHeight(-int(std::lround(Font.Size() * PixelsPerInch() / 72.0)));
    SetFontStyle(Font.Style());
    SetFontColor(Font.Color());
}

TCanvasFont TCanvas::SaveFont() const
{
    return TCanvasFont{m_fontName, m_fontHeight, m_fontStyle, m_fontColor};
}

// Going through the setters means that only a part that differs invalidates the font; putting back
// an unchanged font costs four comparisons at most.
void TCanvas::RestoreFont(const TCanvasFont &Font)
{
    SetFontName(Font.Name);
    SetFontHeight(Font.Height);
    SetFontStyle(Font.Style);
    SetFontColor(Font.Color);
}

void TCanvas::LineTo(int X, int Y)
{
    Line(m_penPos.X, m_penPos.Y, X, Y);
    m_penPos = TPoint{X, Y};
}

void TCanvas::TextOut(int X, int Y, const QString &Text)
{
    ExtTextOut(X, Y, 0, nullptr, Text, nullptr);
}

// The colour is left out because it changes no measurement. The line breaks keep the name and the
// numbers apart.
QString TCanvas::FontKey() const
{
    return m_fontName + QLatin1Char('\n') + QString::number(m_fontHeight) + QLatin1Char('\n') +
           QString::number(int(m_fontStyle));
}

void TCanvas::InvalidateFont()
{
    // Cleared before the subclass is told, so that anything measured from FontChanged on is looked
    // up under the new key.
    m_current = nullptr;
    FontChanged();
}

// The reference holds until the map is cleared. CharWidth and GetTextMetrics keep it across
// MeasureChar and MeasureFont, so an override of those must not change the font of, or measure on,
// this same canvas; TDeferredCanvas asks a second canvas instead.
TCanvas::TFontMeasurements &TCanvas::Measurements()
{
    if (!KeepsMeasurements()) {
        m_measurements.clear();
        m_current = nullptr;
    }
    if (!m_current) {
        // A bound on what is kept: a long run through many fonts starts afresh.
        if (m_measurements.size() > 64)
            m_measurements.clear();
        // The map's elements stay in place as others are added, so the pointer stays good until a
        // clear, and both clears happen with it null or about to be.
        m_current = &m_measurements[FontKey()];
    }
    return *m_current;
}

int TCanvas::CharWidth(uint Code)
{
    TFontMeasurements &kept = Measurements();
    auto it = kept.Widths.constFind(Code);
    if (it != kept.Widths.constEnd())
        return *it;
    const int width = MeasureChar(Code);
    kept.Widths.insert(Code, width);
    return width;
}

// Widths needs room for Last - First + 1 values.
bool TCanvas::GetCharWidth(uint First, uint Last, int *Widths)
{
    if (!Widths || Last < First)
        return false;
    for (uint code = First; code <= Last; ++code)
        *Widths++ = CharWidth(code);
    return true;
}

TTextMetric TCanvas::GetTextMetrics()
{
    TFontMeasurements &kept = Measurements();
    if (!kept.MetricsKnown) {
        kept.Metrics = MeasureFont();
        kept.MetricsKnown = true;
    }
    return kept.Metrics;
}

int TCanvas::TextWidth(const QString &Text)
{
    return Sum(WidthsOf(*this, Text.toUcs4()));
}

int TCanvas::TextHeight(const QString &)
{
    return GetTextMetrics().tmHeight;
}

// Cuts whole code points, so a surrogate pair is never split. With letters 6 wide and dots 3,
// "ABCDE" in 25 pixels is tried as 24 + 9 and 18 + 9, and ends as "AB..." at 21. The bare dots
// come back even when they are wider than MaxWidth.
QString TCanvas::EllipsisText(const QString &Text, int MaxWidth)
{
    if (Text.isEmpty() || TextWidth(Text) <= MaxWidth)
        return Text;
    const QString dots = QStringLiteral("...");
    QList<uint> codes = Text.toUcs4();
    while (!codes.isEmpty()) {
        codes.removeLast();
        const QString cut =
            QString::fromUcs4(reinterpret_cast<const char32_t *>(codes.constData()), codes.size());
        if (TextWidth(cut + dots) <= MaxWidth)
            return cut + dots;
    }
    return dots;
}

int TCanvas::DrawText(const QString &Text, TRect &Rect, unsigned Flags)
{
    if (Text.isEmpty()) {
        if (Flags & DT_CALCRECT) {
            Rect.Right = Rect.Left;
            Rect.Bottom = Rect.Top;
        }
        return 0;
    }
    const TTextMetric tm = GetTextMetrics();
    const int lineHeight = tm.tmHeight + ((Flags & DT_EXTERNALLEADING) ? tm.tmExternalLeading : 0);

    QStringList lines;
    if (Flags & DT_SINGLELINE) {
        lines.append(Text);
    } else {
        QString normal = Text;
        // The pair goes first; otherwise the next replacement would turn each "\r\n" into two line
        // breaks.
        normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        normal.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        for (const QString &line : normal.split(QLatin1Char('\n'))) {
            if (Flags & DT_WORDBREAK)
                lines.append(BreakWords(*this, line, Rect.Width()));
            else
                lines.append(line);
        }
    }

    const int height = lineHeight * int(lines.size());
    // Word breaking above has already used the incoming width, so the caller sets Rect's width
    // first and gets the widest line back. This returns before any ellipsis is applied: the extent
    // is that of the uncut text.
    if (Flags & DT_CALCRECT) {
        int widest = 0;
        for (const QString &line : lines)
            widest = std::max(widest, TextWidth(line));
        Rect.Right = Rect.Left + widest;
        Rect.Bottom = Rect.Top + height;
        return height;
    }

    int y = Rect.Top;
    if (Flags & DT_SINGLELINE) {
        if (Flags & DT_BOTTOM)
            y = Rect.Bottom - lineHeight;
        else if (Flags & DT_VCENTER)
            y = (Rect.Top + Rect.Bottom - lineHeight) / 2;
    }
    const TRect *clip = (Flags & DT_NOCLIP) ? nullptr : &Rect;
    for (QString line : lines) {
        if (Flags & DT_END_ELLIPSIS)
            line = EllipsisText(line, Rect.Width());
        const QList<int> advances = WidthsOf(*this, line.toUcs4());
        const int width = Sum(advances);
        int x = Rect.Left;
        if (Flags & DT_RIGHT)
            x = Rect.Right - width;
        else if (Flags & DT_CENTER)
            x = (Rect.Left + Rect.Right - width) / 2;
        if (!line.isEmpty())
            OutputRun(x, y, line, advances, clip);
        y += lineHeight;
    }
    return height;
}

bool TCanvas::ExtTextOut(int X, int Y, unsigned Options, const TRect *Clip, const QString &Text,
                         const QList<int> *Dx)
{
    const QList<uint> codes = Text.toUcs4();
    QList<int> advances = Dx ? *Dx : WidthsOf(*this, codes);
    // Never read past the caller's widths: characters without one get the font's own.
    for (qsizetype i = advances.size(); i < codes.size(); ++i)
        advances.append(CharWidth(codes[i]));
    // Surplus widths from the caller are dropped, leaving exactly one advance per code point for
    // OutputRun.
    advances.resize(codes.size());
    // The bit test binds tighter than the logical and. Clip serves two options: it is the
    // background here, and limits the text only with ETO_CLIPPED.
    if (Options & ETO_OPAQUE && Clip)
        FillRect(*Clip);
    if (!codes.isEmpty())
        OutputRun(X, Y, Text, advances, (Options & ETO_CLIPPED) ? Clip : nullptr);
    return true;
}

QFont MakeCanvasFont(const QString &Name, int Height, TFontStyles Style, bool PrintMetrics,
                     QPaintDevice *Device)
{
    QFont font(Name);
    font.setKerning(false);
    if (PrintMetrics)
        font.setHintingPreference(QFont::PreferNoHinting);
    font.setBold(Style.testFlag(fsBold));
    font.setItalic(Style.testFlag(fsItalic));
    font.setUnderline(Style.testFlag(fsUnderline));
    font.setStrikeOut(Style.testFlag(fsStrikeOut));
    if (Height == 0)
        Height = DefaultFontHeight;
    if (Height < 0) {
        font.setPixelSize(-Height);
    } else {
        // A positive height is the cell height: find the character height that gives it.
        QFont probe = font;
        // Measured at 100 pixels and scaled: if the cell comes to 117 there, a height of 20 gives
        // 17.09, so 17. The result is held at 1 or more because Qt takes no pixel size of zero.
        probe.setPixelSize(100);
        const QFontMetricsF fm(probe, Device);
        const double cell = fm.ascent() + fm.descent();
        font.setPixelSize(std::max(1, int(std::lround(Height * 100.0 / (cell > 0 ? cell : 100)))));
    }
    return font;
}

TPainterCanvas::TPainterCanvas(QPainter *Painter, bool PrintMetrics)
    : m_painter(Painter), m_printMetrics(PrintMetrics)
{
    // The setters return early on unchanged values, so without this call the default font would
    // have no metrics to measure with.
    FontChanged();
}

TPainterCanvas::TPainterCanvas(QPaintDevice *Device)
    : m_painter(nullptr), m_device(Device), m_printMetrics(true)
{
    FontChanged();
}

QPaintDevice *TPainterCanvas::Device() const
{
    return m_painter ? m_painter->device() : m_device;
}

int TPainterCanvas::PixelsPerInch() const
{
    return Device() ? Device()->logicalDpiY() : 96;
}

void TPainterCanvas::FontChanged()
{
    // Clearing leaves m_fontMetrics and m_qtFont pointing at nothing until they are set again
    // below; nothing may measure in between.
    if (m_fonts.size() > 64)
        m_fonts.clear();
    std::unique_ptr<TQtFont> &kept = m_fonts[FontKey()];
    if (!kept) {
        QFont font =
            MakeCanvasFont(FontName(), FontHeight(), FontStyle(), m_printMetrics, Device());
        kept.reset(new TQtFont{font, QFontMetricsF(font, Device()), std::nullopt});
    }
    m_font = kept->Font;
    m_fontMetrics = &kept->Metrics;
    m_qtFont = kept.get();
}

int TPainterCanvas::MeasureChar(uint Code)
{
    const QFontMetricsF &fm = *m_fontMetrics;
    const char32_t code = Code;
    // Rounded per character, so ten characters of 6.4 pixels make 60, not 64.
    return int(std::lround(fm.horizontalAdvance(QString::fromUcs4(&code, 1))));
}

TTextMetric TPainterCanvas::MeasureFont()
{
    const QFontMetricsF &fm = *m_fontMetrics;
    TTextMetric tm;
    tm.tmAscent = int(std::lround(fm.ascent()));
    tm.tmDescent = int(std::lround(fm.descent()));
    // Summed from the rounded parts, so that the height agrees with the baseline OutputRun derives
    // from tmAscent.
    tm.tmHeight = tm.tmAscent + tm.tmDescent;
    tm.tmInternalLeading = std::max(0, tm.tmHeight - m_font.pixelSize());
    tm.tmExternalLeading = std::max(0, int(std::lround(fm.leading())));
    tm.tmAveCharWidth = int(std::lround(fm.averageCharWidth()));
    return tm;
}

void TPainterCanvas::OutputRun(int X, int Y, const QString &Text, const QList<int> &Advances,
                               const TRect *Clip)
{
    if (!m_painter)
        return;
    m_painter->save();
    if (Clip)
        m_painter->setClipRect(Clip->ToQRect(), Qt::IntersectClip);
    m_painter->setFont(m_font);
    m_painter->setPen(ColorToQColor(FontColor()));
    const int baseline = Y + GetTextMetrics().tmAscent;
    const QList<uint> codes = Text.toUcs4();

    // One glyph run with the positions of the layout: a page of text costs a few calls, not
    // one per character. A character the face itself lacks goes the slow way, through the
    // font's fallbacks, as it was measured.
    if (!m_qtFont->Raw)
        m_qtFont->Raw = QRawFont::fromFont(m_font);
    const QRawFont &raw = *m_qtFont->Raw;
    const QList<quint32> glyphs =
        raw.isValid() ? raw.glyphIndexesForString(Text) : QList<quint32>();
    // Index 0 is the face's missing glyph; one such character sends the whole run the slow way, as
    // does an invalid raw font with its empty list.
    if (glyphs.size() == codes.size() && !glyphs.contains(0u)) {
        QList<QPointF> positions;
        positions.reserve(codes.size());
        int x = X;
        for (qsizetype i = 0; i < codes.size(); ++i) {
            positions.append(QPointF(x, baseline));
            x += Advances.value(i);
        }
        QGlyphRun run;
        run.setRawFont(raw);
        run.setGlyphIndexes(glyphs);
        run.setPositions(positions);
        // A raw font carries no line decoration, so the run has to be told.
        run.setUnderline(m_font.underline());
        run.setStrikeOut(m_font.strikeOut());
        m_painter->drawGlyphRun(QPointF(0, 0), run);
    } else {
        int x = X;
        for (qsizetype i = 0; i < codes.size(); ++i) {
            const char32_t code = codes[i];
            m_painter->drawText(QPoint(x, baseline), QString::fromUcs4(&code, 1));
            x += Advances.value(i);
        }
    }
    m_painter->restore();
}

void TPainterCanvas::FillRect(const TRect &R)
{
    if (m_painter && BrushStyle() != bsClear)
        m_painter->fillRect(R.ToQRect(), ColorToQColor(BrushColor()));
}

void TPainterCanvas::Draw(int X, int Y, const QPixmap &Pixmap)
{
    if (m_painter && !Pixmap.isNull())
        m_painter->drawPixmap(X, Y, Pixmap);
}

QPen TPainterCanvas::Pen() const
{
    // Flat ends and mitred corners: a rule ends where its coordinates say, and a frame's
    // corners are square, whatever the width.
    QPen pen(ColorToQColor(PenColor()));
    // Width 0 is Qt's cosmetic pen, one device pixel wide under any scaling.
    pen.setWidth(PenWidth() <= 1 ? 0 : PenWidth());
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    return pen;
}

void TPainterCanvas::Line(int X1, int Y1, int X2, int Y2)
{
    if (!m_painter)
        return;
    m_painter->save();
    m_painter->setPen(Pen());
    m_painter->drawLine(X1, Y1, X2, Y2);
    m_painter->restore();
}

void TPainterCanvas::Rectangle(int X1, int Y1, int X2, int Y2)
{
    if (!m_painter || X2 <= X1 || Y2 <= Y1)
        return;
    m_painter->save();
    if (BrushStyle() != bsClear)
        m_painter->fillRect(QRect(X1, Y1, X2 - X1, Y2 - Y1), ColorToQColor(BrushColor()));
    m_painter->setPen(Pen());
    m_painter->setBrush(Qt::NoBrush);
    // Qt's outline reaches one pixel past the given size: from 10 to 20 the width passed is 9,
    // covering pixels 10 to 19, the same as the fill.
    m_painter->drawRect(QRect(X1, Y1, X2 - X1 - 1, Y2 - Y1 - 1));
    m_painter->restore();
}

void TPainterCanvas::StretchDraw(const TRect &Rect, const QImage &Image)
{
    if (!m_painter || Image.isNull() || Rect.IsEmpty())
        return;
    m_painter->save();
    m_painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    m_painter->drawImage(Rect.ToQRect(), Image);
    m_painter->restore();
}
