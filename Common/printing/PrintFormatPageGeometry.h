#pragma once
// The arithmetic of the page layout. Lengths of the format are inches; layout positions are
// printer pixels; the preview draws them scaled by its zoom in per cent.
//
// Every conversion rounds to the nearest integer with halves to even (std::nearbyint in the
// default rounding mode), never halves away from zero: the layout of a page must come out
// the same pixel for pixel wherever it is computed, and 0.5-inch steps at odd resolutions
// land on halves often.

#include "canvas/PageDevice.h"

// The value rounded to the nearest integer, halves to even.
int RoundHalfEven(double Value);

// Inches at a resolution in pixels per inch.
int InchesToPixels(double Inches, int PixelsPerInch);
// Printer pixels as drawing coordinates: scaled by Zoom / 100 in the preview, only rounded
// on the printer.
int PixelsToZoom(double Pixels, double Zoom, bool PreviewMode);
// The font height that gives characters Size points high at PixelsPerInch (negative, as
// the canvas takes a character height).
int PointsToHeight(double Size, int PixelsPerInch);

// The page body inside the margins, in printer pixels, on Device; in the preview without
// the printer's offsets and its own top adjustment, with the same height as on paper.
struct TPageMargins {
    double Left = 0;
    double Top = 0;
    double Right = 0;
    double Bottom = 0;
    double AdjustTop = 0;
};
struct TPageBody {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
};
TPageBody PageBodyOf(const TPageMargins &Margins, const TPageDevice &Device, bool PreviewMode);
