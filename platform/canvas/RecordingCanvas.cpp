/*
 * Turns canvas operations into TCanvasCall records appended to Calls in the order they arrive.
 * Each recording method starts from Make, which snapshots the font, pen and brush in force, and
 * then fills in the fields of its own kind. The two text methods also hand on to TCanvas after
 * recording, while fills, lines and images end here. MeasureChar and MeasureFont answer from the
 * object's public fields, so text layout does not depend on installed fonts.
 */
#include "canvas/RecordingCanvas.h"

#include "vcl/SysUtils.h"

#include <QImage>

#include <cstdlib>

TRecordingCanvas::TRecordingCanvas()
{
    // The height is ascent plus descent, 13 + 3 = 16; keep them in step when changing one.
    Metrics.tmHeight = 16;
    Metrics.tmAscent = 13;
    Metrics.tmDescent = 3;
    Metrics.tmInternalLeading = 2;
    Metrics.tmExternalLeading = 2;
    Metrics.tmAveCharWidth = 10;
}

QList<TCanvasCall> TRecordingCanvas::CallsOf(TCanvasCall::TKind Kind) const
{
    QList<TCanvasCall> result;
    for (const TCanvasCall &call : Calls)
        if (call.Kind == Kind)
            result.append(call);
    return result;
}

// Color starts as the font's colour; FillRect replaces it with the brush's, Line and Rectangle
// with the pen's.
TCanvasCall TRecordingCanvas::Make(TCanvasCall::TKind Kind) const
{
    TCanvasCall call;
    call.Kind = Kind;
    call.FontName = FontName();
    call.FontHeight = FontHeight();
    call.FontStyle = FontStyle();
    call.Color = FontColor();
    call.PenWidth = PenWidth();
    call.BrushStyle = BrushStyle();
    return call;
}

int TRecordingCanvas::DrawText(const QString &Text, TRect &Rect, unsigned Flags)
{
    // Calls are counted only while FailAtDrawText is above 0. With 2, the first call is recorded,
    // the second raises before it is recorded, and the third passes again.
    if (FailAtDrawText > 0 && ++m_drawTextCount == FailAtDrawText)
        throw Exception(QStringLiteral("canvas failure"));
    TCanvasCall call = Make(TCanvasCall::ckDrawText);
    call.Text = Text;
    // Copied before TCanvas::DrawText receives Rect by reference, so the record holds the
    // rectangle as the caller passed it.
    call.Rect = Rect;
    call.Flags = Flags;
    Calls.append(call);
    return TCanvas::DrawText(Text, Rect, Flags);
}

bool TRecordingCanvas::ExtTextOut(int X, int Y, unsigned Options, const TRect *Clip,
                                  const QString &Text, const QList<int> *Dx)
{
    TCanvasCall call = Make(TCanvasCall::ckExtTextOut);
    call.Text = Text;
    call.X = X;
    call.Y = Y;
    call.Flags = Options;
    // Without Dx, Widths stays empty.
    if (Dx)
        call.Widths = *Dx;
    Calls.append(call);
    return TCanvas::ExtTextOut(X, Y, Options, Clip, Text, Dx);
}

void TRecordingCanvas::OutputRun(int X, int Y, const QString &Text, const QList<int> &Advances,
                                 const TRect *Clip)
{
    TCanvasCall call = Make(TCanvasCall::ckRun);
    call.Text = Text;
    call.X = X;
    call.Y = Y;
    call.Widths = Advances;
    if (Clip)
        call.Rect = *Clip;
    Calls.append(call);
}

void TRecordingCanvas::FillRect(const TRect &R)
{
    TCanvasCall call = Make(TCanvasCall::ckFillRect);
    call.Rect = R;
    call.Color = BrushColor();
    Calls.append(call);
}

void TRecordingCanvas::Draw(int X, int Y, const QPixmap &Pixmap)
{
    TCanvasCall call = Make(TCanvasCall::ckDraw);
    call.X = X;
    call.Y = Y;
    // The pixmap's size survives only in this rectangle: 20 by 10 pixels drawn at (5, 7) gives (5,
    // 7, 25, 17).
    call.Rect = Rect(X, Y, X + Pixmap.width(), Y + Pixmap.height());
    Calls.append(call);
}

void TRecordingCanvas::Line(int X1, int Y1, int X2, int Y2)
{
    TCanvasCall call = Make(TCanvasCall::ckLine);
    call.Rect = Rect(X1, Y1, X2, Y2);
    call.Color = PenColor();
    Calls.append(call);
}

void TRecordingCanvas::Rectangle(int X1, int Y1, int X2, int Y2)
{
    TCanvasCall call = Make(TCanvasCall::ckRectangle);
    call.Rect = Rect(X1, Y1, X2, Y2);
    call.Color = PenColor();
    Calls.append(call);
}

void TRecordingCanvas::StretchDraw(const TRect &R, const QImage &Image)
{
    TCanvasCall call = Make(TCanvasCall::ckStretchDraw);
    call.Rect = R;
    call.ImageSize = Image.size();
    Calls.append(call);
}

int TRecordingCanvas::MeasureChar(uint)
{
    return CharPixels;
}

TTextMetric TRecordingCanvas::MeasureFont()
{
    TTextMetric tm = Metrics;
    if (HeightFromFont)
        tm.tmHeight = std::abs(FontHeight());
    return tm;
}
