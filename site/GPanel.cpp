/*
 * Paints the panel's own face and, while active, lays the gradient over it. The setters only store
 * a value and ask for a repaint; paintEvent then works everything out from the stored fields.
 * PaintGradient cuts the face into one or two parts, PaintBands turns a part into strips of
 * computed colours, and FillBand places a strip along the chosen direction.
 */
#include "GPanel.h"

#include <QPainter>
#include <algorithm>
#include <cstdlib>

TGPanel::TGPanel(QWidget *Parent) : TPanel(Parent)
{}

void TGPanel::SetActive(bool Value)
{
    FActive = Value;
    update();
}

void TGPanel::SetColor_1(TColor Value)
{
    FColor_1 = Value;
    update();
}

void TGPanel::SetColor_2(TColor Value)
{
    FColor_2 = Value;
    update();
}

void TGPanel::SetColor_3(TColor Value)
{
    FColor_3 = Value;
    update();
}

void TGPanel::SetHorizontal(bool Value)
{
    FHorizontal = Value;
    update();
}

void TGPanel::SetPercent(int Value)
{
    FPercent = std::clamp(Value, 1, 100);
    update();
}

void TGPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    PaintPanel(painter);
    if (FActive)
        PaintGradient(painter);
}

void TGPanel::PaintGradient(QPainter &Painter)
{
    // The gradient stays inside the bevels that are drawn.
    int border = 0;
    // Each drawn bevel takes its width from all four sides: two of width 2 give a border of 4.
    for (const TPanelBevel bevel : {BevelInner(), BevelOuter()})
        if (bevel == bvRaised || bevel == bvLowered)
            border += BevelWidth();
    const QRect area(border, border, width() - 2 * border, height() - 2 * border);
    if (area.width() <= 0 || area.height() <= 0)
        return;
    if (FPercent == 100) {
        PaintBands(Painter, area, FColor_1, FColor_2);
        return;
    }
    const int length = FHorizontal ? area.width() : area.height();
    // A length of 200 at 30 percent splits at 60; 50 at 1 percent gives 0 and is raised to 1. With
    // a length of 1 the second part is empty, and PaintBands returns at once.
    const int split = std::max(1, length * FPercent / 100);
    QRect first = area, second = area;
    if (FHorizontal) {
        first.setWidth(split);
        second.setLeft(area.left() + split);
    } else {
        first.setHeight(split);
        second.setTop(area.top() + split);
    }
    PaintBands(Painter, first, FColor_1, FColor_2);
    PaintBands(Painter, second, FColor_2, FColor_3);
}

void TGPanel::PaintBands(QPainter &Painter, const QRect &Part, TColor A, TColor B)
{
    const int length = FHorizontal ? Part.width() : Part.height();
    // Equal colours draw nothing, so the face from PaintPanel stays visible in this part.
    if (length <= 0 || A == B)
        return;
    const QColor from = ColorToQColor(A);
    const QColor to = ColorToQColor(B);
    if (from.rgb() == to.rgb())
        return;
    const int start[3] = {from.red(), from.green(), from.blue()};
    const int delta[3] = {to.red() - start[0], to.green() - start[1], to.blue() - start[2]};
    const int steps = std::max({std::abs(delta[0]), std::abs(delta[1]), std::abs(delta[2])});
    // No more bands than the colours have steps: with fewer steps than pixels each band is
    // several pixels wide.
    const int bandWidth = steps < length ? (length + steps - 1) / steps : 1;
    // Length 102 with 30 colour steps gives strips of 4 pixels and 25 bands. The loop also runs
    // for i = 25, which fills the last 2 pixels with the end colour; at length 100 nothing is left
    // there and it breaks.
    const int bands = length / bandWidth;
    for (int i = 0; i <= bands; ++i) {
        const int bandStart = i * bandWidth;
        const int bandLength = std::min(bandWidth, length - bandStart);
        if (bandLength <= 0)
            break;
        int c[3];
        // Integer steps as the colours were always computed: the percentage first, each
        // division truncating.
        for (int k = 0; k < 3; ++k)
            c[k] = start[k] + ((delta[k] * 100) / bands * i) / 100;
        FillBand(Painter, Part, bandStart, bandLength, qRgb(c[0], c[1], c[2]));
    }
}

void TGPanel::FillBand(QPainter &Painter, const QRect &Part, int Start, int Length, QRgb Colour)
{
    const QRect band = FHorizontal ? QRect(Part.left() + Start, Part.top(), Length, Part.height())
                                   : QRect(Part.left(), Part.top() + Start, Part.width(), Length);
    Painter.fillRect(band, QColor(Colour));
}
