#pragma once
// A drawing surface with the text calls of the Windows device context: DrawText with its
// format flags (the calculation mode included), ExtTextOut with one advance per character,
// character widths and text metrics, and a font given by name and pixel height.
//
// Every width is a whole number of pixels and a string is as wide as the sum of its
// characters' widths, so a text measured here and drawn here ends where it was measured to
// end (and a fitted text ends at the width it was fitted to). Characters are code points.

#include "vcl/Graphics.h"
#include "vcl/Types.h"

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QList>
#include <QPen>
#include <QPixmap>
#include <QRawFont>
#include <QString>
#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>

class QImage;
class QPainter;
class QPaintDevice;

constexpr unsigned DT_TOP = 0x0;
constexpr unsigned DT_LEFT = 0x0;
constexpr unsigned DT_CENTER = 0x1;
constexpr unsigned DT_RIGHT = 0x2;
constexpr unsigned DT_VCENTER = 0x4;
constexpr unsigned DT_BOTTOM = 0x8;
constexpr unsigned DT_WORDBREAK = 0x10;
constexpr unsigned DT_SINGLELINE = 0x20;
constexpr unsigned DT_EXPANDTABS = 0x40;
constexpr unsigned DT_NOCLIP = 0x100;
constexpr unsigned DT_EXTERNALLEADING = 0x200;
constexpr unsigned DT_CALCRECT = 0x400;
constexpr unsigned DT_NOPREFIX = 0x800;
constexpr unsigned DT_END_ELLIPSIS = 0x8000;
constexpr unsigned DT_RTLREADING = 0x20000;

constexpr unsigned ETO_OPAQUE = 0x2;
constexpr unsigned ETO_CLIPPED = 0x4;

struct TTextMetric {
    int tmHeight = 0;
    int tmAscent = 0;
    int tmDescent = 0;
    int tmInternalLeading = 0;
    int tmExternalLeading = 0;
    int tmAveCharWidth = 0;
};

// The font height used when a caller sets 0 ("default"): 8 points at 96 pixels per inch.
constexpr int DefaultFontHeight = -11;

// A clear brush fills nothing: shapes are outlines and text has no background.
enum TBrushStyle { bsSolid, bsClear };

// The font of a canvas as a whole, to put it back after drawing in other fonts.
struct TCanvasFont {
    QString Name;
    int Height = DefaultFontHeight;
    TFontStyles Style;
    TColor Color = clWindowText;
};

class TCanvas {
public:
    virtual ~TCanvas() = default;

    QString FontName() const { return m_fontName; }
    void SetFontName(const QString &Name);
    // Negative: the character height in pixels (without internal leading); positive: the
    // cell height (ascent plus descent); 0: the default height.
    int FontHeight() const { return m_fontHeight; }
    void SetFontHeight(int Height);
    TFontStyles FontStyle() const { return m_fontStyle; }
    void SetFontStyle(TFontStyles Style);
    TColor FontColor() const { return m_fontColor; }
    void SetFontColor(TColor Color) { m_fontColor = Color; }
    // Takes name, style and colour of Font and its point size as a character height at the
    // surface's resolution.
    void AssignFont(const TFont &Font);

    TCanvasFont SaveFont() const;
    void RestoreFont(const TCanvasFont &Font);

    TColor BrushColor() const { return m_brushColor; }
    void SetBrushColor(TColor Color) { m_brushColor = Color; }
    TBrushStyle BrushStyle() const { return m_brushStyle; }
    void SetBrushStyle(TBrushStyle Style) { m_brushStyle = Style; }
    TColor PenColor() const { return m_penColor; }
    void SetPenColor(TColor Color) { m_penColor = Color; }
    // In pixels; 0 and 1 both draw the thinnest line.
    int PenWidth() const { return m_penWidth; }
    void SetPenWidth(int Width) { m_penWidth = std::max(0, Width); }
    TPoint PenPos() const { return m_penPos; }
    void MoveTo(int X, int Y) { m_penPos = TPoint{X, Y}; }
    // A line in the pen from the pen position to (X, Y), which becomes the pen position.
    void LineTo(int X, int Y);
    // The outline in the pen, filled with the brush unless it is clear. As on the system the
    // layout code was written for, the right and bottom edges lie outside: the shape covers
    // the pixels Left to Right - 1 and Top to Bottom - 1.
    virtual void Rectangle(int X1, int Y1, int X2, int Y2) = 0;
    // Image scaled smoothly into Rect.
    virtual void StretchDraw(const TRect &Rect, const QImage &Image) = 0;
    // Text with its top-left corner at (X, Y), in the canvas font.
    void TextOut(int X, int Y, const QString &Text);

    virtual int PixelsPerInch() const { return 96; }
    virtual void FillRect(const TRect &R) = 0;
    virtual void Draw(int X, int Y, const QPixmap &Pixmap) = 0;
    // A line in the pen's colour and width; the pen position stays.
    virtual void Line(int X1, int Y1, int X2, int Y2) = 0;
    // The painter behind the surface, for what only Qt's own styles can draw; null when the
    // surface only records.
    virtual QPainter *Painter() const { return nullptr; }

    // Draws Text into Rect as the flags say and returns the height of the text; with
    // DT_CALCRECT draws nothing and sets Rect's right and bottom edges to the text's extent.
    // An ampersand is always drawn as it stands: no character is a prefix.
    virtual int DrawText(const QString &Text, TRect &Rect, unsigned Flags);
    // Draws Text with its top-left at (X, Y), the i-th character followed by Dx[i] pixels
    // (the font's own widths when Dx is null); Dx holds one value per character.
    virtual bool ExtTextOut(int X, int Y, unsigned Options, const TRect *Clip, const QString &Text,
                            const QList<int> *Dx);

    int TextWidth(const QString &Text);
    int TextHeight(const QString &Text);
    int CharWidth(uint Code);
    // The advance widths of the character codes First to Last into Widths.
    bool GetCharWidth(uint First, uint Last, int *Widths);
    TTextMetric GetTextMetrics();

    // Text cut at its end until it, followed by "...", fits into MaxWidth (only "..." when
    // nothing of it fits); Text itself when it fits already.
    QString EllipsisText(const QString &Text, int MaxWidth);

protected:
    virtual int MeasureChar(uint Code) = 0;
    virtual TTextMetric MeasureFont() = 0;
    // Draws the characters with their top-left at (X, Y), each followed by its advance.
    virtual void OutputRun(int X, int Y, const QString &Text, const QList<int> &Advances,
                           const TRect *Clip) = 0;
    virtual void FontChanged() {}
    // Whether measurements of a font may be kept for the next time the font is chosen; a
    // canvas whose measurements can change while the font stays says no.
    virtual bool KeepsMeasurements() const { return true; }
    // Name, height and style in one text, the key of what is kept per font.
    QString FontKey() const;

private:
    struct TFontMeasurements {
        QHash<uint, int> Widths;
        bool MetricsKnown = false;
        TTextMetric Metrics;
    };
    void InvalidateFont();
    TFontMeasurements &Measurements();

    QString m_fontName = QStringLiteral("DejaVu Sans");
    int m_fontHeight = DefaultFontHeight;
    TFontStyles m_fontStyle;
    TColor m_fontColor = clWindowText;
    TColor m_brushColor = clWindow;
    TBrushStyle m_brushStyle = bsSolid;
    TColor m_penColor = clBlack;
    int m_penWidth = 1;
    TPoint m_penPos;
    // Layout switches between a handful of fonts for every row: what was measured of each
    // is kept, so that a width is measured once per font and character.
    std::unordered_map<QString, TFontMeasurements> m_measurements;
    TFontMeasurements *m_current = nullptr;
};

// The canvas on a Qt painter. Kerning is off on every font it makes, so that a text's width
// is the sum of its characters' widths; PrintMetrics turns hinting off as well, so that the
// widths measured for a printer, a preview and a measuring surface are the same.
class TPainterCanvas : public TCanvas {
public:
    explicit TPainterCanvas(QPainter *Painter, bool PrintMetrics = false);
    // A canvas that measures as a print-metrics canvas on Device and draws nothing: the
    // layout of pages is measured on it while nothing is painted.
    explicit TPainterCanvas(QPaintDevice *Device);

    QFont QtFont() const { return m_font; }
    int PixelsPerInch() const override;
    void FillRect(const TRect &R) override;
    void Draw(int X, int Y, const QPixmap &Pixmap) override;
    void Line(int X1, int Y1, int X2, int Y2) override;
    void Rectangle(int X1, int Y1, int X2, int Y2) override;
    void StretchDraw(const TRect &Rect, const QImage &Image) override;
    QPainter *Painter() const override { return m_painter; }

protected:
    int MeasureChar(uint Code) override;
    TTextMetric MeasureFont() override;
    void OutputRun(int X, int Y, const QString &Text, const QList<int> &Advances,
                   const TRect *Clip) override;
    void FontChanged() override;

private:
    struct TQtFont {
        QFont Font;
        QFontMetricsF Metrics;
        // The font's own face, for drawing a run as one glyph run; made on first use.
        std::optional<QRawFont> Raw;
    };
    QPaintDevice *Device() const;
    QPen Pen() const;

    QPainter *m_painter;
    QPaintDevice *m_device = nullptr;
    bool m_printMetrics;
    QFont m_font;
    std::unordered_map<QString, std::unique_ptr<TQtFont>> m_fonts;
    TQtFont *m_qtFont = nullptr;
    const QFontMetricsF *m_fontMetrics = nullptr;
};

// The Qt font a canvas makes of a name, a pixel height and a style.
QFont MakeCanvasFont(const QString &Name, int Height, TFontStyles Style, bool PrintMetrics,
                     QPaintDevice *Device);
