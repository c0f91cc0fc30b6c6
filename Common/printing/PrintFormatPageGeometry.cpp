/*
 * Turns inches, points and zoomed lengths into whole pixels and builds the page body's edges from
 * them; fractional results all go through RoundHalfEven, and no state is kept between calls.
 */
#include "PrintFormatPageGeometry.h"

#include <cmath>

int RoundHalfEven(double Value)
{
    return int(std::nearbyint(Value));
}

int InchesToPixels(double Inches, int PixelsPerInch)
{
    // Half an inch gives 100 at 201 pixels per inch (100.5) but 102 at 203 (101.5).
    return RoundHalfEven(PixelsPerInch * Inches);
}

int PixelsToZoom(double Pixels, double Zoom, bool PreviewMode)
{
    return RoundHalfEven(PreviewMode ? Pixels * Zoom / 100.0 : Pixels);
}

int PointsToHeight(double Size, int PixelsPerInch)
{
    // Size 10 at 600 pixels per inch is 83.33, so the height is -83.
    return -RoundHalfEven(Size * PixelsPerInch / 72.0);
}

TPageBody PageBodyOf(const TPageMargins &Margins, const TPageDevice &Device, bool PreviewMode)
{
    const int dpiX = Device.GetDeviceCaps(LOGPIXELSX);
    const int dpiY = Device.GetDeviceCaps(LOGPIXELSY);
    const int width = Device.GetDeviceCaps(PHYSICALWIDTH);
    const int height = Device.GetDeviceCaps(PHYSICALHEIGHT);
    TPageBody body;
    if (PreviewMode) {
        body.Left = InchesToPixels(Margins.Left, dpiX);
        body.Right = width - InchesToPixels(Margins.Right, dpiX);
        body.Top = InchesToPixels(Margins.Top, dpiY);
        body.Bottom = height - InchesToPixels(Margins.Bottom, dpiY);
    } else {
        // Margins count from the paper's edge, the device's coordinates from the printable
        // area's corner; the top adjustment moves the body down without changing its height.
        const int offsetX = Device.GetDeviceCaps(PHYSICALOFFSETX);
        const int offsetY = Device.GetDeviceCaps(PHYSICALOFFSETY);
        body.Left = InchesToPixels(Margins.Left, dpiX) - offsetX;
        // A sheet 5100 wide with offset 100 and a 600-pixel margin ends at 4400.
        body.Right = width - offsetX - InchesToPixels(Margins.Right, dpiX);
        body.Top = InchesToPixels(Margins.Top + Margins.AdjustTop, dpiY) - offsetY;
        // With 1-inch margins at 600 pixels per inch, an AdjustTop of 0.25 lowers both edges by
        // 150.
        body.Bottom = height - offsetY - InchesToPixels(Margins.Bottom - Margins.AdjustTop, dpiY);
    }
    return body;
}
