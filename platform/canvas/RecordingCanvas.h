#pragma once
// A canvas that draws nothing and writes down every call, with fixed metrics (every
// character equally wide), so that layout code can be checked without depending on the
// fonts of the machine.

#include "canvas/Canvas.h"

#include <QList>
#include <QSize>

struct TCanvasCall {
    enum TKind {
        ckDrawText,
        ckExtTextOut,
        ckRun,
        ckFillRect,
        ckDraw,
        ckLine,
        ckRectangle,
        ckStretchDraw
    };
    TKind Kind = ckDrawText;
    QString Text;
    TRect Rect;
    unsigned Flags = 0;
    int X = 0;
    int Y = 0;
    QList<int> Widths;
    QString FontName;
    int FontHeight = 0;
    TFontStyles FontStyle;
    TColor Color = 0;
    int PenWidth = 0;
    TBrushStyle BrushStyle = bsSolid;
    QSize ImageSize;
};

class TRecordingCanvas : public TCanvas {
public:
    TRecordingCanvas();

    // The width of every character and the metrics the canvas reports.
    int CharPixels = 10;
    TTextMetric Metrics;
    // Reports the font's pixel height as the text height instead of Metrics' height.
    bool HeightFromFont = false;
    // Raises an exception on the DrawText call of this number (counted from 1), 0 never.
    int FailAtDrawText = 0;

    QList<TCanvasCall> Calls;
    // The calls of one kind, in order.
    QList<TCanvasCall> CallsOf(TCanvasCall::TKind Kind) const;

    int DrawText(const QString &Text, TRect &Rect, unsigned Flags) override;
    bool ExtTextOut(int X, int Y, unsigned Options, const TRect *Clip, const QString &Text,
                    const QList<int> *Dx) override;
    void FillRect(const TRect &R) override;
    void Draw(int X, int Y, const QPixmap &Pixmap) override;
    void Line(int X1, int Y1, int X2, int Y2) override;
    void Rectangle(int X1, int Y1, int X2, int Y2) override;
    void StretchDraw(const TRect &Rect, const QImage &Image) override;

protected:
    int MeasureChar(uint Code) override;
    TTextMetric MeasureFont() override;
    // The metrics are fields a test may change at any time.
    bool KeepsMeasurements() const override { return false; }
    void OutputRun(int X, int Y, const QString &Text, const QList<int> &Advances,
                   const TRect *Clip) override;

private:
    TCanvasCall Make(TCanvasCall::TKind Kind) const;
    int m_drawTextCount = 0;
};
